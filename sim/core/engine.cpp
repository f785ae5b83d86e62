#include "core/engine.h"

#include <sys/prctl.h>
#include <unicorn/unicorn.h>

#include <array>
#include <exception>
#include <new>
#include <stdexcept>

namespace velmo::sim {
namespace {

constexpr std::array<int, kCoreRegCount> kUnicornRegs = {
    UC_ARM_REG_R0,      UC_ARM_REG_R1,      UC_ARM_REG_R2,        UC_ARM_REG_R3,
    UC_ARM_REG_R4,      UC_ARM_REG_R5,      UC_ARM_REG_R6,        UC_ARM_REG_R7,
    UC_ARM_REG_R8,      UC_ARM_REG_R9,      UC_ARM_REG_R10,       UC_ARM_REG_R11,
    UC_ARM_REG_R12,     UC_ARM_REG_SP,      UC_ARM_REG_LR,        UC_ARM_REG_PC,
    UC_ARM_REG_XPSR,    UC_ARM_REG_IPSR,    UC_ARM_REG_MSP,       UC_ARM_REG_PSP,
    UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL,
};

constexpr std::uint32_t kPageSize = 4096;

int unicorn_reg(CoreReg reg) { return kUnicornRegs[static_cast<std::size_t>(reg)]; }

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) {
    throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
  }
}

}  // namespace

struct Engine::Mapping {
  Engine* engine;
  EngineClient::Region region;
  std::uint32_t base;
};

// ---- The C shims: every C++ exception stops here ----

class EngineShims {
 public:
  static EngineClient& client(Engine* e) { return e->client_; }

  static void code(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
    auto* e = static_cast<Engine*>(user);
    e->guarded([&] { client(e).on_instruction(static_cast<std::uint32_t>(address)); });
  }
  static bool invalid(uc_engine*, uc_mem_type type, std::uint64_t address, int, std::int64_t,
                      void* user) {
    auto* e = static_cast<Engine*>(user);
    e->guarded([&] { client(e).on_unmapped(type, address); });
    return false;
  }
  static void interrupt(uc_engine*, std::uint32_t number, void* user) {
    auto* e = static_cast<Engine*>(user);
    e->guarded([&] { client(e).on_cpu_exception(number); });
  }
  static void ram_write(uc_engine*, uc_mem_type, std::uint64_t address, int size,
                        std::int64_t value, void* user) {
    auto* e = static_cast<Engine*>(user);
    e->guarded([&] {
      client(e).on_ram_write(static_cast<std::uint32_t>(address), static_cast<unsigned>(size),
                             static_cast<std::uint64_t>(value));
    });
  }
  // A store to RAM mapped for data only, which the engine sees as a write to memory it may not
  // write: allowed, after the client is told, and the engine makes it.
  static bool ram_data_write(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size,
                             std::int64_t value, void* user) {
    ram_write(uc, type, address, size, value, user);
    return true;
  }
  static void ram_read(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t,
                       void* user) {
    auto* e = static_cast<Engine*>(user);
    e->guarded([&] {
      client(e).on_ram_read(static_cast<std::uint32_t>(address), static_cast<unsigned>(size));
    });
  }
  static std::uint64_t read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
    auto* m = static_cast<Engine::Mapping*>(user);
    return m->engine->guarded([&] {
      return client(m->engine).on_read(m->region, m->base + static_cast<std::uint32_t>(offset),
                                       size);
    });
  }
  static void write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                    void* user) {
    auto* m = static_cast<Engine::Mapping*>(user);
    m->engine->guarded([&] {
      client(m->engine).on_write(m->region, m->base + static_cast<std::uint32_t>(offset), size,
                                 value);
    });
  }
};

// ---- Set-up ----

Engine::Engine(EngineClient& client) : client_(client) {
  // Unicorn reserves 1 GB for its translated code and asks for transparent huge pages on it, so
  // a fresh engine's first translation faults in a 2 MB page that the kernel clears and may first
  // compact memory for: 0.2 to 2 ms of a 40 ms boot. With small pages the boot's code costs some
  // 75 faults of a few microseconds. The process takes no huge pages (a kernel without the
  // switch keeps them: the results are the same).
  (void)prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
  // Plain Thumb mode with the Cortex-M3 model: the M-class mode flag selects another core.
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "open");
  try {
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "select the Cortex-M3");
    // 4 KB pages instead of the engine's 1 KB: fewer page-table walks and TLB fills. Every
    // region is mapped on 4 KB boundaries. Unicorn 2.0.1 takes the size one bit too large (2048
    // gives 4096), so the size is asked for as the engine reads it back.
    // (A Unicorn without that slip gives 2 KB pages here: slower, the same results.)
    check(uc_ctl_set_page_size(uc_, kPageSize / 2), "set the page size");
    // A run ends when it is stopped, not at an end address: given one, the engine drops the
    // translation at that address at every start, a failed fetch at an unmapped address on every
    // one of the thousands of starts a boot makes.
    check(uc_ctl_exits_enable(uc_), "run without an end address");
    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(EngineShims::code), this, 1,
                      0),
          "hook instructions");
    code_hook_ = hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID,
                      reinterpret_cast<void*>(EngineShims::invalid), this, 1, 0),
          "hook invalid accesses");
    check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(EngineShims::interrupt),
                      this, 1, 0),
          "hook CPU exceptions");
  } catch (...) {
    uc_close(uc_);
    throw;
  }
}

Engine::~Engine() { uc_close(uc_); }

void Engine::map_code(std::uint32_t base, std::span<std::uint8_t> memory) {
  check(uc_mem_map_ptr(uc_, base, memory.size(), UC_PROT_READ | UC_PROT_EXEC, memory.data()),
        "map flash");
  code_base_ = base;
  code_size_ = static_cast<std::uint32_t>(memory.size());
}

void Engine::map_ram(std::uint32_t base, std::span<std::uint8_t> memory, RamUse use) {
  // In Unicorn 2.0.1 a store to RAM it may write costs some 112 ns even without a hook (2 ns in
  // 2.1.1), and a hook on stores sends every load and store of every region down the slow path.
  // RAM it may only read keeps its loads on the fast path, and its stores arrive as write
  // protection events, which the hook allows: the engine then makes the store.
  const bool data = use == RamUse::Data;
  check(uc_mem_map_ptr(uc_, base, memory.size(), data ? UC_PROT_READ : UC_PROT_ALL, memory.data()),
        "map RAM");
  uc_hook hook;
  void* const on_store = data ? reinterpret_cast<void*>(EngineShims::ram_data_write)
                              : reinterpret_cast<void*>(EngineShims::ram_write);
  check(uc_hook_add(uc_, &hook, data ? UC_HOOK_MEM_WRITE_PROT : UC_HOOK_MEM_WRITE, on_store, this,
                    base, base + memory.size() - 1),
        "hook RAM stores");
  ram_write_hook_ = hook;
  ram_base_ = base;
  ram_size_ = static_cast<std::uint32_t>(memory.size());
}

void Engine::hook_ram_reads(bool on) {
  if (on == (ram_read_hook_ != 0) || ram_size_ == 0) return;
  if (on) {
    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ, reinterpret_cast<void*>(EngineShims::ram_read),
                      this, ram_base_, ram_base_ + ram_size_ - 1),
          "hook RAM loads");
    ram_read_hook_ = hook;
  } else {
    uc_hook_del(uc_, ram_read_hook_);
    ram_read_hook_ = 0;
  }
  // Code translated with or without the hook's calls must be translated again.
  uc_ctl_remove_cache(uc_, code_base_, code_base_ + code_size_);
  uc_ctl_remove_cache(uc_, ram_base_, ram_base_ + ram_size_);
}

void Engine::unmap(std::uint32_t base, std::uint32_t size) {
  if (base == ram_base_ && ram_size_ != 0) {
    hook_ram_reads(false);
    uc_hook_del(uc_, ram_write_hook_);
    ram_write_hook_ = 0;
    ram_size_ = 0;
  }
  check(uc_mem_unmap(uc_, base, size), "unmap a region");
  // Code that was translated against the old mapping must go.
  uc_ctl_remove_cache(uc_, code_base_, code_base_ + code_size_);
  uc_ctl_remove_cache(uc_, base, base + size);
}

void Engine::failed_in_callback(const char* what) noexcept {
  stop();
  client_.on_host_error(what);
}

void Engine::map_callbacks(std::uint32_t base, std::uint32_t size, ReadHook read, WriteHook write,
                           void* user) {
  check(uc_mmio_map(uc_, base, size, read, user, write, user), "map a region of callbacks");
}

void Engine::map_callbacks(std::uint32_t base, std::uint32_t size, EngineClient::Region region) {
  mappings_.push_back(std::make_unique<Mapping>(Mapping{this, region, base}));
  Mapping* m = mappings_.back().get();
  check(uc_mmio_map(uc_, base, size, EngineShims::read, m, EngineShims::write, m),
        "map a region of callbacks");
}

void Engine::discard_translations(std::uint32_t begin, std::uint32_t end) {
  uc_ctl_remove_cache(uc_, begin, end);
}

void Engine::hook_instructions(InstructionHook hook, void* user) {
  uc_hook handle;
  check(uc_hook_add(uc_, &handle, UC_HOOK_CODE, reinterpret_cast<void*>(hook), user, 1, 0),
        "hook instructions");
  uc_hook_del(uc_, code_hook_);
  code_hook_ = handle;
  // Code translated with the old hook's calls must be translated again.
  uc_ctl_remove_cache(uc_, code_base_, code_base_ + code_size_);
}

void Engine::run_guarded(std::uint32_t address) {
  guarded([&] { client_.on_instruction(address); });
}

// ---- Registers ----

std::uint32_t Engine::read(CoreReg reg) const {
  std::uint32_t value = 0;
  uc_reg_read(uc_, unicorn_reg(reg), &value);
  return value;
}

void Engine::write(CoreReg reg, std::uint32_t value) {
  uc_reg_write(uc_, unicorn_reg(reg), &value);
}

void Engine::read(std::span<const CoreReg> regs, std::span<std::uint32_t> values) const {
  std::array<int, kCoreRegCount> ids{};
  std::array<void*, kCoreRegCount> pointers{};
  const std::size_t n = std::min(regs.size(), values.size());
  for (std::size_t i = 0; i < n; ++i) {
    ids[i] = unicorn_reg(regs[i]);
    pointers[i] = &values[i];
  }
  uc_reg_read_batch(uc_, ids.data(), pointers.data(), static_cast<int>(n));
}

// ---- Running ----

int Engine::run_from(std::uint32_t pc) { return uc_emu_start(uc_, pc | 1u, 0, 0, 0); }

int Engine::run_until(std::uint32_t pc, std::uint32_t until) {
  std::uint64_t exit = until & ~1u;
  check(uc_ctl_set_exits(uc_, &exit, 1), "set the end address");
  const int result = uc_emu_start(uc_, pc | 1u, 0, 0, 0);
  check(uc_ctl_set_exits(uc_, nullptr, 0), "clear the end address");
  return result;
}

void Engine::stop() { uc_emu_stop(uc_); }

std::string Engine::describe_error(int error) { return uc_strerror(static_cast<uc_err>(error)); }

}  // namespace velmo::sim
