/*
 * Runs layers in a throwaway kernel and lets a test drive them from outside. run() sets up the
 * card, the name server and an event sink and then calls the test's body, in which LayerProcess
 * starts a layer in its own process while FakePeer and UpperLayer play its neighbours. Results
 * come back as events in `seen` and as copied signals in FakePeer::got. The processes work only
 * while the test waits, so a result can be read after settle() or after an answer has arrived.
 */
#include "layer_fixture.h"

#include <algorithm>
#include <cstring>

#include "appmgr/platproc.h"
#include "appmgr/profile.h"
#include "board/board_bios.h"
#include "board/debug_ring.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "strata/layer/lcm.h"
#include "loadmod/event.h"
#include "loadmod/runtime.h"
#include "ose/arena.h"
#include "runtime_fixture.h"

namespace strata::test {

// Gives 0 when four bytes do not fit at `off`, so a 0 can mean a short event as well as a stored
// zero.
uint32_t SeenEvent::word(size_t off) const { return off + 4 <= bytes.size() ? ose::get32(bytes.data(), off) : 0; }

// The search for the terminator is limited to the bytes left after `off`, so a text that fills the
// event to its end is still read within bounds.
std::string SeenEvent::text(size_t off) const {
  if (off >= bytes.size()) return {};
  return std::string(reinterpret_cast<const char*>(bytes.data()) + off,
                     ose::text_length(bytes.data(), off, bytes.size() - off));
}

// The delay blocks the caller and so lets the others run. The clock is virtual, but the
// millisecond still counts towards the layers' tick periods.
void settle() { ose::delay(1); }

void LayerTest::startPlatform(const std::string& text) {
  // The platform process keeps the profile for the run.
  static appmgr::Profile profile;
  std::string error;
  // The text must parse and describe a card 0, since both results are dereferenced directly.
  profile = *appmgr::parse_profile(text, &error);
  appmgr::start_platproc(profile, *profile.card(0), root.path());
}

// The pairs are applied in order, each to the first match only, so a later pair can also hit text
// that an earlier one put in. A `from` that is not found changes nothing and is not reported.
std::string profileWith(const std::vector<std::pair<std::string, std::string>>& lines) {
  std::string text = appmgr::default_profile_text();
  for (const auto& [from, to] : lines) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

void LayerTest::run(const std::function<void()>& body, bool platproc) {
  seen.clear();  // the events of this run
  ose::KernelConfig config = virtual_config();
  config.root = root.path();
  config.module_names = modules;
  int status = loadmod::test::in_fresh_kernel_to_the_end(
      [&](const std::string&) {
        constexpr size_t kRingBytes = 64 * 1024;
        ring_ = board::debug_ring_format(ose::arena::alloc_pages(kRingBytes), kRingBytes);
        board::install_board_bios(ring_, root.path());
        start_card_block("card0", 0, "sys");
        appmgr::start_name_server(registry);
        if (platproc) startPlatform(appmgr::default_profile_text());
        ose::PROCESS sink = spawn("eventMgr", 10, [this] {
          for (;;) {
            ose::SIGNAL* ev = ose::receive(Sel{loadmod::EVT_SIGNAL});
            const uint8_t* b = reinterpret_cast<const uint8_t*>(ev);
            // The whole signal is copied, number included, because the buffer is freed right
            // after. Offsets used with SeenEvent therefore count from the start of the signal.
            seen.push_back({ose::get32(ev, loadmod::EVT_OFF_ID), std::vector<uint8_t>(b, b + ose::sigsize(&ev))});
            ose::free_buf(&ev);
          }
        });
        // The sink takes the event manager's place before the body runs, so events from the first
        // layer's start are caught. It receives EVT_SIGNAL only and answers no registration, which
        // is why the flags below are set by hand.
        loadmod::vazi_evtmgr_pid = sink;
        loadmod::events_registered = loadmod::filter_tables_replayed = loadmod::default_filters_created = true;
        body();
      },
      config);
  EXPECT_EQ(status, 0);
}

int LayerTest::events(uint32_t id) const {
  int n = 0;
  for (const SeenEvent& e : seen) n += e.id == id;
  return n;
}

std::vector<std::string> LayerTest::texts(uint32_t id) const {
  std::vector<std::string> out;
  for (const SeenEvent& e : seen)
    if (e.id == id) out.push_back(e.text(loadmod::EVT_HEADER_BYTES));
  return out;
}

// The pointer leads into `seen` and is good only until the next event is appended.
const SeenEvent* LayerTest::last(uint32_t id) const {
  for (auto it = seen.rbegin(); it != seen.rend(); ++it)
    if (it->id == id) return &*it;
  return nullptr;
}

std::string LayerTest::ring() const { return board::debug_ring_text(ring_); }

// A layer stays uninitialized until both tables have been replayed to it, so tests that need it up
// or down call this before they start the layer.
void LayerTest::startBroker() {
  broker.declare("if_cfg", 1, true, 3);
  broker.declare("if_stack_cfg", 2, true, 3);
  broker.start();
}

std::set<std::pair<uint32_t, uint32_t>> LayerTest::stackRows() {
  std::set<std::pair<uint32_t, uint32_t>> pairs;
  // A row is a run of fields with an 8-byte head and a 4-byte value: the first value lies at 8,
  // the second at 12 + 8 = 20, and both are there from 24 bytes on.
  for (const auto& [key, row] : broker.table("if_stack_cfg")->rows)
    if (row.size() >= 24) pairs.emplace(ose::get32(row.data(), 8), ose::get32(row.data(), 20));
  return pairs;
}

uint32_t LayerTest::tableId(const std::string& table) {
  cairn::test::FakeTable* t = broker.table(table);
  return t ? t->id : 0;
}

bool TestLayer::l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) {
  switch (ose::get32(*sig, 0)) {
    // The answer goes out only after the step has returned, and act() waits for it.
    case kStep: {
      ose::free_buf(sig);
      step();
      ose::SIGNAL* done = ose::alloc(4, kStepDone);
      ose::send(&done, sender);
      return true;
    }
    // Sleeping inside the handler keeps the layer from its next receive, as long work would.
    case kWork:
      ose::free_buf(sig);
      ose::delay(handlingTime);
      return true;
    default: return Layer::l_rxSig(sig, sender);
  }
}

LayerProcess::LayerProcess(const char* name, const LayerDescr* descr, uint16_t instance,
                           std::map<std::string, std::string> env, const std::function<void(TestLayer&)>& setup) {
  // try_emplace fills in "0" only where the caller gave no value, so both variables exist when
  // they are read below.
  env.try_emplace("VAZI_SUBSCRIBER", "0");
  env.try_emplace("VAZI_REALM", "0");
  const uint8_t vSwitch = uint8_t(std::stoul(env["VAZI_SUBSCRIBER"]));
  const uint8_t vRouter = uint8_t(std::stoul(env["VAZI_REALM"]));
  // The process outlives this constructor, so the lambda copies its arguments; only `this` is
  // shared, and the LayerProcess must stay where it is.
  pid = ose::create_process(
      ose::OS_PRI_PROC, name,
      [=, this] {
        TestLayer self(descr, instance, vSwitch, vRouter);
        // The layer lives on its process's stack, so the pointer is good only while l_main runs.
        layer = &self;
        if (setup) setup(self);
        self.l_main();
      },
      0, 16, 0, 0, nullptr, 0, 0);
  // The environment is written between creation and start, so the layer finds it complete when it
  // first looks.
  for (const auto& [key, value] : env) ose::set_env(pid, key.c_str(), value.c_str());
  ose::start(pid);
  settle();
}

// Blocks until the step is done, so `what` may capture the caller's locals by reference.
void LayerProcess::act(const std::function<void()>& what) {
  layer->step = what;
  send_new(TestLayer::kStep, pid);
  take(TestLayer::kStepDone);
}

void fixedUplink(TestLayer& layer) { layer.l_ups[1] = std::make_unique<LayerIf>(layer, kUplink, 1); }

bool TestLayer::l_rxDnlinkPdu(LayerIf* lif, ose::SIGNAL** pdu) {
  if (!keepsPackets) return Layer::l_rxDnlinkPdu(lif, pdu);
  handled.push_back("pdu");
  ose::free_buf(pdu);
  return true;
}

// The caller owns the answer and must free it.
ose::SIGNAL* askStatus(ose::PROCESS to, LayerIfIndex layer) {
  return ask(to, LCM_getStatus::kNumber, LCM_getStatus::kSize, LCM_layerStatus::kNumber,
             [&](ose::SIGNAL* s) { ose::put32(s, LCM_getStatus::kLayer, layer.word); });
}

}  // namespace strata::test

namespace strata::test {

UpperLayer::UpperLayer(const char* name, LayerType type, uint16_t instance, uint8_t vSwitch)
    : peer(name), index(makeIfIndex(makeLayerId(type, instance), makeLayerIfId(kDownlink, 1))), vSwitch(vSwitch) {}

uint32_t UpperLayer::connectTo(LayerId lower, ose::PROCESS to) {
  // Only signals that arrive after this point are searched, so the response to an earlier request
  // is not taken for this one.
  const size_t before = peer.got.size();
  // Uplink number 0 leaves the choice to the lower layer; the number it picks comes back in the
  // response and is kept for disconnectFrom.
  ose::SIGNAL* req = LCM_connRqst::make(makeIfIndex(lower, makeLayerIfId(kUplink, 0)), index, peer.pid, vSwitch);
  // Sent in the peer's name, so that the response reaches the peer's process and not the test's.
  ose::send_w_s(&req, peer.pid, to);
  settle();
  for (size_t i = before; i < peer.got.size(); ++i) {
    if (ose::get32(peer.got[i].data(), 0) != LCM_connResp::kNumber) continue;
    const uint32_t result = ose::get32(peer.got[i].data(), LCM_connResp::kResult);
    if (result == 0) uplink = {ose::get32(peer.got[i].data(), LCM_connResp::kResponder)};
    return result;
  }
  return 0xFFFFFFFF;
}

void UpperLayer::disconnectFrom(ose::PROCESS to) {
  ose::SIGNAL* sig = LCM_disconnect::make(uplink, index, false);
  ose::send_w_s(&sig, peer.pid, to);
  settle();
}

const std::vector<uint8_t>* UpperLayer::linkState() const { return peer.last(LCM_linkState::kNumber); }

FakePeer::FakePeer(const char* name, Handler handler, ose::OSPRIORITY priority) : handle(std::move(handler)) {
  pid = spawn(name, priority, [this] {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(sig);
      // The copy is made before the signal is handled, because handling frees the buffer or sends
      // it away.
      got.emplace_back(bytes, bytes + ose::sigsize(&sig));
      if (handle) {
        handle(&sig);
      } else if (number_of(sig) == LCM_connRqst::kNumber) {
        answerConnect(&sig);
      } else {
        ose::free_buf(&sig);
      }
    }
  });
}

int FakePeer::count(ose::SIGSELECT number) const {
  int n = 0;
  for (const auto& sig : got) n += ose::get32(sig.data(), 0) == number;
  return n;
}

const std::vector<uint8_t>* FakePeer::last(ose::SIGSELECT number) const {
  for (auto it = got.rbegin(); it != got.rend(); ++it)
    if (ose::get32(it->data(), 0) == number) return &*it;
  return nullptr;
}

LayerIfIndex answerConnect(ose::SIGNAL** req, uint32_t result, uint16_t id) {
  LayerIfIndex asked{ose::get32(*req, LCM_connRqst::kAsked)};
  // Only the number is replaced and the direction stays: a request for 0x2000 is answered with
  // 0x2001 by default.
  if (idOf(asked.ifId()) == 0) asked = makeIfIndex(asked.layerId(), makeLayerIfId(dirOf(asked.ifId()), id));
  LCM_connResp::answer(*req, asked, result);
  ose::send(req, ose::sender(req));
  return asked;
}

void answerConnectLinkUp(ose::SIGNAL** req, const LcmMac& mac, uint32_t speed) {
  // The requester and its process are read first, because answerConnect sends the request's buffer
  // away.
  const LayerIfIndex requester{ose::get32(*req, LCM_connRqst::kRequester)};
  const ose::PROCESS to = ose::get32(*req, LCM_connRqst::kPid);
  const LayerIfIndex responder = answerConnect(req);
  ose::SIGNAL* link = LCM_linkState::make(requester, responder, kUp, mac, {}, mac, speed);
  ose::send(&link, to);
}

}  // namespace strata::test
