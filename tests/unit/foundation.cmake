# Start-up, chip support, time base, board layer and error signalling; the boot checksum tool and
# the flash image's vector table.
set(VELMO_FOUNDATION_SUPPORT support/fake-startup.cpp)

velmo_unit_test(mmio_test SOURCES mmio_test.cpp)

velmo_unit_test(cpu_test
  SOURCES cpu_test.cpp ${VELMO_FOUNDATION_SUPPORT}
  MODULES chip/cpu chip/sysconfig chip/nvic-irq)

velmo_unit_test(sysconfig_test SOURCES sysconfig_test.cpp MODULES chip/sysconfig)

velmo_unit_test(nvic_irq_test
  SOURCES nvic-irq_test.cpp ${VELMO_FOUNDATION_SUPPORT}
  MODULES chip/nvic-irq)

velmo_unit_test(ioconfig_test SOURCES ioconfig_test.cpp MODULES chip/ioconfig)

velmo_unit_test(gpio_test SOURCES gpio_test.cpp MODULES chip/gpio chip/ioconfig)

velmo_unit_test(systick_test
  SOURCES systick_test.cpp ${VELMO_FOUNDATION_SUPPORT}
  MODULES time/systick time/timer time/event time/delay chip/nvic-irq)

velmo_unit_test(timer_test
  SOURCES timer_test.cpp support/fake-systick.cpp
  MODULES time/timer time/timer-opt time/event)

velmo_unit_test(delay_test
  SOURCES delay_test.cpp support/fake-systick.cpp
  MODULES time/delay time/timer time/event)

velmo_unit_test(event_test SOURCES event_test.cpp MODULES time/event)

velmo_unit_test(error_test
  SOURCES error_test.cpp support/busy-loop.cpp
  MODULES lib/error chip/gpio chip/ioconfig)

velmo_unit_test(board_test
  SOURCES board_test.cpp support/busy-loop.cpp ${VELMO_FOUNDATION_SUPPORT}
  MODULES board/board-opt board/board-velmo1343 chip/cpu chip/sysconfig chip/nvic-irq
          lib/error chip/gpio chip/ioconfig)

velmo_unit_test(image_checksum_test SOURCES image-checksum_test.cpp)
target_compile_definitions(image_checksum_test PRIVATE
  VELMO_CHECKSUM_TOOL_PATH="$<TARGET_FILE:velmo-checksum>")
add_dependencies(image_checksum_test velmo-checksum)

add_test(NAME unit.firmware_image_layout
  COMMAND ${CMAKE_COMMAND} -DBIN=${VELMO_FIRMWARE_BIN} -DELF=${VELMO_FIRMWARE_ELF}
          -DNM=arm-none-eabi-nm -P ${CMAKE_CURRENT_SOURCE_DIR}/support/check-image.cmake)
