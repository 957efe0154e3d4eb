// The socket service's module tests: a kernel on the real clock with the
// card's "main", its name server and a debug ring, the service of a realm
// started from a stand-in of the socket layer, the real client library, and
// Linux peers where the realm's sockets are (in its namespace when the test
// may make one).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "hw/testing/free_port.h"
#include "kosInetApi/ksl.h"
#include "ksl_fixture.h"
#include "ose/test_kernel.h"

namespace kosInet::test {

using namespace ose::test;
using kosInetApi::test::Address;
using kosInetApi::test::inet;
using kosInetApi::test::kLoopback;
using kosInetApi::test::Program;

class Service : public kosInetApi::test::SocketTest {
 protected:
  Service();
  ~Service() override;

  // Runs `body` with the service of realm 0 started.
  void run_service(const std::function<void()>& body);

  // Starts the service of `realm` from a socket layer of its own (the
  // process "sock:<realm>" in a block of its own); returns the socket
  // layer's pid, its block in *block.
  ose::PROCESS start_socket_layer(uint32_t realm, ose::PROCESS* block = nullptr);

  // The realm's namespace ("REALM_NETNS" of the socket layer's block);
  // empty when its sockets are the host's.
  std::string netns() const;
  // `command` as a shell runs it where the realm's sockets are.
  std::string in_realm(const std::string& command) const;
  // A Linux peer started in the background where the realm's sockets are:
  // `command` (socat ...), killed at the end of the test.
  void peer(const std::string& command);
  // Waits until something listens on `port` (TCP, or UDP) of the realm.
  void await_listener(uint16_t port, bool udp = false) const;

  // The block's trace threshold (DBG_PRINTF_FILTER).
  void set_trace(int32_t level) const;

  ose::PROCESS sock_ = 0;   // the socket layer of realm 0
  ose::PROCESS block_ = 0;  // its block
  std::string root_;        // the kernel's root (/ram, /ftl0)

 private:
  std::string peers_;  // a file of the peers' process ids
};

// The live process named `name`; 0 when there is none.
ose::PROCESS pid_of(const std::string& name);

// "kslPxy:0.<realm>.0x<app>"
std::string proxy_name(ose::PROCESS app, uint32_t realm = 0);

// Waits up to `seconds` (of real time, in steps of 5 ms) for `done`.
bool eventually(const std::function<bool()>& done, double seconds = 10);

// A process of the test's priority that runs `body` as an application of
// the service (with a client record of its own) and then waits for ever;
// its pid once `body` returned.
ose::PROCESS application(const std::function<void()>& body);

// A TCP connection of the realm's loopback whose ends are both the
// caller's: {the connecting end, the accepted end}.
std::pair<int, int> local_pair();

using hw::testing::test_port;

// The Linux descriptors the test's process holds.
int open_descriptors();

}  // namespace kosInet::test
