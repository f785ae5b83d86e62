// Formatted output: every conversion, flag and width case through putchar and into a buffer, and
// widths too large for a 32-bit integer.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <utility>

#include "fake-board-opt.h"
#include "fw-stdio.h"
#include "lib/tiny-stdio.h"

namespace velmo::test {
namespace {

enum class Arg { None, Int, Str };

struct FormatCase {
  const char* format;
  Arg kind;
  int number;
  const char* string;
  std::string output;
  int count;
};

FormatCase none(const char* f, std::string out, int n) {
  return {f, Arg::None, 0, nullptr, std::move(out), n};
}
FormatCase num(const char* f, int v, std::string out, int n) {
  return {f, Arg::Int, v, nullptr, std::move(out), n};
}
FormatCase str(const char* f, const char* s, std::string out, int n) {
  return {f, Arg::Str, 0, s, std::move(out), n};
}

std::ostream& operator<<(std::ostream& os, const FormatCase& c) {
  return os << '"' << c.format << '"';
}

class FormatTest : public ::testing::TestWithParam<FormatCase> {
 protected:
  int to_stdout(const FormatCase& c) {
    switch (c.kind) {
      case Arg::Int:
        return fw_printf(c.format, c.number);
      case Arg::Str:
        return fw_printf(c.format, c.string);
      case Arg::None:
        break;
    }
    return fw_printf(c.format);
  }
  static int to_buffer(char** out, const FormatCase& c) {
    switch (c.kind) {
      case Arg::Int:
        return tiny_sprintf(out, c.format, c.number);
      case Arg::Str:
        return tiny_sprintf(out, c.format, c.string);
      case Arg::None:
        break;
    }
    return tiny_sprintf(out, c.format);
  }
  FakeStdout out;
};

INSTANTIATE_TEST_SUITE_P(
    Conversions, FormatTest,
    ::testing::Values(
        num("Reboot Count: %d\n", 5, "Reboot Count: 5\n", 16), num("%d", 0, "0", 1),
        num("%5d", 0, "    0", 5), num("%05d", 0, "00000", 5), num("%-5d", 0, "0    ", 5),
        num("%5d", -42, "  -42", 5), num("%05d", -42, "-0042", 5), num("%-5d", -42, "-42  ", 5),
        num("%-05d", -42, "-4200", 5), num("%-05d", 42, "42000", 5), num("%0d", -42, "-42", 3),
        num("%03d", -4200, "-4200", 5), num("%d", INT_MIN, "-2147483648", 11),
        num("%u", -1, "4294967295", 10), num("%x", 255, "ff", 2), num("%X", 255, "FF", 2),
        num("%08x", 171, "000000ab", 8), num("%x", -1, "ffffffff", 8),
        str("%s", nullptr, "(null)", 6), str("%8s", nullptr, "  (null)", 8),
        str("%3s", "abcdef", "abcdef", 6), str("%06s", "ab", "0000ab", 6), num("%3c", 65, "  A", 3),
        num("%c", 321, "A", 1), num("[%c]", 0, "[]", 2), none("%%", "%", 1), none("%5%", "", 0),
        num("%ld", 5, "d", 1), str("%.3s", "abcdef", "3s", 2), none("abc%", "abc", 3),
        num("%0-5d", 3, "5d", 2), num("%q%d", 7, "7", 1),
        // beyond the table: a character above 0x7F leaves as its 8 bits, %50d is a width of 50
        num("%c", 0xC8, "\xC8", 1), num("%50d", 1, std::string(49, ' ') + "1", 50),
        num("%-3x|", 10, "a  |", 4), str("%-8s|", nullptr, "(null)  |", 9)));

TEST_P(FormatTest, EmitsTheTextThroughPutcharAndCountsIt) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(to_stdout(c), c.count);
  EXPECT_EQ(out.text, c.output);
}

// The same text lands in the buffer, closed by a NUL on which the write position ends; the byte
// after the NUL is untouched.
TEST_P(FormatTest, StoresTheSameTextInABuffer) {
  const FormatCase& c = GetParam();
  char buffer[80];
  std::memset(buffer, '~', sizeof buffer);
  char* position = buffer;
  const int count = to_buffer(&position, c);
  EXPECT_EQ(count, c.count);
  EXPECT_EQ(position, buffer + count);
  EXPECT_EQ(*position, '\0');
  EXPECT_EQ(std::string(buffer, count), c.output);
  EXPECT_EQ(position[1], '~');
  EXPECT_TRUE(out.text.empty());  // nothing went to putchar
}

// A width of ten or more digits saturates at the largest 32-bit width rather than wrapping: a
// width of 2^32 + 5 pads far beyond 5 characters and 2^31 does not turn negative (no padding).
// The formatting is stopped by the fake after 1000 characters.
TEST(FormatWidthTest, WidthTooLargeForAnIntegerSaturates) {
  struct Case {
    const char* format;
    std::string first_1000;
  };
  for (const Case& c :
       {Case{"%4294967301d", std::string(1000, ' ')}, Case{"%2147483648d", std::string(1000, ' ')},
        Case{"%-099999999999x", "2a" + std::string(998, '0')}}) {
    FakeStdout out;
    out.limit = 1000;
    EXPECT_THROW(fw_printf(c.format, 42), StdoutLimitReached) << c.format;
    EXPECT_EQ(out.text, c.first_1000) << c.format;
  }
}

}  // namespace
}  // namespace velmo::test
