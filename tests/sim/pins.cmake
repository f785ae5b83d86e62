# Pins driven from the command line: a small program of the tests' own (pin-image/program.S, on
# the coverage program's link script) counts presses of a button from a GPIO interrupt, and
# --pin presses it at given times.
set(pin_image_source ${CMAKE_CURRENT_SOURCE_DIR}/pin-image)
set(pin_image_dir ${CMAKE_CURRENT_BINARY_DIR}/pin-image)
# program.elf idles in a branch to itself, program-wfi.elf asleep in WFI.
velmo_test_program(pin-image program)
velmo_test_program(pin-image program-wfi -DSLEEP_IDLE)
add_custom_target(pin-image ALL DEPENDS ${pin_image_dir}/program.elf
  ${pin_image_dir}/program-wfi.elf)

if(TARGET velmo-sim)
  # Strict: three presses at 1, 3 and 5.25 ms, each a falling edge that interrupts once, the
  # handler's first store 12 cycles after the edge; the releases interrupt nothing.
  add_test(NAME sim.pins.cli.PressesInterruptAtTheirTimesWithTheEntrysLatency
    COMMAND bash ${pin_image_source}/presses-test.sh $<TARGET_FILE:velmo-sim>
      ${pin_image_dir}/program.elf)
  # The same presses wake the core from WFI, with the same figures.
  add_test(NAME sim.pins.cli.PressesWakeTheCoreFromWfiWithTheEntrysLatency
    COMMAND bash ${pin_image_source}/presses-test.sh $<TARGET_FILE:velmo-sim>
      ${pin_image_dir}/program-wfi.elf)
  set_tests_properties(sim.pins.cli.PressesInterruptAtTheirTimesWithTheEntrysLatency
    sim.pins.cli.PressesWakeTheCoreFromWfiWithTheEntrysLatency PROPERTIES TIMEOUT 60)
endif()
