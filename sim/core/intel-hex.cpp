/*
 * Decodes Intel HEX text into flash bytes in one pass. The text is cut at newlines and each line
 * goes to a HexReader, which trims it, decodes it into bytes_, checks it and then acts on its
 * record type. Address records replace base_, and later data records are placed relative to it, so
 * the lines must be given in file order. The missing end record can only be noticed once the text
 * is used up, which is why finish() comes last. Errors are thrown as ImageError; data records
 * accepted before the bad line are already in the flash by then.
 */
#include "core/intel-hex.h"

#include <cctype>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/image.h"
#include "core/text.h"

namespace velmo::sim {
namespace {

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return std::nullopt;
}

// True for an empty line too. The cast is needed because std::isspace is undefined for negative
// char values.
bool blank(std::string_view line) {
  for (char c : line) {
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The records of a HEX file, line by line, written into the flash as they come.
class HexReader {
 public:
  // The name is kept by reference and the flash as a view, so both must outlive the reader.
  HexReader(const std::string& name, std::uint32_t flash_base, std::span<std::uint8_t> flash)
      : name_(name), flash_base_(flash_base), flash_(flash), writer_(flash.size(), 0) {}

  void line(std::string_view line) {
    // Counted before blank lines are dropped, so that messages give the line's place in the file,
    // from 1.
    ++line_number_;
    // This also takes off the '\r' of a CRLF line ending.
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
      line.remove_suffix(1);
    }
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) {
      line.remove_prefix(1);
    }
    if (blank(line)) return;
    // Tested after the blank check: blank lines may follow the end record, any other text may not.
    if (ended_) throw invalid("text after the end-of-file record");
    parse(line);
    // parse() has made sure of at least 5 bytes and of the count, so the header indexes exist and
    // the data span stops just before the checksum.
    const std::uint8_t count = bytes_[0];
    const std::uint32_t offset = static_cast<std::uint32_t>(bytes_[1]) << 8 | bytes_[2];
    record(bytes_[3], offset, std::span<const std::uint8_t>(bytes_.data() + 4, count));
  }

  void finish() const {
    if (!ended_) throw invalid("no end-of-file record (the file is cut short)");
  }

 private:
  ImageError invalid(const std::string& why) const {
    return ImageError(ImageError::Kind::Invalid,
                      name_ + " line " + std::to_string(line_number_) + ": " + why);
  }

  // The record's bytes into bytes_, its length and checksum checked.
  void parse(std::string_view line) {
    if (line.front() != ':') throw invalid("a record must start with ':'");
    // ':' plus pairs of digits is an odd length; this also keeps line[i + 1] below within the
    // line.
    if (line.size() % 2 != 1) throw invalid("a record has an odd number of hex digits");
    bytes_.clear();
    for (std::size_t i = 1; i < line.size(); i += 2) {
      const auto high = hex_digit(line[i]);
      const auto low = hex_digit(line[i + 1]);
      if (!high || !low) throw invalid("'" + std::string(line.substr(i, 2)) + "' is not hex");
      bytes_.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
    }
    // The five are the count, two address bytes, the type and the checksum. The first test guards
    // bytes_[0]: a lone ':' leaves bytes_ empty.
    if (bytes_.size() < 5 || bytes_.size() != 5u + bytes_[0]) {
      throw invalid("the record's length does not match its byte count");
    }
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes_) sum = static_cast<std::uint8_t>(sum + b);
    if (sum != 0) {
      const std::uint8_t stored = bytes_.back();
      // Taking the excess off the stored checksum brings the sum to 0: stored 0x10 with a sum of
      // 0x03 needs 0x0D.
      const auto expected = static_cast<std::uint8_t>(stored - sum);
      throw invalid("checksum " + hex(stored, 2) + " is wrong (the record needs " +
                    hex(expected, 2) + ")");
    }
  }

  void record(std::uint8_t type, std::uint32_t offset, std::span<const std::uint8_t> data) {
    // High byte first. The length is checked only when called, so only types 02 and 04 must carry
    // 2 bytes.
    const auto value16 = [&] {
      if (data.size() != 2) throw invalid("an address record carries 2 bytes");
      return static_cast<std::uint32_t>(data[0]) << 8 | data[1];
    };
    switch (type) {
      case 0x00:
        write(std::uint64_t{base_} + offset, data);
        break;
      case 0x01:
        if (!data.empty()) throw invalid("an end-of-file record carries no data");
        ended_ = true;
        break;
      case 0x02:
        // The new base replaces the old one: a value of 0x1000 gives 0x10000.
        base_ = value16() << 4;
        break;
      case 0x04:
        base_ = value16() << 16;
        break;
      case 0x03:
      case 0x05:
        if (data.size() != 4) throw invalid("a start address record carries 4 bytes");
        break;
      default:
        throw invalid("unknown record type " + hex(type, 2));
    }
  }

  void write(std::uint64_t first, std::span<const std::uint8_t> data) {
    const auto count = static_cast<std::uint32_t>(data.size());
    // In 64 bits, since 2 bytes at 0xFFFFFFFF would end at 1 in 32 bits and pass the range check.
    const std::uint64_t end = first + count;
    if (first < flash_base_ || end > std::uint64_t{flash_base_} + flash_.size()) {
      throw invalid(std::to_string(count) + " bytes at " +
                    hex_upper(static_cast<std::uint32_t>(first)) + " lie outside the " +
                    std::to_string(flash_.size() / 1024) + " KB flash");
    }
    const auto at = static_cast<std::size_t>(first - flash_base_);
    // The whole record is compared before any of it is stored, so a refused record leaves the
    // flash as it was.
    for (std::size_t i = 0; i < count; ++i) {
      // The same byte again is harmless; another value for it means two images in one file.
      if (writer_[at + i] != 0 && flash_[at + i] != data[i]) {
        const Written& earlier = records_[writer_[at + i] - 1];
        throw invalid(std::to_string(count) + " bytes at " +
                      hex_upper(static_cast<std::uint32_t>(first)) + " overlap the " +
                      std::to_string(earlier.count) + " bytes at " + hex_upper(earlier.first) +
                      " of line " + std::to_string(earlier.line) + " with other values");
      }
    }
    // Pushed before the loop, so that records_.size() is this record's number counted from 1, as
    // writer_ holds it.
    records_.push_back({line_number_, static_cast<std::uint32_t>(first), count});
    for (std::size_t i = 0; i < count; ++i) {
      flash_[at + i] = data[i];
      writer_[at + i] = static_cast<std::uint32_t>(records_.size());
    }
  }

  const std::string& name_;
  std::uint32_t flash_base_;
  std::span<std::uint8_t> flash_;
  int line_number_ = 0;
  std::uint32_t base_ = 0;
  bool ended_ = false;
  std::vector<std::uint8_t> bytes_;
  // Which data record wrote each flash byte (0: none yet), so that a second record for a byte
  // is named with the first rather than quietly taking its place.
  struct Written {
    int line;
    std::uint32_t first;
    std::uint32_t count;
  };
  std::vector<Written> records_;
  std::vector<std::uint32_t> writer_;
};

}  // namespace

bool looks_like_intel_hex(std::string_view text) {
  const std::size_t at = text.find_first_not_of(" \t\r\n");
  // Only the first digit is looked at; whether the record is valid is left to the reader.
  return at != std::string_view::npos && text[at] == ':' && at + 1 < text.size() &&
         hex_digit(text[at + 1]).has_value();
}

void read_intel_hex(std::string_view text, const std::string& name, std::uint32_t flash_base,
                    std::span<std::uint8_t> flash) {
  HexReader reader(name, flash_base, flash);
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    // Without a newline the count is npos, which takes the rest of the text as the last line.
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    reader.line(line);
  }
  reader.finish();
}

}  // namespace velmo::sim
