#pragma once
// What the live views are told after a slice of simulated time: what changed on the board since
// the last update (the panel, the LED, the EEPROM, the text read back) and the bus log entries
// that arrived. Updates merge: a client that could not take the last few gets one update that
// stands for all of them, with the newest panel and at most kMaxEvents of the newest bus entries
// (the count of those left out is kept), so that what waits for a slow client stays bounded.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/sim-time.h"
#include "models/bus-log.h"
#include "models/eeprom-24xx.h"

namespace velmo::sim::live {

// The panel's 128 × 64 dots, one bit each, row after row from the top left, the first dot of each
// byte in bit 7.
using PanelBits = std::array<std::uint8_t, 128 * 64 / 8>;

struct LiveUpdate {
  std::uint64_t sequence = 0;
  unsigned boot = 0;  // resets since the board was made; a new boot restarts the bus log
  Ticks time = 0;     // simulated time since the reset
  bool paused = false;
  std::optional<double> speed;  // set speed, × real time; empty: as fast as it goes
  double rate = 0;              // measured speed over the last second, × real time
  std::string state;            // "running", "paused", or why the board stands
  std::string image;            // the image's name
  std::string fault;            // the EEPROM fault in effect ("none", "absent", ...)
  // The ADC inputs' voltages at the board's time, in microvolts.
  std::array<std::uint32_t, 8> analog{};

  bool display_on = false;
  std::optional<PanelBits> panel;                  // when the panel changed
  std::optional<std::array<std::string, 4>> text;  // the panel read back, with the panel
  bool led = false;
  double led_lit = 0;                        // share of the slice the LED was lit, 0 to 1
  std::uint64_t led_edges = 0;               // LED changes in this boot
  std::string led_code;                      // "error code 1 (long short), 3 rounds", or empty
  std::optional<Eeprom24xx::Memory> eeprom;  // when a byte changed

  bool new_boot = false;  // the events start a fresh bus log
  BusLog events;          // bus log entries since the last update
  std::uint64_t events_dropped = 0;
  // What the board sent on the UART's TXD since the last update (the characters whose stop bit
  // ended), for the page's serial console; with new_boot, from the boot's start.
  std::vector<std::uint8_t> serial;
  std::uint64_t serial_dropped = 0;
};

inline constexpr std::size_t kMaxEvents = 4096;
// The newest bytes of the serial console an update holds at the most.
inline constexpr std::size_t kMaxSerialKept = 16 * 1024;

// `newer` folded into `older`: the newer values win, changes that only the older carries are
// kept, events and serial bytes are appended (or restart with a new boot) and cut to the newest
// `max_events` of each kind and the newest kMaxSerialKept bytes.
// Cuts `bytes` to the newest kMaxSerialKept; how many went.
std::uint64_t keep_newest_serial(std::vector<std::uint8_t>& bytes);

void merge_into(LiveUpdate& older, const LiveUpdate& newer, std::size_t max_events = kMaxEvents);

// The update as the page reads it: one JSON object, {"type":"update", ...}. Its "events" hold
// each bus channel's new entries under the channel's name, as rows of numbers
// (board/bus-channels.h); "labels", when a declared channel has entries, holds each such
// channel's [time, text] pairs, which the page's analyser writes on a row of the channel's;
// "serial", when the board sent any, the bytes in base64 (with "serial_dropped" when bytes were
// cut).
std::string to_json(const LiveUpdate& update);

}  // namespace velmo::sim::live
