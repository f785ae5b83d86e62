# The firmware image, built by the cross toolchain in build/firmware/. It always runs, so that an
# edit under firmware/ is picked up by a plain `cmake --build`; the sub-build itself is incremental.
include(ExternalProject)

# The release image (-Os, link-time optimisation) is the default; the debug preset turns this on
# for an image a debugger can follow line by line (-Og -g3, every function where its source is).
option(VELMO_FIRMWARE_DEBUG "Build the firmware image for debugging (-Og -g3, no LTO)" OFF)

set(VELMO_FIRMWARE_DIR ${CMAKE_BINARY_DIR}/firmware)
set(VELMO_FIRMWARE_ELF ${VELMO_FIRMWARE_DIR}/reboot-counter.elf)
set(VELMO_FIRMWARE_BIN ${VELMO_FIRMWARE_DIR}/reboot-counter.bin)

ExternalProject_Add(firmware
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/firmware
  BINARY_DIR ${VELMO_FIRMWARE_DIR}
  CMAKE_ARGS
    -G${CMAKE_GENERATOR}
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/arm-none-eabi.cmake
    -DCMAKE_BUILD_TYPE=MinSizeRel
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    -DVELMO_FIRMWARE_DEBUG=${VELMO_FIRMWARE_DEBUG}
    -DVELMO_CHECKSUM_TOOL=$<TARGET_FILE:velmo-checksum>
    -DVELMO_GENERATED_DIR=${VELMO_GENERATED_DIR}
  DEPENDS velmo-checksum velmo-generated
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${VELMO_FIRMWARE_ELF} ${VELMO_FIRMWARE_BIN}
    ${VELMO_FIRMWARE_DIR}/reboot-counter.hex ${VELMO_FIRMWARE_DIR}/reboot-counter.map)
