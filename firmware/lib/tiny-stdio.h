#pragma once
// The firmware's own formatted output; characters leave one at a time through putchar. Do not
// include the C library's <cstdio> beside this header.

int printf(const char* format, ...);
