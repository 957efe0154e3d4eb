// What the box tests ask of the shell.
#pragma once

#include <cstdio>
#include <string>

namespace strata::box_test {

// What `command` writes to its standard output.
inline std::string output(const std::string& command) {
  std::string text;
  FILE* f = ::popen(command.c_str(), "r");
  if (!f) return text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  ::pclose(f);
  return text;
}

}  // namespace strata::box_test
