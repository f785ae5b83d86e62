/*
 * Reads the text form of the font strictly in one forward pass, keeping a line number for error
 * messages. The parse loop holds the next code it expects, hands the rows after each header to a
 * helper, then moves the expectation on past the rule glyphs. The first fault throws, so a caller
 * never gets a partly filled set.
 */
#include "font-text.h"

#include <cstdio>

#include "rule-glyphs.h"

namespace velmo::font {
namespace {

std::string hex_code(int code) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", code);
  return text;
}

// Lower-case digits give -1, which makes the header malformed.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The next code that the file draws after `code`, or glyph_count after the last.
int next_drawn(int code) {
  // Stepping before testing lets -1 ask for the first drawn code.
  do {
    ++code;
  } while (code < glyph_count && is_rule_glyph(code));
  return code;
}

bool has_control_character(const std::string& text) {
  for (char c : text) {
    // Without the cast, bytes above 0x7F would count as control characters where char is signed. A
    // carriage return is rejected too, so CRLF line ends fail where the stream keeps them.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

void FontTextParser::fail(int line, const std::string& what) const {
  throw FontTextError(file_name_ + ":" + std::to_string(line) + ": " + what);
}

// "0xNN" with two upper-case hex digits, alone or followed by one space and a name.
int FontTextParser::parse_header(const std::string& text, int line) const {
  // The length is tested first so that the indexing stays in range. A header with a trailing space
  // but no name is refused.
  const bool well_formed = text.size() >= 4 && text.compare(0, 2, "0x") == 0 &&
                           hex_digit(text[2]) >= 0 && hex_digit(text[3]) >= 0 &&
                           (text.size() == 4 || (text.size() > 5 && text[4] == ' '));
  if (!well_formed) fail(line, "expected a glyph header such as \"0x41 A\"");
  return hex_digit(text[2]) * 16 + hex_digit(text[3]);
}

Glyph FontTextParser::parse_rows(std::istream& in, int code, int& line) const {
  Glyph glyph;
  std::string text;
  for (int row = 0; row < glyph_height; ++row) {
    if (!std::getline(in, text)) {
      fail(line,
           "glyph " + hex_code(code) + " ends after " + std::to_string(row) + " rows, 16 expected");
    }
    // The caller's counter advances too, so later messages stay correct.
    ++line;
    bool valid = text.size() == glyph_width;
    for (int col = 0; valid && col < glyph_width; ++col) {
      if (text[col] == '#') {
        glyph.light(row, col);
      } else if (text[col] != '.') {
        valid = false;
      }
    }
    if (!valid) {
      fail(line, "row " + std::to_string(row) + " of glyph " + hex_code(code) +
                     " must be 8 characters of '#' or '.'");
    }
  }
  return glyph;
}

DrawnGlyphs FontTextParser::parse(std::istream& in) {
  DrawnGlyphs glyphs;
  int expected = next_drawn(-1);
  int line = 0;
  std::string text;
  while (std::getline(in, text)) {
    ++line;
    // This precedes the skip below, so comment lines are checked as well.
    if (has_control_character(text)) fail(line, "control character in line");
    if (text.empty() || text[0] == ';') continue;
    const int code = parse_header(text, line);
    if (is_rule_glyph(code)) {
      fail(line, "glyph " + hex_code(code) + " is made by rules and must not be drawn");
    }
    if (code < expected) {
      fail(line, "glyph " + hex_code(code) + " repeated or out of order");
    }
    if (code > expected) {
      fail(line, "glyph " + hex_code(expected) + " missing before " + hex_code(code));
    }
    glyphs[code] = parse_rows(in, code, line);
    expected = next_drawn(code);
  }
  // The loop ends alike on end of file and on a failed read; only the latter sets badbit.
  if (in.bad()) fail(line, "read error");
  if (expected < glyph_count) {
    fail(line, "file ends before glyph " + hex_code(expected));
  }
  return glyphs;
}

}  // namespace velmo::font
