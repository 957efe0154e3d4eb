// A developer at the card's shell: a command line run by the shell daemon
// "ose_shelld", and the text that the command printed, read from the file
// its registering process prints into. (Links ose_testing.)
#pragma once

#include <algorithm>
#include <map>
#include <string>

#include "appmgr/signals/shell_signals.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/test_kernel.h"

namespace appmgr::test {

struct ShellClient {
  // Runs `line` and waits for its command to end; false when the daemon
  // refused or did not answer.
  bool run(const char* line) {
    ose::SIGNAL* reply =
        ose::test::ask(daemon, appmgr::SHELLD_EXECUTE, appmgr::kShelldExecuteBytes, appmgr::SHELLD_EXECUTE_REPLY,
                       [&](ose::SIGNAL* s) { ose::put_text(s, appmgr::kShelldLine, appmgr::kShelldPathBytes, line); });
    if (reply == nullptr) return false;
    const uint32_t status = ose::get32(reply, appmgr::kShelldStatus);
    const ose::PROCESS command = ose::get32(reply, appmgr::kShelldProcess);
    ose::free_buf(&reply);
    if (status != 0) return false;
    ose::SIGNAL* watch = ose::alloc(4, kEnded);
    ose::attach(&watch, command);
    ose::test::take(kEnded);
    return true;
  }

  // What was printed into `file` since the last call for it.
  std::string said(const std::string& file) {
    std::string all;
    int fd = ose::open(file.c_str(), ose::EFS_O_RDONLY);
    char buffer[4096];
    for (int n; fd >= 0 && (n = ose::read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, size_t(n));
    if (fd >= 0) ose::close(fd);
    std::string fresh = all.substr(std::min(all.size(), read[file]));
    read[file] = all.size();
    return fresh;
  }

  static constexpr ose::SIGSELECT kEnded = 0x7E61;
  ose::PROCESS daemon = 0;
  std::map<std::string, size_t> read;
};

}  // namespace appmgr::test
