# Turns a program image into a C++ source that defines velmo::sim::bench::wfi_image(), its file's
# bytes, so that velmo-sim's --bench carries the program it runs. Run as a script:
#   cmake -DINPUT=program.elf -DOUTPUT=file.cpp -P embed-image.cmake
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
set(body "// Made by bench/embed-image.cmake from bench/wfi-image: do not edit.\n")
string(APPEND body "#include \"wfi-image.h\"\n\nnamespace velmo::sim::bench {\nnamespace {\n\n")
string(APPEND body "constexpr std::uint8_t kImage[] = {${bytes}};\n\n}  // namespace\n\n")
string(APPEND body "std::span<const std::uint8_t> wfi_image() { return kImage; }\n\n")
string(APPEND body "}  // namespace velmo::sim::bench\n")
file(WRITE ${OUTPUT}.tmp "${body}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
