# format-check and tidy: the tree is kept clean under .clang-format and .clang-tidy.
file(GLOB_RECURSE VELMO_LINT_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/firmware/*.cpp ${CMAKE_SOURCE_DIR}/firmware/*.h
  ${CMAKE_SOURCE_DIR}/sim/*.cpp ${CMAKE_SOURCE_DIR}/sim/*.h
  ${CMAKE_SOURCE_DIR}/tools/*.cpp ${CMAKE_SOURCE_DIR}/tools/*.h
  ${CMAKE_SOURCE_DIR}/tests/*.cpp ${CMAKE_SOURCE_DIR}/tests/*.h
  ${CMAKE_SOURCE_DIR}/bench/*.cpp ${CMAKE_SOURCE_DIR}/bench/*.h)
set(VELMO_NEED_TOOL sh ${CMAKE_SOURCE_DIR}/cmake/need-tool.sh)
add_custom_target(format-check
  COMMAND ${VELMO_NEED_TOOL} format-check clang-format lint clang-format --dry-run --Werror ${VELMO_LINT_SOURCES}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "clang-format check")
add_custom_target(format
  COMMAND ${VELMO_NEED_TOOL} format clang-format lint clang-format -i ${VELMO_LINT_SOURCES}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
add_custom_target(tidy
  COMMAND ${VELMO_NEED_TOOL} tidy clang-tidy lint ${CMAKE_SOURCE_DIR}/scripts/tidy.sh ${CMAKE_BINARY_DIR}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "clang-tidy")
