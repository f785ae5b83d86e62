# The watchdog on the board: a small program of the tests' own (watchdog-image/program.S, on the
# coverage program's link script) that the watchdog resets out of a hung loop, whose next boots
# read why; run in-process against the manual's time-out and from the command line.
set(watchdog_image_dir ${CMAKE_CURRENT_BINARY_DIR}/watchdog-image)
# program.elf hangs in a branch to itself; program-wfi.elf sleeps in WFI there.
velmo_test_program(watchdog-image program)
velmo_test_program(watchdog-image program-wfi -DSLEEP_WHILE_HUNG)
add_custom_target(watchdog-image ALL
  DEPENDS ${watchdog_image_dir}/program.elf ${watchdog_image_dir}/program-wfi.elf)

add_executable(sim_watchdog_test watchdog_program_test.cpp)
target_link_libraries(sim_watchdog_test PRIVATE velmo_sim_board velmo_sim GTest::gtest_main)
target_compile_definitions(sim_watchdog_test PRIVATE
  VELMO_WATCHDOG_ELF="${watchdog_image_dir}/program.elf"
  VELMO_WATCHDOG_WFI_ELF="${watchdog_image_dir}/program-wfi.elf")
add_dependencies(sim_watchdog_test watchdog-image)
gtest_discover_tests(sim_watchdog_test TEST_PREFIX sim.watchdog. DISCOVERY_TIMEOUT 30
  NO_PRETTY_VALUES)

if(TARGET velmo-sim)
  # Strict: the program breaks no rule; the boot goes on through both resets, says when each
  # came, and ends with the LED the third start lights.
  add_test(NAME sim.watchdog.cli.TheBootSaysWhenAndWhyTheChipReset
    COMMAND sh -c "\"$0\" \"$1\" --strict > \"$2\" && grep -q '^boot 1: idle' \"$2\" && grep -q '^  watchdog reset at [0-9.]* ms$' \"$2\" && grep -q '^  system reset request at [0-9.]* ms$' \"$2\" && grep -q '^LED: on$' \"$2\""
      $<TARGET_FILE:velmo-sim> ${watchdog_image_dir}/program.elf
      ${CMAKE_CURRENT_BINARY_DIR}/watchdog-cli.txt)
  set_tests_properties(sim.watchdog.cli.TheBootSaysWhenAndWhyTheChipReset PROPERTIES TIMEOUT 60)
endif()
