/*
 * Lays out figures that were measured beforehand as one text table on a stream, from flash and RAM
 * through stack and boot time to simulator speed. Budgets and goals only choose the words beside a
 * figure: print_report returns nothing, so a figure over its limit does not stop the table.
 * Numeric rows are built by format, whose column widths must agree with the headings, and figures
 * that should stay low are judged by against.
 */
#include "report.h"

#include <cstdio>

#include "velmo/version.h"

namespace velmo::bench {
namespace {

// What the simulator gave while it counted one cycle per instruction and no flash wait states,
// before its instruction timing: the figures that the measured ones replace.
constexpr double kBootMsAtOneCycle = 1477.3;
constexpr double kBlinkUnitMsAtOneCycle = 4.86;

// The wholes for the percentages. The rows in print_report spell out "of 32 KB" and "of 8 KB" as
// plain text, so a change here has to be made there too.
constexpr std::uint32_t kFlashSize = 32 * 1024;
constexpr std::uint32_t kSramSize = 8 * 1024;

// The arguments go through C varargs: a std::string must be passed as c_str(), and each type must
// fit its conversion. The temporaries behind c_str() live until the call's full expression ends.
// Text beyond 255 characters is cut off.
std::string format(const char* fmt, auto... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// The 100.0 makes the division floating-point: 8192 of 32768 gives " 25.0 %". `whole` must not be
// zero.
std::string percent_of(std::uint32_t part, std::uint32_t whole) {
  return format("%5.1f %%", 100.0 * part / whole);
}

// "ok" or "over by N".
std::string against(double value, double limit, const char* unit = "") {
  // The limit itself still passes: 8192 against 8192 is "ok", 8193 is "over by 1". Four
  // significant digits are kept, so an excess of 12000 reads 1.2e+04.
  if (value <= limit) return "ok";
  return format("over by %.4g%s", value - limit, unit);
}

void rule(std::ostream& out) { out << std::string(78, '-') << "\n"; }

// Callers come before callees, and each element already carries its own frame size. An empty chain
// prints just the title.
void chain(std::ostream& out, const char* title, const StackPath& p) {
  out << format("    %-20s", title);
  for (std::size_t i = 0; i < p.chain.size(); ++i) out << (i != 0 ? " > " : "") << p.chain[i];
  out << "\n";
}

}  // namespace

void print_report(std::ostream& out, const BenchFigures& f, const Budgets& budgets,
                  const Goals& goals) {
  const Footprint& fp = f.footprint;
  rule(out);
  const std::string title = std::string("velmo1343 reboot counter ") + velmo::kVersion;
  out << format("%-40s %8s %8s %8s %8s\n", title.c_str(), "bytes", "budget", "goal", "");
  rule(out);
  out << "Flash by section\n";
  // A section that takes both flash and RAM appears in both lists; one with zero in a column is
  // left out of that list.
  for (const SectionUse& s : fp.sections) {
    if (s.flash != 0) out << format("  %-38s %8u\n", s.name.c_str(), s.flash);
  }
  out << format("  %-38s %8u %8u %8u   %s of 32 KB; budget %s, goal %s\n", "image", fp.image,
                budgets.flash, goals.image, percent_of(fp.image, kFlashSize).c_str(),
                against(fp.image, budgets.flash).c_str(), against(fp.image, goals.image).c_str());
  out << "Static RAM by section\n";
  for (const SectionUse& s : fp.sections) {
    if (s.ram != 0) out << format("  %-38s %8u\n", s.name.c_str(), s.ram);
  }
  out << format("  %-38s %8u %8u %8s   %s of 8 KB; budget %s\n", "static RAM", fp.static_ram,
                budgets.static_ram, "", percent_of(fp.static_ram, kSramSize).c_str(),
                against(fp.static_ram, budgets.static_ram).c_str());

  // The 9 characters of "By module" and 31 of padding fill the 40 columns that a row spends on its
  // indent and name. The other padded headings are worked out the same way.
  out << format("By module%31s %8s %8s\n", "", "flash", "RAM");
  for (const auto& [module, use] : fp.modules) {
    out << format("  %-38s %8u %8u\n", module.c_str(), use.flash, use.ram);
  }

  rule(out);
  out << "Stack\n";
  const StackReport& st = f.stack;
  // With problems recorded, st.worst covers just what the walk could follow, so the word
  // "unbounded" takes the place of the number.
  if (st.bounded()) {
    out << format("  %-38s %8u %8u %8s   budget %s\n", "static worst case", st.worst, budgets.stack,
                  "", against(st.worst, budgets.stack).c_str());
  } else {
    out << format("  %-38s %8s %8u\n", "static worst case", "unbounded", budgets.stack);
  }
  out << format("    %-36s %8u\n", "main flow from entry", st.main_flow.depth);
  out << format("    %-36s %8u\n", "exception frame (8 words + alignment)", kExceptionFrame);
  out << format("    %-36s %8u\n", "systick_interrupt", st.interrupt.depth);
  chain(out, "deepest chain:", st.main_flow);
  chain(out, "handler:", st.interrupt);
  // Listed even when the stack is bounded, since the bound holds only as long as these target
  // lists are complete.
  for (const ResolvedCall& r : st.resolved) {
    std::string targets;
    for (const std::string& t : r.targets) targets += (targets.empty() ? "" : ", ") + t;
    out << "    indirect call in " << r.caller << " (" << r.what << ") resolved to " << targets
        << "\n";
  }
  for (const std::string& p : st.problems) out << "    UNBOUNDED: " << p << "\n";
  // The percentage shows how much of the computed bound the boot really used: 300 bytes of 400
  // give 75 %. The test for zero keeps a missing bound from dividing by zero.
  out << format("  %-38s %8u %8s %8u   goal %s; %.0f %% of the static bound\n",
                "measured high-water mark, whole boot", f.normal.stack_high_water, "",
                goals.peak_stack, against(f.normal.stack_high_water, goals.peak_stack).c_str(),
                st.worst != 0 ? 100.0 * f.normal.stack_high_water / st.worst : 0.0);
  out << format("  %-38s %8u\n", "measured, absent EEPROM", f.absent.stack_high_water);

  rule(out);
  out << format("Boot and code time (simulated)%10s %8s\n", "", "ms");
  out << format("  %-38s %8.1f\n", "reset to idle loop", f.normal.simulated_ms);
  out << format("  %-38s %8.1f\n", format("floor: %u LCD bytes x 80 us", f.floor.lcd_bytes).c_str(),
                f.floor.lcd_ms());
  out << format("  %-38s %8u\n", "       + mdelay(1) waits (I2C, reset)", f.floor.waits);
  out << format("  %-38s %8.1f\n", "       = floor", f.floor.ms());
  // The goal is a percentage above the floor, not a ratio: 1.02 is compared as 2 %.
  const double ratio = f.normal.simulated_ms / f.floor.ms();
  out << format("  %-38s %8.4f %8s %7.1f%%   goal %s\n", "ratio to the floor", ratio, "",
                goals.boot_percent, against((ratio - 1) * 100, goals.boot_percent, " %").c_str());
  // Zero in this row or the next means that the event was not seen in the run, not that it took no
  // time.
  out << format("  %-38s %8.2f\n", "LED blink unit (50000 rounds)", f.absent.led_unit_ms);
  out << format("  %-38s %8.2f\n", "i2c_start's limit (100000 reads)", f.start_limit_ms);
  out << "  before the instruction timing (one cycle an instruction, no wait states):\n";
  out << format("  %-38s %8.1f   %+.1f %% over the floor\n", "  reset to idle loop",
                kBootMsAtOneCycle, (kBootMsAtOneCycle / f.floor.ms() - 1) * 100);
  out << format("  %-38s %8.2f\n", "  LED blink unit", kBlinkUnitMsAtOneCycle);

  rule(out);
  out << format("Simulator speed%25s %8s %8s %8s\n", "", "sim ms", "wall s", "x real");
  // Points at the boots inside `f` rather than copying them, with the goal that belongs to each.
  const struct {
    const char* name;
    const MeasuredBoot* boot;
    double goal;
  } speeds[] = {{"normal boot", &f.normal, goals.normal_speed},
                {"absent EEPROM", &f.absent, goals.absent_speed}};
  for (const auto& row : speeds) {
    // Here higher is better, so the test is the reverse of against: 1500 simulated ms in 0.01 wall
    // seconds is 150 x, and a speed equal to the goal meets it.
    const double speed = row.boot->speed();
    out << format("  %-38s %8.1f %8.3f %8.1f   goal %.0f x%s; ends: %s\n", row.name,
                  row.boot->simulated_ms, row.boot->wall_seconds, speed, row.goal,
                  speed >= row.goal ? "" : ", not met",
                  std::string(velmo::sim::describe(row.boot->end)).c_str());
  }
  rule(out);
}

}  // namespace velmo::bench
