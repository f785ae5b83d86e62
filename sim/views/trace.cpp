#include "views/trace.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "views/vcd.h"

namespace velmo::sim {

std::optional<TraceFilter> TraceFilter::parse(std::string_view text) {
  if (text.empty() || text == "all") return all();
  unsigned mask = 0;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view name = text.substr(0, comma);
    const auto* found = std::find(std::begin(kSources), std::end(kSources), name);
    if (found == std::end(kSources)) return std::nullopt;
    const unsigned bit = 1u << (found - std::begin(kSources));
    if ((mask & bit) != 0) return std::nullopt;
    mask |= bit;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return TraceFilter(mask);
}

bool TraceFilter::shows(std::string_view source) const {
  if (all_) return true;
  const auto* found = std::find(std::begin(kSources), std::end(kSources), source);
  return found != std::end(kSources) && (mask_ & (1u << (found - std::begin(kSources)))) != 0;
}

std::vector<TraceLine> trace_lines(const BusLog& log,
                                   const std::vector<ExceptionEvent>& exceptions) {
  std::vector<TraceLine> lines;
  for (const auto& channel : bus_channels(log)) channel->trace(log, lines);
  for (const ExceptionEvent& e : exceptions) {
    lines.push_back(
        {e.time, "irq", (e.entry ? "entry of " : "return from ") + exception_label(e.number)});
  }
  std::stable_sort(lines.begin(), lines.end(),
                   [](const TraceLine& a, const TraceLine& b) { return a.time < b.time; });
  return lines;
}

std::string format_trace_line(const TraceLine& line) {
  const std::uint64_t ns = ticks_to_ns(line.time);
  char time[40];
  std::snprintf(time, sizeof time, "%5llu.%06llu ms  ",
                static_cast<unsigned long long>(ns / 1'000'000),
                static_cast<unsigned long long>(ns % 1'000'000));
  // The source in 5 columns and a space: a longer name still stands apart from its event.
  constexpr std::size_t kSourceColumns = 5;
  std::string out(time);
  out += line.source;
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
