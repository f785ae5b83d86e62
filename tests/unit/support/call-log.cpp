/*
 * Formats the text of fake calls and appends it to the installed CallLog; call_text uses the same
 * formatter, so expected text matches logged text.
 */
#include "call-log.h"

#include <cstdarg>
#include <cstdio>

namespace velmo::test {
namespace {
std::string vformat(const char* format, va_list args) {
  // vsnprintf cuts the text at 127 characters, for logged and expected calls alike.
  char text[128];
  std::vsnprintf(text, sizeof text, format, args);  // NOLINT(clang-analyzer-valist.Uninitialized)
  return text;
}
}  // namespace

std::vector<std::string> CallLog::starting_with(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& c : calls_) {
    if (c.starts_with(prefix)) out.push_back(c);
  }
  return out;
}

void log_call(const char* format, ...) {
  CallLog* log = CallLog::current();
  if (log == nullptr) return;
  va_list args;
  va_start(args, format);
  log->add(vformat(format, args));
  va_end(args);
}

std::string call_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  return text;
}

}  // namespace velmo::test
