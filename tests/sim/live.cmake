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
