/*
 * Turns the bus log and the core's exceptions into text: the channels append their lines, a stable
 * sort merges them with the exceptions by time, and each line is then formatted with its time and
 * source. The filter acts on the merged lines, after the channels have read the whole log, so
 * hiding one source leaves the text of the others unchanged.
 */
#include "views/trace.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "views/vcd.h"

namespace velmo::sim {

std::optional<TraceFilter> TraceFilter::parse(std::string_view text,
                                              const std::vector<std::string>& channels) {
  if (text.empty() || text == "all") return all();
  const auto known = [&channels](std::string_view name) {
    return std::ranges::find(kSources, name) != std::end(kSources) ||
           std::ranges::find(channels, name) != channels.end();
  };
  std::vector<std::string> shown;
  while (true) {
    // For "i2c,uart" the comma at 3 gives "i2c" and leaves "uart"; with no further comma, substr
    // takes the rest and the loop ends. A trailing comma leaves an empty name, which is looked up
    // like any other and gives nullopt unless a channel has that name.
    const std::size_t comma = text.find(',');
    const std::string_view name = text.substr(0, comma);
    if (!known(name) || std::ranges::find(shown, name) != shown.end()) return std::nullopt;
    shown.emplace_back(name);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return TraceFilter(std::move(shown), false);
}

std::optional<TraceFilter> TraceFilter::parse(std::string_view text) {
  return parse(text, device_channel_names());
}

std::string TraceFilter::known_sources() {
  std::string text;
  for (const std::string_view source : kSources)
    text += (text.empty() ? "" : ", ") + std::string(source);
  for (const std::string& channel : device_channel_names()) text += ", " + channel;
  return text;
}

bool TraceFilter::shows(std::string_view source) const {
  return all_ || std::ranges::find(shown_, source) != shown_.end();
}

std::vector<TraceLine> trace_lines(const BusLog& log,
                                   const std::vector<ExceptionEvent>& exceptions) {
  std::vector<TraceLine> lines;
  for (const auto& channel : bus_channels(log)) channel->trace(log, lines);
  for (const ExceptionEvent& e : exceptions) {
    lines.push_back(
        {e.time, "irq", (e.entry ? "entry of " : "return from ") + exception_label(e.number)});
  }
  // An unstable sort could swap lines of the same tick; this one keeps the order in which they
  // were appended, exceptions last.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const TraceLine& a, const TraceLine& b) { return a.time < b.time; });
  return lines;
}

std::string format_trace_line(const TraceLine& line) {
  const std::uint64_t ns = ticks_to_ns(line.time);
  char time[40];
  // 1234567 ns splits into 1 and 234567. The zero padding matters for small remainders: 5 ns must
  // read .000005, not .5.
  std::snprintf(time, sizeof time, "%5llu.%06llu ms  ",
                static_cast<unsigned long long>(ns / 1'000'000),
                static_cast<unsigned long long>(ns % 1'000'000));
  // The source in 5 columns and a space: a longer name still stands apart from its event.
  constexpr std::size_t kSourceColumns = 5;
  std::string out(time);
  out += line.source;
  // The min stops the unsigned subtraction from wrapping on long names: "gpio" gets two spaces,
  // "timer" and anything longer one.
  out.append(kSourceColumns - std::min(kSourceColumns, line.source.size()) + 1, ' ');
  return out + line.event;
}

std::string format_trace(const BusLog& log) { return format_trace(log, {}, TraceFilter::all()); }

std::string format_trace(const BusLog& log, const std::vector<ExceptionEvent>& exceptions,
                         const TraceFilter& filter) {
  std::string out;
  for (const TraceLine& line : trace_lines(log, exceptions)) {
    if (filter.shows(line.source)) out += format_trace_line(line) + "\n";
  }
  return out;
}

}  // namespace velmo::sim
