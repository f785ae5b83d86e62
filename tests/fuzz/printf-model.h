#pragma once
// A reference model of the firmware's printf, written from its documented behaviour: which
// arguments a format takes, and the text and count it produces. The text is kept up to a cap,
// so that a width of a billion costs nothing; the count is exact.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::fuzz {

enum class ArgKind : std::uint8_t { Signed, Unsigned, String };

struct FormatArg {
  ArgKind kind;
  std::int32_t number;  // Signed and Unsigned ('c' is Signed)
  const char* string;   // String: null prints "(null)"
};

// A conversion that takes an argument: its kind and where its '%' stands in the format.
struct ArgSlot {
  ArgKind kind;
  std::size_t percent;
};

// The format ends at its first NUL, as the firmware reads it.
std::vector<ArgSlot> argument_slots(std::string_view format);

struct ModelOutput {
  std::string text;     // the first `cap` characters
  std::uint64_t count;  // every character the formatting emits
  // The count printf returns: it saturates at 2^31 - 1.
  std::int32_t result() const;
};

// One argument per slot, in order.
ModelOutput model_printf(std::string_view format, const std::vector<FormatArg>& args,
                         std::size_t cap);

}  // namespace velmo::fuzz
