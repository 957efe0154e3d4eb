// The management port on the standalone kernel: its device process and the
// IP layer above it are played by the test. Frames and their filter, the
// credits both ways, the layer's state and link, and its two tables.
#include <gtest/gtest.h>

#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <optional>

#include "appmgr/eth_mgmt_link.h"
#include "appmgr/signals/eth_mgmt_signals.h"
#include "cairn/embmgt/signal_buffer.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "eth_fixture.h"
#include "hw/frame_link.h"
#include "hw/testing/free_port.h"
#include "hw/testing/netns.h"
#include "strata/eth/eth_mgmt.h"
#include "strata/layer/lcm.h"

namespace strata::test {
namespace {

using appmgr::EthMgmtSetMac;
using appmgr::EthMgmtSetSpeed;
using appmgr::EthMgmtStatus;
using appmgr::EthMgmtToken;
using Bytes = std::vector<uint8_t>;

// The link test counts these with events() and expects exactly one of the first after the link
// comes up and one of the second after it goes down.
constexpr uint32_t kEvtLinkUp = 0x320009, kEvtLinkDown = 0x32000A;
const Bytes kOwnMac = {0x02, 0x00, 0x5e, 0x00, 0x00, 0x10};  // the board's, as the fixture's profile gives it
// Round brackets matter here: this is six bytes of 0xFF, whereas braces would make a two-byte
// vector of 6 and 0xFF.
const Bytes kBroadcast(6, 0xFF);
const Bytes kOtherMac = {0x02, 0x00, 0x5e, 0x00, 0x00, 0x99};
// The low bit of the first byte marks a group address. 0x01 has it set, while the 0x02 of the
// other MACs marks an individual, locally administered one. The filter lets this address up as
// multicast, and the configuration refuses it as the port's own MAC.
const Bytes kGroupMac = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
const Bytes kPeerMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// An Ethernet frame: destination, source, then `rest` (type and payload).
Bytes frame(const Bytes& dest, const Bytes& rest) {
  // Two addresses of six bytes put the first byte of `rest` at offset 12, so {0x81, 0x00, 0x00} as
  // `rest` gives a frame of 15 bytes.
  Bytes f = dest;
  f.insert(f.end(), kPeerMac.begin(), kPeerMac.end());
  f.insert(f.end(), rest.begin(), rest.end());
  return f;
}
// The type goes in with its high byte first: 0x0806 becomes 08 06. The resize fills just the new
// bytes with 0x5A and keeps those two, so the default gives 30 bytes here and a frame of 42.
Bytes typed(uint16_t type, size_t payload = 28) {
  Bytes rest = {uint8_t(type >> 8), uint8_t(type)};
  rest.resize(2 + payload, 0x5A);
  return rest;
}

// The layer's index on slot 1, and its uplink's.
const LayerIfIndex kLayer = makeIfIndex(makeLayerId(kEthMgmt, 0x100));
// The connect request names this pair. Frames sent down carry the uplink as destination, and
// frames going up must carry the IP layer's downlink as theirs.
const LayerIfIndex kUplink1 = makeIfIndex(makeLayerId(kEthMgmt, 0x100), makeLayerIfId(kUplink, 1));
const LayerIfIndex kIpDownlink = makeIfIndex(makeLayerId(kIp, 0), makeLayerIfId(kDownlink, 1));

// Plays the layer's neighbours around a real EthMgmt process. Signals are sent with send_w_s in a
// neighbour's name, because the layer judges link notices, frames and tokens by their sender. The
// helpers that end in settle() let the layer finish its work before the test looks at it; the
// queue helpers leave the signal waiting, for tests that need several at once or care about the
// moment. Everything here must be called inside run().
class Mgmt : public EthTest {
 protected:
  // The device (unless `withDevice` is false), the broker and the layer
  // "ethMgmt.1"; its replay ends at once.
  void start(bool withDevice = true) {
    // The device and the broker exist before the layer first runs, so a single settle() below
    // takes it through its replay.
    startAround(withDevice);
    EthMac mac(kOwnMac.data());
    // The process is created stopped and runs from ose::start on. The MAC is captured by value
    // because start() returns while the process goes on.
    layerPid = ose::create_process(
        ose::OS_PRI_PROC, "ethMgmt.1",
        [this, mac] {
          // The object lives on its own process's stack, so `layer` points to something valid just
          // as long as that process stays in l_main().
          EthMgmt self(makeLayerId(kEthMgmt, 0x100), 0, 0, mac);
          layer = &self;
          self.l_main();
        },
        0, 16, 0, 0, nullptr, 0, 0);
    ose::start(layerPid);
    settle();
  }
  // The device (unless `withDevice` is false) and the broker.
  void startAround(bool withDevice = true) {
    // A device that a test has set beforehand is kept, which is how the ethMgmtOper test brings
    // one that answers queries. The handler given here merely frees what arrives; what came is
    // then read through count() and last().
    if (withDevice && !device)
      device = std::make_unique<FakePeer>(appmgr::kEthMgmtLinkName, [](ose::SIGNAL** sig) { ose::free_buf(sig); });
    broker.declare("ethMgmtConfig", 0, true);
    broker.declare("ethMgmtOper", 0, false);
    broker.declare("if_cfg", 1, true, 3);
    broker.declare("if_stack_cfg", 2, true, 3);
    broker.start();
  }
  // The IP layer connects from its downlink 1 to the uplink.
  void connectIp(FakePeer::Handler handle = {}, ose::OSPRIORITY priority = 16) {
    // The default priority equals the layer's. A lower number is a higher priority, so a peer made
    // with 15 runs as soon as the layer sends to it.
    ip = std::make_unique<FakePeer>("ip.0", std::move(handle), priority);
    ose::SIGNAL* req = LCM_connRqst::make(kUplink1, kIpDownlink, ip->pid, 0);
    // Sent in the name of the IP peer, whose process the layer then knows as the one above it:
    // tokens from another process do not count.
    ose::send_w_s(&req, ip->pid, layerPid);
    settle();
  }
  // The device reports the link.
  void link(uint8_t up) {
    ose::SIGNAL* sig = ose::alloc(EthMgmtStatus::kSize, EthMgmtStatus::kNumber);
    // The first four bytes hold the signal number that alloc wrote, so the clearing starts behind
    // them. The rest of a new buffer has no defined content.
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, EthMgmtStatus::kSize - 4);
    ose::put8(sig, EthMgmtStatus::kLinkNotice, up);
    // The sender must be the device, as the layer ignores a link notice from another process.
    ose::send_w_s(&sig, device->pid, layerPid);
    settle();
  }
  // The device (or `from`) passes a frame up, and the layer runs.
  void deliver(const Bytes& f, ose::PROCESS from = 0) {
    queueFrame(f, from);
    settle();
  }
  // The device (or `from`) passes a frame up; the layer takes it when it
  // next runs.
  void queueFrame(const Bytes& f, ose::PROCESS from = 0) {
    // The frame lies at kData with a guard word straight after it, and the overhead covers both
    // the header and that word. A frame of 42 bytes has kEnd 42 and its guard at kData + 42.
    const uint32_t bytes = PduSig::kOverhead + uint32_t(f.size());
    ose::SIGNAL* pdu = ose::alloc(bytes, PduSig::kNumber);
    std::memset(reinterpret_cast<uint8_t*>(pdu) + 4, 0, PduSig::kData - 4);
    // The device's source number belongs in the upper 16 bits of the word.
    ose::put32(pdu, PduSig::kSource, uint32_t(appmgr::kEthMgmtDeviceSource) << 16);
    // Two addresses and the type: 6 + 6 + 2. The real device process fills in the same 14, which
    // the UDP test checks.
    ose::put8(pdu, PduSig::kLinkLength, 14);
    ose::put32(pdu, PduSig::kEnd, uint32_t(f.size()));
    std::memcpy(reinterpret_cast<uint8_t*>(pdu) + PduSig::kData, f.data(), f.size());
    ose::put32(pdu, PduSig::kData + f.size(), PduSig::kGuard);
    // A `from` of 0 stands for the device. The send takes the buffer over, so there is nothing to
    // free here.
    ose::send_w_s(&pdu, from ? from : device->pid, layerPid);
  }
  // The IP layer returns `credit`, and the layer runs.
  void token(uint32_t credit, ose::PROCESS from = 0) {
    queueToken(credit, from);
    settle();
  }
  // Leaves the token in the layer's queue without letting the layer run, so a test can place it
  // between two steps of the layer.
  void queueToken(uint32_t credit, ose::PROCESS from = 0) {
    ose::SIGNAL* sig = ose::alloc(EthMgmtToken::kSize, EthMgmtToken::kNumber);
    ose::put32(sig, 4, 0);
    ose::put32(sig, EthMgmtToken::kCredit, credit);
    ose::send_w_s(&sig, from ? from : ip->pid, layerPid);
  }
  // The layer is up with the IP layer connected.
  void startUp() {
    // The order counts: the connect request and the link notice go to `layerPid`, so the layer
    // must be there first. The state is checked at once so that a test of frames does not begin
    // with a layer that is down.
    start();
    connectIp();
    link(1);
    ASSERT_EQ(layer->l_getState(), kUp);
  }
  // The default request id is of no interest to most callers. A test that follows the id on its
  // way to the device passes its own, such as 0x4242.
  RowAnswer row(ose::SIGSELECT op, const std::string& table, std::function<void(cairn::cairn_SignalBuffer&)> fill,
                uint32_t requestId = 7) {
    return askRow(layerPid, {op, tableId(table), 0xFF00, 0, cairn::CAIRN_SIG_VERSION, requestId, std::move(fill)});
  }

  // A frame the IP layer sends down: its bytes at the data area.
  void sendDown(const Bytes& f) {
    // The same layout as a frame from the device, but with both interface indexes filled in and in
    // the name of the IP peer. Flags and link length stay zero.
    ose::SIGNAL* pdu = ose::alloc(PduSig::kOverhead + uint32_t(f.size()), PduSig::kNumber);
    std::memset(reinterpret_cast<uint8_t*>(pdu) + 4, 0, PduSig::kData - 4);
    ose::put32(pdu, PduSig::kSource, kIpDownlink.word);
    ose::put32(pdu, PduSig::kDest, kUplink1.word);
    ose::put32(pdu, PduSig::kEnd, uint32_t(f.size()));
    std::memcpy(reinterpret_cast<uint8_t*>(pdu) + PduSig::kData, f.data(), f.size());
    ose::put32(pdu, PduSig::kData + f.size(), PduSig::kGuard);
    ose::send_w_s(&pdu, ip->pid, layerPid);
    settle();
  }
  // Lets the box's processes run until `done` holds, for at most 20 s of
  // real time (frames from Linux arrive on Linux's clock, however loaded).
  static bool waitFor(const std::function<bool()>& done) {
    // Two clocks have to move: usleep gives Linux real time to deliver, and ose::delay lets the
    // kernel's processes run and pick up what was delivered. Leaving out either one would stall
    // the exchange.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end) {
      ::usleep(1000);
      ose::delay(20);
    }
    // Asked once more after the loop, so a condition that came true in the last turn still counts.
    // `done` is therefore called again after it held; one that takes a frame must remember that it
    // has it.
    return done();
  }

  // Frames both ways with the real tools over the TAP `name`, whose Linux
  // side the commands prefixed by `in` reach: a frame built by scapy goes
  // up, and tshark reads `down` as the layer sends it.
  void toolExchanges(const std::string& name, const std::string& in, const Bytes& down) {
    // The destination is kOwnMac written as text, so the frame passes the filter as plain unicast.
    // `in` is glued to the front as it stands and must end in a space unless it is empty.
    const std::string scapy = in + "/usr/bin/python3 -c \"from scapy.all import Ether, IP, sendp; sendp(Ether(dst='" +
                              std::string("02:00:5e:00:00:10") + "')/IP(dst='10.1.1.1'), iface='" + name +
                              "', verbose=0)\"";
    // A missing tool counts as a failure rather than a skip, but the tshark half below is still
    // tried.
    if (std::system("/usr/bin/python3 -c 'import scapy' 2>/dev/null") == 0) {
      // The count is compared with its earlier value because the caller has already sent frames up
      // in one of the tests.
      const int before = ip->count(PduSig::kNumber);
      ASSERT_EQ(std::system(scapy.c_str()), 0);
      ASSERT_TRUE(waitFor([&] { return ip->count(PduSig::kNumber) > before; })) << "the scapy frame";
      EXPECT_EQ(ose::get32(ip->last(PduSig::kNumber)->data(), PduSig::kFlags), PduSig::kIpFrame);
    } else {
      ADD_FAILURE() << "python3-scapy is missing (tools/setup installs it)";
    }
    // The process id in the name keeps the captures of parallel runs apart.
    const std::string capture = root.path() + "/down" + std::to_string(::getpid()) + ".pcap";
    // Takes a single IPv4 frame and then ends, or gives up after ten seconds. The shell puts it in
    // the background, so the result of std::system below tells nothing about whether the capture
    // has begun; the loop finds that out.
    const std::string tshark = in + "tshark -q -i " + name + " -f 'ether proto 0x0800' -c 1 -a duration:10 -w " +
                               capture + " >/dev/null 2>&1 &";
    if (std::system("command -v tshark >/dev/null") != 0) {
      ADD_FAILURE() << "tshark is missing (tools/setup installs it)";
      return;
    }
    ASSERT_EQ(std::system(tshark.c_str()), 0);
    std::string fields;
    // Sent again until tshark, once started, has taken one.
    for (int i = 0; i < 30 && fields.empty(); ++i) {
      // A frame sent before tshark listens is lost to it, hence the repeats, half a second of real
      // time apart.
      sendDown(down);
      ::usleep(500 * 1000);
      settle();
      // While the capture is missing or still empty this yields no line, `fields` stays empty and
      // the loop goes round again.
      FILE* f = ::popen(("tshark -r " + capture + " -T fields -e eth.src -e eth.dst 2>/dev/null").c_str(), "r");
      char line[128] = {};
      if (f && std::fgets(line, sizeof line, f)) fields = line;
      if (f) ::pclose(f);
    }
    // The callers pass `down` with a zero source, so the board's MAC in the first field was put
    // there on the way down. The fields are parted by a tab, and fgets keeps the newline.
    EXPECT_EQ(fields, "02:00:5e:00:00:10\t02:11:22:33:44:55\n");
  }

  // The device over a UDP link of loopback (or over the TAP `tap` in
  // `netns`, where it falls back to UDP), its log lines into *lines, the
  // layer and the IP layer above it: the test's end of the link.
  std::unique_ptr<hw::FrameLink> startOverUdp(std::vector<std::string>* lines = nullptr, const std::string& tap = {},
                                              const std::string& netns = {}, std::string* port = nullptr) {
    std::string error;
    // Local port 0 lets the system choose one. The device gets the two ports the other way round:
    // it listens on this link's peer port and sends to its local port.
    auto wire = hw::FrameLink::open_udp(0, hw::testing::test_port(), &error);
    EXPECT_TRUE(wire) << error;
    // An ASSERT cannot be used in a function that returns a value, so a failure is passed on as
    // null for the caller to assert on.
    if (!wire) return nullptr;
    appmgr::start_eth_mgmt_link({tap, wire->peer_port(), wire->local_port(),
                                 [lines](const std::string& line) {
                                   if (lines) lines->push_back(line);
                                 },
                                 netns},
                                port);
    // The real device process already carries the device's name, so no fake one is made and
    // `device` stays null. The link notice comes from that process too, which is why no call of
    // link() follows.
    start(false);
    connectIp();
    return wire;
  }
  // The device over the TAP `name`, the layer and the IP layer above it;
  // then the TAP's Linux side goes up and the layer with it.
  void upOverTap(const std::string& name) {
    // The ASSERTs below leave just this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    appmgr::start_eth_mgmt_link({name, 0, 0, [](const std::string&) {}, ""});
    start(false);
    connectIp();
    EXPECT_EQ(layer->l_getState(), kDown) << "the TAP's Linux side is down";
    // Done before the interface goes up; otherwise Linux would send IPv6 neighbour discovery
    // frames of its own on it.
    ASSERT_EQ(std::system(("sysctl -qw net.ipv6.conf." + name + ".disable_ipv6=1").c_str()), 0);
    ASSERT_EQ(std::system(("ip link set dev " + name + " up").c_str()), 0);
    ASSERT_TRUE(waitFor([&] { return layer->l_getState() == kUp; })) << "up with its Linux side";
  }

  // `device` is null when the real device process serves the layer. link(), and deliver() without
  // a `from`, then have no sender to use. token(), without a `from`, and sendDown() need `ip`,
  // which connectIp() makes.
  std::unique_ptr<FakePeer> device, ip;
  // Set by the layer's process when it first runs, so it is null until start() has settled. It
  // also stays null where a test starts ethMgmt_main instead.
  EthMgmt* layer = nullptr;
  ose::PROCESS layerPid = 0;
};

void putMac(cairn::cairn_SignalBuffer& b, uint32_t tag, const Bytes& mac) {
  b.putTag(tag);
  b.put(6, mac.data());
}

TEST_F(Mgmt, WithoutItsDeviceTheLayerStaysUninitialized) {
  run({}, [&] {
    start(false);
    // The broker is there and ready, so the missing device alone holds the layer in this state.
    EXPECT_EQ(layer->l_getState(), kUninitialized);
    EXPECT_EQ(layer->devicePid(), 0u);
  });
}

TEST_F(Mgmt, WithoutThePlatformsMacTheProcessMakesALocalOneFromTheClock) {
  Board board;
  board.mac = "00:00:00:00:00:00";
  run(board, [&] {
    startAround();
    // Moves the clock to tick 0x1234, because the MAC expected below is made from its low byte.
    // The difference is unsigned, so the clock must not have passed that tick yet.
    ose::delay(0x1234 - ose::get_ticks());
    layerPid = ose::create_process(
        ose::OS_PRI_PROC, "ethMgmt.1", [] { ethMgmt_main(0, nullptr); }, 0, 16, 0, 0, nullptr, 0, 0);
    // Set between creating and starting the process, so the variable is there from the first
    // moment ethMgmt_main runs.
    ASSERT_TRUE(ose::set_env(ose::get_bid(layerPid), "VAZI_STANDALONE", "1"));
    ose::start(layerPid);
    settle();
    const std::vector<uint8_t>* mac = device->last(EthMgmtSetMac::kNumber);
    ASSERT_NE(mac, nullptr) << "the device is given the MAC made";
    // The low byte of 0x1234 is 0x34 and its complement is 0xCB, the last two bytes. The 0x02 in
    // front marks the address as locally administered and individual.
    EXPECT_EQ(Bytes(mac->begin() + EthMgmtSetMac::kMac, mac->begin() + EthMgmtSetMac::kMac + 6),
              (Bytes{0x02, 0x1B, 0xBB, 0x00, 0x34, 0xCB}))
        << "locally administered, the clock's low byte and its complement";
  });
}

TEST_F(Mgmt, StatesFollowTheReplayAndTheLink) {
  run({}, [&] {
    start();
    EXPECT_TRUE(layer->inited());
    EXPECT_EQ(layer->l_getState(), kDown) << "the link is down";
    const std::vector<uint8_t>* mac = device->last(EthMgmtSetMac::kNumber);
    ASSERT_NE(mac, nullptr) << "the replay's end gives the device the MAC";
    EXPECT_EQ(Bytes(mac->begin() + EthMgmtSetMac::kMac, mac->begin() + EthMgmtSetMac::kMac + 6), kOwnMac);
    link(1);
    EXPECT_EQ(layer->l_getState(), kUp);
    // Checked before the link goes down again, so the two events are told apart by when they
    // appear as well as by number.
    EXPECT_EQ(events(kEvtLinkUp), 1);
    link(0);
    EXPECT_EQ(layer->l_getState(), kDown);
    EXPECT_EQ(events(kEvtLinkDown), 1);
  });
}

TEST_F(Mgmt, ALinkNoticeFromAnotherProcessIsNotTaken) {
  run({}, [&] {
    start();
    FakePeer stranger("stranger");
    // The same signal as link(1) sends; the sender is the one difference.
    ose::SIGNAL* sig = ose::alloc(EthMgmtStatus::kSize, EthMgmtStatus::kNumber);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, EthMgmtStatus::kSize - 4);
    ose::put8(sig, EthMgmtStatus::kLinkNotice, 1);
    ose::send_w_s(&sig, stranger.pid, layerPid);
    settle();
    EXPECT_FALSE(layer->linkIsUp());
    EXPECT_EQ(layer->l_getState(), kDown);
  });
}

// One frame and what becomes of it. Zero flags can stand for a drop because each frame that goes
// up has either the IP or the ARP bit set.
struct FrameCase {
  const char* what;
  Bytes frame;
  uint32_t flags;  // 0: dropped
  bool bad;        // counted as too short
};

TEST_F(Mgmt, FramesAreFilteredByDestinationAndClassifiedByType) {
  // 0x0030 is below 0x0600 and thus a length, not a type. AA AA 03 and three zero bytes are the
  // LLC and SNAP header, and the real type, 0x0800, comes after them, eight bytes further on than
  // usual.
  const Bytes snap = {0x00, 0x30, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00, 0x45, 0x00};
  // 0x8100 announces a VLAN tag; 0x0005 is the tag itself, VLAN 5. The type that decides, 0x0806,
  // sits four bytes later than in an untagged frame.
  const Bytes tagged = {0x81, 0x00, 0x00, 0x05, 0x08, 0x06, 0x00, 0x01};
  // The last three frames break off inside a header: 6 bytes of 14, 15 of the 18 with a tag, and
  // 17 of the 22 with a SNAP header. They count as bad, while frames that are whole but unwanted
  // are dropped without being counted as such.
  const std::vector<FrameCase> cases = {
      {"broadcast ARP", frame(kBroadcast, typed(0x0806)), PduSig::kBroadcast | PduSig::kArpFrame, false},
      {"unicast IP to the port", frame(kOwnMac, typed(0x0800)), PduSig::kIpFrame, false},
      {"multicast IP", frame(kGroupMac, typed(0x0800)), PduSig::kMulticast | PduSig::kIpFrame, false},
      {"unicast for another MAC", frame(kOtherMac, typed(0x0800)), 0, false},
      {"SNAP IP", frame(kOwnMac, snap), PduSig::kIpFrame, false},
      {"tagged ARP", frame(kBroadcast, tagged), PduSig::kBroadcast | PduSig::kArpFrame, false},
      {"tagged with a length", frame(kBroadcast, {0x81, 0x00, 0x00, 0x05, 0x00, 0x30, 0xAA, 0xAA}), 0, false},
      {"IPv6", frame(kOwnMac, typed(0x86DD)), 0, false},
      {"shorter than its header", Bytes(kBroadcast.begin(), kBroadcast.end()), 0, true},
      {"tagged, shorter than its tag", frame(kBroadcast, {0x81, 0x00, 0x00}), 0, true},
      {"a length, shorter than a SNAP header", frame(kOwnMac, {0x00, 0x30, 0xAA, 0xAA, 0x03}), 0, true},
  };
  run({}, [&] {
    startUp();
    for (const FrameCase& c : cases) {
      const int before = ip->count(PduSig::kNumber);
      // Five of the cases go up, one credit apiece, so the 21 credits at the start last and none
      // of these frames has to wait.
      const int32_t credit = layer->upCredit();
      const uint32_t bad = layer->badFrames();
      deliver(c.frame);
      if (c.flags == 0) {
        EXPECT_EQ(ip->count(PduSig::kNumber), before) << c.what;
        EXPECT_EQ(layer->upCredit(), credit) << c.what;
      } else {
        ASSERT_EQ(ip->count(PduSig::kNumber), before + 1) << c.what;
        const std::vector<uint8_t>* up = ip->last(PduSig::kNumber);
        EXPECT_EQ(ose::get32(up->data(), PduSig::kFlags), c.flags) << c.what;
        EXPECT_EQ(ose::get32(up->data(), PduSig::kPort), kLayer.word) << c.what;
        // The layer knows this index from the connect request, which named it as the upper end.
        EXPECT_EQ(ose::get32(up->data(), PduSig::kDest), kIpDownlink.word) << c.what;
        EXPECT_EQ(layer->upCredit(), credit - 1) << c.what;
      }
      EXPECT_EQ(layer->badFrames(), bad + (c.bad ? 1 : 0)) << c.what;
    }
  });
}

TEST_F(Mgmt, TheDeviceGetsATokenOfTwentyBeforeTheTwentyFirstFrame) {
  run({}, [&] {
    startUp();
    // Bringing the layer up may already have sent tokens, so the test counts from here.
    const int atStart = device->count(EthMgmtToken::kNumber);  // the self test's, once up
    for (int i = 0; i < 20; ++i) deliver(frame(kBroadcast, typed(0x0806)));
    EXPECT_EQ(device->count(EthMgmtToken::kNumber), atStart);
    EXPECT_EQ(layer->framesSinceToken(), 20u);
    // The counter stands at 20, so the token goes out first and resets it. This frame is then the
    // first of the next round, which leaves 1.
    deliver(frame(kBroadcast, typed(0x0806)));
    EXPECT_EQ(device->count(EthMgmtToken::kNumber), atStart + 1);
    EXPECT_EQ(ose::get32(device->last(EthMgmtToken::kNumber)->data(), EthMgmtToken::kCredit), 20u);
    EXPECT_EQ(layer->framesSinceToken(), 1u);
  });
}

// Frames beyond the IP layer's credit wait for its token, in their order,
// and count toward the device's token only once they went up.
TEST_F(Mgmt, FramesBeyondTheUpCreditWaitUntilTheIpLayerReturnsCredit) {
  run({}, [&] {
    startUp();
    EXPECT_EQ(layer->upCredit(), 21);
    // These use up the credit, 21 down to 0. The device's token goes out before the last of them,
    // so the frame counter ends at 1.
    for (int i = 0; i < 21; ++i) deliver(frame(kBroadcast, typed(0x0806)));
    // Two different types, IP first and then ARP, so that the flags of the last frame to go up
    // reveal the order.
    deliver(frame(kBroadcast, typed(0x0800)));
    deliver(frame(kBroadcast, typed(0x0806)));
    EXPECT_EQ(ip->count(PduSig::kNumber), 21);
    EXPECT_EQ(layer->waitingFrames(), 2u);
    EXPECT_EQ(layer->droppedFrames(), 0u);
    EXPECT_EQ(layer->framesSinceToken(), 1u) << "the token before the 21st frame, none for the waiting ones";
    FakePeer stranger("stranger");
    token(20, stranger.pid);
    EXPECT_EQ(layer->upCredit(), 0) << "a token counts only from the IP layer";
    EXPECT_EQ(ip->count(PduSig::kNumber), 21);
    // Of the 20 credits the two waiting frames take 2, which leaves 18. They now count toward the
    // device's token: 1 + 2 = 3.
    token(20);
    EXPECT_EQ(ip->count(PduSig::kNumber), 23);
    EXPECT_EQ(ose::get32(ip->last(PduSig::kNumber)->data(), PduSig::kFlags), PduSig::kBroadcast | PduSig::kArpFrame)
        << "the waiting frames went up in their order";
    EXPECT_EQ(layer->waitingFrames(), 0u);
    EXPECT_EQ(layer->upCredit(), 18);
    EXPECT_EQ(layer->framesSinceToken(), 3u);
    // With credit in hand and nothing waiting, a new frame goes straight up again.
    deliver(frame(kBroadcast, typed(0x0806)));
    EXPECT_EQ(ip->count(PduSig::kNumber), 24);
  });
}

// At most kMostWaiting frames wait: those beyond are counted and dropped,
// and count toward the device's token. Once the IP layer's credit took the
// waiting ones up, the device gets the token it waits for.
TEST_F(Mgmt, FramesBeyondThoseThatWaitAreDroppedAndTheDeviceGetsItsTokenAsTheyGoUp) {
  run({}, [&] {
    startUp();
    // Uses up the 21 credits, which leaves the frame counter at 1.
    for (int i = 0; i < 21; ++i) deliver(frame(kBroadcast, typed(0x0806)));
    const auto most = int(EthMgmt::kMostWaiting);
    // Queued without a settle() in between, so the layer meets the whole batch at once with no
    // credit.
    for (int i = 0; i < most + 3; ++i) queueFrame(frame(kBroadcast, typed(0x0806)));
    settle();
    EXPECT_EQ(layer->waitingFrames(), EthMgmt::kMostWaiting);
    EXPECT_EQ(layer->droppedFrames(), 3u);
    // The 1 from before plus the 3 dropped. The waiting frames are not in it yet.
    EXPECT_EQ(layer->framesSinceToken(), 4u);
    const int tokens = device->count(EthMgmtToken::kNumber);
    // Twenty of the waiting frames go up, 21 + 20 = 41 in total. The frame counter passes from 4
    // to 24, beyond the 20 of a token, so the device gets one and the counter returns to 0.
    token(20);
    EXPECT_EQ(ip->count(PduSig::kNumber), 41);
    EXPECT_EQ(layer->waitingFrames(), size_t(most - 20));
    EXPECT_EQ(device->count(EthMgmtToken::kNumber), tokens + 1) << "24 taken since the last token";
    EXPECT_EQ(layer->framesSinceToken(), 0u);
  });
}

// With one credit left the layer gives its peers a turn and takes a token
// queued meanwhile before the frame goes up. The IP layer, of a higher
// priority, notes the credit as each frame reaches it.
TEST_F(Mgmt, AtOneCreditATokenQueuedDuringTheFrameCountsBeforeItGoesUp) {
  run({}, [&] {
    start();
    std::vector<int32_t> creditAtFrame;
    connectIp(
        [&](ose::SIGNAL** sig) {
          // Runs in the IP peer's process and reads the layer's credit at the moment the frame
          // arrives, before the layer goes on.
          if (ose::get32(*sig, 0) == PduSig::kNumber) creditAtFrame.push_back(layer->upCredit());
          ose::free_buf(sig);
        },
        15);
    link(1);
    ASSERT_EQ(layer->l_getState(), kUp);
    // Brings the credit from 21 down to 1, the value at which the layer gives its peers a turn.
    for (int i = 0; i < 20; ++i) deliver(frame(kBroadcast, typed(0x0806)));
    ASSERT_EQ(layer->upCredit(), 1);
    queueFrame(frame(kBroadcast, typed(0x0806)));
    // Setting a process's own priority anew puts it behind the others of that priority, so the
    // layer runs and takes the frame until it gives its turn back. settle() would not do: it would
    // let the frame go up on the last credit.
    ose::set_pri(ose::get_pri(ose::current_process()));
    EXPECT_EQ(ip->count(PduSig::kNumber), 20) << "the layer gave a turn before the last credit's frame";
    queueToken(20);
    settle();
    ASSERT_EQ(creditAtFrame.size(), 21u);
    // The token makes 1 + 20 = 21 before the frame leaves. The IP peer still sees 21 because the
    // layer takes the credit off after the send, which gives the 20 below.
    EXPECT_EQ(creditAtFrame.back(), 21) << "the token counted before the frame went up";
    EXPECT_EQ(layer->upCredit(), 20);
  });
}

TEST_F(Mgmt, FramesOfAnotherProcessThanTheDeviceAreNotTaken) {
  run({}, [&] {
    startUp();
    FakePeer stranger("stranger");
    deliver(frame(kBroadcast, typed(0x0806)), stranger.pid);
    EXPECT_EQ(ip->count(PduSig::kNumber), 0);
    // Such a frame does not count toward the device's token either.
    EXPECT_EQ(layer->framesSinceToken(), 0u);
  });
}

TEST_F(Mgmt, AFrameFromAboveWithoutSourceLeavesWithThePortsMac) {
  run({}, [&] {
    startUp();
    Bytes f = frame(kPeerMac, typed(0x0800));
    // Bytes 6 to 11 are the source address. Zeros there leave it to the layer to fill in the
    // port's MAC.
    std::fill(f.begin() + 6, f.begin() + 12, 0);
    sendDown(f);
    const std::vector<uint8_t>* out = device->last(PduSig::kNumber);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Bytes(out->begin() + PduSig::kData + 6, out->begin() + PduSig::kData + 12), kOwnMac);
    EXPECT_EQ(Bytes(out->begin() + PduSig::kData, out->begin() + PduSig::kData + 6), kPeerMac);
  });
}

TEST_F(Mgmt, ConfigRefusesAGroupMacAndTellsTheDeviceTheMacAndSpeed) {
  run({}, [&] {
    startUp();
    RowAnswer refused = row(cairn::CAIRN_MODIFY, "ethMgmtConfig", [](auto& b) { putMac(b, 256, kGroupMac); });
    ASSERT_TRUE(refused.answered);
    EXPECT_EQ(refused.result, 35u);
    EXPECT_EQ(refused.message, 1u);
    EXPECT_EQ(refused.errors, std::vector<uint32_t>{0});
    EXPECT_EQ(layer->operMac(), EthMac(kOwnMac.data()));

    // The end of the replay has already given the device a MAC, so the test looks for one more
    // rather than for the first.
    const int macs = device->count(EthMgmtSetMac::kNumber);
    RowAnswer taken = row(cairn::CAIRN_MODIFY, "ethMgmtConfig", [](auto& b) { putMac(b, 256, kOtherMac); });
    EXPECT_EQ(taken.result, 0u);
    EXPECT_EQ(layer->operMac(), EthMac(kOtherMac.data()));
    ASSERT_EQ(device->count(EthMgmtSetMac::kNumber), macs + 1);
    const std::vector<uint8_t>* mac = device->last(EthMgmtSetMac::kNumber);
    EXPECT_EQ(Bytes(mac->begin() + 8, mac->begin() + 14), kOtherMac);
    // Read after the layer has settled, so the brief time down does not show here.
    EXPECT_EQ(layer->l_getState(), kUp) << "down and up again";

    row(cairn::CAIRN_MODIFY, "ethMgmtConfig", [](auto& b) { putMac(b, 256, Bytes(6, 0)); });
    EXPECT_EQ(layer->operMac(), layer->defaultMac()) << "zero selects the default MAC";

    // The MAC changes above must not have sent speed settings along.
    EXPECT_EQ(device->count(EthMgmtSetSpeed::kNumber), 0);
    // The row sets just the speed and the duplex mode. The advertised values 2 and 3 expected
    // below are not in it and come from the layer.
    row(cairn::CAIRN_MODIFY, "ethMgmtConfig", [](auto& b) {
      cairn::test::put_u32(b, 257, 0);  // 10M
      cairn::test::put_u32(b, 258, 1);  // full duplex
    });
    const std::vector<uint8_t>* speed = device->last(EthMgmtSetSpeed::kNumber);
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ((*speed)[EthMgmtSetSpeed::kAutoNeg], 0);
    EXPECT_EQ((*speed)[EthMgmtSetSpeed::kSpeed], 0);
    EXPECT_EQ((*speed)[EthMgmtSetSpeed::kDuplex], 1);
    EXPECT_EQ((*speed)[EthMgmtSetSpeed::kAdvDuplex], 2);
    EXPECT_EQ((*speed)[EthMgmtSetSpeed::kAdvSpeed], 3);
  });
}

TEST_F(Mgmt, OperIsAnsweredFromTheDevicesStatus) {
  run({}, [&] {
    // Made before start(), which then keeps it. It fills in the query itself and sends it back to
    // its sender, so the request id returns just as it came.
    device = std::make_unique<FakePeer>(appmgr::kEthMgmtLinkName, [](ose::SIGNAL** sig) {
      if (ose::get32(*sig, 0) != EthMgmtStatus::kNumber) return ose::free_buf(sig);
      ose::put32(*sig, EthMgmtStatus::kANegDone, 1);
      ose::put32(*sig, EthMgmtStatus::kDuplex, 1);
      ose::put32(*sig, EthMgmtStatus::kSpeed, 1);
      ose::put32(*sig, EthMgmtStatus::kLink, 1);
      ose::put32(*sig, EthMgmtStatus::kRxFrames, 111);
      ose::put32(*sig, EthMgmtStatus::kTxFrames, 222);
      ose::put32(*sig, EthMgmtStatus::kLateColl, 7);
      ose::send(sig, ose::sender(sig));
    });
    start();
    // An id unlike the default 7, so that it can be recognised in the query the device received.
    RowAnswer answer = row(
        cairn::CAIRN_GET, "ethMgmtOper", [](auto&) {}, 0x4242);
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.result, 0u);
    const std::vector<uint8_t>* asked = device->last(EthMgmtStatus::kNumber);
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(ose::get32(asked->data(), EthMgmtStatus::kRequestId), 0x4242u);
    EXPECT_EQ(ose::get16(asked->data(), EthMgmtStatus::kLayer), kLayer.layerId());
    EXPECT_EQ(answer.u32(256), kLayer.word);
    // The device reports 1 for autonegotiation done, while the table answers 0 for complete: the
    // layer translates this value and does not copy it.
    EXPECT_EQ(answer.u32(261), 0u) << "autonegotiation complete";
    EXPECT_EQ(answer.u32(262), 1u) << "full duplex";
    EXPECT_EQ(answer.u32(263), 1u) << "100M";
    EXPECT_EQ(answer.u32(264), 1u) << "link pass";
    EXPECT_EQ(answer.u32(265), 111u);
    EXPECT_EQ(answer.u32(266), 222u);
    EXPECT_EQ(answer.u32(268), 7u);
    // The row request is held while the device is asked, and the device's answer must release it.
    EXPECT_EQ(layer->heldRequests(), 0u);
  });
}

TEST_F(Mgmt, OnTheSimulatorOperFollowsThePortsVariableAndTheDeviceGetsNoSpeed) {
  run({3, 0}, [&] {
    start();
    // The variable has the name of the layer's process. It is looked at for each request, so the
    // change further down shows in the next answer without a restart.
    ASSERT_TRUE(ose::set_env(layerPid, "ethMgmt.1", "1"));
    RowAnswer answer = row(cairn::CAIRN_GET, "ethMgmtOper", [](auto&) {});
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.result, 0u);
    EXPECT_EQ(answer.u32(264), 1u) << "link pass";
    EXPECT_EQ(device->count(EthMgmtStatus::kNumber), 0) << "the device is not asked";
    // A null value removes the variable, and without it the link counts as failed.
    ASSERT_TRUE(ose::set_env(layerPid, "ethMgmt.1", nullptr));
    answer = row(cairn::CAIRN_GET, "ethMgmtOper", [](auto&) {});
    EXPECT_EQ(answer.u32(264), 0u) << "link fail";
    // The simulator's device takes no speed settings.
    EXPECT_EQ(row(cairn::CAIRN_MODIFY, "ethMgmtConfig", [](auto& b) { cairn::test::put_u32(b, 257, 0); }).result, 0u);
    EXPECT_EQ(device->count(EthMgmtSetSpeed::kNumber), 0);
  });
}

TEST_F(Mgmt, TheDeviceProcessCarriesFramesOverUdpBothWays) {
  run({}, [&] {
    std::string port;
    const std::unique_ptr<hw::FrameLink> wire = startOverUdp(nullptr, {}, {}, &port);
    ASSERT_TRUE(wire);
    EXPECT_EQ(port,
              "udp 127.0.0.1:" + std::to_string(wire->peer_port()) + " to :" + std::to_string(wire->local_port()));
    // No link() was called: the device process itself reports the link to the layer.
    ASSERT_EQ(layer->l_getState(), kUp) << "a UDP link is up once the device knows the layer";

    const Bytes arp = frame(kBroadcast, typed(0x0806));
    ASSERT_TRUE(wire->send(arp.data(), arp.size()));
    ASSERT_TRUE(waitFor([&] { return ip->count(PduSig::kNumber) == 1; }));
    const std::vector<uint8_t>& up = *ip->last(PduSig::kNumber);
    EXPECT_EQ(ose::get32(up.data(), PduSig::kFlags), PduSig::kBroadcast | PduSig::kArpFrame);
    EXPECT_EQ(up[PduSig::kLinkLength], 14);
    EXPECT_EQ(up[PduSig::kRoom], 14);
    EXPECT_EQ(Bytes(up.begin() + PduSig::kData, up.begin() + PduSig::kData + arp.size()), arp);

    // Sent ahead of a good frame, so that the arrival of the second one shows the long one is
    // already dealt with.
    const Bytes longest(1523, 0xFF);
    ASSERT_TRUE(wire->send(longest.data(), longest.size()));
    const Bytes ip4 = frame(kOwnMac, typed(0x0800));
    ASSERT_TRUE(wire->send(ip4.data(), ip4.size()));
    ASSERT_TRUE(waitFor([&] { return ip->count(PduSig::kNumber) == 2; })) << "the long one is dropped";
    EXPECT_EQ(ose::get32(ip->last(PduSig::kNumber)->data(), PduSig::kFlags), PduSig::kIpFrame);

    Bytes down = frame(kPeerMac, typed(0x0800));
    std::fill(down.begin() + 6, down.begin() + 12, 0);
    sendDown(down);
    uint8_t got[1600];
    ssize_t n = 0;
    // The guard on n matters because waitFor asks once more after success. A second receive would
    // find nothing and overwrite the length.
    ASSERT_TRUE(waitFor([&] { return n > 0 || (n = wire->receive(got, sizeof got)) > 0; }));
    ASSERT_EQ(size_t(n), down.size());
    EXPECT_EQ(Bytes(got + 6, got + 12), kOwnMac);

    RowAnswer oper = row(
        cairn::CAIRN_GET, "ethMgmtOper", [](auto&) {}, 9);
    EXPECT_EQ(oper.result, 0u);
    EXPECT_EQ(oper.u32(264), 1u) << "link pass";
    // The ARP and the IP frame. The long one is missing from the count, which shows that the
    // device dropped it and not the layer.
    EXPECT_EQ(oper.u32(265), 2u) << "frames received";
    EXPECT_EQ(oper.u32(266), 1u) << "frames sent";
  });
}

// A status query of 120 bytes with request id `id`.
ose::SIGNAL* statusQuery(uint32_t id) {
  // The device answers this with the same signal number and gives the id back, so a test can match
  // the two.
  ose::SIGNAL* sig = ose::alloc(EthMgmtStatus::kSize, EthMgmtStatus::kNumber);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, EthMgmtStatus::kSize - 4);
  ose::put32(sig, EthMgmtStatus::kRequestId, id);
  return sig;
}

// Sends the device a new zeroed signal in the name of `from`.
void sendAs(ose::PROCESS from, ose::SIGSELECT number, ose::OSBUFSIZE size) {
  ose::SIGNAL* sig = ose::alloc(size, number);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  // Looked up by name for each call, so this also works in a test that has no layer to ask for
  // devicePid().
  ose::PROCESS device = 0;
  ose::hunt(appmgr::kEthMgmtLinkName, 0, &device, nullptr);
  ose::send_w_s(&sig, from, device);
  settle();
}

TEST_F(Mgmt, AStrangersQueryIsAnsweredAndItsSignalsLogged) {
  run({}, [&] {
    std::vector<std::string> lines;
    const std::unique_ptr<hw::FrameLink> wire = startOverUdp(&lines);
    ASSERT_TRUE(wire);
    ASSERT_EQ(layer->l_getState(), kUp);

    FakePeer stranger("stranger");
    ose::SIGNAL* query = statusQuery(77);
    ose::send_w_s(&query, stranger.pid, layer->devicePid());
    settle();
    ASSERT_EQ(stranger.count(EthMgmtStatus::kNumber), 1) << "the query is answered";
    EXPECT_EQ(ose::get32(stranger.last(EthMgmtStatus::kNumber)->data(), EthMgmtStatus::kRequestId), 77u);
    EXPECT_EQ(ose::get32(stranger.last(EthMgmtStatus::kNumber)->data(), EthMgmtStatus::kLink), 1u);
    sendAs(stranger.pid, EthMgmtSetMac::kNumber, EthMgmtSetMac::kSize);
    sendAs(stranger.pid, EthMgmtToken::kNumber, EthMgmtToken::kSize);
    // A link notice has the same number as the answer to a query. Had the device taken the
    // stranger for its layer, the count would be 2.
    EXPECT_EQ(stranger.count(EthMgmtStatus::kNumber), 1) << "no link notice: the stranger is not the layer";
    // The MAC and the token are logged in the order sent; the query, which was answered, adds no
    // line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("ethMgmtLink: 0xe03 from 0x", 0), 0u) << lines[0];
    EXPECT_NE(lines[1].find("0xe0b"), std::string::npos) << lines[1];

    const Bytes arp = frame(kBroadcast, typed(0x0806));
    // One frame at a time, so the exact count is a sure sign that this one arrived.
    for (int n = 1; n <= 3; ++n) {
      ASSERT_TRUE(wire->send(arp.data(), arp.size()));
      ASSERT_TRUE(waitFor([&] { return ip->count(PduSig::kNumber) == n; })) << "frame " << n << " to the layer";
    }
    EXPECT_EQ(stranger.count(PduSig::kNumber), 0);
  });
}

// Processes of the test in the layer's place: the process of the layer's
// name that sends the MAC is the layer until it dies; a process of another
// name never is, whether it asks before the layer or after its death.
TEST_F(Mgmt, TheDeviceTakesOnlyTheNamedLayerAndANewOneOnlyAfterTheOldOnesDeath) {
  run({}, [&] {
    const uint16_t box = hw::testing::test_port(), outside = hw::testing::test_port();
    std::string error;
    // The test's end is at `outside` and sends to `box`; the device below is given the same two
    // ports in reverse.
    auto wire = hw::FrameLink::open_udp(outside, box, &error);
    ASSERT_TRUE(wire) << error;
    std::vector<std::string> lines;
    appmgr::start_eth_mgmt_link({"", box, outside, [&](const std::string& line) { lines.push_back(line); }, ""});
    const Bytes arp = frame(kBroadcast, typed(0x0806));
    // `n` is the total the peer must have received by then, not the number of further frames.
    const auto frameTo = [&](FakePeer& layer, int n) {
      EXPECT_TRUE(wire->send(arp.data(), arp.size()));
      return waitFor([&] { return layer.count(PduSig::kNumber) == n; });
    };
    FakePeer early("early");
    ose::PROCESS device = 0;
    ASSERT_TRUE(ose::hunt(appmgr::kEthMgmtLinkName, 0, &device, nullptr));
    ose::SIGNAL* query = statusQuery(5);
    ose::send_w_s(&query, early.pid, device);
    sendAs(early.pid, EthMgmtSetMac::kNumber, EthMgmtSetMac::kSize);
    EXPECT_EQ(early.count(EthMgmtStatus::kNumber), 1) << "its query answered, no link notice: it is not the layer";
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("ethMgmtLink: 0xe03 from 0x", 0), 0u) << lines[0];

    // The name is what counts: this peer sends the same signal as the one before and is accepted
    // as the layer.
    FakePeer first("ethMgmt.1");
    sendAs(first.pid, EthMgmtSetMac::kNumber, EthMgmtSetMac::kSize);
    EXPECT_EQ(first.count(EthMgmtStatus::kNumber), 1) << "the layer is told the link";
    ASSERT_TRUE(frameTo(first, 1));
    EXPECT_EQ(early.count(PduSig::kNumber), 0);
    FakePeer second("second");
    sendAs(second.pid, EthMgmtSetMac::kNumber, EthMgmtSetMac::kSize);
    EXPECT_EQ(second.count(EthMgmtStatus::kNumber), 0);
    ASSERT_TRUE(frameTo(first, 2)) << "the first stays the layer";

    ose::kill_proc(first.pid);
    // Lets the device learn of the death before the next process tries to take the place.
    settle();
    sendAs(second.pid, EthMgmtSetMac::kNumber, EthMgmtSetMac::kSize);
    EXPECT_EQ(second.count(EthMgmtStatus::kNumber), 0) << "the layer's death opens no window to a stranger";
    FakePeer next("ethMgmt.1");
    sendAs(next.pid, EthMgmtSetMac::kNumber, EthMgmtSetMac::kSize);
    EXPECT_EQ(next.count(EthMgmtStatus::kNumber), 1) << "the new layer is told the link";
    // Neither this peer nor the first one sends a token, so the frame can come just from the
    // credit a new layer starts with. The count begins at 1 again because this is a new peer.
    ASSERT_TRUE(frameTo(next, 1)) << "with a first credit of its own";
    EXPECT_EQ(second.count(PduSig::kNumber), 0);
  });
}

// A packet socket on the Linux side of a TAP: what Linux sends and receives
// on that device.
struct LinuxSide {
  // The socket is nonblocking so that take() returns at once when nothing has come and waitFor can
  // let the kernel run in between.
  explicit LinuxSide(const std::string& device) {
    fd = hw::testing::packet_socket_on(device, SOCK_NONBLOCK);
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(ETH_P_ALL);
    addr.sll_ifindex = int(::if_nametoindex(device.c_str()));
    if (fd < 0) ADD_FAILURE() << "no packet socket on " << device;
  }
  ~LinuxSide() { ::close(fd); }
  bool send(const Bytes& f) {
    return ::sendto(fd, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == ssize_t(f.size());
  }
  // The next frame the device wrote with ethertype `type`, if any.
  std::optional<Bytes> take(uint16_t type) {
    uint8_t buf[2048];
    sockaddr_ll from{};
    socklen_t len = sizeof from;
    // Reads on past frames that do not match and thereby discards them. Frames marked outgoing are
    // those Linux itself sent, send() included, and a length of at least 14 is checked before the
    // type at offset 12 is read.
    for (ssize_t n; (n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len)) > 0;)
      if (from.sll_pkttype != PACKET_OUTGOING && n >= 14 && buf[12] == type >> 8 && buf[13] == (type & 0xFF))
        return Bytes(buf, buf + n);
    return std::nullopt;
  }
  int fd;
  sockaddr_ll addr{};
};

TEST_F(Mgmt, ATapTheDeviceCannotOpenFallsBackToUdpWithOneLogLine) {
  run({}, [&] {
    std::vector<std::string> lines;
    // A namespace name that would leave /run/netns: never opened.
    const std::unique_ptr<hw::FrameLink> wire = startOverUdp(&lines, "emfall", "../escape");
    ASSERT_TRUE(wire);
    // The one line reports the change to UDP, so a caller reading the log learns that the TAP is
    // not in use.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("using UDP"), std::string::npos) << lines[0];
    EXPECT_EQ(layer->l_getState(), kUp);
    const Bytes arp = frame(kBroadcast, typed(0x0806));
    ASSERT_TRUE(wire->send(arp.data(), arp.size()));
    EXPECT_TRUE(waitFor([&] { return ip->count(PduSig::kNumber) == 1; })) << "frames over UDP";
  });
}

// A TAP named `name` the test may make: the reason in *why when not.
bool tapAllowed(const std::string& name, std::string* why) { return hw::FrameLink::open_tap(name, why) != nullptr; }

TEST_F(Mgmt, TheDeviceProcessCarriesFramesOverATapAndFollowsItsLink) {
  // The process id keeps parallel runs apart, and the short prefix keeps the name within the 15
  // characters Linux allows for an interface.
  const std::string name = "em" + std::to_string(::getpid());
  // The probe opens the TAP and lets go of it before it returns, so the name is free again when
  // the device process opens it.
  if (std::string why; !tapAllowed(name, &why))
    GTEST_SKIP() << "no TAP device (needs CAP_NET_ADMIN and /dev/net/tun): " << why;
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(upOverTap(name));

    LinuxSide linux(name);
    const Bytes arp = frame(kBroadcast, typed(0x0806));
    ASSERT_TRUE(linux.send(arp));
    // At least one rather than exactly one, as Linux may send frames of its own on the interface.
    ASSERT_TRUE(waitFor([&] { return ip->count(PduSig::kNumber) >= 1; }));
    EXPECT_EQ(ose::get32(ip->last(PduSig::kNumber)->data(), PduSig::kFlags), PduSig::kBroadcast | PduSig::kArpFrame);

    Bytes down = frame(kPeerMac, typed(0x0800));
    std::fill(down.begin() + 6, down.begin() + 12, 0);
    sendDown(down);
    std::optional<Bytes> out;
    // Once a frame is held, `out` keeps the repeated call in waitFor from taking another and
    // losing this one.
    ASSERT_TRUE(waitFor([&] { return out || (out = linux.take(0x0800)); }));
    EXPECT_EQ(Bytes(out->begin() + 6, out->begin() + 12), kOwnMac);
    EXPECT_EQ(out->size(), down.size());

    // An empty prefix: this TAP lies in the test's own network namespace, where the tools reach it
    // directly.
    toolExchanges(name, "", down);

    ASSERT_EQ(std::system(("ip link set dev " + name + " down").c_str()), 0);
    EXPECT_TRUE(waitFor([&] { return layer->l_getState() == kDown; }));
  });
}

// Signals every 300 ms of the clock do not keep the device from reading the
// TAP's link every second.
TEST_F(Mgmt, TheDeviceReadsATapsLinkEverySecondWhateverSignalsCome) {
  const std::string name = "el" + std::to_string(::getpid());
  if (std::string why; !tapAllowed(name, &why))
    GTEST_SKIP() << "no TAP device (needs CAP_NET_ADMIN and /dev/net/tun): " << why;
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(upOverTap(name));
    const ose::PROCESS device = layer->devicePid();
    // Signals 300 ms apart would restart a plain one-second receive timeout before it ran out. The
    // link is still noticed in time because the device holds to its own schedule.
    spawn("junk", 16, [device] {
      for (;;) {
        ose::SIGNAL* junk = ose::alloc(4, 0x7777);
        ose::send(&junk, device);
        ose::delay(300);
      }
    });
    ASSERT_EQ(std::system(("ip link set dev " + name + " down").c_str()), 0);
    // Measured in the kernel's ticks, since the promise is about that clock; waitFor would stop by
    // real time. The loop ends at 6000 ticks, so a link that goes unnoticed fails the checks below
    // and does not hang the test.
    const ose::OSTICK downAt = ose::get_ticks();
    while (layer->l_getState() != kDown && ose::get_ticks() - downAt < 6000) ose::delay(50);
    EXPECT_EQ(layer->l_getState(), kDown);
    EXPECT_LE(ose::get_ticks() - downAt, 1500u) << "the link change seen within a second and a half";
  });
}

TEST_F(Mgmt, TheDeviceProcessCarriesFramesOverATapInANetworkNamespace) {
  // Declared outside run(), so the namespace exists before the device process opens its TAP in it
  // and outlasts the box.
  hw::testing::TestNetns netns("emns");
  if (!netns.made()) GTEST_SKIP() << "no network namespace for the TAP: " << netns.why();
  const std::string name = "en" + std::to_string(::getpid());
  run({}, [&] {
    std::string log, port;
    appmgr::start_eth_mgmt_link({name, 0, 0, [&](const std::string& line) { log += line; }, netns.name()}, &port);
    EXPECT_EQ(port, "TAP " + name + " in namespace " + netns.name());
    start(false);
    connectIp();
    // The fallback to UDP writes a log line, so an empty log together with the port text above
    // shows that the TAP itself is in use.
    ASSERT_EQ(log, "") << "the TAP opened in its namespace";
    EXPECT_EQ(layer->l_getState(), kDown) << "the TAP's Linux side is down";
    // upOverTap() cannot serve here: its commands run in the test's own namespace, where this TAP
    // is not visible.
    ASSERT_EQ(netns.run("sysctl -qw net.ipv6.conf." + name + ".disable_ipv6=1"), 0);
    ASSERT_EQ(netns.run("ip link set dev " + name + " up"), 0);
    ASSERT_TRUE(waitFor([&] { return layer->l_getState() == kUp; })) << "up with its Linux side in the namespace";
    Bytes down = frame(kPeerMac, typed(0x0800));
    std::fill(down.begin() + 6, down.begin() + 12, 0);
    // The prefix runs both tools inside the namespace. Its closing space parts it from the command
    // that follows.
    toolExchanges(name, "ip netns exec " + netns.name() + " ", down);
    ASSERT_EQ(netns.run("ip link set dev " + name + " down"), 0);
    EXPECT_TRUE(waitFor([&] { return layer->l_getState() == kDown; }));
  });
}

}  // namespace
}  // namespace strata::test
