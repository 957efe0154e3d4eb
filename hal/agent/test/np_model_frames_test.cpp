// Frames between Linux and the agent's upcalls across the NP model, over
// each physical transport: the PCI transport on the model's GP queues, and
// the simulator transport on the model's simulator front end. A port's
// frame comes up to the no-interface upcall with its redirection data, or
// to the data upcall of the port's registered interface under its ifIndex;
// a frame sent on the port's interface leaves the port as it was given.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/hw/np4gsx/npport/npport_eth.h"
#include "hal/agent/support/np4gsx/aso/npdd/ts/np_ts.h"
#include "hal/agent/support/np4gsx/aso/pts/ose/d6mms.h"
#include "hal/agent/support/np4gsx/aso/pts/ose/np_pts.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"
#include "hal/agent/testing/dmu_owner.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_ports.h"
#include "hw/np4gs3/np_simulator.h"
#include "hw/np4gs3/npdd_ts.h"
#include "hw/np4gs3/scapy_port.h"
#include "hw/testing/free_port.h"
#include "hw/testing/netns.h"
#include "loadmod/heap/memory.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

using hw::FrameLink;
using npdd::NpModel;
using npdd::NpPortLink;

constexpr uint8_t kPort = 3;  // NP 0's port the tests use

// What came up, and whether the upcall sends it straight back out of the
// port's interface.
struct Upcalls {
  struct Frame {
    uint32_t ifIndex;
    Bytes packet, redirection;
  };
  std::vector<Frame> frames;
  std::vector<Frame> portFrames;  // what a port's data upcall was given
  bool echo = false;
  uint32_t itf = 0;
  uint32_t echoFailures = 0;
};
Upcalls g_up;

// The 12-byte interface record of `itf`: options {0, 0, 15}.
void itf_record(uint32_t itf, uint8_t* record) {
  std::memset(record, 0, NP_TS_RAW_ITF_BYTES);
  ose::put32(record, 0, itf);
  record[6] = 15;
}

// Sends `frame` out of the port's interface: 0 or the sender's refusal.
uint32_t send_out(const uint8_t* frame, uint32_t length) {
  uint8_t* rbuf = np_ss_get_Rbuf(length);
  if (!rbuf) return ~0u;
  std::memcpy(npdd::np_rbuf_payload(rbuf), frame, length);
  ose::put32(rbuf, npdd::np_rbuf::kLength, length);
  uint8_t record[NP_TS_RAW_ITF_BYTES];
  itf_record(g_up.itf, record);
  const uint32_t rc = npdd::np_ts_sndData_raw_itf(rbuf, record);
  if (rc != 0) np_ss_ret_Rbuf(rbuf);  // still the caller's
  return rc;
}

uint32_t upcall(void*, uint32_t ifIndex, uint8_t* rbuf, uint8_t, uint8_t, uint8_t, const uint8_t* redirection) {
  const uint8_t* packet = npdd::np_rbuf_payload(rbuf);
  const uint32_t length = ose::get32(rbuf, npdd::np_rbuf::kLength);
  if (g_up.echo) {
    if (send_out(packet, length) != 0) ++g_up.echoFailures;
    return 0;
  }
  g_up.frames.push_back(
      {ifIndex, Bytes(packet, packet + length), Bytes(redirection, redirection + np_redirection_data_s::kSize)});
  return 0;
}

uint32_t port_upcall(void*, uint32_t ifIndex, uint8_t* rbuf, uint8_t, uint8_t, uint8_t, const uint8_t* redirection) {
  const uint8_t* packet = npdd::np_rbuf_payload(rbuf);
  const uint32_t length = ose::get32(rbuf, npdd::np_rbuf::kLength);
  g_up.portFrames.push_back(
      {ifIndex, Bytes(packet, packet + length), Bytes(redirection, redirection + np_redirection_data_s::kSize)});
  return 0;
}

struct TransportCase {
  const char* name;
  uint32_t transport;
};
// A case in the test listings by its name (by default its bytes, among them
// a pointer that changes from run to run).
void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

class NpModelFrames : public AsoTest, public ::testing::WithParamInterface<TransportCase> {
 protected:
  // Runs `body` with NP 0's ports on `links` behind the case's transport,
  // opened in the agent process with the host's receive, the recording
  // upcall and an interface on port kPort; closes it after.
  void run(std::vector<NpPortLink> links, const std::function<void()>& body) {
    runAso([&] {
      g_up = Upcalls{};
      const bool pci = GetParam().transport == NP_PTS_TRANSPORT_PCI;
      Bytes config(np_pts_config_s::kBytes);
      std::unique_ptr<NpModel> model;
      std::unique_ptr<npdd::NpPortLinks> ports;
      if (pci) {
        model = NpModel::create(1);
        ASSERT_NE(model, nullptr);
        npdd::NpDevice* np = model->device(0);
        ose::put32(config.data(), np_pts_config_s::kD6Base, npdd::np_d6_base(np));
        ose::put32(config.data(), np_pts_config_s::kMailboxBase, npdd::np_mailbox_base(np));
        ose::put32(config.data(), np_pts_config_s::kCabBase, npdd::np_cab_base(np));
        ose::put8(config.data(), np_pts_config_s::kPolling, 1);
        ports = std::make_unique<npdd::NpPorts>(*model, std::move(links));
      } else {
        std::string error;
        std::unique_ptr<npdd::NpSimulator> simulator = npdd::NpSimulator::create(0, std::move(links), 0, &error);
        ASSERT_NE(simulator, nullptr) << error;
        ose::put16(config.data(), np_pts_config_s::kSimPort, simulator->port());
        ose::put32(config.data(), np_pts_config_s::kSimAddress, INADDR_LOOPBACK);
        simulator_ = simulator.get();
        ports = std::move(simulator);
      }
      ose::put32(config.data(), np_pts_config_s::kTransport, GetParam().transport);
      act([&] {
        start_system_services(process->dispatcher);
        np_ss_mgr_set_trace_enabled(0);  // a trace per frame would be most of the work
        ose::put32(config.data(), np_pts_config_s::kDispatcher, ose::toWord32(process->dispatcher));
        ASSERT_EQ(pts_init(config.data()), 0u);
        ASSERT_EQ(pts_open(), 0u);
        npdd::np_ts_init(0);
        ASSERT_EQ(npdd::np_ts_set_data_receive(np_ts_rcv_data), 0u);
        ASSERT_EQ(npdd::np_ts_set_raw_itf_send(np_ts_snd_raw_itf), 0u);
        uint32_t handle = 0;
        ASSERT_EQ(npdd::np_ts_rcvData_no_itf_register(nullptr, upcall, &handle), 0u);
        const uint8_t descriptor[8] = {1, 0, 0, 0, kPort, 0, 0, 0};
        ASSERT_EQ(npdd::np_ims_interface_create(descriptor, &g_up.itf), 0u);
      });
      this->ports = ports.get();
      // A port's frame goes up only once the simulator took the connection.
      if (!pci) {
        ASSERT_TRUE(until([&] { return simulator_->connections() == 1; }));
      }
      body();
      act([&] { EXPECT_EQ(pts_close(), 0u); });
      if (pci) act([&] { expect_every_d6_buffer_back(); });
      ports.reset();
      model.reset();
    });
  }
  static void expect_every_d6_buffer_back() {
    const d6_cb_s* pools = d6mms_cb();
    ASSERT_NE(pools, nullptr);
    for (const d6_pool_s& pool : pools->pools) EXPECT_EQ(pool.out, 0u) << "pool of " << pool.size;
  }
  // Waits, the agent's processes running, until `done` (at most 10 s of the
  // machine's clock: the port links' threads run on it, however fast the
  // virtual one moves).
  static bool until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      ose::delay(1);
      std::this_thread::yield();
    }
    return done();
  }
  // The next frame `link` receives within 10 s of the machine's clock, the
  // agent running meanwhile; empty when none came. Over PCI the agent polls
  // on the virtual clock, which moves at once while no process waits for a
  // descriptor, and a count of its milliseconds passed before a busy
  // machine ran the links' threads; the simulator's agent waits for its
  // socket, and the test for the link.
  Bytes next_frame(FrameLink& link) const {
    Bytes frame(npdd::NpPortLinks::kMaxFrame + 1);
    const bool pci = GetParam().transport == NP_PTS_TRANSPORT_PCI;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = link.receive(frame.data(), frame.size());
      if (n > 0) {
        frame.resize(size_t(n));
        return frame;
      }
      if (pci) {
        // The agent polls a virtual millisecond on; the links' threads,
        // which carry the frame, get the machine meanwhile.
        ose::delay(1);
        std::this_thread::yield();
      } else {
        ose::wait_fd(link.fd(), EPOLLIN, 100);
      }
    }
    return {};
  }
  // Bytes allocated from the module heap, where the driver's buffers lie.
  static uint32_t heap_used() {
    const loadmod::VaziHeap* heap = loadmod::module_heap();
    return heap ? heap->used : 0;
  }
  npdd::NpPortLinks* ports = nullptr;
  npdd::NpSimulator* simulator_ = nullptr;
};

// The redirection data of a frame from NP 0's port kPort: send-to-CP, its
// MAC header `stake` bytes long.
Bytes port_redirection(uint8_t stake) { return {5, 0, 0, 0, kPort, 0, 0, 0, 0, 0, 0, 0, stake, 0, 0, 0, 0, 0, 0, 0}; }

// A 60-byte frame to the host, its last byte `mark`.
Bytes port_frame_of(uint8_t mark) {
  Bytes frame = {0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0x09, 0x08, 0x06};
  frame.resize(60, 0xA5);
  frame.back() = mark;
  return frame;
}

TEST_P(NpModelFrames, LinuxFramesComeUpToTheUpcallAndLeaveThePortByteForByte) {
  if (!npdd::ScapyPort::available()) GTEST_SKIP() << "python3-scapy is missing (tools/setup installs it)";
  hw::testing::TestNetns netns("npfr");
  if (!netns.made()) GTEST_SKIP() << "no namespace for the TAP: " << netns.why();
  std::string error;
  const std::string tap = "npf" + std::to_string(::getpid());
  std::vector<NpPortLink> links;
  links.push_back({0, kPort, FrameLink::open_tap(tap, &error, netns.name())});
  ASSERT_NE(links[0].link, nullptr) << error;
  ASSERT_EQ(netns.run("ip link set dev " + tap + " up"), 0);
  run(std::move(links), [&] {
    npdd::ScapyPort scapy(netns.name(), tap);
    const std::vector<Bytes> in = scapy.send();
    ASSERT_EQ(in.size(), 4u);
    // Linux sends frames of its own too: each of scapy's is among them.
    const auto came_up = [&](const Bytes& frame) {
      return std::any_of(g_up.frames.begin(), g_up.frames.end(), [&](const Upcalls::Frame& f) {
        return f.packet == frame && f.ifIndex == 0 && f.redirection == port_redirection(frame.size() == 1518 ? 18 : 14);
      });
    };
    ASSERT_TRUE(until([&] { return std::all_of(in.begin(), in.end(), came_up); }));
    ASSERT_TRUE(scapy.start_sniff(in.size()));
    std::vector<Bytes> out;
    for (Bytes frame : in) {
      ASSERT_FALSE(frame.empty());
      frame.back() ^= 0xFF;  // the agent's, not Linux's own
      out.push_back(frame);
      act([&] { EXPECT_EQ(send_out(frame.data(), uint32_t(frame.size())), 0u); });
    }
    EXPECT_EQ(scapy.sniffed(), out);
  });
}

TEST_P(NpModelFrames, TenThousandFramesEachWayLeaveEveryBufferBack) {
  std::string error;
  auto [near, farEnd] = hw::testing::udp_pair(&error);
  ASSERT_NE(near, nullptr) << error;
  std::vector<NpPortLink> links;
  links.push_back({0, kPort, std::move(near)});
  FrameLink* far = farEnd.get();
  run(std::move(links), [&] {
    g_up.echo = true;
    // In bursts, so that the PCI transport's poll finds a slice's worth.
    constexpr uint32_t kFrames = 10'000, kBurst = 25;
    uint32_t heapBefore = 0;
    for (uint32_t first = 0; first < kFrames; first += kBurst) {
      std::vector<Bytes> burst;
      for (uint32_t i = first; i < first + kBurst; ++i) {
        Bytes frame(60 + i % 1459);
        for (size_t b = 0; b < frame.size(); ++b) frame[b] = uint8_t(i + b * 7);
        ASSERT_TRUE(far->send(frame.data(), frame.size())) << i;
        burst.push_back(std::move(frame));
      }
      for (const Bytes& frame : burst) ASSERT_EQ(next_frame(*far), frame) << first;
      // The first frames made what the transport keeps for good.
      if (first == 0) heapBefore = heap_used();
    }
    EXPECT_EQ(g_up.echoFailures, 0u);
    // A link's thread counts a frame once the frame went, and the driver's
    // buffer comes back after the send: the last frame may come first.
    const auto settled = [&] {
      const npdd::NpPortCounters now = ports->counters();
      return now.sentUp == kFrames && now.sentOut == kFrames && heap_used() == heapBefore;
    };
    until(settled);
    const npdd::NpPortCounters counters = ports->counters();
    EXPECT_EQ(counters.sentUp, kFrames);
    EXPECT_EQ(counters.sentOut, kFrames);
    EXPECT_EQ(counters.upDropped + counters.outDropped, 0u);
    EXPECT_EQ(heap_used(), heapBefore) << "every driver's buffer back";
  });
}

// A port of NP 0 through its life, a frame into its link at each step: the
// port's data upcall hears it under the port's ifIndex only while the port
// is registered; before, after the deregistration and once the interface is
// deleted it goes without an interface.
TEST_P(NpModelFrames, APortsFramesReachItsDataUpcallOnlyWhileItIsRegistered) {
  constexpr uint32_t kIfIndex = 0x80000007;
  std::string error;
  auto [near, farEnd] = hw::testing::udp_pair(&error);
  ASSERT_NE(near, nullptr) << error;
  testing::TestDmuOwner owner;  // NP 0's blade
  owner.deviceState = device_state_t::Enabled;
  std::unique_ptr<NPDMU_SMII> dmu;
  std::unique_ptr<NPPort_Eth> port;
  std::vector<NpPortLink> links;
  links.push_back({0, 1 << 2 | 3, std::move(near)});  // DMU D's port 1
  FrameLink* far = farEnd.get();
  run(std::move(links), [&] {
    act([&] {
      dmu = std::make_unique<NPDMU_SMII>(npdmu_id_t::DMU_D, owner);
      port = std::make_unique<NPPort_Eth>(1, kNpPortTypeFE, *dmu);
      ASSERT_EQ(port->init(), 0u);
      port->initInterface();
    });
    struct Step {
      const char* after;
      std::function<uint32_t()> call;
      bool toPort;
    };
    const Step steps[] = {
        {"the interface made", [] { return 0u; }, false},
        {"registered", [&] { return port->reg(kIfIndex, port_upcall); }, true},
        {"deregistered", [&] { return port->dereg(); }, false},
        {"deleted", [&] { return port->cleanup(); }, false},
    };
    uint8_t mark = 0;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.after);
      act([&] { ASSERT_EQ(step.call(), 0u); });
      g_up.frames.clear();
      g_up.portFrames.clear();
      Bytes frame = port_frame_of(++mark);
      ASSERT_TRUE(far->send(frame.data(), frame.size()));
      ASSERT_TRUE(until([&] { return g_up.frames.size() + g_up.portFrames.size() == 1; }));
      const std::vector<Upcalls::Frame>& heard = step.toPort ? g_up.portFrames : g_up.frames;
      ASSERT_EQ(heard.size(), 1u) << (step.toPort ? "not the port's upcall" : "the port's upcall");
      EXPECT_EQ(heard[0].packet, frame);
      EXPECT_EQ(heard[0].ifIndex, step.toPort ? kIfIndex : 0u);
      EXPECT_EQ(heard[0].redirection[4], 1 << 2 | 3) << "the source port";
    }
    act([&] {
      port.reset();
      dmu.reset();
    });
  });
}

INSTANTIATE_TEST_SUITE_P(Transports, NpModelFrames,
                         ::testing::Values(TransportCase{"Pci", NP_PTS_TRANSPORT_PCI},
                                           TransportCase{"Simulator", NP_PTS_TRANSPORT_SIM}),
                         [](const ::testing::TestParamInfo<TransportCase>& info) { return info.param.name; });

}  // namespace
}  // namespace hal::test
