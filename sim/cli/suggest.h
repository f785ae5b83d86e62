#pragma once
// "did you mean --boots?": the option name closest to a mistyped one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::sim::cli {

// Edits (insert, delete, replace one character, or swap two neighbours) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The name in `names` closest to `given`, when it is close enough to be what was meant: at most
// a third of the given name's length in edits (and at least one). Ties go to the first name.
std::optional<std::string> closest_name(std::string_view given,
                                        const std::vector<std::string>& names);

}  // namespace velmo::sim::cli
