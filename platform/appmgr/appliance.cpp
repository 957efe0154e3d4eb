// The appliance: the box on Linux.
//
//   appliance [--profile FILE] [--root DIR] [--help]
//
// Runs the box the profile describes (its embedded default without one) with
// its volumes, log and lock under DIR (./var without one), until SIGINT or
// SIGTERM. Bad input gives one line naming the cause and exit status 2, with
// nothing started.

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "appmgr/box_log.h"
#include "appmgr/box_supervisor.h"
#include "appmgr/profile.h"

namespace {

constexpr const char* kUsage =
    "usage: appliance [--profile FILE] [--root DIR] [--help]\n"
    "  --profile FILE  the box profile (the embedded default without one)\n"
    "  --root DIR      where the box keeps its cards' volumes, its log box.log and its lock box.lock (./var)\n"
    "  --help          this text\n"
    "The box runs until SIGINT or SIGTERM.";

// One line on standard error, which never waits on the terminal.
int refuse(const std::string& why) {
  appmgr::Terminal(2).line("appliance: " + why);
  return 2;
}

bool read_profile(const std::string& path, std::string* text, std::string* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = "the profile " + path + " is a directory";
    return false;
  }
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the profile " + path + ": " + std::strerror(errno);
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  *text = ss.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string profile_path;
  std::string root = "var";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      appmgr::Terminal(1).line(kUsage);
      return 0;
    }
    if (arg != "--profile" && arg != "--root") return refuse("unknown argument \"" + arg + "\"");
    if (i + 1 == argc) return refuse("the option " + arg + " needs a value");
    (arg == "--profile" ? profile_path : root) = argv[++i];
  }
  std::string text = appmgr::default_profile_text();
  std::string error;
  if (!profile_path.empty() && !read_profile(profile_path, &text, &error)) return refuse(error);
  std::optional<appmgr::Profile> profile = appmgr::parse_profile(text, &error);
  if (!profile) return refuse((profile_path.empty() ? "" : profile_path + ": ") + error);
  appmgr::Box box(std::move(*profile), root, APPLIANCE_MODULE_DIR);
  if (!box.prepare(&error)) return refuse(error);
  return box.run();
}
