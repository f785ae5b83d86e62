/*
 * Turns one text message into a typed command, or into the reason it was refused. parse_command
 * limits the size, parses the JSON while watching for repeated keys, and then chooses a branch by
 * the type field. Each branch confirms the exact set of fields with has_only before reading their
 * values, and the longer ones hand over to a parse function of their own. That order must stay:
 * looking up a missing key in a const json object is undefined behaviour.
 */
#include "live/command.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "models/analog-input.h"

namespace velmo::sim::live {
namespace {

using nlohmann::json;

ParsedCommand refuse(std::string why) { return {std::nullopt, std::move(why)}; }

// The fields present are exactly `type` and `fields`.
bool has_only(const json& j, std::initializer_list<std::string_view> fields) {
  std::set<std::string, std::less<>> allowed{"type"};
  for (std::string_view f : fields) allowed.emplace(f);
  // Finding no unknown key shows only that nothing is extra; the size comparison below shows that
  // nothing is missing. An eeprom message without bytes passes this loop but has 2 fields where 3
  // are allowed.
  for (const auto& [key, value] : j.items()) {
    if (!allowed.contains(key)) return false;
  }
  return j.size() == allowed.size();
}

ParsedCommand parse_eeprom(const json& j) {
  const json& address = j["address"];
  const json& bytes = j["bytes"];
  // is_number_unsigned turns away negative numbers and anything written with a fraction, even 1.0,
  // so the get that follows cannot change the value.
  if (!address.is_number_unsigned() || address.get<std::uint64_t>() > 255) {
    return refuse("eeprom: address must be a whole number from 0 to 255");
  }
  if (!bytes.is_array() || bytes.empty()) return refuse("eeprom: bytes must be a list of bytes");
  const std::uint64_t start = address.get<std::uint64_t>();
  // Address 250 with 6 bytes ends exactly at 255 and is accepted; a seventh byte is refused. The
  // sum is made in 64 bits, before the address is narrowed to 8.
  if (start + bytes.size() > 256) return refuse("eeprom: the bytes run past byte 255");
  EepromCommand c;
  c.address = static_cast<std::uint8_t>(start);
  for (const json& b : bytes) {
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
      return refuse("eeprom: each byte must be a whole number from 0 to 255");
    }
    c.bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
  }
  return {Command{std::move(c)}, {}};
}

ParsedCommand parse_speed(const json& j) {
  const json& factor = j["factor"];
  // "max" travels as an empty optional. Any other string falls through to the number test and is
  // refused there.
  if (factor.is_string() && factor.get<std::string>() == "max") {
    return {Command{SpeedCommand{std::nullopt}}, {}};
  }
  if (!factor.is_number()) return refuse("speed: factor must be a number or \"max\"");
  const double f = factor.get<double>();
  if (!std::isfinite(f) || f < kMinSpeed || f > kMaxSpeed) {
    return refuse("speed: factor must be from 0.1 to 1000");
  }
  return {Command{SpeedCommand{f}}, {}};
}

ParsedCommand parse_serial(const json& j) {
  const json& bytes = j["bytes"];
  if (!bytes.is_array() || bytes.empty() || bytes.size() > kMaxSerialBytes) {
    return refuse("serial: bytes must be a list of 1 to " + std::to_string(kMaxSerialBytes) +
                  " bytes");
  }
  SerialCommand c;
  for (const json& b : bytes) {
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
      return refuse("serial: each byte must be a whole number from 0 to 255");
    }
    c.bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
  }
  return {Command{std::move(c)}, {}};
}

ParsedCommand parse_analog(const json& j) {
  const json& channel = j["channel"];
  const json& volts = j["volts"];
  if (!channel.is_number_unsigned() || channel.get<std::uint64_t>() > 7) {
    return refuse("adc: channel must be a whole number from 0 to 7");
  }
  // A value that is not a number becomes -1, which the range test below refuses with the same
  // message.
  const double v = volts.is_number() ? volts.get<double>() : -1;
  if (!std::isfinite(v) || v < 0 || v > AnalogInput::kMaxMicrovolts / 1e6) {
    return refuse("adc: volts must be a number from 0 to 3.6");
  }
  // To the microvolt, as the command line's voltages.
  const auto microvolts = static_cast<std::uint32_t>(std::llround(v * 1e6));
  // The limit is applied again after scaling and rounding, so the stored value cannot exceed what
  // the model allows. A message with 3.3 volts gives 3300000.
  return {Command{AnalogCommand{static_cast<unsigned>(channel.get<std::uint64_t>()),
                                std::min(microvolts, AnalogInput::kMaxMicrovolts)}},
          {}};
}

}  // namespace

ParsedCommand parse_command(std::string_view message) {
  // Checked before parsing, so an oversized message costs no parsing work.
  if (message.size() > kMaxMessageBytes) {
    return refuse("message of " + std::to_string(message.size()) + " bytes, more than " +
                  std::to_string(kMaxMessageBytes));
  }
  // A key given twice means whatever the parser makes of it (RFC 8259 §4 leaves it open): the
  // command is refused rather than guessed.
  std::vector<std::set<std::string, std::less<>>> keys;
  bool duplicate = false;
  // Keeps a stack with one set of keys for each object still open, so a name may recur in a nested
  // object but not within the same one. {"a":1,"b":{"a":2}} passes this check, while {"a":1,"a":2}
  // sets the flag. Returning true keeps every element in the parsed result.
  const json::parser_callback_t watch_keys = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) keys.emplace_back();
    if (event == json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
    if (event == json::parse_event_t::key && !keys.empty() &&
        !keys.back().insert(parsed.get<std::string>()).second) {
      duplicate = true;
    }
    return true;
  };
  // The final false makes a syntax error come back as a discarded value instead of an exception.
  // That is tested before the duplicate flag, which may have been set by text that later proved
  // not to be JSON.
  const json j = json::parse(message, watch_keys, false);
  if (j.is_discarded()) return refuse("not JSON");
  if (duplicate) return refuse("a key given twice");
  // The tests rely on short-circuiting: the type is looked up only once j is known to be an object
  // that contains it.
  if (!j.is_object() || !j.contains("type") || !j["type"].is_string()) {
    return refuse("not an object with a type");
  }
  const std::string type = j["type"].get<std::string>();
  if (type == "reset") {
    if (!has_only(j, {})) return refuse("reset takes no fields");
    return {Command{ResetCommand{}}, {}};
  }
  if (type == "fault") {
    if (!has_only(j, {"fault"}) || !j["fault"].is_string()) return refuse("fault: fault text");
    const std::string text = j["fault"].get<std::string>();
    // "none" is handled here and gives a FaultCommand with no fault passed in; other texts go to
    // parse_i2c_fault.
    if (text == "none") return {Command{FaultCommand{}}, {}};
    try {
      // An std::invalid_argument from the fault parser becomes an ordinary refusal carrying its
      // message, so the caller sees it like any other bad field.
      return {Command{FaultCommand{parse_i2c_fault(text)}}, {}};
    } catch (const std::invalid_argument& e) {
      return refuse(std::string("fault: ") + e.what());
    }
  }
  if (type == "eeprom") {
    if (!has_only(j, {"address", "bytes"})) return refuse("eeprom takes address and bytes");
    return parse_eeprom(j);
  }
  if (type == "speed") {
    if (!has_only(j, {"factor"})) return refuse("speed takes factor");
    return parse_speed(j);
  }
  if (type == "pause") {
    if (!has_only(j, {"paused"}) || !j["paused"].is_boolean()) return refuse("pause: paused");
    return {Command{PauseCommand{j["paused"].get<bool>()}}, {}};
  }
  if (type == "serial") {
    if (!has_only(j, {"bytes"})) return refuse("serial takes bytes");
    return parse_serial(j);
  }
  if (type == "adc") {
    if (!has_only(j, {"channel", "volts"})) return refuse("adc takes channel and volts");
    return parse_analog(j);
  }
  return refuse("unknown type");
}

}  // namespace velmo::sim::live
