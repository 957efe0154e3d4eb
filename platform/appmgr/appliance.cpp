// The appliance: the box on Linux.
//
//   appliance [--profile FILE] [--root DIR] [--print-profile] [--help]
//
// Runs the box the profile describes (its embedded default without one) with
// its volumes, log and lock under DIR (./var without one), until SIGINT or
// SIGTERM. Bad input gives one line naming the cause and exit status 2, with
// nothing started.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "appmgr/box_log.h"
#include "appmgr/box_supervisor.h"
#include "appmgr/profile.h"
#include "ose/kernel.h"

namespace {

constexpr const char* kUsage =
    "usage: appliance [--profile FILE] [--root DIR] [--print-profile] [--help]\n"
    "  --profile FILE   the box profile (the embedded default without one); it replaces the default whole\n"
    "  --root DIR       where the box keeps its cards' volumes, its log box.log and its lock box.lock (./var)\n"
    "  --print-profile  prints the embedded default profile, to be copied and changed, and ends\n"
    "  --help           this text\n"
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
  std::optional<std::string> profile_path, root_option;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      appmgr::Terminal(1).line(kUsage);
      return 0;
    }
    if (arg == "--print-profile") {
      std::fputs(appmgr::default_profile_text().c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (arg != "--profile" && arg != "--root") return refuse("unknown argument \"" + arg + "\"");
    if (i + 1 == argc || !*argv[i + 1]) return refuse("the option " + arg + " needs a value");
    std::optional<std::string>& value = arg == "--profile" ? profile_path : root_option;
    if (value) return refuse("the option " + arg + " is given twice");
    value = argv[++i];
  }
  const std::string root = root_option.value_or("var");
  std::string text = appmgr::default_profile_text();
  std::string error;
  if (profile_path && !read_profile(*profile_path, &text, &error)) return refuse(error);
  std::optional<appmgr::Profile> profile = appmgr::parse_profile(text, &error);
  if (!profile) return refuse((profile_path ? *profile_path + ": " : "") + error);
  appmgr::Box box(std::move(*profile), root, APPLIANCE_MODULE_DIR);
  if (!box.prepare(&error)) return refuse(error);
  const int status = box.run();
  ose::check_leaks_at_the_end();
  return status;
}
