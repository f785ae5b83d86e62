/*
 * Turns UART characters into log records and back, and shows those records as text, labels and
 * waveforms. UartCharacter::record and UartCharacter::from share one packing of the fields and
 * must change together. The trace, the drawing and the two byte readers all start by unpacking a
 * record with from. The readers give back sent characters only, once their end time has been
 * reached.
 */
#include "models/uart-line.h"

#include <bit>
#include <cmath>
#include <cstdio>

namespace velmo::sim {

bool UartCharacterFormat::parity_bit(std::uint8_t value) const {
  // Bits above the character's length are dropped and do not count towards parity. The value 0x41
  // with 8 data bits has two ones, so odd parity sends 1 and even parity 0.
  const std::uint32_t data = value & ((1u << data_bits()) - 1);
  const bool odd_ones = (std::popcount(data) & 1) != 0;
  switch ((lcr >> 4) & 3u) {
    case 0:
      return !odd_ones;  // odd parity: the ones, parity bit included, are odd in number
    case 1:
      return odd_ones;  // even parity
    case 2:
      return true;  // forced 1 (stick)
    default:
      return false;  // forced 0
  }
}

std::string UartCharacterFormat::name() const {
  static constexpr char kParity[] = {'O', 'E', 'M', 'S'};  // odd, even, mark, space
  std::string text = std::to_string(data_bits());
  text += parity() ? kParity[(lcr >> 4) & 3u] : 'N';
  const std::uint32_t stop = stop_half_bits();
  // Counted in half bits: 2 is one stop bit, 3 is one and a half, anything else is shown as 2.
  text += stop == 2 ? "1" : stop == 3 ? "1.5" : "2";
  return text;
}

// Bit 0 is the start bit, then the data follows lowest bit first. For 0x41 in 8N1 the levels are
// 0, then 1 0 0 0 0 0 1 0, then 1 for the stop and beyond.
bool UartCharacter::level(std::uint32_t bit) const {
  if (bit == 0) return false;
  const std::uint32_t data = format.data_bits();
  if (bit <= data) return ((value >> (bit - 1)) & 1u) != 0;
  if (format.parity() && bit == data + 1) return format.parity_bit(value);
  return true;
}

LogRecord UartCharacter::record() const {
  // The first field holds the value in bits 7:0, the direction in bit 8 and the format from bit
  // 16. A received 0x41 with lcr 3 gives 0x00030141.
  return {begin,
          {value | (received ? 1u : 0u) << 8 | (format.lcr & 0x3Fu) << 16, clock.sixteenths,
           clock.mulval, static_cast<std::uint32_t>(clock.pclk)}};
}

UartCharacter UartCharacter::from(const LogRecord& record) {
  // A third field of 0 is read as 1, so a clock unpacked here never has a mulval of 0.
  const auto& f = record.fields;
  return {.begin = record.time,
          .value = static_cast<std::uint8_t>(f[0] & 0xFF),
          .received = ((f[0] >> 8) & 1u) != 0,
          .format = {(f[0] >> 16) & 0x3Fu},
          .clock = {f[1], f[2] == 0 ? 1 : f[2], f[3]}};
}

namespace {

// These wire numbers are positions in the list that wires() returns.
constexpr int kTxd = 0;
constexpr int kRxd = 1;

class UartRecordFormat final : public RecordFormat {
 public:
  std::string_view name() const override { return "uart"; }

  // "tx 0x41 8N1 115385 baud, until 1.086806 ms"
  std::string trace(const LogRecord& record) const override {
    const UartCharacter c = UartCharacter::from(record);
    char text[96];
    std::snprintf(text, sizeof text, "%s 0x%02X %s %.0f baud, until %.6f ms",
                  c.received ? "rx" : "tx", c.value, c.format.name().c_str(),
                  std::round(c.clock.baud()), to_ms(c.end()));
    return text;
  }
  std::string label(const LogRecord& record) const override {
    const UartCharacter c = UartCharacter::from(record);
    char text[16];
    std::snprintf(text, sizeof text, "%s %02X", c.received ? "RX" : "TX", c.value);
    return text;
  }
  std::vector<std::string_view> wires() const override { return {"TXD", "RXD"}; }
  // One edge where the level changes: the start bit's fall, the data and parity bits, the rise
  // into the stop bits.
  void draw(const LogRecord& record, Waveform& pen) const override {
    const UartCharacter c = UartCharacter::from(record);
    const int wire = c.received ? kRxd : kTxd;
    // The index of the first stop bit: 9 for 8 data bits without parity, 10 with it. The loop
    // includes it to draw the final rise.
    const std::uint32_t bits = 1 + c.format.data_bits() + (c.format.parity() ? 1 : 0);
    for (std::uint32_t bit = 0; bit <= bits; ++bit) {
      const bool level = c.level(bit);
      // A bit is two half bits long, hence 2 * bit.
      if (level != pen.level(wire)) pen.set(c.begin + c.clock.at_half_bits(2 * bit), wire, level);
    }
  }
};

}  // namespace

std::shared_ptr<const RecordFormat> uart_record_format() {
  static const std::shared_ptr<const RecordFormat> kFormat = std::make_shared<UartRecordFormat>();
  return kFormat;
}

std::vector<std::uint8_t> uart_bytes_sent(const std::vector<LogRecord>& records, Ticks until) {
  std::vector<std::uint8_t> bytes;
  for (const LogRecord& record : records) {
    const UartCharacter c = UartCharacter::from(record);
    // An end exactly at the limit counts as sent.
    if (!c.received && c.end() <= until) bytes.push_back(c.value);
  }
  return bytes;
}

// Carries on from seen_, so each call must get the same list, grown only at its end.
std::vector<std::uint8_t> UartSentReader::take(const std::vector<LogRecord>& records, Ticks now) {
  std::vector<std::uint8_t> bytes;
  // A character is logged at its start edge: the terminal has it once its stop bit has ended.
  for (; seen_ < records.size(); ++seen_) {
    const UartCharacter c = UartCharacter::from(records[seen_]);
    if (c.received) continue;
    // Leaves seen_ on the unfinished character, so the next call looks at it again and no byte is
    // lost or given twice.
    if (c.end() > now) break;
    bytes.push_back(c.value);
  }
  return bytes;
}

}  // namespace velmo::sim
