#include "tandem_fixture.h"

#include <cstring>
#include <sstream>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "evtMgr/evt_mgr.h"
#include "evtMgr/evtmgr_signals.h"
#include "loadmod/event.h"
#include "loadmod/lmdef.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "tandem/tandem_signals.h"

namespace tandem::test {
namespace {

using namespace loadmod;

constexpr uint32_t kEvtMgrAt = VAZI_ANCHOR_ADDRESS + 0x30;
constexpr uint32_t kTandemAt = VAZI_ANCHOR_ADDRESS + 0x60;
constexpr ose::SIGSELECT kStep = 0x7E01, kStepDone = 0x7E02;
constexpr uint32_t kSystemWide = 0xff00;
constexpr uint32_t kFirstTandemEvent = 0x4c0000, kLastTandemEvent = 0x4c000b;

}  // namespace

VAZI_POCDEF(evtMgr_main, kEvtMgrAt, "evtMgr_main", "2.0", 0, evtMgr::evtMgr_main, 4096, 19, 0, 2097152,
            evtMgr::evtMgr_buffer_sizes, 1048576, 0, nullptr);
VAZI_POCDEF(tandem_main, kTandemAt, "tandem", "1.0", 0, tandem::tandem_main, 4096, 20, 0, 262144,
            loadmod::vazi_default_sigsizes, 524288, 0, "%p:%s.%r");

// ---------------------------------------------------------------------------
// Watcher

Watcher::Watcher(const char* name, ose::OSPRIORITY priority) {
  pid = spawn(name, priority, [this] {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      if (number_of(sig) == kStep) {
        const ose::PROCESS from = ose::sender(&sig);
        ose::free_buf(&sig);
        step_();
        send_new(kStepDone, from);
        continue;
      }
      seen.push_back(SeenSignal::of(sig));
      ose::free_buf(&sig);
    }
  });
}

void Watcher::act(const std::function<void()>& what) {
  step_ = what;
  send_new(kStep, pid);
  take(kStepDone);
}

void Watcher::send(ose::SIGSELECT number, ose::OSBUFSIZE size, ose::PROCESS to,
                   const std::vector<std::pair<size_t, uint32_t>>& words) {
  act([&] {
    ose::SIGNAL* sig = ose::alloc(size, number);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
    for (const auto& [at, word] : words)
      if (at + 4 <= size) ose::put32(sig, at, word);
    ose::send(&sig, to);
  });
}

// ---------------------------------------------------------------------------
// RecordingTransport

namespace {

std::string address_text(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 0xff) + "." + std::to_string(a >> 8 & 0xff) + "." +
         std::to_string(a & 0xff);
}

std::string session_text(const TANDEM_Session& s) {
  return std::to_string(s.vRouter) + " " + address_text(s.ipAddress);
}

}  // namespace

bool RecordingTransport::openListener(TANDEM_Node& node, uint8_t vRouter) {
  calls.push_back("listen " + std::to_string(vRouter) + " " + std::to_string(node.port));
  return true;
}

void RecordingTransport::closeListener(TANDEM_Node&, uint8_t vRouter) {
  calls.push_back("unlisten " + std::to_string(vRouter));
}

bool RecordingTransport::openSession(TANDEM_Session& session) {
  calls.push_back("open " + session_text(session));
  return true;
}

void RecordingTransport::closeSession(TANDEM_Session& session) { calls.push_back("close " + session_text(session)); }

void RecordingTransport::sendHello(TANDEM_Session& session) {
  const TANDEM_Node& node = session.peer.node;
  calls.push_back("hello " + session_text(session) + " " + std::to_string(node.currentElectionPreference) + " " +
                  std::to_string(node.electedState));
}

int RecordingTransport::count(const std::string& prefix) const {
  return int(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

// ---------------------------------------------------------------------------
// TandemRig

int TandemRig::in_tandem(const std::function<void()>& body) {
  constexpr int kNotStarted = 3;
  return run([&] {
    broker.declare("TANDEMNode", 1, true);
    broker.declare("TANDEMPeer", 2, true);
    broker.declare("TANDEMSession", 4, true);
    broker.declare("TANDEMNodeDynamic", 1, false);
    broker.declare("TANDEMPeerDynamic", 2, false);
    broker.declare("TANDEMSessionDynamic", 4, false);
    broker.start();
    load({{"evtMgr_main", kEvtMgrAt, "evtMgr", "2.0", 2097152}, {"tandem", kTandemAt, "tandem", "1.0", 262144}});
    filter_tables_replayed = default_filters_created = events_registered = true;
    // Started once: a test that ends it puts its own in its place.
    evtmgr = start("evtMgr", 255, 0, 0, true);
    ose::delay(5);
    observer = std::make_unique<Watcher>("observer");
    observer->act([&] {
      for (uint32_t id = kFirstTandemEvent; id <= kLastTandemEvent; ++id) {
        ose::SIGNAL* reg = ose::alloc(evtMgr::REG_BYTES, evtMgr::EVT_MGR_REG_OBS);
        std::memset(reinterpret_cast<uint8_t*>(reg) + 4, 0, evtMgr::REG_BYTES - 4);
        ose::put32(reg, evtMgr::REG_OFF_KEY, id);
        ose::send(&reg, evtmgr);
      }
    });
    tandem = start("tandem");
    if (!evtmgr || !tandem) {
      ose::shutdown(kNotStarted);
      return;
    }
    ose::delay(100);
    pAgent->transport = &transport;
    body();
    if (pAgent) pAgent->transport = nullptr;
  });
}

RowAnswer TandemRig::row(ose::SIGSELECT op, const std::string& table, const Fill& fill) {
  cairn::test::FakeTable* t = broker.table(table);
  if (!t) return {};
  RowAnswer answer =
      strata::test::askRow(broker.pid(), {op, t->id, kSystemWide, 0, cairn::CAIRN_SIG_VERSION, ++requests, fill});
  ose::delay(5);
  return answer;
}

RowAnswer TandemRig::createNode(uint32_t id, const Fill& more) {
  return row(cairn::CAIRN_CREATE, "TANDEMNode", [&](cairn::cairn_SignalBuffer& b) {
    cairn::test::put_u32(b, 256, id);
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
    put_named(b, 258, vRouter, name);
    cairn::test::put_u32(b, 259, address);
    if (more) more(b);
  });
}

void TandemRig::ticks(uint32_t seconds) { ose::delay(seconds * 1000); }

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

void TandemRig::raiseChassisEvent(uint32_t id) {
  for (const EventRecord& record : kChassisRecords)
    if (record.id == id) genevent(&record);
  ose::delay(50);
}

std::vector<TandemEvent> TandemRig::events() const {
  std::vector<TandemEvent> out;
  constexpr uint32_t H = EVT_HEADER_BYTES;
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
  return std::any_of(registry.holders.begin(), registry.holders.end(),
                     [](const appmgr::NameRegistry::Holder& h) { return h.name.rfind(kTandemServiceName, 0) == 0; });
}

std::vector<std::string> TandemRig::traces(const std::string& text) const {
  std::vector<std::string> out;
  std::istringstream lines(ring());
  std::string previous;
  for (std::string line; std::getline(lines, line); previous = line)
    if (line.find(text) != std::string::npos) out.push_back(previous.append("\n").append(line));
  return out;
}

void TandemTest::TearDown() {
  // The agent dies with its kernel, running none of its code: what it holds
  // is kept from the leak check.
  if (pAgent) ose::arena::keep_what_is_referred_from(pAgent, pAgent + 1);
  pAgent = nullptr;
}

// Written as the named index's codec writes it, without a value on the
// module heap, which the test's process has none of.
void put_named(cairn::cairn_SignalBuffer& b, uint32_t tag, uint32_t index, const std::string& name) {
  uint8_t word[4];
  ose::put32(word, 0, index);
  b.putTag(tag);
  b.put(4, word, uint32_t(name.size() + 1), name.c_str());
}

}  // namespace tandem::test
