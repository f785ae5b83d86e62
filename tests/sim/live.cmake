# The live board: the board driven in slices, the updates and their merging, the command check,
# the pacing, and the server with real WebSocket clients on the loopback.
include(GoogleTest)

add_executable(sim_live_test live_board_test.cpp live_messages_test.cpp)
target_include_directories(sim_live_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(sim_live_test PRIVATE velmo_sim_live GTest::gtest_main)
target_compile_definitions(sim_live_test PRIVATE VELMO_FIRMWARE_ELF="${VELMO_FIRMWARE_ELF}")
add_dependencies(sim_live_test firmware)
gtest_discover_tests(sim_live_test TEST_PREFIX sim.live. DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES
  PROPERTIES TIMEOUT 300)

add_executable(sim_live_server_test live_server_test.cpp)
target_include_directories(sim_live_server_test PRIVATE ${PROJECT_SOURCE_DIR}/tests
  ${CIVETWEB_INCLUDE_DIR})
target_link_libraries(sim_live_server_test PRIVATE velmo_sim_live GTest::gtest_main)
target_compile_definitions(sim_live_server_test PRIVATE VELMO_FIRMWARE_ELF="${VELMO_FIRMWARE_ELF}")
add_dependencies(sim_live_server_test firmware)
gtest_discover_tests(sim_live_server_test TEST_PREFIX sim.live.server. DISCOVERY_TIMEOUT 30
  NO_PRETTY_VALUES PROPERTIES TIMEOUT 120)

# The page in a real browser: Debian's chromium, headless, driven by puppeteer-core from
# tests/live/node_modules (scripts/setup.sh installs both). It leaves a screenshot of the page.
find_program(VELMO_NODE node)
find_program(VELMO_CHROMIUM NAMES chromium chromium-browser)
if(VELMO_NODE AND VELMO_CHROMIUM)
  add_test(NAME sim.live.browser
    COMMAND ${VELMO_NODE} ${PROJECT_SOURCE_DIR}/tests/live/browser-test.mjs
      $<TARGET_FILE:velmo-sim> ${VELMO_FIRMWARE_ELF} ${CMAKE_CURRENT_BINARY_DIR}/live-page.png)
  set_tests_properties(sim.live.browser PROPERTIES TIMEOUT 240)
else()
  message(WARNING "node or chromium missing (scripts/setup.sh installs them): no sim.live.browser")
endif()
