# Coverage and the cycle profile: a small program of the tests' own (coverage-image/program.S,
# assembled with the cross toolchain, one instruction a line so that every count is known by
# hand), its .bin checksummed by velmo-checksum, and the firmware image's boot; the outputs read
# back by lcov, genhtml, callgrind_annotate and compared with binutils' addr2line; the decoder's
# view of both images compared with binutils' objdump.
include(GoogleTest)

find_program(VELMO_ARM_GCC arm-none-eabi-gcc REQUIRED)
find_program(VELMO_ARM_OBJCOPY arm-none-eabi-objcopy REQUIRED)
find_program(VELMO_ARM_ADDR2LINE arm-none-eabi-addr2line REQUIRED)
find_program(VELMO_ARM_OBJDUMP arm-none-eabi-objdump REQUIRED)
find_program(VELMO_LCOV lcov)
find_program(VELMO_GENHTML genhtml)
find_program(VELMO_CALLGRIND_ANNOTATE callgrind_annotate)

set(coverage_image_source ${CMAKE_CURRENT_SOURCE_DIR}/coverage-image)
set(coverage_image_dir ${CMAKE_CURRENT_BINARY_DIR}/coverage-image)
add_custom_command(
  OUTPUT ${coverage_image_dir}/program.elf ${coverage_image_dir}/program.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${coverage_image_dir}
  COMMAND ${VELMO_ARM_GCC} -mcpu=cortex-m3 -mthumb -g -nostdlib -nostartfiles
    -T ${coverage_image_source}/program.ld ${coverage_image_source}/program.S
    -o ${coverage_image_dir}/program.elf
  COMMAND ${VELMO_ARM_OBJCOPY} -O binary ${coverage_image_dir}/program.elf
    ${coverage_image_dir}/program.bin
  COMMAND $<TARGET_FILE:velmo-checksum> ${coverage_image_dir}/program.bin
  DEPENDS ${coverage_image_source}/program.S ${coverage_image_source}/program.ld velmo-checksum
  COMMENT "Assembling the coverage test program")
add_custom_target(coverage-image ALL
  DEPENDS ${coverage_image_dir}/program.elf ${coverage_image_dir}/program.bin)

add_executable(sim_analysis_test coverage_test.cpp profile_test.cpp decoder_images_test.cpp
  analysis-fixture.cpp)
target_include_directories(sim_analysis_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(sim_analysis_test PRIVATE velmo_sim_board velmo_sim velmo_sim_analysis GTest::gtest_main)
target_compile_definitions(sim_analysis_test PRIVATE
  VELMO_COVERAGE_ELF="${coverage_image_dir}/program.elf"
  VELMO_COVERAGE_BIN="${coverage_image_dir}/program.bin"
  VELMO_COVERAGE_SOURCE="${coverage_image_source}/program.S"
  VELMO_FIRMWARE_ELF="${VELMO_FIRMWARE_ELF}"
  VELMO_SIM_CLI="$<TARGET_FILE:velmo-sim>"
  VELMO_ADDR2LINE="${VELMO_ARM_ADDR2LINE}"
  VELMO_OBJDUMP="${VELMO_ARM_OBJDUMP}"
  VELMO_LCOV="${VELMO_LCOV}"
  VELMO_GENHTML="${VELMO_GENHTML}"
  VELMO_CALLGRIND_ANNOTATE="${VELMO_CALLGRIND_ANNOTATE}")
add_dependencies(sim_analysis_test coverage-image firmware velmo-sim)
# sim.coverage.* and sim.profile.*: the suites name the prefix.
gtest_discover_tests(sim_analysis_test TEST_PREFIX sim. DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES
  PROPERTIES TIMEOUT 120)
