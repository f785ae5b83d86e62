/*
 * Names addresses of an ELF image through libdwfl and turns them into report text. open() loads
 * the file into an Impl, and the lookups then query that one module: symbols for functions and
 * mapping marks, DWARF for inlining and lines. backtrace() instead opens a second session on the
 * same file, feeds it registers and memory through callbacks, and names the collected program
 * counters with place(). describe_stop_place() joins these into the lines of a fault report.
 */
#include "debuginfo/symbolizer.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace velmo::sim {
namespace {

std::string demangle(const char* name) {
  int status = 0;
  // __cxa_demangle returns malloc'ed memory, hence std::free as the deleter. A name that is not
  // mangled, such as main, gives a non-zero status and is passed on as it is.
  std::unique_ptr<char, decltype(&std::free)> text(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(name);
}

// "/home/x/velmo/firmware/board/main.cpp" -> "firmware/board/main.cpp": the part of the path
// inside the project, which is what a reader looks for.
std::string short_path(const char* file) {
  std::string path(file);
  // The first root that occurs wins, at its last occurrence: "/a/sim/b/sim/core/text.h" becomes
  // "sim/core/text.h", and "/a/firmware/sim/x.cpp" becomes "firmware/sim/x.cpp".
  for (const char* root : {"/firmware/", "/sim/", "/tests/"}) {
    if (const std::size_t at = path.rfind(root); at != std::string::npos) {
      return path.substr(at + 1);
    }
  }
  return path;
}

bool is_elf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  in.read(magic, sizeof magic);
  // A file that did not open or has fewer than four bytes leaves the stream failed, so it counts
  // as not ELF.
  return in && std::memcmp(magic, "\177ELF", 4) == 0;
}

// Values from here up, such as 0xFFFFFFF9, are exception-return codes in LR and not code
// addresses.
constexpr std::uint32_t kExcReturnMin = 0xFFFFFFF0;

}  // namespace

struct Symbolizer::Impl {
  Dwfl* dwfl = nullptr;
  // Belongs to the session: dwfl_end() releases it with the rest.
  Dwfl_Module* module = nullptr;
  ~Impl() {
    if (dwfl) dwfl_end(dwfl);
  }
};

Symbolizer::Symbolizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because deleting an Impl needs its complete type, which the header does not have.
Symbolizer::~Symbolizer() = default;

std::unique_ptr<Symbolizer> Symbolizer::open(const std::filesystem::path& elf) {
  if (!is_elf(elf)) return nullptr;
  // Static because the session keeps a pointer to the table and uses it long after open() has
  // returned.
  static const Dwfl_Callbacks callbacks = {
      .find_elf = nullptr,
      .find_debuginfo = dwfl_standard_find_debuginfo,
      .section_address = dwfl_offline_section_address,
      .debuginfo_path = nullptr,
  };
  // Held by the unique_ptr from the start, so the early returns below end the session too.
  auto impl = std::make_unique<Impl>();
  impl->dwfl = dwfl_begin(&callbacks);
  if (!impl->dwfl) return nullptr;
  dwfl_report_begin(impl->dwfl);
  impl->module = dwfl_report_offline(impl->dwfl, "image", elf.c_str(), -1);
  dwfl_report_end(impl->dwfl, nullptr, nullptr);
  if (!impl->module) return nullptr;
  // The constructor is private, out of reach of std::make_unique.
  return std::unique_ptr<Symbolizer>(new Symbolizer(std::move(impl)));
}

SourcePlace Symbolizer::place(std::uint32_t address) const {
  SourcePlace out;
  out.address = address;
  // Thumb functions' symbols carry bit 0 in their value, and libdw compares with it as it stands:
  // the function's first byte is found with the bit set.
  if (const char* name = dwfl_module_addrname(impl_->module, address | 1u)) {
    out.function = demangle(name);
  }
  // The innermost function the line belongs to, where the compiler inlined one into another.
  Dwarf_Addr bias = 0;
  if (Dwarf_Die* cu = dwfl_module_addrdie(impl_->module, address, &bias)) {
    Dwarf_Die* scopes = nullptr;
    // The scopes come innermost first, and the DIEs hold the file's own addresses, hence the bias
    // taken off. On an error n is negative and the loop does not run.
    const int n = dwarf_getscopes(cu, address - bias, &scopes);
    for (int i = 0; i < n; ++i) {
      const int tag = dwarf_tag(&scopes[i]);
      // Lexical blocks and the like are passed over; the break below ends the search at the first
      // inlined call, which is the innermost.
      if (tag != DW_TAG_inlined_subroutine) continue;
      Dwarf_Attribute attr;
      Dwarf_Die origin;
      if (dwarf_attr_integrate(&scopes[i], DW_AT_abstract_origin, &attr) &&
          dwarf_formref_die(&attr, &origin)) {
        const char* linkage = nullptr;
        Dwarf_Attribute la;
        if (dwarf_attr_integrate(&origin, DW_AT_linkage_name, &la)) linkage = dwarf_formstring(&la);
        const char* plain = dwarf_diename(&origin);
        // The linkage name is preferred because it demangles with scope and parameters, as in
        // "foo::bar()", where the DIE's plain name would be "bar".
        const std::string inlined = linkage ? demangle(linkage) : plain ? plain : "";
        if (!inlined.empty()) {
          out.function = inlined + " (inlined into " + out.function + ")";
        }
      }
      break;
    }
    // The array was allocated by dwarf_getscopes() and is the caller's to free; it is still null
    // when the lookup failed.
    std::free(scopes);
  }
  if (Dwfl_Line* line = dwfl_module_getsrc(impl_->module, address)) {
    int number = 0;
    if (const char* file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr)) {
      out.file = short_path(file);
      out.line = static_cast<unsigned>(number);
    }
  }
  return out;
}

std::vector<LineRow> Symbolizer::line_rows() const {
  std::vector<LineRow> rows;
  Dwarf_Die* cu = nullptr;
  Dwarf_Addr bias = 0;
  while ((cu = dwfl_module_nextcu(impl_->module, cu, &bias)) != nullptr) {
    Dwarf_Lines* lines = nullptr;
    std::size_t count = 0;
    // A unit without a line table is skipped and does not end the walk.
    if (dwarf_getsrclines(cu, &lines, &count) != 0) continue;
    for (std::size_t i = 0; i < count; ++i) {
      Dwarf_Line* line = dwarf_onesrcline(lines, i);
      Dwarf_Addr address = 0;
      int number = 0;
      bool statement = false;
      bool end = false;
      const char* file = dwarf_linesrc(line, nullptr, nullptr);
      if (!line || dwarf_lineaddr(line, &address) != 0 || dwarf_lineno(line, &number) != 0 ||
          dwarf_linebeginstatement(line, &statement) != 0 ||
          dwarf_lineendsequence(line, &end) != 0 || !file) {
        continue;
      }
      // End-of-sequence rows are kept as well: their address closes the range of the row before
      // them.
      rows.push_back({static_cast<std::uint32_t>(address + bias), file,
                      static_cast<unsigned>(number), statement, end});
    }
  }
  return rows;
}

std::vector<FunctionSymbol> Symbolizer::functions() const {
  std::vector<FunctionSymbol> out;
  const int count = dwfl_module_getsymtab(impl_->module);
  for (int i = 0; i < count; ++i) {
    GElf_Sym sym;
    GElf_Addr value = 0;
    const char* name =
        dwfl_module_getsym_info(impl_->module, i, &sym, &value, nullptr, nullptr, nullptr);
    // Undefined symbols are references without code in this image. When the symbol table cannot be
    // read, count is negative and the list stays empty.
    if (!name || GELF_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_shndx == SHN_UNDEF) continue;
    // A Thumb function's value 0x235 becomes the start 0x234.
    out.push_back({demangle(name), name, static_cast<std::uint32_t>(value) & ~1u,
                   static_cast<std::uint32_t>(sym.st_size)});
  }
  // Symbols that share a start address, such as aliases, come in no particular order.
  std::sort(out.begin(), out.end(),
            [](const FunctionSymbol& a, const FunctionSymbol& b) { return a.start < b.start; });
  return out;
}

std::vector<std::pair<std::uint32_t, bool>> Symbolizer::data_marks() const {
  std::vector<std::pair<std::uint32_t, bool>> out;
  const int count = dwfl_module_getsymtab(impl_->module);
  for (int i = 0; i < count; ++i) {
    GElf_Sym sym;
    GElf_Addr value = 0;
    const char* name =
        dwfl_module_getsym_info(impl_->module, i, &sym, &value, nullptr, nullptr, nullptr);
    // Accepts "$d", "$t" and suffixed forms such as "$d.12". The tests run left to right and stop
    // at the first mismatch, so a short name is not read past its terminator.
    if (!name || name[0] != '$' || (name[1] != 'd' && name[1] != 't') ||
        (name[2] != '\0' && name[2] != '.')) {
      continue;
    }
    out.emplace_back(static_cast<std::uint32_t>(value), name[1] == 'd');
  }
  // Pairs sort by address and then false before true, so at one address a code mark comes ahead of
  // a data mark.
  std::sort(out.begin(), out.end());
  return out;
}

SourcePlace Symbolizer::line(std::uint32_t address) const {
  SourcePlace out;
  out.address = address;
  // Unlike place(), this neither fills in the function nor shortens the path.
  if (Dwfl_Line* row = dwfl_module_getsrc(impl_->module, address)) {
    int number = 0;
    if (const char* file = dwfl_lineinfo(row, nullptr, &number, nullptr, nullptr, nullptr)) {
      out.file = file;
      out.line = static_cast<unsigned>(number);
    }
  }
  return out;
}

namespace {

// Shared by the callbacks during one backtrace() call. The pointers borrow that call's arguments,
// and `pcs` fills from the innermost frame outwards.
struct UnwindContext {
  const CpuRegisters* regs;
  const ReadWord* read_word;
  std::vector<Dwarf_Addr> pcs;
  unsigned max_frames;
};

pid_t next_thread(Dwfl*, void* arg, void** thread_arg) {
  // The core is presented as a single thread with ID 1. The null thread_arg marks the first call;
  // storing the context there ends the listing on the second and hands it to
  // set_initial_registers().
  if (*thread_arg != nullptr) return 0;
  *thread_arg = arg;
  return 1;
}

bool memory_read(Dwfl*, Dwarf_Addr address, Dwarf_Word* result, void* arg) {
  const auto* c = static_cast<UnwindContext*>(arg);
  // 0xFFFFFFFC is the last aligned word of the 32-bit space. Other addresses are refused before
  // the cast could cut them short, and a failed read is passed on as failed, with no invented
  // value.
  if (address > 0xFFFFFFFCu || (address & 3u) != 0) return false;
  const auto word = (*c->read_word)(static_cast<std::uint32_t>(address));
  if (!word) return false;
  *result = *word;
  return true;
}

bool set_initial_registers(Dwfl_Thread* thread, void* arg) {
  const auto* c = static_cast<UnwindContext*>(arg);
  std::array<Dwarf_Word, 16> r{};
  // DWARF numbers ARM's core registers 0 to 15 in their usual order, so the index here is the
  // register number.
  for (int i = 0; i < 13; ++i)
    r[static_cast<std::size_t>(i)] = c->regs->r[static_cast<std::size_t>(i)];
  r[13] = c->regs->sp;
  r[14] = c->regs->lr;
  r[15] = c->regs->pc;
  return dwfl_thread_state_registers(thread, 0, r.size(), r.data());
}

int on_frame(Dwfl_Frame* frame, void* arg) {
  auto* c = static_cast<UnwindContext*>(arg);
  Dwarf_Addr pc = 0;
  bool activation = false;
  if (!dwfl_frame_pc(frame, &pc, &activation)) return DWARF_CB_ABORT;
  // A return address points behind its call: the call's line is one byte before.
  c->pcs.push_back(activation ? pc : (pc & ~Dwarf_Addr{1}) - 1);
  // The test comes after the push, so an exception-return value is still in the list for
  // backtrace() to cut off, and a max_frames of 0 yields one frame.
  if (pc >= kExcReturnMin || c->pcs.size() >= c->max_frames) return DWARF_CB_ABORT;
  return DWARF_CB_OK;
}

}  // namespace

std::vector<SourcePlace> Symbolizer::backtrace(const CpuRegisters& regs, const ReadWord& read_word,
                                               unsigned max_frames) const {
  static const Dwfl_Thread_Callbacks callbacks = {
      .next_thread = next_thread,
      .get_thread = nullptr,
      .memory_read = memory_read,
      .set_initial_registers = set_initial_registers,
      .detach = nullptr,
      .thread_detach = nullptr,
  };
  UnwindContext context{&regs, &read_word, {}, max_frames};
  // A fresh session per backtrace: the thread state belongs to one set of registers.
  const char* path = nullptr;
  dwfl_module_info(impl_->module, nullptr, nullptr, nullptr, nullptr, nullptr, &path, nullptr);
  std::vector<SourcePlace> out;
  if (!path) return out;
  // This reads the file again; if it has gone since the first open(), the backtrace is empty.
  auto fresh = open(path);
  if (!fresh) return out;
  Dwarf_Addr bias = 0;
  Elf* elf = dwfl_module_getelf(fresh->impl_->module, &bias);
  // The process ID 1 is nominal: registers and memory come from the callbacks, not from a process
  // of the host.
  if (!elf || !dwfl_attach_state(fresh->impl_->dwfl, elf, 1, &callbacks, &context)) return out;
  (void)dwfl_getthread_frames(fresh->impl_->dwfl, 1, on_frame, &context);
  // The walk's result is ignored, so the frames gathered before it stopped are still reported.
  for (const Dwarf_Addr pc : context.pcs) {
    // One lower than the constant because on_frame() steps return addresses back: 0xFFFFFFF1 was
    // stored as 0xFFFFFFEF.
    if (pc >= kExcReturnMin - 1) break;
    out.push_back(place(static_cast<std::uint32_t>(pc)));
  }
  return out;
}

std::string format_place(const SourcePlace& place) {
  char address[16];
  std::snprintf(address, sizeof address, "0x%08X", place.address);
  std::string out = address;
  if (!place.function.empty()) out += " " + place.function;
  if (!place.file.empty()) out += " at " + place.file + ":" + std::to_string(place.line);
  return out;
}

std::string describe_stop_place(const Symbolizer& symbols, const CpuRegisters& regs,
                                const ReadWord& read_word, const std::string& indent) {
  std::string out = indent + "PC " + format_place(symbols.place(regs.pc)) + "\n";
  if (regs.lr >= kExcReturnMin) {
    char text[48];
    std::snprintf(text, sizeof text, "LR 0x%08X (exception return)", regs.lr);
    out += indent + text + "\n";
  } else {
    // Looks up the call and not the instruction after it, then puts the register's real value back
    // for printing: LR 0x08000235 is looked up at 0x08000233.
    SourcePlace lr = symbols.place((regs.lr & ~1u) - 1);
    lr.address = regs.lr;
    out += indent + "LR " + format_place(lr) + "\n";
  }
  const std::vector<SourcePlace> frames = symbols.backtrace(regs, read_word);
  if (!frames.empty()) {
    out += indent + "backtrace:\n";
    for (std::size_t i = 0; i < frames.size(); ++i) {
      out += indent + "  #" + std::to_string(i) + " " + format_place(frames[i]) + "\n";
    }
  }
  return out;
}

}  // namespace velmo::sim
