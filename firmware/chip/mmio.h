#pragma once
// Register-access helpers: the only way a module touches a memory-mapped register. Each helper
// makes exactly the 32-bit volatile accesses it names, in order, never merged, skipped or repeated,
// so that writing 1, 0, 1 to an update-enable register reaches the chip as three stores.
//
// The helpers have internal linkage: every module that includes this header carries its own copy
// of the ones it uses. On the host (unit tests) the accesses go to the test's fake register bus.

#include <cstdint>

#ifdef VELMO_HOST_TEST
std::uint32_t host_mmio_load(std::uint32_t reg);
void host_mmio_store(std::uint32_t reg, std::uint32_t value);
#endif

// The mask shifted into place; a shift of 32 or more selects no bit at all.
static inline std::uint32_t mmio_shifted(std::uint32_t mask, std::uint32_t shift) {
  return shift < 32U ? mask << shift : 0U;
}

static inline std::uint32_t mmio_read(std::uint32_t reg) {
#ifdef VELMO_HOST_TEST
  return host_mmio_load(reg);
#else
  return *reinterpret_cast<volatile std::uint32_t*>(reg);   // NOLINT(performance-no-int-to-ptr)
#endif
}

static inline void mmio_write(std::uint32_t reg, std::uint32_t value) {
#ifdef VELMO_HOST_TEST
  host_mmio_store(reg, value);
#else
  *reinterpret_cast<volatile std::uint32_t*>(reg) = value;  // NOLINT(performance-no-int-to-ptr)
#endif
}

static inline void mmio_and(std::uint32_t reg, std::uint32_t mask) {
  mmio_write(reg, mmio_read(reg) & mask);
}

static inline void mmio_or(std::uint32_t reg, std::uint32_t bits) {
  mmio_write(reg, mmio_read(reg) | bits);
}

static inline void mmio_set_bit(std::uint32_t reg, std::uint32_t bit, std::uint8_t on) {
  const std::uint32_t value = mmio_read(reg);
  const std::uint32_t mask = mmio_shifted(1U, bit);
  mmio_write(reg, on != 0U ? (value | mask) : (value & ~mask));
}

static inline void mmio_set_bits(std::uint32_t reg, std::uint32_t mask, std::uint32_t shift,
                                 std::uint32_t value) {
  std::uint32_t v = mmio_read(reg);
  v &= ~mmio_shifted(mask, shift);
  v |= mmio_shifted(value & mask, shift);
  mmio_write(reg, v);
}
