// velmo-fontgen FONT.txt OUT.inc: reads the drawn glyphs, adds the rule glyphs and writes the
// initializer of the firmware's 4096-byte font table. A malformed drawing is one line on stderr
// naming the file and line, and exit status 2; nothing is written then.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "font-table.h"
#include "font-text.h"

namespace {

constexpr int exit_bad_input = 2;
constexpr int exit_write_failed = 1;

// Writes beside the target and renames, so that a failed run never leaves half a table behind.
bool write_atomically(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      out.close();
      std::error_code ignored;
      std::filesystem::remove(partial, ignored);
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  if (!error) return true;
  std::error_code ignored;
  std::filesystem::remove(partial, ignored);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: velmo-fontgen FONT.txt OUT.inc\n";
    return exit_bad_input;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "velmo-fontgen: cannot read " << argv[1] << '\n';
    return exit_bad_input;
  }
  std::ostringstream text;
  try {
    const auto drawn = velmo::font::FontTextParser(argv[1]).parse(in);
    velmo::font::write_initializer(text, velmo::font::build_table(drawn));
  } catch (const velmo::font::FontTextError& error) {
    std::cerr << error.what() << '\n';
    return exit_bad_input;
  }
  if (!write_atomically(argv[2], text.str())) {
    std::cerr << "velmo-fontgen: cannot write " << argv[2] << '\n';
    return exit_write_failed;
  }
  return 0;
}
