// Running layers in a test: a fresh kernel on the virtual clock with a card
// (its "main", its debug ring and, when asked for, its platform process),
// the OS name server, a process that takes the events of the module, and the
// fake broker; layers of test subclasses in processes of their own, whose
// steps the test runs inside the layer's process.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "appmgr/name_server.h"
#include "fake_broker.h"
#include "strata/layer/layer.h"
#include "strata/layer/layer_if.h"
#include "ose/test_kernel.h"

namespace strata::test {

using namespace ose::test;

// One event the sink took: its id and its bytes.
struct SeenEvent {
  uint32_t id;
  std::vector<uint8_t> bytes;
  uint32_t word(size_t off) const;
  std::string text(size_t off) const;
};

class LayerTest : public ::testing::Test {
 protected:
  // Runs `body` as the first process of a fresh kernel; with `platproc` the
  // card has its platform process.
  void run(const std::function<void()>& body, bool platproc = true);
  // Starts the card's platform process under the profile `text` (in a run
  // without one).
  void startPlatform(const std::string& text);

  // The events raised so far: how many of `id`, and the texts (at 0x50) of
  // the events of `id`.
  int events(uint32_t id) const;
  std::vector<std::string> texts(uint32_t id) const;
  const SeenEvent* last(uint32_t id) const;
  // The debug ring's text.
  std::string ring() const;
  // Starts the broker that keeps the layers' configuration and stack rows.
  void startBroker();
  // The stored if_stack_cfg rows: (higher, lower).
  std::set<std::pair<uint32_t, uint32_t>> stackRows();
  // The id the broker gave `table`.
  uint32_t tableId(const std::string& table);

  TempDir root;
  // The box's modules by slot (ose::module_name); the kernel's own is 0.
  std::map<uint32_t, std::string> modules;
  appmgr::NameRegistry registry{"sys"};
  cairn::test::FakeBroker broker;
  std::vector<SeenEvent> seen;
  uint32_t ring_ = 0;
};

// Lets every process run until all wait (one millisecond of the clock).
void settle();

// The default profile's text with each line `from` replaced by `to`.
std::string profileWith(const std::vector<std::pair<std::string, std::string>>& lines);

// A layer of the test: the base behaviour, with what the test looks at and
// changes from outside, and steps run inside its process.
class TestLayer : public Layer {
 public:
  using Layer::l_adminMode;
  using Layer::l_attachments;
  using Layer::l_dns;
  using Layer::l_evtMgrPid;
  using Layer::l_evtMgrWanted;
  using Layer::l_halPid;
  using Layer::l_halRegistered;
  using Layer::l_halWanted;
  using Layer::l_ifCfgInited;
  using Layer::l_ifStackCfgInited;
  using Layer::l_layerMgrPid;
  using Layer::l_linkTrap;
  using Layer::l_pdusPerYield;
  using Layer::l_pktTrace;
  using Layer::l_printLevel;
  using Layer::l_shuttingDown;
  using Layer::l_staleNotices;
  using Layer::l_state;
  using Layer::l_tandemPid;
  using Layer::l_tandemWanted;
  using Layer::l_tickPeriod;
  using Layer::l_ups;
  using Layer::Layer;

  // A step, run by the layer's process when the test's step signal comes.
  static constexpr ose::SIGSELECT kStep = 0x7E10;
  static constexpr ose::SIGSELECT kStepDone = 0x7E11;
  // A signal whose handling takes `handlingTime` ms.
  static constexpr ose::SIGSELECT kWork = 0x7E12;
  bool l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) override;
  std::function<void()> step;

  void l_handleTmo() override { ++ticks; }
  void l_evtMgrAttached() override { ++evtMgrFound; }
  void l_tandemAttached() override { ++tandemFound; }
  // The self test the test chooses, when it chooses one.
  LayerState l_selfTest() override { return forcedSelfTest ? *forcedSelfTest : Layer::l_selfTest(); }
  void l_stateChanged() override {
    ++stateChanges;
    Layer::l_stateChanged();
  }
  // How long handling the next test signal takes.
  ose::OSTIME handlingTime = 0;

  // Interfaces on demand, as the layer types make them.
  std::unique_ptr<LayerIf> l_newIf(LayerIfId id) override {
    return makesInterfaces ? std::make_unique<LayerIf>(*this, dirOf(id), idOf(id)) : nullptr;
  }
  void l_postDnlinksStackCfg() override { ++postDnlinks; }
  // The control signals of the layer type the test plays (the framework
  // takes none of them): what `takesControl` returns true for it has
  // consumed (freed or sent on).
  std::function<bool(ose::SIGNAL** sig)> takesControl;
  int l_rxCtl(ose::SIGNAL** sig) override {
    if (takesControl && takesControl(sig)) return kHandled;
    return Layer::l_rxCtl(sig);
  }
  // With `keepsPackets` the layer is a top layer: it keeps what comes up
  // (its payload) and frees the packet.
  bool l_rxDnlinkPdu(LayerIf* lif, ose::SIGNAL** pdu) override;
  int l_getStatus(ose::SIGNAL* sig, ose::PROCESS sender) override {
    handled.push_back("status");
    return Layer::l_getStatus(sig, sender);
  }

  int ticks = 0, evtMgrFound = 0, tandemFound = 0, stateChanges = 0, postDnlinks = 0;
  std::optional<LayerState> forcedSelfTest;
  bool makesInterfaces = true;
  bool keepsPackets = false;
  std::vector<std::string> handled;  // "pdu" and "status", in the order handled
};

// A setup that gives the layer its fixed uplink 1 (the layer types whose
// uplinks are not made on demand make it themselves).
void fixedUplink(TestLayer& layer);

// The layer's process: its variables, its layer (built by `make` inside the
// process), its loop; the test reaches the layer through `layer`.
struct LayerProcess {
  // Starts `name` with VAZI_SUBSCRIBER, VAZI_REALM and the further
  // variables of `env`; `setup` runs on the layer before its loop.
  LayerProcess(const char* name, const LayerDescr* descr, uint16_t instance,
               std::map<std::string, std::string> env = {}, const std::function<void(TestLayer&)>& setup = {});

  // Runs `what` in the layer's process and waits until it is done.
  void act(const std::function<void()>& what);

  ose::PROCESS pid = 0;
  TestLayer* layer = nullptr;
};

// The layer status a process gets back for an LCM_getStatus of `layer`
// (with `lif` the interface whose record is asked for), or null after a
// second.
ose::SIGNAL* askStatus(ose::PROCESS to, LayerIfIndex layer);

// A process of a peer layer that the test plays: everything it receives
// goes to `handle` (run in its process, which must free or send the
// signal). By default it accepts every connect request (answerConnect).
struct FakePeer {
  using Handler = std::function<void(ose::SIGNAL** sig)>;
  explicit FakePeer(const char* name, Handler handle = {}, ose::OSPRIORITY priority = 16);

  // Copies of what it received, and how many of `number`.
  std::vector<std::vector<uint8_t>> got;
  int count(ose::SIGSELECT number) const;
  const std::vector<uint8_t>* last(ose::SIGSELECT number) const;

  ose::PROCESS pid = 0;
  Handler handle;
};

// A layer above another, played by the test: it asks to connect from its
// downlink 1 and keeps what it gets.
struct UpperLayer {
  UpperLayer(const char* name, LayerType type, uint16_t instance, uint8_t vSwitch = 0);
  // Asks the layer `lower` in process `to` to connect: the answer's result
  // (0xFFFFFFFF: none).
  uint32_t connectTo(LayerId lower, ose::PROCESS to);
  void disconnectFrom(ose::PROCESS to);
  // The last link state it got, or null.
  const std::vector<uint8_t>* linkState() const;

  FakePeer peer;
  LayerIfIndex index;
  uint8_t vSwitch;
  LayerIfIndex uplink;  // the lower layer's uplink it connected to
};

// Answers a connect request (0xd04) in place and sends it back: `result`,
// and as the responder the interface asked for, id `id` when it was 0.
// Returns the responder.
LayerIfIndex answerConnect(ose::SIGNAL** req, uint32_t result = 0, uint16_t id = 1);
// Accepts a connect request as answerConnect does, then reports the
// responder's link up to the requester at `speed` Mb/s, `mac` its first and
// third address.
void answerConnectLinkUp(ose::SIGNAL** req, const LcmMac& mac, uint32_t speed);

// The decoded management answers of the agent's fixture.
using cairn::test::askRow;
using cairn::test::decodeRow;
using cairn::test::RowAnswer;
using cairn::test::takeRow;

}  // namespace strata::test
