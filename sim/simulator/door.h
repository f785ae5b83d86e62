#pragma once
// The one way into the board from outside the simulation: every input that does not come from
// the firmware itself (a debugger's writes of registers and memory, a flash tool's erase and
// program, the EEPROM's bytes and its fault, a level driven onto a pin, bytes on the UART's RXD,
// a power cut, a reset, a halt request) and the run that lets the board go on from there. The
// Simulator carries the inputs out; the History takes them through the same interface, logs each
// against the instruction count and passes it on, so that a replay gives every one of them again.
// The command line, the debugger server, the live views and the ISP change the board through a Door
// and through nothing else.
//
// Errors are values here: a call that cannot be done answers false, or a Refusal with the
// reason, and leaves the board as it was (write_eeprom's file aside, see there). Exceptions are
// kept for a constructor's refused input (an image that is not one, an EEPROM file that cannot
// be used).
//
// Serial bytes come in through send_serial(): what a terminal on the UART's line sends reaches
// RXD from the board's present time on, so a replay gives the same characters at the same
// ticks. (The boot ROM's ISP engine takes the host's bytes before the board starts, and leaves
// the flash it programmed through program_flash and erase_flash.)

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/engine.h"
#include "models/analog-input.h"
#include "models/bus-log.h"
#include "models/i2c-fault.h"

namespace velmo::sim {

struct RunUntil;
struct Stop;

// What a door call that may be refused for more than one reason answers: nullopt when it was
// done, else why not, in one line.
using Refusal = std::optional<std::string>;

class Door {
 public:
  virtual ~Door() = default;

  // ---- The core and its memories, as a debugger writes them ----
  virtual void write_register(CoreReg reg, std::uint32_t value) = 0;
  // Bytes into SRAM, or whole words into peripheral registers (as the firmware's stores would
  // make them). False, with nothing written, where that cannot be done; flash is written only
  // by program_flash().
  virtual bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) = 0;
  // Flash as a programmer writes it: erase sets bytes to 0xFF, program stores bytes. False for
  // a range outside flash. The boot ROM's checksum rule applies at the next reset.
  virtual bool erase_flash(std::uint32_t address, std::uint32_t size) = 0;
  virtual bool program_flash(std::uint32_t address, std::span<const std::uint8_t> bytes) = 0;

  // ---- The EEPROM part ----
  // Bytes into the part's array from `address` on, and its file saved, as after a write cycle
  // of the part: the file holds what the part holds after every change, whoever made it.
  // Refused, with nothing written, for a range past the last byte; refused with the file's
  // error when the bytes are in the part but the file could not keep them.
  virtual Refusal write_eeprom(std::size_t address, std::span<const std::uint8_t> bytes) = 0;
  // The fault between the I2C bus and the part, from the next bus event on.
  virtual void set_eeprom_fault(const I2cFault& fault) = 0;

  // ---- Pins ----
  // A level driven onto pin `pin` from outside the chip, or nullopt to let it go (the pull-up
  // holds it high again). It is what the pin reads while it is an input; an output drives its
  // own level over it. False, with nothing changed, for a pin the chip does not have.
  virtual bool drive_pin(PinCode pin, std::optional<bool> level) = 0;
  // The voltage on the ADC's input `channel` (0 to 7: AD0 to AD7) from now on, a constant or a
  // waveform over board time since the boot's start (models/analog-input.h); it stays over
  // resets, as a voltage on the board would. Refused, with nothing changed, for a channel the
  // ADC does not have or points that make no input.
  virtual Refusal set_analog_input(unsigned channel, const AnalogInput& input) = 0;

  // ---- The serial line ----
  // Bytes sent to the UART's RXD from outside: the first starts at the board's present time,
  // each next one when the one before has ended (after the bytes still on their way), in the
  // format and at the rate the receiver is set to then (models/uart.h). A byte that reaches a
  // receiver without a clock or without its pin is lost, as on the board, and noted.
  virtual void send_serial(std::span<const std::uint8_t> bytes) = 0;

  // ---- Power, reset, the run ----
  // The supply goes: the EEPROM's write cycle under way is cut short (`seed` draws the bits of
  // a cycle cut in its middle) and the board stands until the next reset.
  virtual void power_cut(std::uint64_t seed) = 0;
  // Chip reset: the board's blocks to their reset state and the core started from the flash's
  // vector table. The refusal says why the boot ROM did not start the image.
  virtual Refusal reset() = 0;
  // The run ends: an EEPROM write cycle under way completes and reaches the file (saved once
  // more when the last save failed). The refusal says why the file could not be written.
  virtual Refusal finish() = 0;
  // Runs until any of `until`'s conditions holds.
  virtual Stop run(const RunUntil& until) = 0;
  // The one call another thread may make: a run under way stops at the next instruction
  // boundary. It changes nothing on the board, so a history does not log it.
  virtual void request_halt() = 0;
};

}  // namespace velmo::sim
