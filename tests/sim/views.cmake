# What the simulator shows (panel PNG, text read back, VCD, trace), on synthetic inputs and on a
# real boot of the firmware image. The VCD tests decode with sigrok-cli.
find_program(VELMO_SIGROK_CLI sigrok-cli REQUIRED)
include(GoogleTest)

add_executable(sim_views_test
  png_panel_test.cpp screen_text_test.cpp vcd_test.cpp trace_test.cpp sigrok-decode.cpp)
target_include_directories(sim_views_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(sim_views_test PRIVATE velmo_sim velmo_sim_views GTest::gtest_main)
target_compile_definitions(sim_views_test PRIVATE VELMO_SIGROK_CLI="${VELMO_SIGROK_CLI}")
gtest_discover_tests(sim_views_test TEST_PREFIX sim.views. DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES)

# On real boots of the firmware image.
add_executable(sim_views_boot_test views_boot_test.cpp sigrok-decode.cpp)
target_include_directories(sim_views_boot_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(sim_views_boot_test PRIVATE velmo_sim_cli GTest::gtest_main)
target_compile_definitions(sim_views_boot_test PRIVATE VELMO_SIGROK_CLI="${VELMO_SIGROK_CLI}"
  VELMO_FIRMWARE_ELF="${VELMO_FIRMWARE_ELF}")
add_dependencies(sim_views_boot_test firmware)
gtest_discover_tests(sim_views_boot_test TEST_PREFIX sim.views.boot. DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES
  PROPERTIES TIMEOUT 300)

# The command line's yes or no for CI, and its files. The EEPROM starts erased (0xFF), so the first
# boot prints "Reboot Count: 0" and the second "Reboot Count: 1".
if(TARGET velmo-sim)
  set(views_out ${CMAKE_CURRENT_BINARY_DIR}/views-cli)
  file(MAKE_DIRECTORY ${views_out})
  add_test(NAME sim.views.cli.ExpectationsMetWritesNumberedFiles
    COMMAND sh -c "rm -f '${views_out}'/boot*; \"$0\" \"$1\" --boots 2 --expect-text 'Reboot Count: ' --expect-error 0 --lcd-png '${views_out}/boot.png' --vcd '${views_out}/boot.vcd' && test -s '${views_out}/boot-1.png' && test -s '${views_out}/boot-2.vcd'"
      $<TARGET_FILE:velmo-sim> ${VELMO_FIRMWARE_ELF})
  add_test(NAME sim.views.cli.TextMissingOnOneBootExits5
    COMMAND sh -c "\"$0\" \"$1\" --boots 2 --expect-text 'Reboot Count: 0'; test $? -eq 5"
      $<TARGET_FILE:velmo-sim> ${VELMO_FIRMWARE_ELF})
  add_test(NAME sim.views.cli.ErrorCodeExpected
    COMMAND sh -c "\"$0\" \"$1\" --eeprom-fault absent --expect-error 1 && { \"$0\" \"$1\" --expect-error 1; test $? -eq 5; }"
      $<TARGET_FILE:velmo-sim> ${VELMO_FIRMWARE_ELF})
  set_tests_properties(sim.views.cli.ExpectationsMetWritesNumberedFiles sim.views.cli.TextMissingOnOneBootExits5
    sim.views.cli.ErrorCodeExpected PROPERTIES TIMEOUT 120)
endif()
