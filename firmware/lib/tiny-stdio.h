#pragma once
// The firmware's own formatted output; characters leave one at a time through putchar. Do not
// include the C library's <cstdio> beside this header.

int printf(const char* format, ...);  // NOLINT(readability-redundant-declaration)

#ifdef VELMO_HOST_TEST
// Host tests only: the same formatting into a buffer at *out, closed by a NUL on which *out ends.
int tiny_sprintf(char** out, const char* format, ...);
#endif
