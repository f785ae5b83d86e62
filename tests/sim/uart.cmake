# The UART on the command line: a small program of the tests' own (uart-image/program.S, on the
# coverage program's link script) prints over the UART, and --uart FILE holds what it sent.
set(uart_image_source ${CMAKE_CURRENT_SOURCE_DIR}/uart-image)
set(uart_image_dir ${CMAKE_CURRENT_BINARY_DIR}/uart-image)
add_custom_command(
  OUTPUT ${uart_image_dir}/program.elf
  COMMAND ${CMAKE_COMMAND} -E make_directory ${uart_image_dir}
  COMMAND ${VELMO_ARM_GCC} -mcpu=cortex-m3 -mthumb -g -nostdlib -nostartfiles
    -T ${CMAKE_CURRENT_SOURCE_DIR}/coverage-image/program.ld ${uart_image_source}/program.S
    -o ${uart_image_dir}/program.elf
  DEPENDS ${uart_image_source}/program.S ${CMAKE_CURRENT_SOURCE_DIR}/coverage-image/program.ld
  COMMENT "Assembling the UART test program")
add_custom_target(uart-image ALL DEPENDS ${uart_image_dir}/program.elf)

if(TARGET velmo-sim)
  set(uart_out ${CMAKE_CURRENT_BINARY_DIR}/uart-cli)
  file(MAKE_DIRECTORY ${uart_out})
  # Strict: the program breaks no rule of the UART's; the file holds the bytes and no more.
  add_test(NAME sim.uart.cli.UartFileHoldsWhatTheBoardSent
    COMMAND sh -c "rm -f \"$2\"/sent*; \"$0\" \"$1\" --strict --ms 2 --uart \"$2/sent\" --trace > \"$2/stdout\" && printf 'velmo\\r\\n' | cmp - \"$2/sent\" && grep -q 'uart  tx 0x76 8N1 115385 baud' \"$2/stdout\""
      $<TARGET_FILE:velmo-sim> ${uart_image_dir}/program.elf ${uart_out})
  set_tests_properties(sim.uart.cli.UartFileHoldsWhatTheBoardSent PROPERTIES TIMEOUT 60)
endif()
