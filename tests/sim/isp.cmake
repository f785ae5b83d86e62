# The boot ROM's serial ISP: the protocol engine fed bytes, its pseudo-terminal, and Debian's
# lpc21isp flashing the project's .hex into velmo-sim --isp as the README shows.
include(GoogleTest)

add_executable(sim_isp_test isp_engine_test.cpp isp_protection_test.cpp isp_terminal_test.cpp)
target_include_directories(sim_isp_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(sim_isp_test PRIVATE velmo_sim_isp velmo_sim_views GTest::gtest_main)
target_compile_definitions(sim_isp_test PRIVATE
  VELMO_FIRMWARE_ELF="${VELMO_FIRMWARE_ELF}"
  VELMO_FIRMWARE_BIN="${VELMO_FIRMWARE_BIN}"
  VELMO_SIM_CLI="$<TARGET_FILE:velmo-sim>")
add_dependencies(sim_isp_test firmware velmo-sim)
gtest_discover_tests(sim_isp_test TEST_PREFIX sim.isp. DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES)

# lpc21isp against the pseudo-terminal, then the boot of what it wrote.
add_test(NAME sim.isp.Lpc21ispFlashesTheHexAndTheBoardBoots
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/isp-lpc21isp.sh $<TARGET_FILE:velmo-sim>
    ${VELMO_FIRMWARE_DIR}/reboot-counter.hex ${VELMO_FIRMWARE_BIN} ${VELMO_FIRMWARE_ELF})
set_tests_properties(sim.isp.Lpc21ispFlashesTheHexAndTheBoardBoots PROPERTIES TIMEOUT 120)

# The same with the whole flash wiped first, every sector compared after it is written, and no G:
# the board boots when lpc21isp closes the line.
add_test(NAME sim.isp.Lpc21ispWipesVerifiesAndLeavesWithoutGo
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/isp-lpc21isp.sh $<TARGET_FILE:velmo-sim>
    ${VELMO_FIRMWARE_DIR}/reboot-counter.hex ${VELMO_FIRMWARE_BIN} ${VELMO_FIRMWARE_ELF}
    -wipe -verify -donotstart)
set_tests_properties(sim.isp.Lpc21ispWipesVerifiesAndLeavesWithoutGo PROPERTIES TIMEOUT 120)
