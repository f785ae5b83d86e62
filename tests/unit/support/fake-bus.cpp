/*
 * Simulates memory-mapped registers behind the firmware's load and store helpers. An access spends
 * budget, finds its declared register, runs the script or behaviour, is logged and then goes to
 * the observers. An undeclared address fails the test, yet the access is still logged and the code
 * under test runs on.
 */
#include "fake-bus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <utility>

namespace velmo::test {
namespace {
// The bus that the firmware's register helpers reach; set only while a FakeBus lives.
FakeBus* current_bus = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
}  // namespace

std::ostream& operator<<(std::ostream& os, const Access& a) {
  char text[48];
  std::snprintf(text, sizeof text, "%s 0x%08X = 0x%08X", a.op == Op::Read ? "R" : "W", a.addr,
                a.value);
  return os << text;
}

FakeBus::FakeBus() : previous_(current_bus) { current_bus = this; }
// Nested buses must die in reverse order of construction, or current_bus is left pointing at the
// wrong one.
FakeBus::~FakeBus() { current_bus = previous_; }

FakeBus& FakeBus::reg(std::uint32_t addr, std::uint32_t value) {
  // Indexing the map creates the entry, which is what declares a register. On an existing entry
  // only the value changes; its script and behaviours stay.
  regs_[addr].value = value;
  return *this;
}

FakeBus& FakeBus::script(std::uint32_t addr, std::vector<std::uint32_t> values) {
  Register& r = regs_[addr];
  r.script = std::move(values);
  r.next = 0;
  return *this;
}

FakeBus& FakeBus::on_read(std::uint32_t addr, std::function<std::uint32_t(std::uint32_t)> fn) {
  regs_[addr].read_fn = std::move(fn);
  return *this;
}

FakeBus& FakeBus::on_write(std::uint32_t addr,
                           std::function<std::uint32_t(std::uint32_t, std::uint32_t)> fn) {
  regs_[addr].write_fn = std::move(fn);
  return *this;
}

FakeBus& FakeBus::on_access(std::function<void(const Access&)> fn) {
  observers_.push_back(std::move(fn));
  return *this;
}

FakeBus& FakeBus::budget(std::size_t accesses) {
  budget_ = accesses;
  return *this;
}

std::uint32_t FakeBus::value(std::uint32_t addr) const {
  auto it = regs_.find(addr);
  return it == regs_.end() ? 0 : it->second.value;
}

std::vector<Access> FakeBus::writes() const {
  std::vector<Access> out;
  for (const Access& a : log_) {
    if (a.op == Op::Write) out.push_back(a);
  }
  return out;
}

std::vector<Access> FakeBus::accesses_to(std::uint32_t addr) const {
  std::vector<Access> out;
  for (const Access& a : log_) {
    if (a.addr == addr) out.push_back(a);
  }
  return out;
}

FakeBus::Register* FakeBus::find(std::uint32_t addr, Op op) {
  auto it = regs_.find(addr);
  if (it == regs_.end()) {
    ADD_FAILURE() << "unexpected " << (op == Op::Read ? "read of" : "write to") << " register 0x"
                  << std::hex << addr;
    // ADD_FAILURE does not stop the test, so callers must cope with null; a read then answers 0.
    return nullptr;
  }
  return &it->second;
}

void FakeBus::spend() {
  if (!budget_) return;
  // Thrown before the register or the log is touched: with a budget of 2, the third access leaves
  // no trace.
  if (*budget_ == 0) throw BusBudgetSpent();
  --*budget_;
}

std::uint32_t FakeBus::load(std::uint32_t addr) {
  spend();
  std::uint32_t value = 0;
  if (Register* r = find(addr, Op::Read)) {
    if (!r->script.empty()) {
      r->value = r->script[r->next];
      // The index stops at the last entry, so a script of 1, 2 answers 1, 2, 2 and so on.
      if (r->next + 1 < r->script.size()) ++r->next;
    }
    // Runs after the script, so a register with both passes the scripted value to the behaviour.
    if (r->read_fn) r->value = r->read_fn(r->value);
    value = r->value;
  }
  log_.push_back(R(addr, value));
  // The observer gets a reference into the log, valid only until the log grows or is cleared.
  for (auto& fn : observers_) fn(log_.back());
  return value;
}

void FakeBus::store(std::uint32_t addr, std::uint32_t value) {
  spend();
  if (Register* r = find(addr, Op::Write)) {
    r->value = r->write_fn ? r->write_fn(value, r->value) : value;
  }
  log_.push_back(W(addr, value));
  for (auto& fn : observers_) fn(log_.back());
}

}  // namespace velmo::test

// The firmware's register helpers, compiled for the host, end here.
std::uint32_t host_mmio_load(std::uint32_t reg) {
  if (velmo::test::current_bus == nullptr) {
    ADD_FAILURE() << "register read of 0x" << std::hex << reg << " with no fake bus";
    return 0;
  }
  return velmo::test::current_bus->load(reg);
}

void host_mmio_store(std::uint32_t reg, std::uint32_t value) {
  if (velmo::test::current_bus == nullptr) {
    ADD_FAILURE() << "register write to 0x" << std::hex << reg << " with no fake bus";
    return;
  }
  velmo::test::current_bus->store(reg, value);
}
