# The GDB server: the packet framing on its own, the session against the real image in-process,
# the server over a socket with a small client of the test's own, and Debian's gdb-multiarch in
# batch mode against velmo-sim --gdb.
include(GoogleTest)

add_executable(sim_gdb_test
  gdb_framing_test.cpp gdb_session_test.cpp gdb_server_test.cpp gdb_multiarch_test.cpp
  gdb_reverse_test.cpp
  gdb-process.cpp)
target_include_directories(sim_gdb_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(sim_gdb_test PRIVATE velmo_sim_gdb GTest::gtest_main)
find_program(VELMO_GDB_MULTIARCH gdb-multiarch)
target_compile_definitions(sim_gdb_test PRIVATE
  VELMO_FIRMWARE_ELF="${VELMO_FIRMWARE_ELF}"
  VELMO_FIRMWARE_BIN="${VELMO_FIRMWARE_BIN}"
  VELMO_SIM_CLI="$<TARGET_FILE:velmo-sim>"
  VELMO_GDB_MULTIARCH="${VELMO_GDB_MULTIARCH}")
add_dependencies(sim_gdb_test firmware velmo-sim)
gtest_discover_tests(sim_gdb_test TEST_PREFIX sim.gdb. DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES
  PROPERTIES TIMEOUT 120)
