# The layering itself, checked: each probe here is a source that must not build, and its test
# passes when the build fails for the reason it names. A core source that includes a model's
# header must not build, nor a gdb source that includes the board's header (the layers above the
# facade reach the board through the door only), nor one that asks the Simulator for its board.
set(layering_probes ${CMAKE_CURRENT_LIST_DIR})

add_library(velmo_sim_upward_include_probe OBJECT EXCLUDE_FROM_ALL
  ${layering_probes}/core-includes-models.cpp)
target_link_libraries(velmo_sim_upward_include_probe PRIVATE velmo_sim_core)
add_test(NAME sim.layers.UpwardIncludeDoesNotBuild
  COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target velmo_sim_upward_include_probe)
set_tests_properties(sim.layers.UpwardIncludeDoesNotBuild PROPERTIES
  PASS_REGULAR_EXPRESSION "models/peripheral.h: No such file or directory" TIMEOUT 120)

add_library(velmo_sim_board_include_probe OBJECT EXCLUDE_FROM_ALL
  ${layering_probes}/gdb-includes-board.cpp)
target_link_libraries(velmo_sim_board_include_probe PRIVATE velmo_sim_gdb)
add_test(NAME sim.layers.BoardBehindTheDoorDoesNotBuild
  COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target velmo_sim_board_include_probe)
set_tests_properties(sim.layers.BoardBehindTheDoorDoesNotBuild PROPERTIES
  PASS_REGULAR_EXPRESSION "board/board.h: No such file or directory" TIMEOUT 120)

add_library(velmo_sim_board_accessor_probe OBJECT EXCLUDE_FROM_ALL
  ${layering_probes}/gdb-asks-for-board.cpp)
target_link_libraries(velmo_sim_board_accessor_probe PRIVATE velmo_sim_gdb)
add_test(NAME sim.layers.SimulatorHandsOutNoBoard
  COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target velmo_sim_board_accessor_probe)
set_tests_properties(sim.layers.SimulatorHandsOutNoBoard PROPERTIES
  PASS_REGULAR_EXPRESSION "has no member named [^ ]*board" TIMEOUT 120)
