# What the simulator shows (panel PNG, text read back, VCD, trace), on synthetic inputs and on a
# real boot of the firmware image. The VCD tests decode with sigrok-cli.
find_program(VELMO_SIGROK_CLI sigrok-cli REQUIRED)
include(GoogleTest)

add_executable(sim_views_test
  png_panel_test.cpp screen_text_test.cpp vcd_test.cpp trace_test.cpp sigrok-decode.cpp)
target_link_libraries(sim_views_test PRIVATE velmo_sim GTest::gtest_main)
target_compile_definitions(sim_views_test PRIVATE VELMO_SIGROK_CLI="${VELMO_SIGROK_CLI}")
gtest_discover_tests(sim_views_test TEST_PREFIX views. DISCOVERY_TIMEOUT 30)
