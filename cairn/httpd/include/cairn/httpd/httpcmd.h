// The registry of web commands: the process-wide map from a command's name
// to its descriptor. The generated web registration units, the runtime's own
// web unit and the command interpreter fill it; the web server looks commands
// up in it.
#pragma once

#include <string>

namespace cairn {

// The web server's descriptor of one command; the registry keeps only
// pointers to it.
struct httpcmd_arg;

class httpcmd {
 public:
  // Registers `arg` under `name`; the first registration of a name stays.
  // The map is made by the first registration.
  static void add(const std::string& name, const httpcmd_arg* arg);
  // The descriptor registered under exactly `name`, or null.
  static const httpcmd_arg* lookup(const std::string& name);
  // The descriptor of the first name after `name` in name order, or null at
  // the end: from "" it walks all commands.
  static const httpcmd_arg* next(const std::string& name);
  // Every registered name and a line feed, on the debug output.
  static void print();
};

}  // namespace cairn
