#pragma once
// A register-level model of one on-chip block, mapped by the run loop at the block's base address.
// Accesses are 32-bit; offsets are from the base. Models follow one shape: state, read/write as a
// switch on the offset, reset() to the datasheet's reset values, and a report for offsets that
// hold no register.

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmo::sim {

class Peripheral {
 public:
  virtual ~Peripheral() = default;
  virtual std::string_view name() const = 0;
  // The register's value, or nullopt when no register is at `offset` (the bus reports it).
  virtual std::optional<std::uint32_t> read(std::uint32_t offset) = 0;
  // False when no register is at `offset`.
  virtual bool write(std::uint32_t offset, std::uint32_t value) = 0;
  // What a read of the register at `offset` would give, with none of a read's effects (no FIFO
  // popped, no flag cleared, nothing reported): a debugger's look at the register.
  virtual std::optional<std::uint32_t> peek(std::uint32_t offset) const = 0;
  // Chip reset.
  virtual void reset() = 0;
  // True for a register whose read changes the model (a FIFO pop, a flag cleared). The run loop
  // fast-forwards a busy wait only over reads without side effects; peek() has none.
  virtual bool read_has_side_effect(std::uint32_t /*offset*/) const { return false; }
};

}  // namespace velmo::sim
