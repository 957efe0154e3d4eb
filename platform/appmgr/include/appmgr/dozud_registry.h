// The debug-command registry "dozudCmdRegisty" of a card, the print proxy,
// and running a registered command from the box's debug shell.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ose/ose.h"

namespace appmgr {

// The commands the card's modules registered, by name (a later registration
// of a name replaces the earlier one).
class DozudRegistry {
 public:
  struct Command {
    std::string name;
    std::string help;
    ose::PROCESS runner;  // the module's process that runs it
    uint32_t handle;      // the module's handle of it
  };

  const Command* find(const std::string& name) const;
  const std::vector<Command>& commands() const { return commands_; }
  void add(Command command);

 private:
  std::vector<Command> commands_;
};

// Creates and starts "dozudCmdRegisty" in the caller's block; the registry
// it fills is shared with the caller's kernel.
std::shared_ptr<DozudRegistry> start_dozud_registry();

// Creates and starts a print proxy (named `name`), which hands each line it
// receives to `print` and returns it to its writer. Returns its id.
ose::PROCESS start_print_proxy(const char* name, std::function<void(const std::string& line)> print);

// Runs `command` with the argument text `args`, its lines going to `proxy`,
// and waits for it to end. Results: 0 ran (its result in *result), 1 the
// module does not know the handle, 2 the runner is gone.
int dozud_run(const DozudRegistry::Command& command, const std::string& args, ose::PROCESS proxy, int32_t* result);

}  // namespace appmgr
