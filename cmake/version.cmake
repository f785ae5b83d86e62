# The version of project() in the top CMakeLists.txt, plus VELMO_VERSION_SUFFIX, as the header
# velmo/version.h of the target velmo_version.
set(VELMO_VERSION "${PROJECT_VERSION}${VELMO_VERSION_SUFFIX}")
set(VELMO_VERSION_DIR ${CMAKE_BINARY_DIR}/generated/version)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${VELMO_VERSION_DIR}/velmo/version.h @ONLY)
add_library(velmo_version INTERFACE)
target_include_directories(velmo_version INTERFACE ${VELMO_VERSION_DIR})
