// velmo-fontgen on drawings with one fault each: exit status 2, one line naming the file's line,
// and no table written.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// A comment line, then every code outside 0xB0-0xDF as a header and 16 blank rows; 0x41 has its
// top-left and bottom-right pixels lit. The header of the k-th glyph is line 2 + 17 k.
Lines valid_drawing() {
  // Element i of the vector is line i + 1 of the file, because run() writes one element per line.
  // The comment line and 208 glyphs of 17 lines each make 3537 lines in all.
  Lines lines = {"; test drawing"};
  for (int code = 0; code < 256; ++code) {
    // The tool refuses drawings for these 48 codes, as the "rule glyph drawn" case shows, so a
    // valid drawing has to leave them out.
    if (code >= 0xB0 && code <= 0xDF) continue;
    char header[16];
    std::snprintf(header, sizeof header, "0x%02X glyph", code);
    lines.emplace_back(header);
    for (int row = 0; row < 16; ++row) lines.emplace_back("........");
    if (code == 0x41) {
      // The 16 rows were just appended, so size() - 16 is row 0 and back() is row 15.
      lines[lines.size() - 16] = "#.......";
      lines.back() = ".......#";
    }
  }
  return lines;
}
// The result counts from 1, as the tool reports lines; subtract 1 to index a Lines vector. For
// index 1 it gives 19, which is element 18.
constexpr std::size_t header_line(int index) { return 2 + 17 * index; }
// The drawing's glyph 0xE0 is its 0xB0-th: 0xB0 codes come before it in the file.
constexpr int index_of_e0 = 0xB0;

// status is the tool's exit code, or -1 when it could not be started or did not exit normally, so
// it cannot pass for the expected 0 or 2.
struct ToolRun {
  int status;
  std::string output;
};

class FontGen : public ::testing::Test {
 protected:
  void SetUp() override {
    // A directory named after the test keeps tests from overwriting each other's drawing and
    // table.
    dir_ = fs::path(VELMO_FONTGEN_SCRATCH) /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
    // The directory outlives a run, and a table left from an earlier one would break the checks
    // that none was written. Removing a file that is absent is not an error.
    fs::remove(table());
  }

  fs::path drawing() const { return dir_ / "font.txt"; }
  fs::path table() const { return dir_ / "font.inc"; }

  ToolRun run(const Lines& lines) const {
    std::ofstream out(drawing(), std::ios::trunc);
    for (const auto& line : lines) out << line << '\n';
    // Closing flushes the buffered lines, so the tool reads the whole drawing.
    out.close();
    return run_on(drawing());
  }

  ToolRun run_on(const fs::path& input) const {
    // popen captures standard output only, so 2>&1 is needed to bring the error messages into the
    // result as well.
    const std::string command = std::string("'") + VELMO_FONTGEN + "' '" + input.string() + "' '" +
                                table().string() + "' 2>&1";
    ToolRun result{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) result.output += buffer;
    // The output has been read to its end by now, so the tool cannot be stuck on a full pipe while
    // pclose waits for it.
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  fs::path dir_;
};
using fontgen = FontGen;

TEST_F(fontgen, WritesTheTableOfAValidDrawing) {
  const ToolRun result = run(valid_drawing());
  ASSERT_EQ(result.status, 0) << result.output;
  std::ifstream in(table());
  std::string line;
  int glyph_lines = 0;
  bool found = false;
  while (std::getline(in, line)) {
    if (line.find("  // 0x") != std::string::npos) ++glyph_lines;
    if (line.find("// 0x41") != std::string::npos) {
      found = true;
      // The lit top-left pixel is bit 0 of the first byte. The bottom-right one, row 15 and column
      // 7, is bit 7 of the sixteenth byte, hence 0x80 at the end.
      EXPECT_EQ(line.rfind("0x01, 0x00,", 0), 0u) << line;
      EXPECT_NE(line.find("0x80,  // 0x41"), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(found);
  // The drawing holds 208 glyphs, so the other 48 entries must come from the tool itself.
  EXPECT_EQ(glyph_lines, 256);
}

// make damages a fresh valid drawing, line is the 1-based line the tool must name, and message is
// a fragment its output must contain.
struct Fault {
  const char* what;
  std::function<void(Lines&)> make;
  std::size_t line;
  const char* message;
};

TEST_F(fontgen, RejectsAMalformedDrawingNamingTheLine) {
  const std::size_t last_line = valid_drawing().size();
  const Fault faults[] = {
      {"short row", [](Lines& l) { l[5] = "......."; }, 6, "row 3 of glyph 0x00 must be 8"},
      {"long row", [](Lines& l) { l[5] = "........."; }, 6, "must be 8 characters"},
      {"foreign character", [](Lines& l) { l[6] = "...x...."; }, 7, "of '#' or '.'"},
      {"carriage return", [](Lines& l) { l[header_line(1) - 1] += '\r'; }, header_line(1),
       "control character"},
      {"bad header", [](Lines& l) { l[header_line(1) - 1] = "0x0g"; }, header_line(1),
       "expected a glyph header"},
      {"lower-case hex", [](Lines& l) { l[header_line(10) - 1] = "0x0a"; }, header_line(10),
       "expected a glyph header"},
      {"extra row", [](Lines& l) { l.insert(l.begin() + 18, "........"); }, 19,
       "expected a glyph header"},
      {"repeated glyph", [](Lines& l) { l[header_line(2) - 1] = "0x01 again"; }, header_line(2),
       "glyph 0x01 repeated or out of order"},
      {"skipped glyph", [](Lines& l) { l[header_line(2) - 1] = "0x03"; }, header_line(2),
       "glyph 0x02 missing before 0x03"},
      {"rule glyph drawn", [](Lines& l) { l[header_line(index_of_e0) - 1] = "0xB3 box"; },
       header_line(index_of_e0), "glyph 0xB3 is made by rules"},
      {"last glyph cut short", [](Lines& l) { l.resize(l.size() - 5); }, last_line - 5,
       "glyph 0xFF ends after 11 rows"},
      {"last glyph missing", [](Lines& l) { l.resize(l.size() - 17); }, last_line - 17,
       "file ends before glyph 0xFF"},
  };
  for (const auto& fault : faults) {
    Lines lines = valid_drawing();
    fault.make(lines);
    const ToolRun result = run(lines);
    EXPECT_EQ(result.status, 2) << fault.what;
    const std::string where = drawing().string() + ":" + std::to_string(fault.line) + ": ";
    // rfind with position 0 matches only at the start, so the output must open with the path and
    // line number.
    EXPECT_EQ(result.output.rfind(where, 0), 0u) << fault.what << ": " << result.output;
    EXPECT_NE(result.output.find(fault.message), std::string::npos)
        << fault.what << ": " << result.output;
    // One newline means the tool stops at the first fault, without follow-up messages.
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << fault.what;
    EXPECT_FALSE(fs::exists(table())) << fault.what;
  }
}

TEST_F(fontgen, RejectsAMissingFile) {
  // This calls run_on directly because run would create the drawing first.
  const ToolRun result = run_on(dir_ / "no-such-file.txt");
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.output.find("cannot read"), std::string::npos) << result.output;
  EXPECT_FALSE(fs::exists(table()));
}

}  // namespace
