#pragma once
// The bridge to Unicorn: one engine instance with the Cortex-M3 model in Thumb mode, the flash
// mapped as plain memory, every other region mapped as callbacks into an EngineClient, and the
// engine's C callbacks turned into calls of that client (or, on the hottest paths, the client's
// own callbacks in the engine's signatures). Nothing here knows about exceptions, time or the
// board: that is the run loop's.
//
// No C++ exception may cross the engine's C frames: the shims catch everything, stop the engine
// and hand the error to the client (EngineClient::on_host_error), which ends the run.

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

struct uc_struct;

namespace velmo::sim {

// The numbers Unicorn (its QEMU core) gives the CPU exceptions it raises through its interrupt
// hook: the bridge relies on them, and a core test pins them on hand-assembled instructions.
namespace engine_exception {
inline constexpr std::uint32_t kUndefined = 1;       // EXCP_UDEF: UDF, an undefined encoding
inline constexpr std::uint32_t kSupervisorCall = 2;  // EXCP_SWI: SVC
inline constexpr std::uint32_t kPrefetchAbort = 3;
inline constexpr std::uint32_t kDataAbort = 4;
inline constexpr std::uint32_t kBreakpoint = 7;      // EXCP_BKPT: BKPT
inline constexpr std::uint32_t kExceptionExit = 8;   // EXCP_EXCEPTION_EXIT: a branch to EXC_RETURN
inline constexpr std::uint32_t kNoCoprocessor = 17;  // EXCP_NOCP
inline constexpr std::uint32_t kInvalidState = 18;   // EXCP_INVSTATE: a branch to ARM state
inline constexpr std::uint32_t kUnaligned = 22;      // EXCP_UNALIGNED
}  // namespace engine_exception

// The core registers the run loop reads and writes, by the engine's own numbering behind it.
enum class CoreReg : std::uint8_t {
  R0,
  R1,
  R2,
  R3,
  R4,
  R5,
  R6,
  R7,
  R8,
  R9,
  R10,
  R11,
  R12,
  Sp,
  Lr,
  Pc,
  Xpsr,
  Ipsr,
  Msp,
  Psp,
  Primask,
  Basepri,
  Faultmask,
  Control,
};
inline constexpr int kCoreRegCount = 24;

// What the engine calls back into. Offsets are from the base of the region mapped.
class EngineClient {
 public:
  enum class Region : std::uint8_t { Device, Scs, Ppb };

  virtual ~EngineClient() = default;
  // Before the instruction at `address` runs.
  virtual void on_instruction(std::uint32_t address) = 0;
  virtual std::uint64_t on_read(Region region, std::uint32_t address, unsigned size) = 0;
  virtual void on_write(Region region, std::uint32_t address, unsigned size,
                        std::uint64_t value) = 0;
  // An access outside every mapped region (`type` is Unicorn's uc_mem_type).
  virtual void on_unmapped(int type, std::uint64_t address) = 0;
  // A CPU exception (one of engine_exception).
  virtual void on_cpu_exception(std::uint32_t number) = 0;
  // A store to RAM mapped with map_ram(), before it is made (`value` is what it stores), and a
  // load from it while hook_ram_reads() is on.
  virtual void on_ram_write(std::uint32_t /*address*/, unsigned /*size*/, std::uint64_t /*value*/) {
  }
  virtual void on_ram_read(std::uint32_t /*address*/, unsigned /*size*/) {}
  // A C++ exception was thrown inside a callback; the engine has been stopped. Must not throw:
  // it runs inside the engine's C frames, also when the error was a failed allocation.
  virtual void on_host_error(const char* what) noexcept = 0;
};

class Engine {
 public:
  // Throws std::runtime_error when Unicorn cannot be set up.
  explicit Engine(EngineClient& client);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Maps `memory` at `base` as read-only executable memory (the flash).
  void map_code(std::uint32_t base, std::span<std::uint8_t> memory);
  // What RAM mapped with map_ram() is for.
  enum class RamUse : std::uint8_t {
    // Data only: loads take the engine's fast path, every store is told to the client first,
    // and a fetch from it is refused (a FETCH_PROT error), so that the client can map it again
    // for code.
    Data,
    // Code too: every store is told to the client first, through a hook that also sends every
    // other load and store of the engine down its slow path.
    Code,
  };
  // Maps `memory` at `base` as RAM (the SRAM).
  void map_ram(std::uint32_t base, std::span<std::uint8_t> memory, RamUse use);
  // Loads from the RAM are being told to the client (hook_ram_reads()).
  bool ram_reads_hooked() const { return ram_read_hook_ != 0; }
  // Loads from the RAM are told to the client too while `on` (watchpoints on reads).
  void hook_ram_reads(bool on);
  // Takes away what map_ram() or map_callbacks() put at [base, base + size).
  void unmap(std::uint32_t base, std::uint32_t size);
  // Maps `size` bytes at `base` as callbacks of `region`.
  void map_callbacks(std::uint32_t base, std::uint32_t size, EngineClient::Region region);
  // The same with the client's own callbacks in the engine's signatures (offsets from `base`,
  // `user` as their data), one call less on every access. They must not throw: their work goes
  // through guarded().
  using ReadHook = std::uint64_t (*)(uc_struct*, std::uint64_t, unsigned, void*);
  using WriteHook = void (*)(uc_struct*, std::uint64_t, unsigned, std::uint64_t, void*);
  void map_callbacks(std::uint32_t base, std::uint32_t size, ReadHook read, WriteHook write,
                     void* user);
  // Code translated from [begin, end) must be translated again (the memory changed).
  void discard_translations(std::uint32_t begin, std::uint32_t end);

  // The instruction hook as the engine calls it (Unicorn's code-hook signature). The engine
  // calls the hook straight from translated code for every instruction, so a client may put its
  // own in place of the shim, with `user` as its data: one call less on the hottest path. Such
  // a hook must not throw; for anything that may, it hands the instruction to on_instruction()
  // through run_guarded().
  using InstructionHook = void (*)(uc_struct*, std::uint64_t, std::uint32_t, void*);
  void hook_instructions(InstructionHook hook, void* user);
  // The client's on_instruction(address), with every C++ exception caught as in the shims.
  void run_guarded(std::uint32_t address);

  std::uint32_t read(CoreReg reg) const;
  void write(CoreReg reg, std::uint32_t value);
  // Several registers at once (one engine call).
  void read(std::span<const CoreReg> regs, std::span<std::uint32_t> values) const;

  // Runs from `pc` (Thumb bit added) until stop() or an error; returns Unicorn's uc_err.
  int run_from(std::uint32_t pc);
  // Runs from `pc` until the instruction at `until` is reached (or the engine is stopped).
  int run_until(std::uint32_t pc, std::uint32_t until);
  void stop();
  static std::string describe_error(int error);

  // Runs `f` inside the engine's C frames: a C++ exception stops the engine and reaches the
  // client as on_host_error(); then a value-initialised result.
  template <class F>
  auto guarded(F&& f) -> decltype(f()) {
    try {
      return f();
    } catch (const std::bad_alloc&) {
      failed_in_callback("out of memory");
    } catch (const std::exception& e) {
      failed_in_callback(e.what());
    } catch (...) {
      failed_in_callback("an unknown error in a callback");
    }
    return decltype(f())();
  }

 private:
  friend class EngineShims;  // the C callbacks
  void failed_in_callback(const char* what) noexcept;
  struct Mapping;
  EngineClient& client_;
  uc_struct* uc_ = nullptr;
  std::vector<std::unique_ptr<Mapping>> mappings_;  // the user data of the mapped callbacks
  std::uint32_t code_base_ = 0;
  std::uint32_t code_size_ = 0;
  std::uint32_t ram_base_ = 0;
  std::uint32_t ram_size_ = 0;
  std::size_t ram_read_hook_ = 0;   // Unicorn's uc_hook handle, 0 while off
  std::size_t ram_write_hook_ = 0;  // the same, while RAM is mapped
  std::size_t code_hook_ = 0;       // the instruction hook's handle
};

}  // namespace velmo::sim
