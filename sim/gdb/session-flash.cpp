// The session's flash programming (vFlashErase, vFlashWrite, vFlashDone) and the documents GDB
// reads with qXfer: the target description and the memory map.
#include <algorithm>

#include "gdb/gdb-session.h"
#include "gdb/packet-fields.h"
#include "gdb/rsp-framing.h"
#include "gdb/target-description.h"

namespace velmo::sim::gdb {

// ---- Flash ----

std::string Session::flash_erase(std::string_view args) {
  const auto range = parse_range(args);
  if (!range) return "E01";
  const auto [address, length] = *range;
  if (address % kFlashBlockSize != 0 || length % kFlashBlockSize != 0) return "E01";
  const bool erased = door_->erase_flash(address, length);
  note_dropped();
  if (!erased) return "E01";
  return "OK";
}

std::string Session::flash_write(std::string_view args) {
  const std::size_t colon = args.find(':');
  if (colon == std::string_view::npos) return "E01";
  const auto address = parse_hex_u32(args.substr(0, colon));
  const auto bytes = unescape_binary(args.substr(colon + 1));
  const bool programmed = address && bytes && door_->program_flash(*address, *bytes);
  note_dropped();
  if (!programmed) return "E.memtype";
  if (*address < 0x20 && !bytes->empty()) vectors_written_ = true;
  return "OK";
}

std::string Session::flash_done() {
  // A flash tool that programs the vector table stores the boot ROM's checksum in word 7 when
  // the linker left it at 0, as the image loader does for an ELF file; a word 7 that is not 0
  // stays as written, and the boot ROM judges it at the next reset.
  if (vectors_written_) {
    vectors_written_ = false;
    std::uint8_t vectors[32];
    if (sim_.read_memory(0, vectors)) {
      std::uint32_t sum = 0;
      std::uint32_t word7 = 0;
      for (int i = 0; i < 8; ++i) {
        const std::uint32_t w = vectors[4 * i] | vectors[4 * i + 1] << 8 |
                                vectors[4 * i + 2] << 16 |
                                static_cast<std::uint32_t>(vectors[4 * i + 3]) << 24;
        if (i < 7) sum += w;
        word7 = w;
      }
      if (word7 == 0 && sum != 0) {
        const std::uint32_t check = 0u - sum;
        const std::uint8_t bytes[4] = {
            static_cast<std::uint8_t>(check), static_cast<std::uint8_t>(check >> 8),
            static_cast<std::uint8_t>(check >> 16), static_cast<std::uint8_t>(check >> 24)};
        (void)door_->program_flash(28, bytes);
        note_dropped();
        // GDB takes nothing but OK here: the note goes to the server's output only.
        log_("velmo-sim: vector word 7 was 0: the boot ROM's checksum 0x" + hex8(check) +
             " stored there");
      }
    }
  }
  return "OK";
}

// ---- qXfer ----

std::string Session::xfer(std::string_view args) {
  // features:read:target.xml:off,len   memory-map:read::off,len
  std::string_view document;
  std::string_view rest;
  if (args.starts_with("features:read:target.xml:")) {
    document = target_xml();
    rest = args.substr(25);
  } else if (args.starts_with("memory-map:read::")) {
    document = memory_map_xml();
    rest = args.substr(17);
  } else if (args.starts_with("features:read:") || args.starts_with("memory-map:read:")) {
    return "E00";
  } else {
    return "";
  }
  const auto range = parse_range(rest);
  if (!range) return "E00";
  const auto [offset, length] = *range;
  if (offset > document.size()) return "E00";
  const std::size_t take = std::min<std::size_t>({length, document.size() - offset, kMaxReadBytes});
  const bool last = offset + take >= document.size();
  return (last ? "l" : "m") + escape_binary(document.substr(offset, take));
}

}  // namespace velmo::sim::gdb
