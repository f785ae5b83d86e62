# System tests: the real firmware image booted on the simulated board, in-process, checked from
# outside the chip (screen, EEPROM, LED, bus frames, timing, clocks, memory). Names start with
# "system.", so `ctest -R '^system\.'` runs the suite.
include(GoogleTest)

add_executable(system_test
  blink_test.cpp boot_test.cpp chip_test.cpp fast_forward_test.cpp multi_boot_test.cpp
  wfi_test.cpp support/bus-view.cpp support/system-boot.cpp)
target_include_directories(system_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_include_directories(system_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(system_test PRIVATE velmo_sim_board velmo_sim velmo_sim_views GTest::gtest_main)
# The stack's goal is the release image's; the debug image (-Og, nothing inlined across modules)
# goes deeper and is held to the stack budget instead.
if(VELMO_FIRMWARE_DEBUG)
  set(system_stack_limit ${VELMO_STACK_BUDGET})
else()
  set(system_stack_limit ${VELMO_PEAK_STACK_GOAL})
endif()
target_compile_definitions(system_test PRIVATE
  VELMO_FIRMWARE_ELF="${VELMO_FIRMWARE_ELF}"
  VELMO_FIRMWARE_BIN="${VELMO_FIRMWARE_BIN}"
  VELMO_PEAK_STACK_GOAL=${system_stack_limit}
  VELMO_WFI_IMAGE_ELF="${CMAKE_BINARY_DIR}/bench/wfi-image/program.elf")
# The bench's WFI program (bench/CMakeLists.txt), a firmware that sleeps between interrupts.
add_dependencies(system_test firmware wfi-image)
gtest_discover_tests(system_test TEST_PREFIX system. DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES
  PROPERTIES LABELS system TIMEOUT 120)

# The fault sweep: one CTest test, quick; `fault-sweep` runs it exhaustively.
add_executable(system_fault_sweep
  fault_sweep_test.cpp support/bus-view.cpp support/system-boot.cpp)
target_include_directories(system_fault_sweep PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_include_directories(system_fault_sweep PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(system_fault_sweep PRIVATE velmo_sim_board velmo_sim velmo_sim_views GTest::gtest)
target_compile_definitions(system_fault_sweep PRIVATE
  VELMO_FIRMWARE_ELF="${VELMO_FIRMWARE_ELF}"
  VELMO_FIRMWARE_BIN="${VELMO_FIRMWARE_BIN}")
add_dependencies(system_fault_sweep firmware)
add_test(NAME system.fault_sweep COMMAND system_fault_sweep)
set_tests_properties(system.fault_sweep PROPERTIES LABELS system TIMEOUT 120)
add_custom_target(fault-sweep
  COMMAND system_fault_sweep --exhaustive
  DEPENDS system_fault_sweep
  USES_TERMINAL
  COMMENT "The exhaustive fault sweep")
