#include "cli/exit-status.h"

namespace velmo::sim::cli {

int exit_status(StopCause end) {
  switch (end) {
    case StopCause::Idle:
    case StopCause::ErrorCode:
    case StopCause::Time:
      return kExitOk;
    case StopCause::NotStarted:
      return kExitRefused;
    case StopCause::Strict:
      return kExitStrict;
    default:  // a fault, stuck, timed out, a limit
      return kExitFault;
  }
}

SimulatorOptions simulator_options(const CliOptions& o) {
  SimulatorOptions s;
  s.eeprom_file = o.eeprom_file;
  s.eeprom_fault = o.eeprom_fault;
  s.analog_inputs = o.analog_inputs;
  s.seed = o.seed;
  s.strict = o.strict;
  s.fast_forward = o.fast_forward;
  s.wall_limit = o.wall_limit;
  if (o.ms) s.run_for = ms_to_ticks(*o.ms);
  // A session with a terminal on the UART runs at real time until the host ends it: the time
  // cap that ends a boot that never idles is an hour then, not 30 s.
  if (o.uart != UartHost::None) s.time_cap = kSerialSessionCap;
  return s;
}

}  // namespace velmo::sim::cli
