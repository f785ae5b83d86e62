/*
 * Compares the measured footprint with the budgets and words each excess as a line of text. A
 * figure equal to its budget passes.
 */
#include "budgets.h"

namespace velmo::bench {
namespace {

std::string over(const char* what, std::uint32_t used, std::uint32_t budget) {
  // Needs used > budget, since the unsigned difference would otherwise wrap.
  return std::string(what) + " " + std::to_string(used) + " bytes exceeds the budget of " +
         std::to_string(budget) + " (by " + std::to_string(used - budget) + ")";
}

}  // namespace

std::vector<std::string> check_budgets(const Footprint& footprint, const StackReport& stack,
                                       const Budgets& budgets) {
  std::vector<std::string> out;
  if (footprint.image > budgets.flash) out.push_back(over("flash", footprint.image, budgets.flash));
  if (footprint.static_ram > budgets.static_ram)
    out.push_back(over("static RAM", footprint.static_ram, budgets.static_ram));
  for (const std::string& p : stack.problems) out.push_back("stack cannot be bounded: " + p);
  // Without a bound there is no worst case to compare, and the problem lines above already fail
  // the check.
  if (stack.bounded() && stack.worst > budgets.stack)
    out.push_back(over("worst-case stack", stack.worst, budgets.stack));
  return out;
}

}  // namespace velmo::bench
