// The default box for a test: the embedded default profile with operator
// ports of the test's own, so that a box test holds beside another box on
// the machine (another test of the run, a second run, the operator's own).
#pragma once

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "appmgr/profile.h"
#include "box_fixture.h"
#include "hw/testing/free_port.h"

namespace appmgr::test {

// The default profile, its telnet port on `telnet` and every other operator
// port on a test port of its own (free for TCP and UDP alike).
inline std::string default_box(uint16_t telnet = hw::testing::test_port()) {
  std::istringstream lines(appmgr::default_profile_text());
  std::string text;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("port.", 0) == 0) {
      const std::string name = line.substr(5, line.find_first_of(" =") - 5);
      line = "port." + name + " = " + std::to_string(name == "telnet" ? telnet : hw::testing::test_port());
    }
    text += line + "\n";
  }
  return text;
}

// The key of a profile line ("<key> = <value>").
inline std::string key_of(const std::string& line) { return line.substr(0, line.find_first_of(" =")); }

// The profile `text` without the lines of the keys `keys`: a test that
// plays a module's processes itself has the module run nowhere.
inline std::string without_keys(const std::string& text, const std::vector<std::string>& keys) {
  std::istringstream old(text);
  std::string kept;
  for (std::string line; std::getline(old, line);)
    if (line.find('=') == std::string::npos || std::find(keys.begin(), keys.end(), key_of(line)) == keys.end())
      kept += line + "\n";
  return kept;
}

// The profile `text` with `lines` ("<key> = <value>" each) in place of the
// lines of the same keys: a test's own program or processes in a module's
// place. Keys `text` does not have are added.
inline std::string with_lines(const std::string& text, const std::string& lines) {
  std::istringstream given(lines);
  std::vector<std::string> keys;
  for (std::string line; std::getline(given, line);) keys.push_back(key_of(line));
  return without_keys(text, keys) + lines;
}

// The line telnetd writes to the terminal and the box log once it serves
// the telnet port `port`.
inline std::string telnet_served_line(uint16_t port) {
  return "[telnetd] serves telnet on 127.0.0.1:" + std::to_string(port);
}

// The line the CLI writes to the box log once it has the commands of the
// tables the broker held when it started (a login before it waits for them).
inline constexpr char kCliCommandsLine[] = "[cli] has the commands of the box's tables";

// Waits up to `seconds` until the box's CLI is there as an operator meets
// it: telnet served on `telnet` and the commands of the box's tables known
// (told in the box log from offset `from` on: a box started again on the
// same root writes to the log of the one before), so that lines typed at
// once find them.
inline bool cli_ready(const BoxRun& box, uint16_t telnet, double seconds, size_t from = 0) {
  return eventually(
      [&] {
        return hw::testing::tcp_listening(telnet) && box.box_log().find(kCliCommandsLine, from) != std::string::npos;
      },
      seconds);
}

}  // namespace appmgr::test
