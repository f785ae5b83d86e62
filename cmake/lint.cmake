# format-check and tidy: the tree is kept clean under .clang-format and .clang-tidy.
file(GLOB_RECURSE VELMO_LINT_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/firmware/*.cpp ${CMAKE_SOURCE_DIR}/firmware/*.h
  ${CMAKE_SOURCE_DIR}/sim/*.cpp ${CMAKE_SOURCE_DIR}/sim/*.h
  ${CMAKE_SOURCE_DIR}/tools/*.cpp ${CMAKE_SOURCE_DIR}/tools/*.h
  ${CMAKE_SOURCE_DIR}/tests/*.cpp ${CMAKE_SOURCE_DIR}/tests/*.h
  ${CMAKE_SOURCE_DIR}/bench/*.cpp ${CMAKE_SOURCE_DIR}/bench/*.h)
add_custom_target(format-check
  COMMAND clang-format --dry-run --Werror ${VELMO_LINT_SOURCES}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "clang-format check")
add_custom_target(format
  COMMAND clang-format -i ${VELMO_LINT_SOURCES}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
add_custom_target(tidy
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/tidy.sh ${CMAKE_BINARY_DIR}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "clang-tidy")
