/*
 * Fills its tables once, in the constructor. Each step rests on the one before: decoding gives the
 * instruction sizes, the function ranges and data marks then select the instruction starts, and
 * only those are looked up in the line table. Tables kept per address have one slot per halfword,
 * indexed by address >> 1.
 */
#include "analysis/code-map.h"

#include <algorithm>
#include <map>
#include <utility>

namespace velmo::sim::analysis {

CodeMap::CodeMap(std::span<const std::uint8_t> flash, const Symbolizer* symbols)
    : flash_size_(static_cast<std::uint32_t>(flash.size() & ~std::size_t{1})),
      decoded_(flash_size_ / 2),
      function_of_(flash_size_ / 2, kNone),
      line_of_(flash_size_ / 2, kNone) {
  const auto half = [&](std::uint32_t a) -> std::uint16_t {
    // The last halfword has no successor, so its second half reads as 0.
    return a + 1 < flash_size_ ? static_cast<std::uint16_t>(flash[a] | (flash[a + 1] << 8)) : 0;
  };
  for (std::uint32_t a = 0; a < flash_size_; a += 2) {
    decoded_[a >> 1] = decode_thumb(a, half(a), half(a + 2));
  }
  if (!symbols) return;

  for (const FunctionSymbol& f : symbols->functions()) {
    if (f.start >= flash_size_ || f.size == 0) continue;
    const auto index = static_cast<std::uint32_t>(functions_.size());
    functions_.push_back({f.name, f.linkage, f.start, f.size});
    const std::uint32_t end = std::min(flash_size_, f.start + f.size);
    for (std::uint32_t a = f.start; a < end; a += 2) function_of_[a >> 1] = index;
  }

  // Code is what lies inside a function and outside the data that $d marks.
  const auto marks = symbols->data_marks();
  const auto is_data = [&](std::uint32_t a) {
    // The last mark at or before a decides. Pairing a with true sorts it after marks at a itself,
    // so a mark exactly at a already counts.
    auto it = std::upper_bound(marks.begin(), marks.end(), std::make_pair(a, true));
    return it != marks.begin() && std::prev(it)->second;
  };
  for (const Function& f : functions_) {
    const std::uint32_t end = std::min(flash_size_, f.start + f.size);
    for (std::uint32_t a = f.start; a < end;) {
      if (is_data(a)) {
        a += 2;
        continue;
      }
      code_.push_back(a);
      a += decoded_[a >> 1].size();
    }
  }
  std::sort(code_.begin(), code_.end());
  // Overlapping functions, such as two symbols with one start, add the same addresses twice.
  code_.erase(std::unique(code_.begin(), code_.end()), code_.end());

  has_lines_ = !symbols->line_rows().empty();
  if (!has_lines_) return;
  std::map<std::pair<std::string, unsigned>, std::uint32_t> known;
  std::map<std::string, std::uint32_t> file_index;
  for (const std::uint32_t a : code_) {
    const SourcePlace place = symbols->line(a);
    if (place.file.empty()) continue;
    auto [f, new_file] =
        file_index.try_emplace(place.file, static_cast<std::uint32_t>(files_.size()));
    if (new_file) files_.push_back(place.file);
    // Lines are numbered by first appearance in address order; an address without a file keeps
    // kNone.
    auto [l, new_line] =
        known.try_emplace({place.file, place.line}, static_cast<std::uint32_t>(lines_.size()));
    if (new_line) lines_.push_back({f->second, place.line});
    line_of_[a >> 1] = l->second;
  }
}

}  // namespace velmo::sim::analysis
