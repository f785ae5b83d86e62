#include "footprint.h"

#include <algorithm>
#include <stdexcept>

#include "elf-file.h"

namespace velmo::bench {
namespace {

constexpr std::uint32_t kSramBase = 0x10000000;
constexpr std::uint32_t kThumbBit = 1;

// "_ZL12mmio_set_bitmmh.lto_priv.0" -> "_ZL12mmio_set_bitmmh": the suffixes that the optimiser
// adds to clones and privatised statics. Mangled names never contain a dot of their own.
std::string base_name(const std::string& name) { return name.substr(0, name.find('.')); }

// A Thumb function's symbol value has bit 0 set; an object's address is its value.
std::uint32_t start_of(const ElfSymbol& s) { return s.function ? s.value & ~kThumbBit : s.value; }

struct Candidate {
  std::string module;
  std::uint32_t size;
  bool function;
  bool taken = false;
};

class ModuleIndex {
 public:
  ModuleIndex(const std::map<std::string, std::filesystem::path>& modules,
              const std::map<std::string, std::string>& function_modules)
      : function_modules_(function_modules) {
    for (const auto& [module, path] : modules) {
      const ElfFile obj(path);
      for (const ElfSymbol& s : obj.symbols()) {
        if ((!s.function && !s.object) || s.size == 0 || s.section == 0) continue;
        by_name_[base_name(s.name)].push_back({module, s.size, s.function});
      }
    }
  }

  // The module that defines the symbol. Two modules may have statics of the same name (the
  // once-flag `inited`): the one with the same size that is not yet matched wins, so that the
  // totals come out right even where the optimiser renamed both.
  std::string module_of(const ElfSymbol& s) {
    auto it = by_name_.find(base_name(s.name));
    if (it == by_name_.end()) {
      const auto f = function_modules_.find(base_name(s.name));
      return s.function && f != function_modules_.end() ? f->second : kLibrary;
    }
    std::vector<Candidate>& c = it->second;
    for (Candidate& cand : c) {
      if (!cand.taken && cand.function == s.function && cand.size == s.size) {
        cand.taken = true;
        return cand.module;
      }
    }
    for (Candidate& cand : c) {
      if (cand.function == s.function) return cand.module;
    }
    return c.front().module;
  }

 private:
  std::map<std::string, std::vector<Candidate>> by_name_;
  const std::map<std::string, std::string>& function_modules_;
};

const ElfSection* find_section(const ElfFile& elf, const std::string& name) {
  for (const ElfSection& s : elf.sections()) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

const ElfSymbol* find_symbol(const ElfFile& elf, const std::string& name) {
  for (const ElfSymbol& s : elf.symbols()) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// Adds each section's bytes to the modules of the symbols in it; a byte under two symbols (an
// alias) counts once, a byte under none goes to kNoSymbol.
void attribute(const ElfFile& elf, std::size_t index, ModuleIndex& index_of, bool flash, bool ram,
               const std::string& unnamed, std::map<std::string, ModuleUse>& out) {
  const ElfSection& sec = elf.sections()[index];
  std::vector<const ElfSymbol*> syms;
  for (const ElfSymbol& s : elf.symbols()) {
    if (s.section == index && (s.function || s.object) && s.size > 0) syms.push_back(&s);
  }
  std::sort(syms.begin(), syms.end(),
            [](const ElfSymbol* a, const ElfSymbol* b) { return start_of(*a) < start_of(*b); });
  auto add = [&](const std::string& module, std::uint32_t bytes) {
    ModuleUse& m = out[module];
    if (flash) m.flash += bytes;
    if (ram) m.ram += bytes;
  };
  std::uint32_t covered = sec.address;
  std::uint32_t named = 0;
  for (const ElfSymbol* s : syms) {
    const std::uint32_t begin = std::max(start_of(*s), covered);
    const std::uint32_t end = std::min(start_of(*s) + s->size, sec.address + sec.size);
    const std::string module = index_of.module_of(*s);
    if (end <= begin) continue;
    add(module, end - begin);
    named += end - begin;
    covered = end;
  }
  if (sec.size > named) add(unnamed, sec.size - named);
}

}  // namespace

std::map<std::string, std::filesystem::path> find_module_objects(
    const std::filesystem::path& object_dir) {
  std::map<std::string, std::filesystem::path> out;
  if (!std::filesystem::is_directory(object_dir)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(object_dir)) {
    const std::string file = e.path().filename().string();
    if (!e.is_regular_file() || !file.ends_with(".obj")) continue;
    std::string module = std::filesystem::relative(e.path(), object_dir).generic_string();
    for (const char* suffix : {".cpp.obj", ".obj"}) {
      if (module.ends_with(suffix)) {
        module.resize(module.size() - std::string(suffix).size());
        break;
      }
    }
    out[module] = e.path();
  }
  return out;
}

Footprint measure_footprint(const std::filesystem::path& elf_path,
                            const std::map<std::string, std::filesystem::path>& modules,
                            const std::map<std::string, std::string>& function_modules) {
  const ElfFile elf(elf_path);
  ModuleIndex index(modules, function_modules);
  Footprint f;

  const ElfSection* irq = find_section(elf, "__irq");
  const ElfSection* text = find_section(elf, ".text");
  const ElfSection* data = find_section(elf, ".data");
  const ElfSection* bss = find_section(elf, ".bss");
  const ElfSymbol* etext = find_symbol(elf, "_etext");
  if (irq == nullptr || text == nullptr || etext == nullptr) {
    throw std::runtime_error(elf_path.string() + " lacks __irq, .text or _etext");
  }
  const std::uint32_t data_size = data != nullptr ? data->size : 0;
  f.sections.push_back({"__irq", irq->size, 0});
  f.sections.push_back({"(gap)", text->address - (irq->address + irq->size), 0});
  f.sections.push_back({".text", text->size, 0});
  f.sections.push_back({".data", data_size, data_size});
  f.sections.push_back({".bss", 0, bss != nullptr ? bss->size : 0});
  f.image = etext->value + data_size;
  f.static_ram = data_size + (bss != nullptr ? bss->size : 0);

  for (std::size_t i = 0; i < elf.sections().size(); ++i) {
    const ElfSection& s = elf.sections()[i];
    if (!s.alloc || s.size == 0) continue;
    const bool in_ram = s.address >= kSramBase;
    const bool stored = !s.nobits;  // .data is stored in flash as well
    attribute(elf, i, index, stored, in_ram, s.name == "__irq" ? kVectorArea : kNoSymbol,
              f.modules);
  }
  const std::uint32_t gap = f.sections[1].flash;
  if (gap != 0) f.modules[kVectorArea].flash += gap;
  return f;
}

}  // namespace velmo::bench
