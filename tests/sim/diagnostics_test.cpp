// The board's reports stay bounded: a report made again is counted, and past the limit of
// different reports the rest are counted, not kept, a violation among them still seen.

#include "core/diagnostics.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo::sim {
namespace {

TEST(DiagnosticsTest, ARepeatedReportIsCountedOnceKeptWithItsFirstTimeAndPc) {
  Diagnostics d;
  d.set_context(10, 0x200);
  d.report(Severity::Violation, "bus", "write to 0x40070000: no register there");
  d.set_context(20, 0x204);
  for (int i = 0; i < 1000; ++i) {
    d.report(Severity::Violation, "bus", "write to 0x40070000: no register there");
  }
  d.report(Severity::Note, "bus", "write to 0x40070000: no register there");  // another severity
  ASSERT_EQ(d.reports().size(), 2u);
  EXPECT_EQ(d.reports()[0].count, 1001u);
  EXPECT_EQ(d.reports()[0].time, 10u);
  EXPECT_EQ(d.reports()[0].pc, 0x200u);
  EXPECT_EQ(d.reports()[1].count, 1u);
  d.truncate(1);
  d.report(Severity::Note, "bus", "write to 0x40070000: no register there");
  EXPECT_EQ(d.reports().size(), 2u) << "a truncated report is made anew";
}

TEST(DiagnosticsTest, PastTheLimitReportsAreCountedNotKept) {
  Diagnostics d;
  for (std::size_t i = 0; i < Diagnostics::kMaxKept + 50; ++i) {
    d.report(Severity::Unimplemented, "ppb", "read of " + std::to_string(i));
  }
  EXPECT_EQ(d.reports().size(), Diagnostics::kMaxKept);
  EXPECT_EQ(d.dropped(), 50u);
  EXPECT_FALSE(d.has(Severity::Violation));
  d.report(Severity::Violation, "bus", "one more");
  EXPECT_TRUE(d.dropped_violation());
  EXPECT_TRUE(d.has(Severity::Violation));
  d.clear();
  EXPECT_EQ(d.dropped(), 0u);
  EXPECT_TRUE(d.reports().empty());
}

}  // namespace
}  // namespace velmo::sim
