// The appliance: the box on Linux.
//
//   appliance [--profile FILE] [--root DIR]
//
// Runs the box the profile describes (its embedded default without one) with
// its volumes under DIR (./var without one), until SIGINT or SIGTERM.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "appmgr/box_supervisor.h"
#include "appmgr/profile.h"

namespace {

int usage(const char* why) {
  std::fprintf(stderr, "appliance: %s\nusage: appliance [--profile FILE] [--root DIR]\n", why);
  return 2;
}

bool read_file(const std::string& path, std::string* text) {
  std::ifstream in(path);
  if (!in) return false;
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
    if ((arg == "--profile" || arg == "--root") && i + 1 < argc)
      (arg == "--profile" ? profile_path : root) = argv[++i];
    else
      return usage(("unknown argument \"" + arg + "\"").c_str());
  }
  std::string text = appmgr::default_profile_text();
  if (!profile_path.empty() && !read_file(profile_path, &text)) {
    std::fprintf(stderr, "appliance: cannot read the profile %s: %s\n", profile_path.c_str(), std::strerror(errno));
    return 2;
  }
  std::string error;
  std::optional<appmgr::Profile> profile = appmgr::parse_profile(text, &error);
  if (!profile) {
    std::fprintf(stderr, "appliance: %s%s\n", profile_path.empty() ? "" : (profile_path + ": ").c_str(), error.c_str());
    return 2;
  }
  appmgr::Box box(std::move(*profile), root, APPLIANCE_MODULE_DIR);
  if (!box.prepare(&error)) {
    std::fprintf(stderr, "appliance: %s\n", error.c_str());
    return 2;
  }
  return box.run();
}
