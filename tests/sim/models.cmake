# The simulator's register-level models and the board, each driven through its register
# interface and the scheduler.
# The UART's board test decodes its VCD with sigrok-cli.
find_program(VELMO_SIGROK_CLI sigrok-cli REQUIRED)
include(GoogleTest)

add_executable(sim_models_test
  system_control_test.cpp i2c_controller_test.cpp eeprom_24xx_test.cpp ssp_test.cpp
  st7565_lcd_test.cpp board_test.cpp counter_timer_test.cpp uart_test.cpp uart_board_test.cpp
  left_out_blocks_test.cpp adc_test.cpp adc_board_test.cpp
  sigrok-decode.cpp)
target_include_directories(sim_models_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(sim_models_test PRIVATE VELMO_SIGROK_CLI="${VELMO_SIGROK_CLI}")
target_link_libraries(sim_models_test PRIVATE velmo_sim_board velmo_sim velmo_sim_views GTest::gtest_main)
gtest_discover_tests(sim_models_test TEST_PREFIX sim.models. DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES)
