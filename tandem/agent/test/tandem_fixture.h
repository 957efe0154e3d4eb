// The redundancy process at work in a test: bedrock's event manager and the
// process "tandem" in a module of the test, the fake broker, and test
// processes that play the virtual-services layers, the IP layers' monitors
// and the chassis manager. The sessions' network is a recorder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cairn/embmgt/signal_buffer.h"
#include "fake_broker.h"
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

// The sessions' network as the agent uses it, each call a line: "listen
// <vRouter> <port>", "unlisten <vRouter>", "open <vRouter> <address>",
// "close <vRouter> <address>", "hello <vRouter> <address> <preference>
// <state>".
class RecordingTransport : public TANDEM_Transport {
 public:
  bool openListener(TANDEM_Node& node, uint8_t vRouter) override;
  void closeListener(TANDEM_Node& node, uint8_t vRouter) override;
  bool openSession(TANDEM_Session& session) override;
  void closeSession(TANDEM_Session& session) override;
  void sendHello(TANDEM_Session& session) override;

  int count(const std::string& prefix) const;
  std::vector<std::string> calls;
};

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

  // A row request through the broker (system-wide) and its answer.
  RowAnswer row(ose::SIGSELECT op, const std::string& table, const Fill& fill);
  // The node row of `id`, with the fields `more` writes after the key.
  RowAnswer createNode(uint32_t id, const Fill& more = {});
  RowAnswer removeNode(uint32_t id);
  RowAnswer createPeer(uint32_t node, uint32_t peer, const Fill& more = {});
  RowAnswer createSession(uint32_t node, uint32_t peer, uint32_t vRouter, const std::string& name, uint32_t address,
                          const Fill& more = {});

  // Lets `seconds` ticks of the agent pass on the virtual clock.
  void ticks(uint32_t seconds);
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
  RecordingTransport transport;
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
