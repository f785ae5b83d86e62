// The engine bridge on its own: the CPU exception numbers that the run loop relies on, as Unicorn
// raises them for hand-assembled instructions, a C++ error in a callback that stops the engine
// instead of crossing its C frames, a client's own hooks in place of the shims, and what it tells
// of RAM mapped for data.

#include "core/engine.h"

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "thumb-program.h"

namespace velmo::sim {
namespace {

class Recorder final : public EngineClient {
 public:
  Engine* engine = nullptr;
  void on_instruction(std::uint32_t) override { ++instructions; }
  std::uint64_t on_read(Region, std::uint32_t address, unsigned) override {
    if (address == kThrowingRegister) throw std::runtime_error("model failed");
    if (address == kOutOfMemoryRegister) throw std::bad_alloc();
    return 0;
  }
  void on_write(Region, std::uint32_t, unsigned, std::uint64_t) override {}
  void on_unmapped(int, std::uint64_t) override {}
  void on_cpu_exception(std::uint32_t number) override {
    exception = number;
    engine->stop();
  }
  void on_host_error(const char* what) noexcept override { host_error = what; }

  static constexpr std::uint32_t kThrowingRegister = 0x40000000;
  static constexpr std::uint32_t kOutOfMemoryRegister = 0x40000004;
  std::optional<std::uint32_t> exception;
  std::string host_error;
  int instructions = 0;
};

struct EngineRun {
  std::optional<std::uint32_t> exception;
  std::string host_error;
  int error;  // what the run returned (uc_err)
};

EngineRun run(void (*program)(test::ThumbProgram&)) {
  test::ThumbProgram p;
  program(p);
  const Image image = p.image();
  std::vector<std::uint8_t> flash(image.flash().begin(), image.flash().end());
  Recorder recorder;
  Engine e(recorder);
  recorder.engine = &e;
  e.map_code(0, flash);
  e.map_callbacks(0x10000000, 0x2000, EngineClient::Region::Device);
  e.map_callbacks(0x40000000, 0x1000, EngineClient::Region::Device);
  e.write(CoreReg::Sp, 0x10002000);
  const int error = e.run_from(test::ThumbProgram::kCodeBase);
  return {recorder.exception, recorder.host_error, error};
}

TEST(EngineTest, RaisesTheExceptionNumbersTheRunLoopRelies) {
  struct Case {
    const char* what;
    void (*program)(test::ThumbProgram&);
    std::uint32_t number;
  };
  const Case cases[] = {
      {"SVC", [](test::ThumbProgram& p) { p.svc(3); }, engine_exception::kSupervisorCall},
      {"BKPT", [](test::ThumbProgram& p) { p.bkpt(1); }, engine_exception::kBreakpoint},
      // The engine has no M-profile exception return: a branch to EXC_RETURN is a fetch from an
      // address without memory. The run loop tells the two apart by the PC.
      {"BX to EXC_RETURN",
       [](test::ThumbProgram& p) {
         p.mov32(0, 0xFFFFFFF9);
         p.blx(0);
       },
       engine_exception::kPrefetchAbort},
  };
  for (const Case& c : cases) {
    const EngineRun r = run(c.program);
    ASSERT_TRUE(r.exception.has_value()) << c.what << ": run ended with " << r.error;
    EXPECT_EQ(*r.exception, c.number) << c.what;
  }
}

// UDF is not raised through the hook: the run ends with UC_ERR_INSN_INVALID, which the run loop
// takes as a UsageFault.
TEST(EngineTest, AnUndefinedInstructionEndsTheRunAsInvalid) {
  const EngineRun r = run([](test::ThumbProgram& p) { p.udf(); });
  EXPECT_FALSE(r.exception.has_value());
  EXPECT_EQ(r.error, UC_ERR_INSN_INVALID);
}

TEST(EngineTest, AnErrorInACallbackStopsTheEngineAndReachesTheClient) {
  const EngineRun r = run([](test::ThumbProgram& p) {
    p.mov32(1, Recorder::kThrowingRegister);
    p.ldr(0, 1);
    p.branch_to_self();
  });
  EXPECT_EQ(r.host_error, "model failed");
}

// A model that runs out of memory must not take the process down through the engine's C frames.
TEST(EngineTest, AFailedAllocationInACallbackStopsTheEngineToo) {
  const EngineRun r = run([](test::ThumbProgram& p) {
    p.mov32(1, Recorder::kOutOfMemoryRegister);
    p.ldr(0, 1);
    p.branch_to_self();
  });
  EXPECT_EQ(r.host_error, "out of memory");
}

// What a client's own callbacks were given, as their user data.
struct OwnHooks {
  int instructions = 0;
  std::vector<std::uint64_t> read_offsets;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> writes;  // offset, value

  static void instruction(uc_struct*, std::uint64_t, std::uint32_t, void* user) {
    ++static_cast<OwnHooks*>(user)->instructions;
  }
  static std::uint64_t read(uc_struct*, std::uint64_t offset, unsigned, void* user) {
    static_cast<OwnHooks*>(user)->read_offsets.push_back(offset);
    return 0xCAFE0000 + offset;
  }
  static void write(uc_struct*, std::uint64_t offset, unsigned, std::uint64_t value, void* user) {
    static_cast<OwnHooks*>(user)->writes.emplace_back(offset, value);
  }
};

// A client's own callbacks get offsets from their region's base; its own instruction hook
// replaces the shim's also in code translated before it came.
TEST(EngineTest, AClientsOwnHooksTakeOverFromTheShims) {
  test::ThumbProgram p;
  p.mov32(1, 0x40000010);
  p.ldr(0, 1);
  p.str(0, 1, 4);
  p.svc(0);
  const Image image = p.image();
  std::vector<std::uint8_t> flash(image.flash().begin(), image.flash().end());
  Recorder recorder;
  OwnHooks own;
  Engine e(recorder);
  recorder.engine = &e;
  e.map_code(0, flash);
  e.map_callbacks(0x10000000, 0x2000, EngineClient::Region::Device);
  e.map_callbacks(0x40000000, 0x1000, &OwnHooks::read, &OwnHooks::write, &own);
  e.write(CoreReg::Sp, 0x10002000);

  (void)e.run_from(test::ThumbProgram::kCodeBase);
  ASSERT_EQ(recorder.exception, engine_exception::kSupervisorCall);
  const int through_shim = recorder.instructions;
  EXPECT_GT(through_shim, 0);
  EXPECT_EQ(own.instructions, 0);
  EXPECT_EQ(own.read_offsets, std::vector<std::uint64_t>{0x10});
  ASSERT_EQ(own.writes.size(), 1u);
  EXPECT_EQ(own.writes[0], std::make_pair(std::uint64_t{0x14}, std::uint64_t{0xCAFE0010}));

  e.hook_instructions(&OwnHooks::instruction, &own);
  recorder.exception.reset();
  (void)e.run_from(test::ThumbProgram::kCodeBase);
  ASSERT_EQ(recorder.exception, engine_exception::kSupervisorCall);
  EXPECT_EQ(recorder.instructions, through_shim);
  EXPECT_EQ(own.instructions, through_shim);
}

// What a client is told of RAM mapped for data.
class RamRecorder final : public EngineClient {
 public:
  Engine* engine = nullptr;
  struct Store {
    std::uint32_t address;
    unsigned size;
    std::uint64_t value;
    bool operator==(const Store&) const = default;
  };
  std::vector<Store> stores;
  std::vector<std::uint32_t> loads;
  std::optional<std::uint32_t> exception;
  void on_instruction(std::uint32_t) override {}
  std::uint64_t on_read(Region, std::uint32_t, unsigned) override { return 0; }
  void on_write(Region, std::uint32_t, unsigned, std::uint64_t) override {}
  void on_unmapped(int, std::uint64_t) override {}
  void on_cpu_exception(std::uint32_t number) override {
    exception = number;
    engine->stop();
  }
  void on_ram_write(std::uint32_t address, unsigned size, std::uint64_t value) override {
    stores.push_back({address, size, value});
  }
  void on_ram_read(std::uint32_t address, unsigned) override { loads.push_back(address); }
  void on_host_error(const char*) noexcept override {}
};

// Stores to RAM mapped for data reach the client one by one, every one of them (the engine
// must not let a later store to the same page through unseen), and are made after it was told;
// loads are not told until asked for. A fetch from it is refused, so that the client can map
// it for code.
TEST(EngineTest, RamMappedForDataTellsEveryStoreAndRefusesFetches) {
  constexpr std::uint32_t kRam = 0x10000000;
  test::ThumbProgram p;
  p.mov32(1, kRam + 0x10);
  p.movs(0, 5);
  p.str(0, 1);
  p.movs(0, 6);
  p.str(0, 1);
  p.str(0, 1, 4);
  p.ldr(2, 1);
  p.ldr(3, 1, 4);
  p.svc(0);
  p.mov32(4, kRam | 1);  // then into the RAM
  p.bx(4);
  const Image image = p.image();
  std::vector<std::uint8_t> flash(image.flash().begin(), image.flash().end());
  std::vector<std::uint8_t> ram(0x2000, 0);
  RamRecorder client;
  Engine e(client);
  client.engine = &e;
  e.map_code(0, flash);
  e.map_ram(kRam, ram, Engine::RamUse::Data);

  (void)e.run_from(test::ThumbProgram::kCodeBase);
  ASSERT_EQ(client.exception, engine_exception::kSupervisorCall);
  const std::vector<RamRecorder::Store> stores = {
      {kRam + 0x10, 4, 5}, {kRam + 0x10, 4, 6}, {kRam + 0x14, 4, 6}};
  EXPECT_EQ(client.stores, stores);
  EXPECT_EQ(e.read(CoreReg::R2), 6u);
  EXPECT_EQ(e.read(CoreReg::R3), 6u);
  std::uint32_t word = 0;
  std::memcpy(&word, ram.data() + 0x10, 4);
  EXPECT_EQ(word, 6u);
  EXPECT_TRUE(client.loads.empty());

  e.hook_ram_reads(true);
  client.stores.clear();
  client.exception.reset();
  (void)e.run_from(test::ThumbProgram::kCodeBase);
  EXPECT_EQ(client.stores, stores) << "the same again after the code was translated";
  EXPECT_EQ(client.loads, (std::vector<std::uint32_t>{kRam + 0x10, kRam + 0x14}));

  e.hook_ram_reads(false);
  const std::uint32_t after_svc = e.read(CoreReg::Pc);
  EXPECT_EQ(e.run_from(after_svc), UC_ERR_FETCH_PROT);
}

}  // namespace
}  // namespace velmo::sim
