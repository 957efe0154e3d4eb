/*
 * Appends printf-style output to one global string, measuring its length first and formatting it
 * second.
 */
#include "scpi_print_capture.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace duza::test {

std::string g_scpi_printed;

int scpi_capture(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::vector<char> text(size_t(n) + 1);
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  g_scpi_printed.append(text.data(), size_t(n));
  return n;
}

}  // namespace duza::test
