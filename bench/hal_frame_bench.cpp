// The test-frame service's binary frames onto the wire: 4867 requests of
// type 0 (out of an interface) sent to an agent's test-frame module, which
// hands each frame to the PCI transport of NP 0, whose model sends it out
// of port 0's TAP; beside the same frames handed to the same transport by
// the agent process itself (written straight into the model's port, with
// no request and no module). Frames per second as a packet socket on the
// TAP sees them, windows of kWindow frames (each window sent, then waited
// for on the wire), 64- and 1500-byte frames, interleaved repetitions;
// min / median / max and the ratio, agent / bare (goal at least 0.8).
// Exits 1 when the agent, the links or a frame failed; needs root for the
// TAP's namespace.

#include <linux/if_packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/np_devices.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/support/np4gsx/aso/npdd/ts/np_ts.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"
#include "hal/agent/testing/aso_testing.h"
#include "hal/agent/testing/vipr_testing.h"
#include "hw/np4gs3/np_ports.h"
#include "hw/np4gs3/npdd_ts.h"
#include "hw/testing/netns.h"
#include "np_transport.h"
#include "ose/bytes.h"

namespace np4 = hw::np4gs3;

namespace {

using Data = hal::HalTsDataFrameSig;

constexpr uint32_t kFrames = 16384, kWindow = 32, kRepetitions = 9;
constexpr uint8_t kPort = 0;
constexpr uint32_t kIfIndex = hal::testing::kPort1;
constexpr uint16_t kEthertype = 0x88B5;  // local experimental: Linux adds none of its own

// A frame of `length` bytes to a unicast MAC, of kEthertype.
std::vector<uint8_t> frame_of(uint32_t length) {
  std::vector<uint8_t> f(length, 0x5A);
  const uint8_t head[14] = {0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0x02, kEthertype >> 8, kEthertype & 0xFF};
  std::memcpy(f.data(), head, sizeof head);
  return f;
}

// Waits (in Linux, the kernel's processes running meanwhile) until the
// packet socket `fd` saw `count` frames of kEthertype; false after 5 s
// without one.
bool seen(int fd, uint32_t count) {
  bool all = false;
  ose::blocking_call([&] {
    std::vector<uint8_t> buf(2048);
    for (uint32_t got = 0; got < count;) {
      const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n >= 14 && buf[12] == kEthertype >> 8 && buf[13] == (kEthertype & 0xFF)) {
        ++got;
        continue;
      }
      pollfd p{fd, POLLIN, 0};
      if (n < 0 && ::poll(&p, 1, 5000) != 1) return;
    }
    all = true;
  });
  return all;
}

// The record np_ts_sndData_raw_itf reads: the handle, the default fcinfo.
void itf_record(uint32_t handle, uint8_t (&record)[hal::NP_TS_RAW_ITF_BYTES]) {
  std::memset(record, 0, sizeof record);
  ose::put32(record, 0, handle);
  record[hal::NP_TS_RAW_ITF_OPTIONS + 2] = 15;
}

// The agent of NP 2 in `process`, over its open transport: its port
// module knowing port 0 of NP 0's interface under kIfIndex, its test-frame
// module serving; null when it did not start.
std::unique_ptr<hal::testing::HeldAnvil> start_agent(hal::testing::AsoProcess& process, uint32_t* handle) {
  std::unique_ptr<hal::testing::HeldAnvil> agent;
  process.act([&] {
    const uint8_t descriptor[8] = {1, 0, 0, 0, kPort, 0, 0, 0};
    if (np4::np_ims_interface_create(descriptor, handle) != 0) return;
    agent = std::make_unique<hal::testing::HeldAnvil>(2, hal::agent_plat_type_t::Vorn);
    agent->dispatcher_ = process.dispatcher;
    if (agent->eth.init() != 0 || agent->ts.init() != 0) {
      agent.reset();
      return;
    }
    agent->eth.ifIndexTableAdd(kIfIndex)->ifHandle = *handle;
  });
  return agent;
}

// The agent's path: one 4867 request of type 0 a frame, a window at a time.
double agent_frames_per_second(ose::PROCESS agent, int tap, const std::vector<uint8_t>& frame) {
  const auto t0 = std::chrono::steady_clock::now();
  for (uint32_t sent = 0; sent < kFrames; sent += kWindow) {
    for (uint32_t i = 0; i < kWindow; ++i) {
      ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(Data::kFrame + frame.size()), Data::kNumber);
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, Data::kFrame - 4);
      ose::put32(sig, Data::kType, Data::kRawItf);
      ose::put32(sig, Data::kIfIndex, kIfIndex);
      ose::put32(sig, Data::kLength, uint32_t(frame.size()));
      std::memcpy(reinterpret_cast<uint8_t*>(sig) + Data::kFrame, frame.data(), frame.size());
      ose::send(&sig, agent);
    }
    if (!seen(tap, kWindow)) return -1;
  }
  return kFrames / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The bare path: the same frames handed to the transport by the agent
// process itself, a window at a time.
double bare_frames_per_second(hal::testing::AsoProcess& process, uint32_t handle, int tap,
                              const std::vector<uint8_t>& frame) {
  uint8_t record[hal::NP_TS_RAW_ITF_BYTES];
  itf_record(handle, record);
  const auto t0 = std::chrono::steady_clock::now();
  for (uint32_t sent = 0; sent < kFrames; sent += kWindow) {
    bool handed = true;
    process.act([&] {
      for (uint32_t i = 0; i < kWindow && handed; ++i) {
        uint8_t* rbuf = hal::np_ss_get_Rbuf(uint32_t(frame.size()));
        handed = rbuf != nullptr;
        if (!handed) return;
        std::memcpy(np4::np_rbuf_payload(rbuf), frame.data(), frame.size());
        ose::put32(rbuf, np4::np_rbuf::kLength, uint32_t(frame.size()));
        if (np4::np_ts_sndData_raw_itf(rbuf, record) != 0) {
          hal::np_ss_ret_Rbuf(rbuf);
          handed = false;
        }
      }
    });
    if (!handed || !seen(tap, kWindow)) return -1;
  }
  return kFrames / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void print(const std::string& what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-58s min %10.2f, median %10.2f, max %10.2f\n", what.c_str(), v.front(), v[v.size() / 2], v.back());
}

// False when a path lost a frame (its figures would mean nothing).
bool measure(hal::testing::AsoProcess& process, uint32_t handle, int tap) {
  for (const uint32_t length : {64u, 1500u}) {
    const std::vector<uint8_t> frame = frame_of(length);
    std::vector<double> bare, agent, ratio;
    for (uint32_t r = 0; r < kRepetitions; ++r) {
      bare.push_back(bare_frames_per_second(process, handle, tap, frame));
      agent.push_back(agent_frames_per_second(process.pid, tap, frame));
      if (bare.back() < 0 || agent.back() < 0) {
        std::printf("%u-byte frames: the %s path lost a frame\n", length, bare.back() < 0 ? "bare" : "agent's");
        return false;
      }
      ratio.push_back(agent.back() / bare.back());
    }
    const std::string size = std::to_string(length) + " bytes, ";
    print(size + "bare: the transport, model and TAP, frames/s", bare);
    print(size + "4867 through the test-frame module, frames/s", agent);
    print(size + "ratio, agent / bare (goal at least 0.8)", ratio);
  }
  return true;
}

}  // namespace

int main() {
  const bool measured =
      bench::on_np_transport("hal_frame_bench", [](board::CardNps& nps, hal::testing::AsoProcess& process) {
        uint32_t handle = 0;
        std::unique_ptr<hal::testing::HeldAnvil> agent = start_agent(process, &handle);
        if (!agent) {
          std::printf("the agent's modules did not start\n");
          return false;
        }
        hw::testing::TestNetns netns("hfb");
        if (!netns.made()) {
          std::printf("no namespace for the TAP: %s\n", netns.why().c_str());
          return false;
        }
        netns.run("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        const std::string tap = "hfbt" + std::to_string(::getpid() % 100000);
        std::string error;
        std::vector<np4::NpPortLink> links;
        links.push_back({0, kPort, hw::FrameLink::open_tap(tap, &error, netns.name())});
        netns.run("ip link set dev " + tap + " up");
        const int tapSocket = netns.packet_socket(tap);
        if (!links[0].link || tapSocket < 0) {
          std::printf("no TAP: %s\n", error.c_str());
          return false;
        }
        std::printf("TAP %s on port %u of NP 0\n", tap.c_str(), kPort);
        np4::NpPorts ports(nps.model(), std::move(links));
        const bool measured = measure(process, handle, tapSocket);
        if (!measured) {
          const np4::NpPortCounters c = ports.counters();
          std::printf("the port: %llu transmitted, %llu out, %llu dropped\n",
                      static_cast<unsigned long long>(c.transmitted), static_cast<unsigned long long>(c.sentOut),
                      static_cast<unsigned long long>(c.outDropped));
        }
        ::close(tapSocket);
        process.act([&] {
          agent->ts.cleanup();
          agent->eth.cleanup();
          agent.reset();
        });
        return measured;
      });
  return measured ? 0 : 1;
}
