// Running table owners in a test: a fresh kernel on the virtual clock with a
// card, the OS name server, a process that takes the module's events, and
// the fake broker; owner processes with a dispatcher and an agent in the
// receive loop of every process; and a front end's requests through the
// broker.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "appmgr/name_server.h"
#include "dispatch_loop.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/embmgt/em_lib.h"
#include "cairn/embmgt/signal_buffer.h"
#include "fake_broker.h"
#include "ose/test_kernel.h"

namespace cairn::test {

using namespace ose::test;

struct SeenEvent {
  uint32_t id;
  std::string text;  // the first text argument
  std::string args;  // the argument area as it came
  uint8_t subscriber = 0;
};

class AgentTest : public ::testing::Test {
 protected:
  // Runs `body` as the first process of a fresh kernel on the box root
  // `root`; the name server and the event sink run, the broker does not
  // yet. With `open_events` events go straight to the sink; otherwise they
  // wait, as in a module that starts, for the filter tables and defaults.
  void run(const std::function<void()>& body, bool open_events = true);

  // The ids of the events raised so far, in order; how many of `id`.
  std::vector<uint32_t> eventIds() const;
  int events(uint32_t id) const;

  TempDir root;
  // Tests whose processes wait for Linux sockets run on the real clock.
  bool realClock = false;
  // The box's modules by slot (ose::module_name); the kernel's own is 0.
  std::map<uint32_t, std::string> modules;
  // The kernel's signal sizes (none: the test kernel's own).
  std::vector<ose::OSBUFSIZE> sigsizes;
  // The floor of every process's stack (0: the build's own), for tests that
  // count the stacks a memory holds.
  size_t stackFloor = 0;
  appmgr::NameRegistry registry{"sys"};
  FakeBroker broker;
  std::vector<SeenEvent> seenEvents;
};

// Lets every process run until all wait.
void settle();

// A process that owns tables: its dispatcher and agent, in the receive loop
// of every process (dispatch, free what nobody took). Steps of the test run
// inside it, between two receives.
class Owner : public loadmod::test::ServingProcess {
 public:
  explicit Owner(const char* name, uint32_t subRealm = 0, const ose::SIGSELECT* userSignals = nullptr);

  em_Lib& agent() const { return *em_Lib::fromHandle(handle); }

  uint32_t handle = 0;
};

// A front end's row request: the fields written by `fill` (tags from 256),
// with the given header words.
struct Request {
  ose::SIGSELECT number;
  uint32_t table;  // id
  uint32_t subRealm = 0;
  uint16_t flags = 0;
  uint32_t version = CAIRN_SIG_VERSION;
  uint32_t requestId = 1;
  std::function<void(cairn_SignalBuffer&)> fill;
};
cairn_Signal_t* make_request(const Request& r);

// Sends a request to `to` and returns its answer (0xA05), or null after
// 5 s.
cairn_Signal_t* ask_rows(ose::PROCESS to, const Request& r);

// Helpers to write fields in tag order.
void put_text(cairn_SignalBuffer& b, uint32_t tag, const std::string& v);
void put_u32(cairn_SignalBuffer& b, uint32_t tag, uint32_t v);

// A management answer, decoded: the result, the fields by tag (their value
// bytes), the message number (0: none) and the positions of the fields
// named as offending.
struct RowAnswer {
  bool answered = false;
  uint32_t result = 0;
  std::map<uint32_t, std::vector<uint8_t>> fields;
  uint32_t message = 0;
  std::vector<uint32_t> errors;
  uint32_t u32(uint32_t tag) const;
  std::string text(uint32_t tag) const;
};
RowAnswer decodeRow(ose::SIGNAL** answer);

// The number of the question an answer asks the user (its field 18), 0
// when it asks none.
uint8_t question_of(const RowAnswer& asked);
// The fields of `fill` and the user's `reply` ("y", "n") to the question
// `asked` put, as the front end sends the request again (interactive).
std::function<void(cairn_SignalBuffer&)> with_reply(const RowAnswer& asked, const std::string& reply,
                                                    const std::function<void(cairn_SignalBuffer&)>& fill);

// A front end's row request to the process that owns the rows, as the
// broker routes it, and its answer (not answered after a second).
RowAnswer askRow(ose::PROCESS to, const Request& request);
// The answer to a request sent before, waiting at most `ms`.
RowAnswer takeRow(ose::OSTIME ms);

// A front end that sends one request at a time and takes its push
// messages, which it acknowledges (interrupting them all with `abort`, or
// only the push numbered `interruptAt` from 0), and its answers.
struct Requester {
  explicit Requester(bool abort = false);
  ~Requester();
  Requester(const Requester&) = delete;
  Requester& operator=(const Requester&) = delete;
  void send(ose::PROCESS owner, const Request& request);

  // A push: its text, result code, value (a message number) and whether it
  // was the last.
  struct Push {
    std::string text;
    uint32_t result = 0, value = 0;
    bool last = false;
  };
  static constexpr ose::SIGSELECT kSend = 0x7E50;
  ose::PROCESS pid = 0, to = 0;
  bool abort = false;
  int interruptAt = -1;
  Request next{};
  std::vector<std::string> pushes;  // the texts
  std::vector<Push> pushed;
  std::vector<uint32_t> answers;  // the results of the answers
  std::vector<RowAnswer> rows;    // the answers whole
};

}  // namespace cairn::test
