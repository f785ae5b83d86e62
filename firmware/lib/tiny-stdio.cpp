// The firmware's formatted output: %s %d %u %x %X %c and %%, each with an optional '-' flag, '0'
// flags and a minimum width. No precision, no length modifier, no floating point. Characters
// leave one at a time through putchar, or go to a caller's buffer.
#include "lib/tiny-stdio.h"

#include <cstdarg>
#include <cstdint>

#include "board/board-opt.h"

namespace {

constexpr int FLAG_LEFT = 1;  // '-': padding on the right
constexpr int FLAG_ZERO = 2;  // '0': pad with '0' instead of a space
constexpr int COUNT_MAX = 0x7FFFFFFF;
constexpr int WIDTH_MAX = 0x7FFFFFFF;
// Ten digits, a '-' and the NUL: the longest 32-bit value in decimal.
constexpr int DIGIT_BUFFER = 12;

constexpr char null_text[] = "(null)";

// The destination: null for putchar, else the write position in the caller's buffer.
using destination = char**;

void printchar(destination out, int c) {
  if (out != nullptr) {
    **out = static_cast<char>(c & 0xFF);
    ++*out;
  } else {
    putchar(static_cast<std::uint8_t>(c & 0xFF));
  }
}

// A string longer than the width is emitted whole, never cut.
int prints(destination out, const char* string, int width, int flags) {
  char pad = ' ';
  if (width > 0) {
    int length = 0;
    for (const char* p = string; *p != '\0'; ++p) ++length;
    width = length >= width ? 0 : width - length;
    if ((flags & FLAG_ZERO) != 0) pad = '0';
  }
  int count = 0;
  if ((flags & FLAG_LEFT) == 0) {
    for (; width > 0; --width, ++count) printchar(out, pad);
  }
  for (; *string != '\0'; ++string, ++count) printchar(out, *string);
  for (; width > 0; --width, ++count) printchar(out, pad);
  return count;
}

int printi(destination out, std::uint32_t value, std::uint32_t base, int sign, int width, int flags,
           char letter_base) {
  if (value == 0) return prints(out, "0", width, flags);

  bool negative = false;
  if (sign == 1 && base == 10 && static_cast<std::int32_t>(value) < 0) {
    negative = true;
    value = 0U - value;  // the magnitude: the most negative value gives 2^31
  }

  char text[DIGIT_BUFFER];
  char* p = &text[DIGIT_BUFFER - 1];
  *p = '\0';
  while (value != 0) {
    const std::uint32_t digit = value % base;
    *--p = static_cast<char>(digit >= 10 ? letter_base + static_cast<char>(digit - 10)
                                         : '0' + static_cast<char>(digit));
    value /= base;
  }

  int count = 0;
  if (negative) {
    if (width != 0 && (flags & FLAG_ZERO) != 0) {
      // The sign goes first, so the padding zeros stand between it and the digits.
      printchar(out, '-');
      ++count;
      --width;
    } else {
      *--p = '-';
    }
  }
  return prints(out, p, width, flags) + count;  // the width was reduced for the sign: no overflow
}

// Ten or more width digits would overflow the width: it saturates at the largest width instead,
// so the field stays at least as wide as asked and never wraps to a small or negative width.
int add_width_digit(int width, int digit) {
  if (width > (WIDTH_MAX - digit) / 10) return WIDTH_MAX;
  return width * 10 + digit;
}

// The count is kept unsigned and saturates on return: one conversion emits at most the largest
// width, but two nine-digit widths already exceed what the signed result holds.
int print(destination out, const char* format, va_list args) {
  std::uint32_t count = 0;
  for (; *format != '\0'; ++format) {
    if (*format != '%') {
      printchar(out, *format);
      ++count;
      continue;
    }
    ++format;
    int width = 0;
    int flags = 0;
    if (*format == '\0') break;
    if (*format == '%') {
      printchar(out, '%');
      ++count;
      continue;
    }
    if (*format == '-') {
      ++format;
      flags = FLAG_LEFT;
    }
    while (*format == '0') {
      ++format;
      flags |= FLAG_ZERO;
    }
    for (; *format >= '0' && *format <= '9'; ++format)
      width = add_width_digit(width, *format - '0');
    if (*format == '\0') break;

    switch (*format) {
      case 's': {
        const char* s = va_arg(args, const char*);
        count +=
            static_cast<std::uint32_t>(prints(out, s != nullptr ? s : null_text, width, flags));
        break;
      }
      case 'd':
        count += static_cast<std::uint32_t>(
            printi(out, static_cast<std::uint32_t>(va_arg(args, int)), 10, 1, width, flags, 'a'));
        break;
      case 'u':
        count += static_cast<std::uint32_t>(
            printi(out, va_arg(args, unsigned), 10, 0, width, flags, 'a'));
        break;
      case 'x':
        count += static_cast<std::uint32_t>(
            printi(out, va_arg(args, unsigned), 16, 0, width, flags, 'a'));
        break;
      case 'X':
        count += static_cast<std::uint32_t>(
            printi(out, va_arg(args, unsigned), 16, 0, width, flags, 'A'));
        break;
      case 'c': {
        const char text[2] = {static_cast<char>(va_arg(args, int) & 0xFF), '\0'};
        count += static_cast<std::uint32_t>(prints(out, text, width, flags));
        break;
      }
      default:  // no conversion: emits nothing, takes no argument
        break;
    }
  }
  if (out != nullptr) **out = '\0';  // closes the buffer; the write position stays on it
  return count > COUNT_MAX ? COUNT_MAX : static_cast<int>(count);
}

}  // namespace

int printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = print(nullptr, format, args);
  va_end(args);
  return count;
}

#ifdef VELMO_HOST_TEST
int tiny_sprintf(char** out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = print(out, format, args);
  va_end(args);
  return count;
}
#endif
