# The symbolizer (libdw) on the real image, and the command line's failure report that uses it.
include(GoogleTest)

add_executable(sim_debuginfo_test symbolizer_test.cpp)
target_link_libraries(sim_debuginfo_test PRIVATE velmo_sim_cli GTest::gtest_main)
target_compile_definitions(sim_debuginfo_test PRIVATE
  VELMO_FIRMWARE_ELF="${VELMO_FIRMWARE_ELF}"
  VELMO_FIRMWARE_BIN="${VELMO_FIRMWARE_BIN}")
add_dependencies(sim_debuginfo_test firmware)
gtest_discover_tests(sim_debuginfo_test TEST_PREFIX sim.debuginfo. DISCOVERY_TIMEOUT 30
  NO_PRETTY_VALUES)
