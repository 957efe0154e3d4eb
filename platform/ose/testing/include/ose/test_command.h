// Runs a shell command from a test and keeps what it printed.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace ose::test {

// What a shell command printed (its output and errors together) and its
// exit status.
struct CommandOutcome {
  int status;
  std::string output;
};

inline CommandOutcome run_command(const std::string& command) {
  CommandOutcome run{0, ""};
  ::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
  run.status = WEXITSTATUS(pclose(pipe));
  return run;
}

}  // namespace ose::test
