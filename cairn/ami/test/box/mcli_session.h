// What both modules of the metadata CLI box test do: run the show lines of
// the test in script sessions, each line's output into a file of its own
// on the card's volume, and tell the test what they did in /ftl0/mcli.log.
#pragma once

#include <functional>
#include <string>

#include "cairn/ami/ami.h"
#include "cairn/util/rline.h"
#include "ose/files.h"
#include "ose/ose.h"

namespace cairn::test::mcli {

// The lines both modules run, in order; the output of line n goes to
// "/ftl0/<side>.<n>".
inline constexpr const char* kLines[] = {
    "show switchServices vSwitches",       "show vSwitch",
    "show switchServices vRouters",        "show switchServices resource serviceBandwidth",
    "show vSwitch resource portBandwidth", "show switchServices resource portBandwidth"};

// The row the watcher's module makes, with a command it built, before
// either module shows: a port's bandwidth, keyed by an interface, made in
// the mode of the vSwitch "system" for this line.
inline constexpr char kNewPortBandwidth[] =
    "vSwitch system resource portBandwidth new eth.1.2 bandwidthAllocation 10 bandwidthMaximum 20 burstSize 100 "
    "burstSizeMaximum 200";

// The text of a file of the volume ("" when it cannot be read).
inline std::string file_text(const char* path) {
  const int fd = ose::open(path, ose::EFS_O_RDONLY);
  if (fd < 0) return "";
  std::string text;
  char part[512];
  for (long n; (n = ose::read(fd, part, sizeof part)) > 0;) text.append(part, size_t(n));
  ose::close(fd);
  return text;
}

inline void append(const char* path, const std::string& text) {
  const int fd = ose::open(path, ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  if (fd < 0) return;
  ose::write(fd, text.data(), text.size());
  ose::close(fd);
}

inline void log(const std::string& line) { append("/ftl0/mcli.log", line + "\n"); }

// Runs `line` in a script session of the system (every mode open) whose
// output (descriptors 1 and 2) is the file `path`, after `prepare` (when
// given) made the session ready: the command's state.
inline int show_into(const std::string& path, const char* line, const std::function<void(ami&)>& prepare = {}) {
  for (int fd : {0, 1, 2}) ose::close(fd);
  ose::open("/null", ose::EFS_O_RDONLY);
  ose::open(path.c_str(), ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC, 0644);
  ose::dup(1);
  int state = 0;
  {
    ami session(0, "systemAdmin");
    session.accessMode = 7;
    session.scriptOutAttached = true;
    if (prepare) prepare(session);
    session.process(line, rline::lineDone, 0, &state);
  }
  for (int fd : {0, 1, 2}) ose::close(fd);
  return state;
}

// Every line into the files of `side`, then "<side> shown" in the log.
inline void show_all(const std::string& side) {
  int n = 0;
  for (const char* line : kLines) {
    const int state = show_into("/ftl0/" + side + "." + std::to_string(n), line);
    log(side + " " + std::to_string(n++) + ": " + std::to_string(state));
  }
  log(side + " shown");
}

// Waits (at most `seconds`) until the first line shows the same text
// twice, a second apart, and it holds the vSwitch "system": the states of
// roster's rows have settled. False when they do not in time.
inline bool settled(int seconds) {
  std::string last;
  for (int waited = 0; waited < seconds; ++waited, ose::delay(1000)) {
    show_into("/ftl0/settling", kLines[0]);
    const std::string now = file_text("/ftl0/settling");
    if (now == last && now.find("system") != std::string::npos) return true;
    last = now;
  }
  return false;
}

}  // namespace cairn::test::mcli
