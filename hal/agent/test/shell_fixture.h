// Running the debug shell in a test: the command registered in the test's
// kernel (no shell daemon: the module's registry), each command line run in
// a shell process of its own whose standard output is a file, and scripted
// agents that answer its requests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "anvil_fixture.h"
#include "hal/agent/shell/hal_shell.h"

namespace hal::test {

class ShellTest : public AnvilTest {
 protected:
  // Runs `body` with the command registered by the body's process, which is
  // the selected agent until a test selects another.
  void runShell(const std::function<void()>& body, uint32_t platform = 5);
  // Runs `body` with the shell on the agent of NP 2 up on the NP model
  // (the agent selected; `np` its NP).
  void runShellOnAgent(const std::function<void()>& body);
  // What "hal <line>" prints.
  std::string hal(const std::string& line);
  // What "hal <line>" of each of `lines` prints, run one after the other in
  // one shell process.
  std::string hal_lines(const std::vector<std::string>& lines);
  // What `what` prints, run in a shell process.
  std::string printed(const std::function<void()>& what);

  hw::np4gs3::NpDevice* np = nullptr;
};

// A field of a request: offset, width in bytes, value (big-endian).
struct Sent {
  size_t at;
  uint8_t width;
  uint32_t value;
};

// The shell with a scripted agent selected: each request whose number has
// an answer comes back renumbered (the request + 1) as the answer fills it,
// or as the new buffer its builder makes (none: unanswered); any other is
// freed unanswered.
class ScriptedShellTest : public ShellTest {
 protected:
  using Answer = std::function<void(ose::SIGNAL* reply)>;
  using Builder = std::function<ose::SIGNAL*(ose::SIGNAL* request)>;
  // Runs `body` with the scripted agent selected.
  void runScripted(const std::function<void()>& body, uint32_t platform = 5);
  // The requests of `number` the agent got.
  std::vector<std::vector<uint8_t>> got(ose::SIGSELECT number) const;
  // The last request of `number` the agent got is of `size` bytes under
  // `tag` and holds `fields` and zeros behind its header.
  void expect_sent(ose::SIGSELECT number, size_t size, uint32_t tag, const std::vector<Sent>& fields) const;
  // A leaf's line, the request it sends and what it prints when answered.
  struct LeafCase {
    const char* line;
    ose::SIGSELECT number;
    ose::OSBUFSIZE size;
    std::vector<Sent> fields;  // every other byte 0
    std::string out;
  };
  // Each case's leaf run against an agent that answers each request (an
  // answer already set kept), its request checked under `tag`.
  void expect_leaves(const std::vector<LeafCase>& cases, uint32_t tag);

  // A leaf's line, the least words it takes and its operation text.
  struct RefusalCase {
    const char* line;
    unsigned needed;
    const char* what;
  };
  // Each case's line short of its last word prints the line for too few
  // words and sends nothing, and the line unanswered prints `what` and
  // `timeout`; then, each request from `first` to `last` failed with status
  // 3, `what` and `failed`.
  void expect_refusals(const std::vector<RefusalCase>& cases, const std::string& timeout, const std::string& failed,
                       ose::SIGSELECT first, ose::SIGSELECT last);

  std::map<ose::SIGSELECT, Answer> answers;
  std::map<ose::SIGSELECT, Builder> builders;
  strata::test::FakePeer* agent = nullptr;
};

// Makes `reply` a failure with `rc` and `detail`.
void fail(ose::SIGNAL* reply, uint32_t rc, uint32_t detail = 0);
// A new reply of `size` bytes to `request` (its header, renumbered), the
// rest zero.
ose::SIGNAL* new_reply(ose::SIGNAL* request, ose::OSBUFSIZE size);

// The bytes behind the header of a request of `size` bytes that holds
// `fields` and zeros.
std::vector<uint8_t> request_body(size_t size, const std::vector<Sent>& fields);

// The top menu as the shell prints it.
std::string topMenuText();

}  // namespace hal::test
