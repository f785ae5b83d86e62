// printf against its reference model: random formats (raw bytes, or bytes drawn from the
// characters that make up conversions) with fitting random arguments, through putchar and
// into a buffer of exactly the size the text needs.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz-check.h"
#include "fw-stdio.h"
#include "lib/tiny-stdio.h"
#include "printf-model.h"

namespace velmo::fuzz {
namespace {

// Characters beyond this many stop the formatting: a nine-digit width would emit a billion.
constexpr std::size_t kOutputLimit = 2048;
constexpr std::size_t kMaxArgs = 5;
constexpr char kSpecAlphabet[] = "%%%%%---000000123456789sduxXcsduxXc.l+ #qA\n\t\xC8";

struct OutputLimitReached {};

// What putchar received during one call.
std::string& stdout_text() {
  static std::string text;
  return text;
}

// The arguments of one call, typed as each conversion reads them.
template <class Call, class... Done>
int call_with(const Call& call, const std::vector<FormatArg>& args, Done... done) {
  constexpr std::size_t i = sizeof...(Done);
  if constexpr (i == kMaxArgs) {
    return call(done...);
  } else {
    if (i == args.size()) return call(done...);
    const FormatArg& a = args[i];
    switch (a.kind) {
      case ArgKind::String:
        return call_with(call, args, done..., a.string);
      case ArgKind::Unsigned:
        return call_with(call, args, done..., static_cast<unsigned>(a.number));
      case ArgKind::Signed:
        break;
    }
    return call_with(call, args, done..., static_cast<int>(a.number));
  }
}

std::string make_format(FuzzedDataProvider& data) {
  std::string format = data.ConsumeRandomLengthString(256);
  if (data.ConsumeBool()) {
    for (char& c : format) {
      c = kSpecAlphabet[static_cast<std::uint8_t>(c) % (sizeof kSpecAlphabet - 1)];
    }
  }
  // No more conversions that take an argument than the call passes.
  const std::vector<ArgSlot> slots = argument_slots(format);
  if (slots.size() > kMaxArgs) format.resize(slots[kMaxArgs].percent);
  return format;
}

}  // namespace
}  // namespace velmo::fuzz

void fw_putchar(std::uint8_t c) {
  std::string& text = velmo::fuzz::stdout_text();
  if (text.size() == velmo::fuzz::kOutputLimit) throw velmo::fuzz::OutputLimitReached{};
  text.push_back(static_cast<char>(c));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace velmo::fuzz;
  FuzzedDataProvider data(bytes, size);
  const std::string format = make_format(data);
  // Arguments, one per conversion that takes one; a string argument may be a null pointer.
  std::vector<FormatArg> args;
  std::vector<std::string> strings;
  std::vector<std::size_t> string_of;  // per argument: its index in `strings`, or none
  constexpr std::size_t kNull = SIZE_MAX;
  for (const ArgSlot& slot : argument_slots(format)) {
    args.push_back({slot.kind, data.ConsumeIntegral<std::int32_t>(), nullptr});
    string_of.push_back(kNull);
    if (slot.kind == ArgKind::String && data.ConsumeBool()) {
      string_of.back() = strings.size();
      strings.push_back(data.ConsumeRandomLengthString(40));
    }
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (string_of[i] != kNull) args[i].string = strings[string_of[i]].c_str();
  }

  const ModelOutput expected = model_printf(format, args, kOutputLimit);
  std::string& text = stdout_text();
  text.clear();

  if (expected.count > kOutputLimit) {
    bool stopped = false;
    try {
      call_with([&](auto... a) { return fw_printf(format.c_str(), a...); }, args);
    } catch (const OutputLimitReached&) {
      stopped = true;
    }
    VELMO_FUZZ_CHECK(stopped);
    VELMO_FUZZ_CHECK(text == expected.text);
    return 0;
  }

  const int count = call_with([&](auto... a) { return fw_printf(format.c_str(), a...); }, args);
  VELMO_FUZZ_CHECK(count == expected.result());
  VELMO_FUZZ_CHECK(text == expected.text);

  // Room for the text and its NUL, not one byte more: AddressSanitizer sees any write past it.
  const auto buffer = std::make_unique<char[]>(expected.count + 1);
  char* position = buffer.get();
  const int stored =
      call_with([&](auto... a) { return tiny_sprintf(&position, format.c_str(), a...); }, args);
  VELMO_FUZZ_CHECK(stored == count);
  VELMO_FUZZ_CHECK(position == buffer.get() + count);
  VELMO_FUZZ_CHECK(*position == '\0');
  VELMO_FUZZ_CHECK(std::string(buffer.get(), static_cast<std::size_t>(count)) == expected.text);
  VELMO_FUZZ_CHECK(text.size() == static_cast<std::size_t>(count));  // nothing went to putchar
  return 0;
}
