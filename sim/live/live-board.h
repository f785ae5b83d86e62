#pragma once
// The board as the live views drive it: one Simulator, run forward a slice at a time, and what
// changed since the last look gathered into a LiveUpdate. Belongs to one thread, like the
// Simulator inside it.
//
// Every change from outside (a reset, the EEPROM's bytes and fault, a pin, serial bytes, a new
// image) goes through the Simulator's door, as a debugger's would. The EEPROM file (when there
// is one) holds what the part holds: it is saved after each of the part's write cycles and each
// write through the door, and at finish() when a save had failed.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firmware/screen-text.h"
#include "live/command.h"
#include "live/live-update.h"
#include "models/uart-line.h"
#include "simulator/simulator.h"

namespace velmo::sim::live {

class LiveBoard {
 public:
  // Throws as Simulator's constructor does. The board is reset and ready to run.
  LiveBoard(Image image, SimulatorOptions options);

  // Runs until simulated time `until` (since the reset) or until the board stands (a fault, a
  // busy wait that nothing ends, a refused image); then standing() says why.
  void run_until(Ticks until);
  bool standing() const { return !standing_.empty(); }

  void reset();
  void set_fault(const I2cFault& fault);
  // Writes the bytes into the EEPROM's memory and saves the file; false, with the reason in
  // `error`, when the bytes run past the last one or the file could not be written.
  bool write_eeprom(std::uint8_t address, const std::vector<std::uint8_t>& bytes,
                    std::string& error);
  // A level driven onto a pin from outside the chip, or nullopt to let it go; false for a pin
  // the chip does not have.
  bool drive_pin(PinCode pin, std::optional<bool> level);
  // Bytes to the UART's RXD from the board's present time on (Door::send_serial).
  void send_serial(const std::vector<std::uint8_t>& bytes);
  // ADC input `channel` (0 to 7) at a constant voltage from now on, kept for a new image; false
  // for a channel or a voltage the board refuses.
  bool set_analog_input(unsigned channel, std::uint32_t microvolts);
  // A new image on the same board (EEPROM and fault kept), then a reset.
  void replace_image(Image image);

  // What changed since the last call (everything on the first call and after a new image).
  LiveUpdate collect();
  // The whole state as a client that just arrived needs it, with the newest bus entries.
  LiveUpdate full_state();

  // The bus log between two simulated times of the current boot as a VCD, its time 0 at `from`.
  std::string vcd(Ticks from, Ticks to) const;
  const std::optional<std::array<std::uint8_t, kFontBytes>>& font() const { return font_; }

  // The run ends: a write cycle under way completes, and the EEPROM file is saved. An empty
  // string when all went well, else why the file could not be written.
  std::string finish();

  // The board as it stands, for reading; changes go through the calls above.
  const Simulator& simulator() const { return *sim_; }
  Ticks now() const { return sim_->now(); }

 private:
  Door& door() { return *sim_; }
  void make_simulator(Image image);
  void describe_board(LiveUpdate& u);
  std::array<std::string, 4> read_text(const PanelImage& panel) const;

  SimulatorOptions options_;
  std::unique_ptr<Simulator> sim_;
  std::optional<std::array<std::uint8_t, kFontBytes>> font_;
  std::string standing_;
  // What the last collect() saw.
  std::uint64_t sequence_ = 0;
  unsigned boot_seen_ = 0;
  bool first_ = true;
  BusLog::Positions log_seen_;
  Ticks time_seen_ = 0;
  std::optional<PanelImage> panel_seen_;
  std::optional<Eeprom24xx::Memory> eeprom_seen_;
  std::uint64_t led_edges_ = 0;
  UartSentReader serial_seen_;
};

}  // namespace velmo::sim::live
