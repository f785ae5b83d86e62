# System tests: the real firmware image booted on the simulated board, in-process, checked from
# outside the chip (screen, EEPROM, LED, bus frames, timing, clocks, memory). Names start with
# "system.", so `ctest -R '^system\.'` runs the suite.
include(GoogleTest)

add_executable(system_test
  blink_test.cpp boot_test.cpp chip_test.cpp support/bus-view.cpp support/system-boot.cpp)
target_include_directories(system_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(system_test PRIVATE velmo_sim GTest::gtest_main)
target_compile_definitions(system_test PRIVATE
  VELMO_FIRMWARE_ELF="${VELMO_FIRMWARE_ELF}"
  VELMO_FIRMWARE_BIN="${VELMO_FIRMWARE_BIN}"
  VELMO_PEAK_STACK_GOAL=${VELMO_PEAK_STACK_GOAL})
add_dependencies(system_test firmware)
gtest_discover_tests(system_test TEST_PREFIX system. DISCOVERY_TIMEOUT 30
  PROPERTIES LABELS system TIMEOUT 120)

# The logic analyser's reading of a boot: sigrok-cli decodes the VCD of a real boot and must find
# the frames of the simulator's own bus log. The test lives with the views; here it counts as part
# of the system suite, and fails should the filter ever select nothing.
add_test(NAME system.sigrok_decodes_the_boot_vcd_as_logged
  COMMAND sim_views_boot_test --gtest_filter=BootViews.SigrokReadsTheLoggedFramesOffTheVcd)
set_tests_properties(system.sigrok_decodes_the_boot_vcd_as_logged PROPERTIES
  LABELS system TIMEOUT 300 PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 1 test")
