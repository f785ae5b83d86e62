# The live board: the board driven in slices, the updates and their merging, the command check,
# the pacing, and the server with real WebSocket clients on the loopback.
include(GoogleTest)

add_executable(sim_live_test live_board_test.cpp live_guard_test.cpp live_messages_test.cpp
  device_registration_test.cpp)
target_include_directories(sim_live_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(sim_live_test PRIVATE velmo_sim_board velmo_sim_live GTest::gtest_main)
target_compile_definitions(sim_live_test PRIVATE VELMO_FIRMWARE_ELF="${VELMO_FIRMWARE_ELF}")
add_dependencies(sim_live_test firmware)
gtest_discover_tests(sim_live_test TEST_PREFIX sim.live. DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES
  PROPERTIES TIMEOUT 300)

# The server with well-behaved pages (live_server_test) and with hostile pages and clients
# (live_hostile_test), each test bounded in time and on the loopback only.
foreach(name server hostile)
  add_executable(sim_live_${name}_test live_${name}_test.cpp)
  target_include_directories(sim_live_${name}_test PRIVATE ${PROJECT_SOURCE_DIR}/tests
    ${CIVETWEB_INCLUDE_DIR})
  target_link_libraries(sim_live_${name}_test PRIVATE velmo_sim_live GTest::gtest_main)
  target_compile_definitions(sim_live_${name}_test PRIVATE
    VELMO_FIRMWARE_ELF="${VELMO_FIRMWARE_ELF}")
  add_dependencies(sim_live_${name}_test firmware)
  gtest_discover_tests(sim_live_${name}_test TEST_PREFIX sim.live.${name}. DISCOVERY_TIMEOUT 30
    NO_PRETTY_VALUES PROPERTIES TIMEOUT 120)
endforeach()

# The page in a real browser: Debian's chromium, headless, driven by puppeteer-core from
# tests/live/node_modules (scripts/setup.sh installs both). It leaves a screenshot of the page.
find_program(VELMO_NODE node)
find_program(VELMO_CHROMIUM NAMES chromium chromium-browser)
if(VELMO_NODE AND VELMO_CHROMIUM)
  add_test(NAME sim.live.browser
    COMMAND ${VELMO_NODE} ${PROJECT_SOURCE_DIR}/tests/live/browser-test.mjs
      $<TARGET_FILE:velmo-sim> ${VELMO_FIRMWARE_ELF} ${CMAKE_CURRENT_BINARY_DIR}/live-page.png
      ${CMAKE_CURRENT_BINARY_DIR}/uart-echo-image/program.elf)
  set_tests_properties(sim.live.browser PROPERTIES TIMEOUT 240)
else()
  message(WARNING "node or chromium missing (scripts/setup.sh installs them): no sim.live.browser")
endif()

# The analyser strip's rows for declared channels, in node alone.
if(VELMO_NODE)
  add_test(NAME sim.live.analyser
    COMMAND ${VELMO_NODE} ${PROJECT_SOURCE_DIR}/tests/live/analyser-test.mjs
      ${PROJECT_SOURCE_DIR}/sim/live/web/analyser.js)
  set_tests_properties(sim.live.analyser PROPERTIES TIMEOUT 30)
endif()

# The two live commands from the outside, each in a folder of its own: q ends --live, SIGTERM
# ends --serve, and both leave the EEPROM file written with the boot's count.
add_test(NAME sim.live.cli.TerminalQuitsOnQAndSavesTheEeprom
  COMMAND sh -c "d=$(mktemp -d /tmp/velmo-sim.live.cli.terminal-XXXXXX) && (sleep 3; printf q) | \"$0\" \"$1\" --live --eeprom \"$d/ee.bin\" > \"$d/out\" && grep -q 'LED' \"$d/out\" && grep -q 'board time' \"$d/out\" && test \"$(od -An -tu1 -N1 \"$d/ee.bin\" | tr -d ' ')\" = 0; s=$?; rm -rf \"$d\"; exit $s"
    $<TARGET_FILE:velmo-sim> ${VELMO_FIRMWARE_ELF})
add_test(NAME sim.live.cli.ServeStopsOnSigtermAndSavesTheEeprom
  COMMAND sh -c "d=$(mktemp -d /tmp/velmo-sim.live.cli.serve-XXXXXX) && { \"$0\" \"$1\" --serve 127.0.0.1:0 --eeprom \"$d/ee.bin\" > \"$d/out\" 2> \"$d/err\" & pid=$!; sleep 3; kill -TERM $pid; wait $pid; } && grep -q 'http://127.0.0.1:' \"$d/out\" && test \"$(od -An -tu1 -N1 \"$d/ee.bin\" | tr -d ' ')\" = 0; s=$?; rm -rf \"$d\"; exit $s"
    $<TARGET_FILE:velmo-sim> ${VELMO_FIRMWARE_ELF})
add_test(NAME sim.live.cli.ServeRefusesABadAddress
  COMMAND sh -c "\"$0\" \"$1\" --serve 70000; test $? -eq 2 && \"$0\" \"$1\" --serve ::1:80; test $? -eq 2"
    $<TARGET_FILE:velmo-sim> ${VELMO_FIRMWARE_ELF})
set_tests_properties(sim.live.cli.TerminalQuitsOnQAndSavesTheEeprom
  sim.live.cli.ServeStopsOnSigtermAndSavesTheEeprom sim.live.cli.ServeRefusesABadAddress
  PROPERTIES TIMEOUT 60)
