// memcpy and memset, the only C library functions the firmware uses (the console scrolls and
// clears its character buffer with them, 16 and 64 bytes at a time). Plain byte loops: the
// library's word-at-a-time versions are ten times larger and buy nothing for a few dozen bytes
// between 80 us LCD bytes. Built with -fno-tree-loop-distribute-patterns, so that the loops are
// not turned back into calls of these very functions, and without link-time optimisation.
#include <cstddef>

extern "C" void* memcpy(void* dest, const void* src, std::size_t n) {
  auto* d = static_cast<unsigned char*>(dest);
  const auto* s = static_cast<const unsigned char*>(src);
  while (n-- != 0) *d++ = *s++;
  return dest;
}

extern "C" void* memset(void* dest, int c, std::size_t n) {
  auto* d = static_cast<unsigned char*>(dest);
  while (n-- != 0) *d++ = static_cast<unsigned char>(c);
  return dest;
}
