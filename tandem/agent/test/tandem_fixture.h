// The redundancy process at work in a test: bedrock's event manager and the
// process "tandem" in a module of the test, the fake broker, and test
// processes that play the virtual-services layers, the IP layers' monitors
// and the chassis manager; the socket service's stand-in on Linux sockets in
// vRouters 0 to 4, and Linux sockets that play the peer appliance.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cairn/embmgt/signal_buffer.h"
#include "fake_broker.h"
#include "hw/testing/free_port.h"
#include "layer_fixture.h"
#include "module_fixture.h"
#include "ose/seen_signal.h"
#include "tandem/tandem_agent.h"

namespace tandem::test {

using namespace ose::test;
using strata::test::RowAnswer;
using Fill = std::function<void(cairn::cairn_SignalBuffer&)>;

// A process of the test: it records every signal it receives and runs the
// test's steps between two receives.
class Watcher {
 public:
  explicit Watcher(const char* name, ose::OSPRIORITY priority = 10);

  void act(const std::function<void()>& what);
  // Sends `to` a signal of `size` bytes from the watcher, its words from
  // +4 as given, the rest 0.
  void send(ose::SIGSELECT number, ose::OSBUFSIZE size, ose::PROCESS to,
            const std::vector<std::pair<size_t, uint32_t>>& words = {});

  int count(ose::SIGSELECT number) const { return count_seen(seen, number); }
  const SeenSignal* last(ose::SIGSELECT number) const { return last_seen(seen, number); }

  ose::PROCESS pid = 0;
  std::vector<SeenSignal> seen;

 private:
  std::function<void()> step_;
};

// A Linux TCP socket of loopback that plays the peer appliance. Nothing
// here waits: the agent's kernel runs on the test's own thread.
class LinuxPeer {
 public:
  LinuxPeer() = default;
  ~LinuxPeer();
  LinuxPeer(const LinuxPeer&) = delete;
  LinuxPeer& operator=(const LinuxPeer&) = delete;

  // Starts a connect to 127.0.0.1:`port` (loopback completes it at once).
  bool connectTo(uint16_t port);
  // Listens on a free port of loopback; the port.
  uint16_t listen();
  // Takes the connection waiting at the listener; whether there was one.
  bool accept();
  void send(const std::vector<uint8_t>& bytes);
  // Sends what the socket takes now of `n` bytes; how many.
  size_t offer(const uint8_t* bytes, size_t n);
  // Everything the agent sent that arrived, appended to `received`.
  void read();
  // Whether the agent closed the connection (what it sent before is read).
  bool closed();
  // The HELLOs the agent sent so far, cut from `received`.
  std::vector<std::vector<uint8_t>> hellos() const;

  int fd = -1;
  int listener = -1;
  std::vector<uint8_t> received;
};

// A HELLO as a peer of id `source` sends it: hello time, preference and
// elected state, mode, and the redirect-address area.
std::vector<uint8_t> hello_bytes(uint32_t source, uint16_t helloTime = 1, uint16_t preference = 100,
                                 uint32_t electedState = kTandemBackup, uint32_t mode = kTandemAllOrNone,
                                 const std::vector<uint8_t>& area = {});
// One entry of a redirect-address area.
std::vector<uint8_t> area_entry(uint32_t address, const std::string& name);
using hw::testing::test_port;
inline constexpr uint32_t kLoopbackAddress = 0x7F000001;

// A tandem event as an observer received it.
struct TandemEvent {
  uint32_t id;
  uint32_t arg0;
  uint32_t arg1;
};

class TandemRig : public evtMgr::test::BedrockRig {
 public:
  // Runs `body` once the agent runs, with its tables registered and its
  // observations made with the event manager; the kernel's status.
  int in_tandem(const std::function<void()>& body);

  // A row request through the broker (system-wide unless told) and its
  // answer.
  RowAnswer row(ose::SIGSELECT op, const std::string& table, const Fill& fill, uint32_t subRealm = 0xff00);
  // Names the broker resolves: vSwitch `index` of `name`, and vRouter.
  void nameVSwitch(const std::string& name, uint32_t index);
  void nameVRouter(const std::string& name, uint32_t index);
  // The node row of `id`, with the fields `more` writes after the key.
  RowAnswer createNode(uint32_t id, const Fill& more = {});
  RowAnswer removeNode(uint32_t id);
  RowAnswer createPeer(uint32_t node, uint32_t peer, const Fill& more = {});
  RowAnswer createSession(uint32_t node, uint32_t peer, uint32_t vRouter, const std::string& name, uint32_t address,
                          const Fill& more = {});

  // Lets `seconds` ticks of the agent pass on the virtual clock.
  void ticks(uint32_t seconds);
  // The peer connects to the node's listener, and a tick lets the agent
  // take the connection; whether the first peer's first session is open.
  bool connectPeer();
  // Raises chassis event `id` as the chassis manager does.
  void raiseChassisEvent(uint32_t id);

  // The tandem events the observer received, and those of `id`.
  std::vector<TandemEvent> events() const;
  std::vector<TandemEvent> events(uint32_t id) const;
  // Whether "TANDEM_service" is published.
  bool published() const;
  // The agent's trace lines on the debug console holding `text`.
  std::vector<std::string> traces(const std::string& text) const;

  TANDEM_Agent& agent() const { return *pAgent; }
  TANDEM_Node* node() const { return pAgent ? pAgent->firstNode() : nullptr; }

  cairn::test::FakeBroker broker;
  // The Linux port the node's default port 4121 binds to, the run's own.
  uint16_t listenPort = 0;
  LinuxPeer linuxPeer;
  std::unique_ptr<Watcher> observer;  // of the tandem events
  ose::PROCESS evtmgr = 0;
  ose::PROCESS tandem = 0;
  uint32_t requests = 100;
};

class TandemTest : public ::testing::Test, public TandemRig {
 protected:
  void TearDown() override;
  void in_tandem(const std::function<void()>& body) { EXPECT_EQ(TandemRig::in_tandem(body), 0); }
};

void put_named(cairn::cairn_SignalBuffer& b, uint32_t tag, uint32_t index, const std::string& name);

}  // namespace tandem::test
