#include "live/live-board.h"

#include <algorithm>
#include <filesystem>

#include "board/bus-channels.h"
#include "board/wiring.h"
#include "views/vcd.h"

namespace velmo::sim::live {
namespace {

PanelBits pack(const PanelImage& panel) {
  PanelBits bits{};
  for (int y = 0; y < PanelImage::kHeight; ++y) {
    for (int x = 0; x < PanelImage::kWidth; ++x) {
      if (!panel.lit(x, y)) continue;
      const int i = y * PanelImage::kWidth + x;
      bits[static_cast<std::size_t>(i / 8)] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
    }
  }
  return bits;
}

// The share of [from, to) in which the LED was lit, from its level at `from` and its changes.
double lit_share(bool level_at_from, const std::vector<PinChange>& changes, Ticks from, Ticks to) {
  if (to <= from) return level_at_from ? 1.0 : 0.0;
  Ticks lit = 0;
  Ticks t = from;
  bool level = level_at_from;
  for (const PinChange& c : changes) {
    if (c.pin != kPinLed || c.time < from) continue;
    if (level) lit += c.time - t;
    t = c.time;
    level = c.level;
  }
  if (level) lit += to - t;
  return static_cast<double>(lit) / static_cast<double>(to - from);
}

// The UART's channel of `log`, empty while the board has sent and received nothing.
const std::vector<LogRecord>& uart_records(const BusLog& log) {
  static const std::vector<LogRecord> kNone;
  const auto channel = log.records.find(uart_record_format()->name());
  return channel == log.records.end() ? kNone : channel->second.entries;
}

}  // namespace

LiveBoard::LiveBoard(Image image, SimulatorOptions options) : options_(std::move(options)) {
  make_simulator(std::move(image));
}

void LiveBoard::make_simulator(Image image) {
  auto font = font_from_image(image);
  // The old board goes first: it holds the EEPROM file's lock, which the new one takes. A board
  // that cannot be made leaves the old one running: it is made again from its own image.
  std::optional<Image> old;
  std::optional<Eeprom24xx::Memory> old_contents;
  if (sim_) {
    old = sim_->image();
    old_contents = sim_->eeprom();
  }
  sim_.reset();
  std::unique_ptr<Simulator> sim;
  try {
    sim = std::make_unique<Simulator>(std::move(image), options_);
  } catch (...) {
    if (old) {
      sim_ = std::make_unique<Simulator>(std::move(*old), options_);
      (void)sim_->write_eeprom(0, *old_contents);  // the file holds these already
      reset();
    }
    throw;
  }
  sim_ = std::move(sim);
  font_ = font;
  first_ = true;
  reset();
}

void LiveBoard::reset() {
  const Refusal refused = door().reset();
  standing_ = refused ? "the boot ROM refused the image: " + *refused : "";
}

void LiveBoard::run_until(Ticks until) {
  if (standing() || until <= sim_->now()) return;
  RunUntil request;
  request.time = until;
  const Stop stop = door().run(request);
  switch (stop.cause) {
    case StopCause::Time:
    case StopCause::Halted:
    case StopCause::Idle:
    case StopCause::ErrorCode:
    case StopCause::Breakpoint:
    case StopCause::Watchpoint:
    case StopCause::Steps:
    case StopCause::Check:  // (a run of the simulator ends with neither)
    case StopCause::TimedOut:
      break;
    case StopCause::Fault:
    case StopCause::Lockup:
    case StopCause::Stuck:
    case StopCause::Strict:
    case StopCause::NotStarted:
    case StopCause::WallLimit:
    case StopCause::LogFull:
      standing_ = std::string(describe(stop.cause)) + ": " + stop.message;
      break;
  }
}

void LiveBoard::set_fault(const I2cFault& fault) {
  options_.eeprom_fault = fault;
  door().set_eeprom_fault(fault);
}

bool LiveBoard::write_eeprom(std::uint8_t address, const std::vector<std::uint8_t>& bytes,
                             std::string& error) {
  // Through the board's own store (the door saves it): it holds the file's lock for the board's
  // life, so a second store on the same file would wait for ever.
  const Refusal refused = door().write_eeprom(address, bytes);
  error = refused.value_or("");
  return !refused;
}

bool LiveBoard::drive_pin(PinCode pin, std::optional<bool> level) {
  return door().drive_pin(pin, level);
}

void LiveBoard::send_serial(const std::vector<std::uint8_t>& bytes) { door().send_serial(bytes); }

bool LiveBoard::set_analog_input(unsigned channel, std::uint32_t microvolts) {
  const AnalogInput input = AnalogInput::constant(microvolts);
  if (door().set_analog_input(channel, input)) return false;
  std::erase_if(options_.analog_inputs, [channel](const auto& s) { return s.first == channel; });
  options_.analog_inputs.emplace_back(channel, input);
  return true;
}

void LiveBoard::replace_image(Image image) {
  // The old board's EEPROM reaches the file first (a write cycle under way); the new board
  // reads it from there, or takes it over when there is no file.
  (void)door().finish();
  const Eeprom24xx::Memory contents = sim_->eeprom();
  make_simulator(std::move(image));
  (void)door().write_eeprom(0, contents);
}

std::string LiveBoard::finish() { return door().finish().value_or(""); }

LiveUpdate LiveBoard::collect() {
  LiveUpdate u;
  u.sequence = ++sequence_;
  describe_board(u);

  const BusLog& log = sim_->bus_log();
  const bool new_boot = first_ || u.boot != boot_seen_;
  if (new_boot) {
    log_seen_ = {};
    time_seen_ = 0;
    led_edges_ = 0;
    serial_seen_.restart();
  }
  u.new_boot = new_boot;
  u.events = entries_since(log, log_seen_);
  log_seen_ = log.positions();
  u.serial = serial_seen_.take(uart_records(log), u.time);
  u.serial_dropped = keep_newest_serial(u.serial);

  bool led_before = false;  // the LED's level when the slice began: the last change before it
  for (std::size_t i = log.pins.size() - u.events.pins.size(); i-- > 0;) {
    if (log.pins[i].pin == kPinLed) {
      led_before = log.pins[i].level;
      break;
    }
  }
  for (const PinChange& c : u.events.pins) led_edges_ += c.pin == kPinLed ? 1 : 0;
  u.led_lit = lit_share(led_before, u.events.pins, time_seen_, u.time);
  if (u.time == time_seen_) u.led_lit = u.led ? 1.0 : 0.0;
  u.led_edges = led_edges_;
  time_seen_ = u.time;

  const PanelImage panel = sim_->panel();
  u.display_on = panel.display_on;
  if (first_ || !panel_seen_ || !(*panel_seen_ == panel)) {
    u.panel = pack(panel);
    u.text = read_text(panel);
    panel_seen_ = panel;
  }
  const Eeprom24xx::Memory& eeprom = sim_->eeprom();
  if (first_ || !eeprom_seen_ || *eeprom_seen_ != eeprom) {
    u.eeprom = eeprom;
    eeprom_seen_ = eeprom;
  }
  boot_seen_ = u.boot;
  first_ = false;
  return u;
}

void LiveBoard::describe_board(LiveUpdate& u) {
  u.boot = sim_->boots();
  u.time = sim_->now();
  u.image = std::filesystem::path(sim_->image().name()).filename().string();
  u.fault = describe(sim_->eeprom_fault());
  for (unsigned channel = 0; channel < u.analog.size(); ++channel) {
    u.analog[channel] = sim_->analog_input(channel).microvolts_at(sim_->now());
  }
  u.state = standing() ? standing_ : "running";
  u.led = sim_->led();
  if (const auto code = sim_->led_code()) u.led_code = describe(*code);
}

std::array<std::string, 4> LiveBoard::read_text(const PanelImage& panel) const {
  std::array<std::string, 4> rows;
  if (font_) {
    const ScreenText text = read_screen(panel, *font_);
    for (int r = 0; r < ScreenText::kRows; ++r) rows[static_cast<std::size_t>(r)] = text.row(r);
  }
  return rows;
}

LiveUpdate LiveBoard::full_state() {
  // Leaves what collect() has seen as it is: the other views' updates go on from there.
  LiveUpdate u;
  u.sequence = sequence_;
  describe_board(u);
  u.led_lit = u.led ? 1.0 : 0.0;
  u.led_edges = led_edges_;
  const PanelImage panel = sim_->panel();
  u.display_on = panel.display_on;
  u.panel = pack(panel);
  u.text = read_text(panel);
  u.eeprom = sim_->eeprom();
  // The newest entries of the boot, as far as a client keeps them.
  const BusLog& log = sim_->bus_log();
  u.events = newest_entries(log, kMaxEvents);
  u.new_boot = true;
  // The console as far as the board has sent, without moving what collect() has given.
  UartSentReader everything;
  u.serial = everything.take(uart_records(log), u.time);
  u.serial_dropped = keep_newest_serial(u.serial);
  return u;
}

std::string LiveBoard::vcd(Ticks from, Ticks to) const {
  const BusLog& log = sim_->bus_log();
  to = std::min(to, sim_->now());
  from = std::min(from, to);
  const BusLog window = time_window(log, from, to);
  return to_vcd(window, VcdOptions{.end = to - from});
}

}  // namespace velmo::sim::live
