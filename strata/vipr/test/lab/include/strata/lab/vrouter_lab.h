// The vRouter lab as a library (`strata_vrouter_lab`), for `vrouter_lab`
// and for the labs of other modules, which run their own processes over
// the vRouter's stack: the usage and the lines it serves are at the top of
// vrouter_lab.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace strata::lab {

// The lab's vRouter: its applications' realm ("VAZI_REALM").
inline constexpr uint8_t kLabVSwitch = 1, kLabVRouter = 1;

// A line the lab serves beside its own, by its first word: `run` gets the
// line's words (that word first), runs in the lab's first process and
// prints what it has to say on standard output; false when it cannot read
// them.
struct LabCommand {
  std::string word;
  std::function<bool(const std::vector<std::string>& words)> run;
};

// The lab's program: `argv` as vrouter_lab's command line, `commands`
// served beside the lab's own lines; its exit status.
int runLab(int argc, char** argv, std::vector<LabCommand> commands = {});

}  // namespace strata::lab
