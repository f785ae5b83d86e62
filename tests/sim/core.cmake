# The simulator's core, library API and command line: hand-assembled programs on the emulated
# core, whole boots of the firmware image, and velmo-sim run from the outside.
include(GoogleTest)

add_executable(sim_core_test
  machine_test.cpp nvic_test.cpp nvic_masks_test.cpp timing_test.cpp thumb_decoder_test.cpp pass_proof_test.cpp counted_loop_test.cpp fast_forward_plan_test.cpp core_clock_test.cpp scheduler_test.cpp counter_timer_program_test.cpp sleep_test.cpp engine_test.cpp run_control_test.cpp history_test.cpp door_test.cpp image_test.cpp simulator_test.cpp led_code_test.cpp terminal_panel_test.cpp
  cli_test.cpp cli_abuse_test.cpp hostile_image_test.cpp diagnostics_test.cpp)
target_include_directories(sim_core_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(sim_core_test PRIVATE velmo_sim_board velmo_sim velmo_sim_views GTest::gtest_main)
target_compile_definitions(sim_core_test PRIVATE
  VELMO_FIRMWARE_ELF="${VELMO_FIRMWARE_ELF}"
  VELMO_FIRMWARE_BIN="${VELMO_FIRMWARE_BIN}"
  VELMO_SIM_CLI="$<TARGET_FILE:velmo-sim>")
add_dependencies(sim_core_test firmware velmo-sim)
gtest_discover_tests(sim_core_test TEST_PREFIX sim.core. DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES)
