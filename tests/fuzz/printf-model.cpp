#include "printf-model.h"

#include <algorithm>
#include <limits>

namespace velmo::fuzz {
namespace {

constexpr std::uint64_t kWidthMax = std::numeric_limits<std::int32_t>::max();

// One conversion directive after its '%': flags, width and the conversion character ('\0'
// when the format ends inside it).
struct Directive {
  bool left = false;
  bool zero = false;
  std::uint64_t width = 0;  // saturated at 2^31 - 1
  char conversion = '\0';
  std::size_t end = 0;  // index of the conversion character, or the format's end
};

Directive parse_directive(std::string_view format, std::size_t at) {
  Directive directive;
  if (at < format.size() && format[at] == '-') {
    directive.left = true;
    ++at;
  }
  for (; at < format.size() && format[at] == '0'; ++at) directive.zero = true;
  for (; at < format.size() && format[at] >= '0' && format[at] <= '9'; ++at) {
    directive.width =
        std::min(kWidthMax, directive.width * 10 + static_cast<std::uint64_t>(format[at] - '0'));
  }
  directive.end = at;
  if (at < format.size()) directive.conversion = format[at];
  return directive;
}

std::string_view until_nul(std::string_view format) {
  return format.substr(0, std::min(format.find('\0'), format.size()));
}

bool takes_argument(char conversion, ArgKind* kind) {
  switch (conversion) {
    case 'd':
    case 'c':
      *kind = ArgKind::Signed;
      return true;
    case 'u':
    case 'x':
    case 'X':
      *kind = ArgKind::Unsigned;
      return true;
    case 's':
      *kind = ArgKind::String;
      return true;
    default:
      return false;
  }
}

class Emitter {
 public:
  explicit Emitter(std::size_t cap) : cap_(cap) {}
  void put(char c, std::uint64_t times = 1) {
    const std::uint64_t room = cap_ - std::min<std::uint64_t>(cap_, out_.text.size());
    out_.text.append(static_cast<std::size_t>(std::min(room, times)), c);
    out_.count += times;
  }
  void put(std::string_view text) {
    for (const char c : text) put(c);
  }
  // A field: the text padded to the width, on the left or (with '-') on the right, with spaces
  // or (with '0') zeros. A text longer than the width is never cut.
  void field(std::string_view text, const Directive& directive) {
    const std::uint64_t padding = directive.width > text.size() ? directive.width - text.size() : 0;
    const char pad = directive.zero ? '0' : ' ';
    if (!directive.left) put(pad, padding);
    put(text);
    if (directive.left) put(pad, padding);
  }
  ModelOutput take() { return std::move(out_); }

 private:
  std::size_t cap_;
  ModelOutput out_{};
};

std::string digits(std::uint32_t value, std::uint32_t base, char ten) {
  if (value == 0) return "0";
  std::string text;
  for (; value != 0; value /= base) {
    const auto d = static_cast<char>(value % base);
    text.insert(text.begin(),
                d < 10 ? static_cast<char>('0' + d) : static_cast<char>(ten + d - 10));
  }
  return text;
}

void convert(Emitter& out, const Directive& directive, const FormatArg& arg) {
  const auto bits = static_cast<std::uint32_t>(arg.number);
  switch (directive.conversion) {
    case 's':
      out.field(arg.string != nullptr ? std::string_view(arg.string) : "(null)", directive);
      return;
    case 'c': {
      // The character is emitted as a one-character string: a NUL is an empty one.
      const char c = static_cast<char>(bits & 0xFF);
      out.field(c == '\0' ? std::string_view() : std::string_view(&c, 1), directive);
      return;
    }
    case 'u':
      out.field(digits(bits, 10, 'a'), directive);
      return;
    case 'x':
      out.field(digits(bits, 16, 'a'), directive);
      return;
    case 'X':
      out.field(digits(bits, 16, 'A'), directive);
      return;
    case 'd':
      break;
    default:
      return;
  }
  if (arg.number >= 0) {
    out.field(digits(bits, 10, 'a'), directive);
  } else if (directive.zero && directive.width != 0) {
    // Zero padding goes between the sign and the digits; the sign takes one place of the width.
    out.put('-');
    Directive rest = directive;
    rest.width = directive.width - 1;
    out.field(digits(0U - bits, 10, 'a'), rest);
  } else {
    out.field("-" + digits(0U - bits, 10, 'a'), directive);
  }
}

}  // namespace

std::int32_t ModelOutput::result() const {
  return static_cast<std::int32_t>(std::min<std::uint64_t>(count, kWidthMax));
}

std::vector<ArgSlot> argument_slots(std::string_view format) {
  format = until_nul(format);
  std::vector<ArgSlot> slots;
  for (std::size_t at = 0; at < format.size(); ++at) {
    if (format[at] != '%') continue;
    const std::size_t percent = at;
    if (at + 1 < format.size() && format[at + 1] == '%') {
      ++at;
      continue;
    }
    const Directive directive = parse_directive(format, at + 1);
    at = directive.end;
    ArgKind kind{};
    if (takes_argument(directive.conversion, &kind)) slots.push_back({kind, percent});
  }
  return slots;
}

ModelOutput model_printf(std::string_view format, const std::vector<FormatArg>& args,
                         std::size_t cap) {
  format = until_nul(format);
  Emitter out(cap);
  std::size_t next_arg = 0;
  for (std::size_t at = 0; at < format.size(); ++at) {
    if (format[at] != '%') {
      out.put(format[at]);
      continue;
    }
    if (at + 1 == format.size()) break;  // a '%' at the very end ends the formatting
    if (format[at + 1] == '%') {
      out.put('%');
      ++at;
      continue;
    }
    const Directive directive = parse_directive(format, at + 1);
    if (directive.conversion == '\0') break;  // the format ends inside the directive
    at = directive.end;
    ArgKind kind{};
    if (takes_argument(directive.conversion, &kind)) convert(out, directive, args.at(next_arg++));
  }
  return out.take();
}

}  // namespace velmo::fuzz
