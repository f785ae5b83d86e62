/*
 * Folds a newer board update into an older one and writes an update as the page's JSON text.
 * merge_into lets a waiting update absorb later ones; keep_newest_serial and the bus channels cut
 * the oldest entries, and what they cut is added to the dropped counts. to_json passes binary
 * fields through base64, since a JSON string cannot hold arbitrary bytes, and leaves out optional
 * fields that are not set.
 */
#include "live/live-update.h"

#include <nlohmann/json.hpp>

#include "board/bus-channels.h"

namespace velmo::sim::live {
namespace {

// Reads three bytes as one 24-bit number and writes it as four 6-bit digits; bytes past the end
// count as zero and their digits become '='. The single byte 0xFF gives n = 0xFF0000, digits 63
// and 48, hence "/w==".
std::string base64(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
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

// The oldest bytes stand at the front, so the cut is made there: 16484 bytes lose 100 and 100 is
// returned, which the caller has to add to its dropped count.
std::uint64_t keep_newest_serial(std::vector<std::uint8_t>& bytes) {
  if (bytes.size() <= kMaxSerialKept) return 0;
  const std::size_t cut = bytes.size() - kMaxSerialKept;
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
  return cut;
}

// Starting from a copy of `newer` makes plain fields such as time and led_lit take its values. The
// moves below empty parts of `older`, which is whole again only after the last assignment.
void merge_into(LiveUpdate& older, const LiveUpdate& newer, std::size_t max_events) {
  LiveUpdate merged = newer;
  // The text belongs to the panel it was read from, so both come from the same update.
  if (!merged.panel) {
    merged.panel = older.panel;
    merged.text = std::move(older.text);
  }
  if (!merged.eeprom) merged.eeprom = older.eeprom;
  if (!newer.new_boot) {
    merged.serial = std::move(older.serial);
    merged.serial.insert(merged.serial.end(), newer.serial.begin(), newer.serial.end());
    merged.serial_dropped = older.serial_dropped + newer.serial_dropped;
  }
  merged.serial_dropped += keep_newest_serial(merged.serial);
  if (newer.new_boot) {
    merged.events_dropped = newer.events_dropped;
  } else {
    // If `older` began a boot, the merged update still does, and its events must be taken as a
    // fresh log.
    merged.new_boot = older.new_boot;
    merged.events = std::move(older.events);
    merged.events_dropped = older.events_dropped + newer.events_dropped;
    for (const auto& channel : bus_channels(newer.events)) {
      channel->copy(newer.events, 0, channel->size(newer.events), merged.events);
      // Trimmed per channel after appending: 4000 entries and 200 new ones with a limit of 4096
      // drop 104.
      merged.events_dropped += channel->keep_newest(merged.events, max_events);
    }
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
            {"analog", u.analog},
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
  if (!u.serial.empty()) j["serial"] = base64(u.serial.data(), u.serial.size());
  if (u.serial_dropped != 0) j["serial_dropped"] = u.serial_dropped;
  json events = json::object();
  json labels = json::object();
  for (const auto& channel : bus_channels(u.events)) {
    json rows = json::array();
    const std::size_t size = channel->size(u.events);
    for (std::size_t i = 0; i < size; ++i) rows.push_back(channel->row(u.events, i));
    events[std::string(channel->name())] = std::move(rows);
    if (!channel->labelled()) continue;
    json texts = json::array();
    for (std::size_t i = 0; i < size; ++i) {
      texts.push_back({channel->time(u.events, i), channel->label(u.events, i)});
    }
    labels[std::string(channel->name())] = std::move(texts);
  }
  j["events"] = std::move(events);
  // The channels the page has no widget of its own for: their labels at their times.
  if (!labels.empty()) j["labels"] = std::move(labels);
  // dump() throws on strings that are not valid UTF-8, so names, states and labels must be UTF-8.
  return j.dump();
}

}  // namespace velmo::sim::live
