// The chronyd of a test: its configuration, on 127.0.0.1 at `port`, a
// server of stratum 3 on its own clock, which it never sets (it runs with
// -x), answering 127.0.0.1 only, with key 1 ("secret", MD5); and how a test
// starts such a program.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace ntpk::test {

// Writes chrony.conf and its key file into `dir`; returns the
// configuration's path.
inline std::string write_chronyd_conf(const std::string& dir, uint16_t port) {
  ::chmod(dir.c_str(), 0755);
  std::string conf = dir + "/chrony.conf";
  const std::string keys = dir + "/keys";
  std::ofstream(keys) << "1 MD5 secret\n";
  std::ofstream(conf) << "port " << port << "\nbindaddress 127.0.0.1\nlocal stratum 3\nallow 127.0.0.1\ncmdport 0\n"
                      << "pidfile " << dir << "/chronyd.pid\nkeyfile " << keys << "\n";
  ::chmod(keys.c_str(), 0644);
  ::chmod(conf.c_str(), 0644);
  return conf;
}

inline bool installed(const char* program) { return ::access(program, X_OK) == 0; }

// Starts the program `args` with its output in the file `log`; its pid, or
// 0 when it could not start.
inline pid_t spawn_logged(std::vector<std::string> args, const std::string& log) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace ntpk::test
