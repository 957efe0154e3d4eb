// Running a box for the figures its modules measure: the appliance on a
// profile of its own in a fresh root, its output kept out of the figures,
// until a module writes its figures to a file of card 0's "/ftl0".
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// The `count` figures of `file` ("<word> <value>" each), or an empty list
// when they did not come within `seconds`.
inline std::vector<double> box_figures(const char* appliance, const std::string& profile, const char* file,
                                       size_t count, int seconds = 60) {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/box-figures-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  std::ofstream(dir / "profile") << profile;
  const pid_t box = fork();
  if (box == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(appliance, appliance, "--profile", (dir / "profile").c_str(), "--root", (dir / "root").c_str(), nullptr);
    _exit(127);
  }
  const fs::path result = dir / "root" / "card0" / "ftl0" / file;
  std::vector<double> figures;
  for (int i = 0; i < seconds * 10 && figures.size() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(result);
    std::string word;
    double value;
    figures.clear();
    while (figures.size() < count && in >> word >> value) figures.push_back(value);
  }
  ::kill(box, SIGTERM);
  waitpid(box, nullptr, 0);
  fs::remove_all(dir);
  if (figures.size() < count) figures.clear();
  return figures;
}

}  // namespace bench
