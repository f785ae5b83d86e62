#pragma once
// The drawn glyphs in their reviewable text form: for each code a header line "0xNN name"
// followed by 16 rows of 8 characters, '#' lit and '.' dark. Codes come in ascending order, each
// drawn glyph exactly once; the rule glyphs are left out. Blank lines and lines starting with ';'
// may stand between glyphs.
#include <array>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>

#include "glyph.h"

namespace velmo::font {

// A malformed file; what() reads "FILE:LINE: what is wrong".
class FontTextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using DrawnGlyphs = std::array<std::optional<Glyph>, glyph_count>;

class FontTextParser {
 public:
  explicit FontTextParser(std::string file_name) : file_name_(std::move(file_name)) {}

  // Every code that is not a rule glyph comes back drawn; throws FontTextError otherwise.
  DrawnGlyphs parse(std::istream& in);

 private:
  [[noreturn]] void fail(int line, const std::string& what) const;
  int parse_header(const std::string& text, int line) const;
  Glyph parse_rows(std::istream& in, int code, int& line) const;

  std::string file_name_;
};

}  // namespace velmo::font
