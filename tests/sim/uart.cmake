# The UART on the command line: a small program of the tests' own (uart-image/program.S, on the
# coverage program's link script) prints over the UART, and the trace shows each character.
set(uart_image_dir ${CMAKE_CURRENT_BINARY_DIR}/uart-image)
velmo_test_program(uart-image program)
add_custom_target(uart-image ALL DEPENDS ${uart_image_dir}/program.elf)

# The echo program (uart-echo-image/program.S): interrupt-driven, it sends back every byte it
# receives. Its tests give it bytes through the door and check each echo to the tick.
set(uart_echo_dir ${CMAKE_CURRENT_BINARY_DIR}/uart-echo-image)
# program-wfi.elf is the same program idling asleep in WFI.
velmo_test_program(uart-echo-image program)
velmo_test_program(uart-echo-image program-wfi -DVELMO_WFI_IDLE)
add_custom_target(uart-echo-image ALL
  DEPENDS ${uart_echo_dir}/program.elf ${uart_echo_dir}/program-wfi.elf)

include(GoogleTest)
add_executable(sim_uart_host_test uart_echo_test.cpp uart_cli_test.cpp live_serial_test.cpp)
target_include_directories(sim_uart_host_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(sim_uart_host_test PRIVATE velmo_sim velmo_sim_live GTest::gtest_main)
target_compile_definitions(sim_uart_host_test PRIVATE
  VELMO_UART_ECHO_ELF="${uart_echo_dir}/program.elf"
  VELMO_UART_ECHO_WFI_ELF="${uart_echo_dir}/program-wfi.elf"
  VELMO_UART_IMAGE_ELF="${uart_image_dir}/program.elf"
  VELMO_SIM_CLI="$<TARGET_FILE:velmo-sim>")
add_dependencies(sim_uart_host_test uart-echo-image uart-image velmo-sim)
gtest_discover_tests(sim_uart_host_test TEST_PREFIX sim.uart. DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES)

if(TARGET velmo-sim)
  set(uart_out ${CMAKE_CURRENT_BINARY_DIR}/uart-cli)
  file(MAKE_DIRECTORY ${uart_out})
  # Strict: the program breaks no rule of the UART's; the trace holds its line, character by
  # character, at 115200 8N1 with the fractional divider.
  add_test(NAME sim.uart.cli.TraceShowsWhatTheBoardSent
    COMMAND sh -c "\"$0\" \"$1\" --strict --ms 2 --trace > \"$2/stdout\" && grep -o 'uart  tx 0x[0-9A-F]* 8N1 115385 baud' \"$2/stdout\" | cut -d' ' -f4 | tr '\\n' ' ' | grep -qx '0x76 0x65 0x6C 0x6D 0x6F 0x0D 0x0A '"
      $<TARGET_FILE:velmo-sim> ${uart_image_dir}/program.elf ${uart_out})
  set_tests_properties(sim.uart.cli.TraceShowsWhatTheBoardSent PROPERTIES TIMEOUT 60)
endif()

# The page's serial console (sim/live/web/serial.js) under node, without a browser.
if(VELMO_NODE)
  add_test(NAME sim.live.serial_console
    COMMAND ${VELMO_NODE} ${PROJECT_SOURCE_DIR}/tests/live/serial-test.mjs
      ${PROJECT_SOURCE_DIR}/sim/live/web/serial.js)
  set_tests_properties(sim.live.serial_console PROPERTIES TIMEOUT 30)
endif()
