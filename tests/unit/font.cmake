# The console font table as the firmware ships it, and the generator's handling of bad drawings.
velmo_unit_test(font_test SOURCES font_test.cpp MODULES devices/font-8x16)

velmo_unit_test(fontgen_test SOURCES fontgen_test.cpp)
add_dependencies(fontgen_test velmo-fontgen)
target_compile_definitions(fontgen_test PRIVATE
  VELMO_FONTGEN="$<TARGET_FILE:velmo-fontgen>"
  VELMO_FONTGEN_SCRATCH="${CMAKE_CURRENT_BINARY_DIR}/fontgen-cases")
