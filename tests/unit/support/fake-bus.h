#pragma once
// A fake register bus for host tests of firmware modules. The firmware's register-access helpers
// land here on the host. Each test owns its bus: constructing one installs it, destroying it
// removes it. Every access is recorded in order; reads answer from the programmed value of the
// register, a scripted sequence or a behaviour. An access to an address the test did not declare
// fails the test.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace velmo::test {

enum class Op : std::uint8_t { Read, Write };

struct Access {
  Op op;
  std::uint32_t addr;
  std::uint32_t value;
  bool operator==(const Access&) const = default;
};

inline Access R(std::uint32_t addr, std::uint32_t value) { return {Op::Read, addr, value}; }
inline Access W(std::uint32_t addr, std::uint32_t value) { return {Op::Write, addr, value}; }

std::ostream& operator<<(std::ostream& os, const Access& a);

// Thrown by the bus once its access budget is spent: lets a test leave firmware code that never
// returns (a blinker, a poll with no time-out).
struct BusBudgetSpent : std::runtime_error {
  BusBudgetSpent() : std::runtime_error("fake bus: access budget spent") {}
};

class FakeBus {
 public:
  FakeBus();
  ~FakeBus();
  FakeBus(const FakeBus&) = delete;
  FakeBus& operator=(const FakeBus&) = delete;

  // Declares a register that the code under test may touch, holding `value`. A plain register
  // keeps what is written and reads it back.
  FakeBus& reg(std::uint32_t addr, std::uint32_t value = 0);
  // Reads of `addr` answer the values in turn; the last one repeats. Writes are recorded and kept
  // as the register's value but do not disturb the script.
  FakeBus& script(std::uint32_t addr, std::vector<std::uint32_t> values);
  // A read answers behaviour(current value); the answer also becomes the register's value.
  FakeBus& on_read(std::uint32_t addr, std::function<std::uint32_t(std::uint32_t current)> fn);
  // A write stores behaviour(written value, previous value) instead of the written value (a
  // write-1-to-clear register, an update-enable that reads back, …). The log keeps what was
  // written.
  FakeBus& on_write(std::uint32_t addr,
                    std::function<std::uint32_t(std::uint32_t written, std::uint32_t previous)> fn);
  // Called after every access has been logged, with the access (for instance to advance a fake
  // clock when a status register is polled).
  FakeBus& on_access(std::function<void(const Access&)> fn);
  // After `accesses` more accesses the next one throws BusBudgetSpent.
  FakeBus& budget(std::size_t accesses);

  std::uint32_t value(std::uint32_t addr) const;
  const std::vector<Access>& log() const { return log_; }
  std::vector<Access> writes() const;
  std::vector<Access> accesses_to(std::uint32_t addr) const;
  void clear_log() { log_.clear(); }

  // Entry points of the host register-access helpers.
  std::uint32_t load(std::uint32_t addr);
  void store(std::uint32_t addr, std::uint32_t value);

 private:
  struct Register {
    std::uint32_t value = 0;
    std::vector<std::uint32_t> script;
    std::size_t next = 0;
    std::function<std::uint32_t(std::uint32_t)> read_fn;
    std::function<std::uint32_t(std::uint32_t, std::uint32_t)> write_fn;
  };
  Register* find(std::uint32_t addr, Op op);
  void spend();

  std::map<std::uint32_t, Register> regs_;
  std::vector<Access> log_;
  std::vector<std::function<void(const Access&)>> observers_;
  std::optional<std::size_t> budget_;
  FakeBus* previous_;
};

}  // namespace velmo::test
