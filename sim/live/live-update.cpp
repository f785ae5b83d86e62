/*
 * Folds board updates together and turns the result into JSON text. merge_into makes one update
 * out of two when a client has not yet taken the first, and to_json writes what is finally sent.
 * An optional that is empty in an update means "unchanged" in both: the merge keeps the older
 * value, and the JSON leaves the key out.
 */
#include "live/live-update.h"

#include <nlohmann/json.hpp>

namespace velmo::sim::live {
namespace {

// Returns how many entries were cut from the front, the oldest ones: 4000 kept plus 200 new with a
// limit of 4096 makes 4200, so 104 go.
template <typename T>
std::uint64_t append_bounded(std::vector<T>& to, const std::vector<T>& from, std::size_t max) {
  to.insert(to.end(), from.begin(), from.end());
  if (to.size() <= max) return 0;
  const std::size_t cut = to.size() - max;
  to.erase(to.begin(), to.begin() + static_cast<std::ptrdiff_t>(cut));
  return cut;
}

std::string base64(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    // Three bytes form one 24-bit group, read as four 6-bit digits. Missing bytes at the end count
    // as zero and their digits become '=': the single byte 0x4D gives "TQ==".
    const std::uint32_t n = static_cast<std::uint32_t>(data[i]) << 16 |
                            (i + 1 < size ? data[i + 1] : 0u) << 8 |
                            (i + 2 < size ? data[i + 2] : 0u);
    out += kDigits[n >> 18 & 63];
    out += kDigits[n >> 12 & 63];
    out += i + 1 < size ? kDigits[n >> 6 & 63] : '=';
    out += i + 2 < size ? kDigits[n & 63] : '=';
  }
  return out;
}

}  // namespace

void merge_into(LiveUpdate& older, const LiveUpdate& newer, std::size_t max_events) {
  LiveUpdate merged = newer;
  // Panel and text travel as a pair, so the older text is kept only along with the older panel.
  if (!merged.panel) {
    merged.panel = older.panel;
    merged.text = std::move(older.text);
  }
  if (!merged.eeprom) merged.eeprom = older.eeprom;
  // A new boot starts a fresh log, so the older events and their dropped count are discarded.
  if (newer.new_boot) {
    merged.events_dropped = newer.events_dropped;
  } else {
    // Carried over, or a client that missed the first update of a boot would never learn to
    // restart its log.
    merged.new_boot = older.new_boot;
    merged.events = std::move(older.events);
    // Earlier losses add up with the cuts below: 5 dropped before and 104 now make 109.
    merged.events_dropped = older.events_dropped + newer.events_dropped;
    merged.events_dropped += append_bounded(merged.events.pins, newer.events.pins, max_events);
    merged.events_dropped += append_bounded(merged.events.i2c, newer.events.i2c, max_events);
    merged.events_dropped += append_bounded(merged.events.spi, newer.events.spi, max_events);
    merged.events_dropped += append_bounded(merged.events.lcd, newer.events.lcd, max_events);
  }
  older = std::move(merged);
}

std::string to_json(const LiveUpdate& u) {
  using nlohmann::json;
  json j = {{"type", "update"},
            {"sequence", u.sequence},
            {"boot", u.boot},
            {"time", u.time},
            {"ticks_per_second", kTicksPerSecond},
            {"paused", u.paused},
            {"speed", u.speed ? json(*u.speed) : json(nullptr)},
            {"rate", u.rate},
            {"state", u.state},
            {"image", u.image},
            {"fault", u.fault},
            {"display_on", u.display_on},
            {"led", u.led},
            {"led_lit", u.led_lit},
            {"led_edges", u.led_edges},
            {"led_code", u.led_code},
            {"new_boot", u.new_boot},
            {"events_dropped", u.events_dropped}};
  if (u.panel) j["panel"] = base64(u.panel->data(), u.panel->size());
  if (u.text) j["text"] = *u.text;
  if (u.eeprom) j["eeprom"] = base64(u.eeprom->data(), u.eeprom->size());
  // Events are written as plain arrays, so a reader knows each value by its position alone;
  // changing the order here breaks it.
  json pins = json::array();
  for (const PinChange& p : u.events.pins) pins.push_back({p.time, p.pin, p.level ? 1 : 0});
  json i2c = json::array();
  for (const I2cEvent& e : u.events.i2c) {
    i2c.push_back({static_cast<int>(e.kind), e.begin, e.end, e.value, e.from_master ? 1 : 0,
                   e.acked ? 1 : 0, e.scl_high, e.scl_low});
  }
  json spi = json::array();
  for (const SpiFrame& f : u.events.spi) {
    spi.push_back({f.begin, f.end, f.mosi, f.miso, f.bit_time, f.cpol ? 1 : 0, f.cpha ? 1 : 0});
  }
  json lcd = json::array();
  for (const LcdByte& b : u.events.lcd) lcd.push_back({b.time, b.value, b.data ? 1 : 0});
  j["events"] = {{"pins", std::move(pins)},
                 {"i2c", std::move(i2c)},
                 {"spi", std::move(spi)},
                 {"lcd", std::move(lcd)}};
  return j.dump();
}

}  // namespace velmo::sim::live
