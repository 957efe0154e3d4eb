// What the tables' dumps print, gathered for a test.
#pragma once

#include <string>

namespace duza::test {

// The text printed through scpi_capture since the last clear.
extern std::string g_scpi_printed;
int scpi_capture(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace duza::test
