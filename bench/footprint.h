#pragma once
// Flash and static RAM of the linked image, by section and by firmware module.
//
// A module is the firmware source file that a function or object came from ("chip/cpu"). The
// image's symbols are matched by name against the symbol tables of the module objects (compiled
// fat when link-time optimisation is on, so that each object still names its own statics). With
// link-time optimisation, code that was inlined into another module's function counts to that
// function's module. Bytes under no symbol (string literals, alignment) are counted apart, and so
// are library functions.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velmo::bench {

struct SectionUse {
  std::string name;  // "__irq", "(gap)", ".text", ".data", ".bss"
  std::uint32_t flash = 0;
  std::uint32_t ram = 0;
};

struct ModuleUse {
  std::uint32_t flash = 0;  // code, read-only data and the .data image
  std::uint32_t ram = 0;    // .data and .bss
};

inline constexpr const char* kNoSymbol = "(literals, padding)";
inline constexpr const char* kLibrary = "(C library)";
// The vector words that no module claims and the gap up to .text: zeros, fixed by the layout.
inline constexpr const char* kVectorArea = "(vector area)";

struct Footprint {
  std::vector<SectionUse> sections;
  std::map<std::string, ModuleUse> modules;
  std::uint32_t image = 0;       // flash from address 0 to the end of the .data image
  std::uint32_t static_ram = 0;  // .data + .bss
};

// The module objects of a firmware build: every *.obj under `object_dir`, named by its path
// below it without the ".cpp.obj" suffix.
std::map<std::string, std::filesystem::path> find_module_objects(
    const std::filesystem::path& object_dir);

// Throws ElfError for an unreadable file, std::runtime_error for an image without the layout's
// sections. `function_modules` names the module of functions that no object's symbol table has
// (a header's inline helper that the optimiser kept out of line at the link), by linkage name
// without clone suffix.
Footprint measure_footprint(const std::filesystem::path& elf,
                            const std::map<std::string, std::filesystem::path>& modules,
                            const std::map<std::string, std::string>& function_modules = {});

}  // namespace velmo::bench
