#include "tandem_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "evtMgr/evt_mgr.h"
#include "evtMgr/evtmgr_signals.h"
#include "kslsock_standin.h"
#include "loadmod/event.h"
#include "loadmod/lmdef.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "tandem/tandem_msg.h"
#include "tandem/tandem_signals.h"

namespace tandem::test {
namespace {

using namespace loadmod;

// Each address is used twice, in the definition of the program below and in the load call of
// in_tandem, and the two must agree.
constexpr uint32_t kEvtMgrAt = VAZI_ANCHOR_ADDRESS + 0x30;
constexpr uint32_t kTandemAt = VAZI_ANCHOR_ADDRESS + 0x60;
// Private to act and the watcher's loop. The loop takes kStep for itself and does not record it,
// so no signal a test wants to see may have this number.
constexpr ose::SIGSELECT kStep = 0x7E01, kStepDone = 0x7E02;
// Both ends are included: 0x4c0000 to 0x4c000b makes twelve events, each registered for on its
// own.
constexpr uint32_t kFirstTandemEvent = 0x4c0000, kLastTandemEvent = 0x4c000b;
constexpr uint32_t kStandinRealms = 5;  // the vRouters the tests' sessions use

}  // namespace

// Version, address and the size 2097152 appear again in the load call, as 262144 does for the
// other program; change them together.
VAZI_POCDEF(evtMgr_main, kEvtMgrAt, "evtMgr_main", "2.0", 0, evtMgr::evtMgr_main, 4096, 19, 0, 2097152,
            evtMgr::evtMgr_buffer_sizes, 1048576, 0, nullptr);
VAZI_POCDEF(tandem_main, kTandemAt, "tandem", "1.0", 0, tandem::tandem_main, 4096, 20, 0, 262144,
            loadmod::vazi_default_sigsizes, 524288, 0, "%p:%s.%r");

// ---------------------------------------------------------------------------
// Watcher

Watcher::Watcher(const char* name, ose::OSPRIORITY priority) {
  // The process works on this object's seen and step_ for as long as it runs, so the Watcher must
  // outlive any signal still to come.
  pid = spawn(name, priority, [this] {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      if (number_of(sig) == kStep) {
        // The sender is read from the signal, so this has to come before the buffer is freed.
        const ose::PROCESS from = ose::sender(&sig);
        ose::free_buf(&sig);
        // While the step runs the loop receives nothing; signals that arrive meanwhile are
        // recorded after it.
        step_();
        send_new(kStepDone, from);
        continue;
      }
      // The record is made first, because the signal is gone after the free.
      seen.push_back(SeenSignal::of(sig));
      ose::free_buf(&sig);
    }
  });
}

// Runs what in the watcher's process and waits until it is done, so the step may capture the
// caller's locals by reference. There is room for one step at a time. A step must not call act on
// its own watcher: the loop that would answer is busy running it.
void Watcher::act(const std::function<void()>& what) {
  step_ = what;
  send_new(kStep, pid);
  take(kStepDone);
}

void Watcher::send(ose::SIGSELECT number, ose::OSBUFSIZE size, ose::PROCESS to,
                   const std::vector<std::pair<size_t, uint32_t>>& words) {
  // Allocated and sent inside the step, so that the receiver sees the watcher as the sender and
  // answers to it.
  act([&] {
    ose::SIGNAL* sig = ose::alloc(size, number);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
    // Offsets count from the start of the signal, whose first four bytes hold the number. A word
    // that does not fit is dropped without notice: in a signal of 12 bytes one at 8 is written and
    // one at 12 is not.
    for (const auto& [at, word] : words)
      if (at + 4 <= size) ose::put32(sig, at, word);
    ose::send(&sig, to);
  });
}

// ---------------------------------------------------------------------------
// LinuxPeer

namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int nonblocking_tcp() { return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

}  // namespace

LinuxPeer::~LinuxPeer() {
  if (fd >= 0) ::close(fd);
  if (listener >= 0) ::close(listener);
}

// Starts over: the old connection is closed and its bytes forgotten, so hellos() counts from the
// new connection. True means the connect has begun, not that the agent has taken it; connectPeer
// checks that.
bool LinuxPeer::connectTo(uint16_t port) {
  if (fd >= 0) ::close(fd);
  received.clear();
  fd = nonblocking_tcp();
  const sockaddr_in a = loopback(port);
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS;
}

uint16_t LinuxPeer::listen() {
  listener = nonblocking_tcp();
  // Port 0 lets the system choose a free one, which getsockname then reports. A failure of any
  // step gives 0.
  sockaddr_in a = loopback(0);
  socklen_t n = sizeof a;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n) != 0)
    return 0;
  return ntohs(a.sin_port);
}

bool LinuxPeer::accept() {
  // On Linux an accepted socket does not inherit the listener's nonblocking mode, so the flags are
  // given again.
  const int s = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (s < 0) return false;
  // The old connection is given up once a new one is in hand; with none waiting, it and its bytes
  // stay as they were.
  if (fd >= 0) ::close(fd);
  fd = s;
  received.clear();
  return true;
}

void LinuxPeer::send(const std::vector<uint8_t>& bytes) {
  // The socket has to take all the bytes at once, or the test fails. MSG_NOSIGNAL turns a
  // connection closed by the agent into an error instead of a SIGPIPE that would end the test
  // program.
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

// Unlike send, this accepts a partial write, so a test can fill the socket. A full socket and a
// failed one both give 0.
size_t LinuxPeer::offer(const uint8_t* bytes, size_t n) {
  const ssize_t sent = ::send(fd, bytes, n, MSG_NOSIGNAL | MSG_DONTWAIT);
  return sent > 0 ? size_t(sent) : 0;
}

void LinuxPeer::read() {
  uint8_t buffer[4096];
  // Ends at 0, when the agent has closed, as well as at -1, when nothing more has arrived;
  // closed() tells the two apart.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received.insert(received.end(), buffer, buffer + n);
}

// Unread bytes would hide the end of the stream, so they are drained first. The peek then gives 0
// for an orderly close, EAGAIN while the connection is open and idle, and another error, such as a
// reset, which counts as closed.
bool LinuxPeer::closed() {
  read();
  uint8_t byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK);
  return n == 0 || (n < 0 && errno != EAGAIN);
}

// Cuts the stream by the length at the start of each message, without looking at its kind. With
// 150 bytes received and messages of 60, it cuts at 0 and 60 and stops at 120; the rest stays in
// received until a later read completes it.
std::vector<std::vector<uint8_t>> LinuxPeer::hellos() const {
  std::vector<std::vector<uint8_t>> out;
  for (size_t at = 0; at + TandemMsgHeader::kSize <= received.size();) {
    const uint16_t length = ose::get16(received.data(), at);
    // A length below the header's size would not move the position properly, and 0 would loop for
    // ever, so the cutting stops there too.
    if (length < TandemMsgHeader::kSize || at + length > received.size()) break;
    out.emplace_back(received.begin() + at, received.begin() + at + length);
    at += length;
  }
  return out;
}

std::vector<uint8_t> hello_bytes(uint32_t source, uint16_t helloTime, uint16_t preference, uint32_t electedState,
                                 uint32_t mode, const std::vector<uint8_t>& area) {
  std::vector<uint8_t> out(TandemHelloMsg::kFixedSize + area.size());
  // Writes the fixed part with the area's length in it; the area itself is copied behind it, into
  // the room reserved above.
  tandem_writeHello(out.data(), {source, helloTime, mode, preference, electedState}, uint16_t(area.size()));
  std::copy(area.begin(), area.end(), out.begin() + TandemHelloMsg::kArea);
  return out;
}

// The address is at 0, the length of the name at 4 and the name from 6 on, without a terminator:
// for "red" the length is 3 and the letters stand at 6 to 8.
std::vector<uint8_t> area_entry(uint32_t address, const std::string& name) {
  std::vector<uint8_t> out(kTandemEntryOverhead + name.size());
  ose::put32(out.data(), 0, address);
  ose::put16(out.data(), 4, uint16_t(name.size()));
  std::copy(name.begin(), name.end(), out.begin() + 6);
  return out;
}

// ---------------------------------------------------------------------------
// TandemRig

int TandemRig::in_tandem(const std::function<void()>& body) {
  // Any status but 0 fails the check in TandemTest, so an agent that did not start is not mistaken
  // for a test that passed.
  constexpr int kNotStarted = 3;
  return run([&] {
    // The number is the count of key fields: a session has four, node, peer, vRouter and address,
    // under tags 256 to 259. The tables have to be declared before the broker starts.
    broker.declare("TANDEMNode", 1, true);
    broker.declare("TANDEMPeer", 2, true);
    broker.declare("TANDEMSession", 4, true);
    broker.declare("TANDEMNodeDynamic", 1, false);
    broker.declare("TANDEMPeerDynamic", 2, false);
    broker.declare("TANDEMSessionDynamic", 4, false);
    broker.declare("ipRedirectTraffic", 1, true, 2);
    broker.declare("subscriberConfig", 1, true);
    broker.declare("realmConfig", 1, true, 2);
    broker.start();
    load({{"evtMgr_main", kEvtMgrAt, "evtMgr", "2.0", 2097152}, {"tandem", kTandemAt, "tandem", "1.0", 262144}});
    filter_tables_replayed = default_filters_created = events_registered = true;
    // Started once: a test that ends it puts its own in its place.
    evtmgr = start("evtMgr", 255, 0, 0, true);
    ose::delay(5);
    observer = std::make_unique<Watcher>("observer");
    // Registered from the observer's own process, so that the event manager sends the events
    // there.
    observer->act([&] {
      for (uint32_t id = kFirstTandemEvent; id <= kLastTandemEvent; ++id) {
        ose::SIGNAL* reg = ose::alloc(evtMgr::REG_BYTES, evtMgr::EVT_MGR_REG_OBS);
        std::memset(reinterpret_cast<uint8_t*>(reg) + 4, 0, evtMgr::REG_BYTES - 4);
        ose::put32(reg, evtMgr::REG_OFF_KEY, id);
        ose::send(&reg, evtmgr);
      }
    });
    for (uint32_t realm = 0; realm < kStandinRealms; ++realm) kosInetApi::test::start_kslsock(realm);
    listenPort = test_port();
    // The node asks for its default port and gets a free one of Linux, so runs side by side do not
    // collide. This has to be set before a test creates the node.
    kosInetApi::test::kslsock_map_port(kTandemDefaultPort, listenPort, listenPort);
    tandem = start("tandem");
    if (!evtmgr || !tandem) {
      ose::shutdown(kNotStarted);
      return;
    }
    // Time for the agent to register its tables; a row asked for earlier would find nobody to
    // answer it.
    ose::delay(100);
    body();
  });
}

RowAnswer TandemRig::row(ose::SIGSELECT op, const std::string& table, const Fill& fill, uint32_t subRealm) {
  cairn::test::FakeTable* t = broker.table(table);
  // A table that was not declared gives an empty answer instead of a request.
  if (!t) return {};
  RowAnswer answer =
      strata::test::askRow(broker.pid(), {op, t->id, subRealm, 0, cairn::CAIRN_SIG_VERSION, ++requests, fill});
  // Lets the agent finish what the request set off after its answer, so a test can check the
  // effects right away.
  ose::delay(5);
  return answer;
}

RowAnswer TandemRig::createNode(uint32_t id, const Fill& more) {
  return row(cairn::CAIRN_CREATE, "TANDEMNode", [&](cairn::cairn_SignalBuffer& b) {
    cairn::test::put_u32(b, 256, id);
    // The argument may be left out, and calling an empty std::function would throw.
    if (more) more(b);
  });
}

RowAnswer TandemRig::removeNode(uint32_t id) {
  return row(cairn::CAIRN_DELETE, "TANDEMNode",
             [&](cairn::cairn_SignalBuffer& b) { cairn::test::put_u32(b, 256, id); });
}

RowAnswer TandemRig::createPeer(uint32_t node, uint32_t peer, const Fill& more) {
  return row(cairn::CAIRN_CREATE, "TANDEMPeer", [&](cairn::cairn_SignalBuffer& b) {
    cairn::test::put_u32(b, 256, node);
    cairn::test::put_u32(b, 257, peer);
    if (more) more(b);
  });
}

RowAnswer TandemRig::createSession(uint32_t node, uint32_t peer, uint32_t vRouter, const std::string& name,
                                   uint32_t address, const Fill& more) {
  return row(cairn::CAIRN_CREATE, "TANDEMSession", [&](cairn::cairn_SignalBuffer& b) {
    cairn::test::put_u32(b, 256, node);
    cairn::test::put_u32(b, 257, peer);
    // One field carries both the vRouter's number and its name, which is why the tests pass the
    // two together.
    put_named(b, 258, vRouter, name);
    cairn::test::put_u32(b, 259, address);
    if (more) more(b);
  });
}

namespace {

// A row of a named table as the broker stores it: the named index, then
// the index again.
std::vector<uint8_t> name_row(const std::string& name, uint32_t index) {
  cairn::cairn_SignalBuffer b;
  put_named(b, 256, index, name);
  cairn::test::put_u32(b, 257, index);
  cairn::cairn_Signal_t* sig = b.signalBuffer();
  const auto* bytes = reinterpret_cast<const uint8_t*>(sig);
  // Copies the fields alone, from kArea on and as long as the signal says, before the signal is
  // freed below.
  std::vector<uint8_t> area(bytes + cairn::kArea, bytes + cairn::kArea + ose::get32(sig, cairn::kAreaLength));
  cairn::cairn_free_buf(&sig);
  return area;
}

}  // namespace

void TandemRig::nameVSwitch(const std::string& name, uint32_t index) {
  broker.store("subscriberConfig", name_row(name, index));
}
void TandemRig::nameVRouter(const std::string& name, uint32_t index) {
  broker.store("realmConfig", name_row(name, index));
}

// The delay counts milliseconds of the virtual clock: ticks(2) is a delay of 2000.
void TandemRig::ticks(uint32_t seconds) { ose::delay(seconds * 1000); }

// Needs the node, peer and session rows first. Without them the connect may still begin, but the
// result is false, as there is no session to be open.
bool TandemRig::connectPeer() {
  if (!linuxPeer.connectTo(listenPort)) return false;
  ticks(1);
  const TANDEM_Peer* peer = node() ? node()->firstPeer() : nullptr;
  return peer && peer->firstSession() && peer->firstSession()->isOperational();
}

namespace {

// The chassis manager's events, and one it never observes.
constexpr uint32_t kChassisIds[] = {0x250028, 0x25002c, 0x25002d, 0x25002a, 0x25001e,
                                    0x250025, 0x250029, 0x250024, 0x250015, 0x250099};
const EventRecord kChassisRecords[] = {
    evt_record(kChassisIds[0], 6, "chassis event"), evt_record(kChassisIds[1], 6, "chassis event"),
    evt_record(kChassisIds[2], 6, "chassis event"), evt_record(kChassisIds[3], 6, "chassis event"),
    evt_record(kChassisIds[4], 6, "chassis event"), evt_record(kChassisIds[5], 6, "chassis event"),
    evt_record(kChassisIds[6], 6, "chassis event"), evt_record(kChassisIds[7], 6, "chassis event"),
    evt_record(kChassisIds[8], 6, "chassis event"), evt_record(kChassisIds[9], 6, "chassis event")};
// The list carries no count; the null at its end marks where it stops, so a new record goes before
// it.
const EventRecord* const kChassisList[] = {&kChassisRecords[0],
                                           &kChassisRecords[1],
                                           &kChassisRecords[2],
                                           &kChassisRecords[3],
                                           &kChassisRecords[4],
                                           &kChassisRecords[5],
                                           &kChassisRecords[6],
                                           &kChassisRecords[7],
                                           &kChassisRecords[8],
                                           &kChassisRecords[9],
                                           nullptr};
const EventTable kChassisTable(kChassisList);

}  // namespace

// An event is raised through its record, so an id without one in the table above raises nothing.
// The delay lets the event reach the agent and take effect.
void TandemRig::raiseChassisEvent(uint32_t id) {
  for (const EventRecord& record : kChassisRecords)
    if (record.id == id) genevent(&record);
  ose::delay(50);
}

std::vector<TandemEvent> TandemRig::events() const {
  std::vector<TandemEvent> out;
  constexpr uint32_t H = EVT_HEADER_BYTES;
  // Keeps the order of arrival. The two arguments follow the event's header directly, four bytes
  // each.
  for (const SeenSignal& s : observer->seen)
    if (s.number == evtMgr::EVT_MGR_EVENT) out.push_back({s.u32(EVT_OFF_ID), s.u32(H), s.u32(H + 4)});
  return out;
}

std::vector<TandemEvent> TandemRig::events(uint32_t id) const {
  std::vector<TandemEvent> out;
  for (const TandemEvent& e : events())
    if (e.id == id) out.push_back(e);
  return out;
}

bool TandemRig::published() const {
  // rfind with position 0 matches at the start alone, so a name that continues after the service's
  // name counts, and one that merely contains it does not.
  return std::any_of(registry.holders.begin(), registry.holders.end(),
                     [](const appmgr::NameRegistry::Holder& h) { return h.name.rfind(kTandemServiceName, 0) == 0; });
}

std::vector<std::string> TandemRig::traces(const std::string& text) const {
  std::vector<std::string> out;
  std::istringstream lines(ring());
  std::string previous;
  // A trace entry is returned with the line before it, joined by a newline. The append changes
  // previous, which is harmless because the loop's step then replaces it with the current line.
  for (std::string line; std::getline(lines, line); previous = line)
    if (line.find(text) != std::string::npos) out.push_back(previous.append("\n").append(line));
  return out;
}

void TandemTest::TearDown() {
  kosInetApi::test::kslsock_close_all();
  // The agent dies with its kernel, running none of its code: what it holds
  // is kept from the leak check.
  if (pAgent) ose::arena::keep_what_is_referred_from(pAgent, pAgent + 1);
  // Cleared so that node() gives null in the next test until its own agent runs, instead of
  // following a pointer into a kernel that is gone.
  pAgent = nullptr;
}

// Written as the named index's codec writes it, without a value on the
// module heap, which the test's process has none of.
void put_named(cairn::cairn_SignalBuffer& b, uint32_t tag, uint32_t index, const std::string& name) {
  uint8_t word[4];
  ose::put32(word, 0, index);
  b.putTag(tag);
  // The index takes four bytes and the name follows with its closing zero, which the length
  // counts: "red" is passed as 4 and "blue" as 5.
  b.put(4, word, uint32_t(name.size() + 1), name.c_str());
}

}  // namespace tandem::test
