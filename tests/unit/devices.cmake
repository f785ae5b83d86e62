# Buses, devices, formatted output and the application. Each test links the modules it exercises
# and fakes (support/fake-*.cpp) of the collaborators it replaces.
set(VELMO_CALL_LOG support/call-log.cpp)

velmo_unit_test(i2c_hw_test
  SOURCES i2c-hw_test.cpp ${VELMO_CALL_LOG} support/fake-sysconfig.cpp support/fake-ioconfig.cpp
          support/fake-delay.cpp
  MODULES bus/i2c-hw)

velmo_unit_test(spi_test
  SOURCES spi_test.cpp ${VELMO_CALL_LOG} support/fake-sysconfig.cpp support/fake-ioconfig.cpp
  MODULES bus/spi)

velmo_unit_test(eeprom_i2c_test
  SOURCES eeprom-i2c_test.cpp ${VELMO_CALL_LOG} support/fake-i2c-controller.cpp
          support/fake-sysconfig.cpp support/fake-ioconfig.cpp support/fake-delay.cpp
          support/fake-error.cpp
  MODULES devices/eeprom-i2c bus/i2c-hw)

velmo_unit_test(gfx_hw_test
  SOURCES gfx-hw_test.cpp ${VELMO_CALL_LOG} support/fake-spi.cpp support/fake-gpio.cpp
          support/fake-delay.cpp
  MODULES devices/gfx-hw)

velmo_unit_test(lcd_gfx_test
  SOURCES lcd-gfx_test.cpp ${VELMO_CALL_LOG} support/fake-gfx-hw.cpp support/fake-font-8x16.cpp
          support/fake-timer.cpp support/fake-delay.cpp
  MODULES devices/lcd-gfx)

velmo_unit_test(tiny_stdio_test
  SOURCES tiny-stdio_test.cpp ${VELMO_CALL_LOG} support/fake-board-opt.cpp
  MODULES lib/tiny-stdio)

velmo_unit_test(main_test
  SOURCES main_test.cpp ${VELMO_CALL_LOG} support/fake-board-opt.cpp
          support/fake-board-velmo1343.cpp support/fake-eeprom-i2c.cpp support/fake-gfx-hw.cpp
          support/fake-font-8x16.cpp support/fake-timer.cpp support/fake-delay.cpp
  MODULES board/main lib/tiny-stdio devices/lcd-gfx)
