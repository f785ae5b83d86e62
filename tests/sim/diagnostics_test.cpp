// The board's reports stay bounded: a report made again is counted, and past the limit of
// different reports the rest are counted, not kept, a violation among them still seen; the
// memory routing's repeated access counted without its text made again.

#include "core/diagnostics.h"
#include "core/access-reports.h"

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

TEST(AccessReportsTest, TheSameAccessAgainIsCountedWithoutItsText) {
  Diagnostics d;
  AccessReports reports(d);
  int texts = 0;
  const auto report = [&](const AccessReports::Access& access) {
    return reports.report(access, Severity::Violation, "bus", [&] {
      ++texts;
      return "read of " + std::to_string(access.address);
    });
  };
  const AccessReports::Access poll{1, 0x40008000, 0, 4, 0x200};
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(report(poll));
  EXPECT_EQ(texts, 1);
  ASSERT_EQ(d.reports().size(), 1u);
  EXPECT_EQ(d.reports()[0].count, 5u);

  // Another access in between: back to the first, its text is made again (it is no longer the
  // last one) and counted on the report kept.
  EXPECT_TRUE(report({1, 0x40008004, 0, 4, 0x204}));
  EXPECT_TRUE(report(poll));
  EXPECT_EQ(texts, 3);
  ASSERT_EQ(d.reports().size(), 2u);
  EXPECT_EQ(d.reports()[0].count, 6u);

  // Once the reports are cleared, the same access is reported afresh.
  d.clear();
  EXPECT_TRUE(report(poll));
  EXPECT_EQ(texts, 4);
  ASSERT_EQ(d.reports().size(), 1u);
  EXPECT_EQ(d.reports()[0].count, 1u);
}

}  // namespace
}  // namespace velmo::sim
