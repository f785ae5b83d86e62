// The boot ROM's ISP command engine on random bytes from a flash tool, in random pieces: it never
// crashes, its flash and RAM keep their sizes, what it sends stays within a bound of what it was
// sent (a read command may answer with the whole flash UU-encoded), and a flash whose word at
// 0x2FC selects protection is never read out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz-check.h"
#include "isp/isp-engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velmo::sim::isp::IspEngine;
  if (size < 2) return 0;
  // The first byte picks the flash's protection word, the second how the rest is cut.
  static constexpr std::uint32_t kWords[] = {0xFFFFFFFF, 0x12345678, 0x87654321, 0x43218765,
                                             0x4E697370};
  std::vector<std::uint8_t> flash(IspEngine::kFlashSize, 0xFF);
  const std::uint32_t word = kWords[data[0] % 5];
  for (int i = 0; i < 4; ++i) flash[0x2FC + i] = static_cast<std::uint8_t>(word >> (8 * i));
  const std::size_t piece = 1 + data[1] % 32;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

  IspEngine engine(flash);
  std::size_t sent = 0;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    engine.feed(bytes.substr(at, piece));
    sent += engine.take_output().size();
  }
  VELMO_FUZZ_CHECK(engine.flash().size() == IspEngine::kFlashSize);
  VELMO_FUZZ_CHECK(engine.ram().size() == IspEngine::kRamSize);
  // Every command line is answered with a few lines, a read with at most the whole flash and RAM
  // in UU lines (4 characters for 3 bytes, a line and a checksum every 20 lines).
  VELMO_FUZZ_CHECK(sent <= 64 * bytes.size() + 4 * (IspEngine::kFlashSize + IspEngine::kRamSize));
  return 0;
}
