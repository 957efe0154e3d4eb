// Frames through the NP model to the agent and back: from Linux into an NP
// port's TAP, through the model's GP queues, the card's device server (the
// NP's interrupt), the agent's PCI transport and transport services to an
// upcall that sends each frame straight back out of the port's interface;
// beside the same frames between two namespaces over a veth pair, echoed
// by a thread in the second. Round trips (one frame at a time) and frames
// per second (a window of frames in flight), 64- and 1500-byte frames,
// interleaved repetitions; min / median / max. Without the rights for
// namespaces: the UDP link in place of the TAP, beside a UDP echo thread.

#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/np_devices.h"
#include "hal/agent/support/np4gsx/aso/npdd/ts/np_ts.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"
#include "hal/agent/testing/aso_testing.h"
#include "hw/frame_link.h"
#include "hw/np4gs3/np_ports.h"
#include "hw/np4gs3/npdd_ts.h"
#include "hw/testing/free_port.h"
#include "hw/testing/netns.h"
#include "np_transport.h"
#include "ose/bytes.h"

namespace np4 = hw::np4gs3;

namespace {

constexpr uint32_t kRounds = 1000, kWindowFrames = 4000, kWindow = 16, kRepetitions = 7;
constexpr uint8_t kPort = 0;

// A link's frames, whatever carries them: a packet socket on an interface,
// or a FrameLink.
struct Wire {
  std::function<bool(const uint8_t*, size_t)> send;
  int fd;
  std::function<ssize_t(uint8_t*, size_t)> receive;
};

Wire packet_wire(int fd) {
  return {[fd](const uint8_t* f, size_t n) { return ::send(fd, f, n, 0) == ssize_t(n); }, fd,
          [fd](uint8_t* buf, size_t size) {
            for (;;) {
              sockaddr_ll from{};
              socklen_t length = sizeof from;
              const ssize_t n = ::recvfrom(fd, buf, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
              if (n <= 0 || from.sll_pkttype != PACKET_OUTGOING) return n;  // not our own going out
            }
          }};
}

Wire link_wire(hw::FrameLink& link) {
  return {[&link](const uint8_t* f, size_t n) { return link.send(f, n); }, link.fd(),
          [&link](uint8_t* buf, size_t size) { return link.receive(buf, size); }};
}

// The next frame on `wire`, waited for in Linux (the agent's processes are
// fibers of another thread).
bool next(const Wire& wire, uint8_t* buf) {
  for (;;) {
    if (wire.receive(buf, 2048) > 0) return true;
    pollfd fd{wire.fd, POLLIN, 0};
    if (::poll(&fd, 1, 5000) != 1) return false;
  }
}

// A thread that sends back every frame `wire` receives, until stopped.
class Echo {
 public:
  explicit Echo(Wire wire) : wire_(std::move(wire)), thread_([this] { run(); }) {}
  ~Echo() {
    done_ = true;
    thread_.join();
  }

 private:
  void run() {
    std::vector<uint8_t> buf(2048);
    pollfd fd{wire_.fd, POLLIN, 0};
    while (!done_)
      if (::poll(&fd, 1, 50) == 1)
        for (ssize_t n; (n = wire_.receive(buf.data(), buf.size())) > 0;) wire_.send(buf.data(), size_t(n));
  }
  Wire wire_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A frame of `length` bytes that Linux passes as it is: unicast to the
// echo's MAC, of a local ethertype.
std::vector<uint8_t> frame_of(uint32_t length) {
  std::vector<uint8_t> f(length, 0x5A);
  const uint8_t head[14] = {0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0x02, 0x88, 0xB5};
  std::memcpy(f.data(), head, sizeof head);
  return f;
}

// Microseconds per round trip, one frame at a time.
double round_trip_us(const Wire& wire, const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> buf(2048);
  const auto t0 = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < kRounds; ++i)
    if (!wire.send(frame.data(), frame.size()) || !next(wire, buf.data())) return -1;
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / kRounds;
}

// Frames per second with kWindow frames in flight.
double frames_per_second(const Wire& wire, const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> buf(2048);
  const auto t0 = std::chrono::steady_clock::now();
  uint32_t sent = 0, back = 0;
  while (back < kWindowFrames) {
    while (sent < kWindowFrames && sent - back < kWindow && wire.send(frame.data(), frame.size())) ++sent;
    if (!next(wire, buf.data())) return -1;
    ++back;
  }
  return kWindowFrames / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void print(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-52s min %10.2f, median %10.2f, max %10.2f\n", what, v.front(), v[v.size() / 2], v.back());
}

// The agent's side: its echoing upcall sends each frame back out of the
// port's interface.
uint32_t g_itf = 0;
uint32_t echo_upcall(void*, uint32_t, uint8_t* rbuf, uint8_t, uint8_t, uint8_t, const uint8_t*) {
  const uint32_t length = ose::get32(rbuf, np4::np_rbuf::kLength);
  uint8_t* out = hal::np_ss_get_Rbuf(length);
  if (!out) return 0;
  std::memcpy(np4::np_rbuf_payload(out), np4::np_rbuf_payload(rbuf), length);
  ose::put32(out, np4::np_rbuf::kLength, length);
  uint8_t record[hal::NP_TS_RAW_ITF_BYTES] = {};
  ose::put32(record, 0, g_itf);
  record[6] = 15;
  if (np4::np_ts_sndData_raw_itf(out, record) != 0) hal::np_ss_ret_Rbuf(out);
  return 0;
}

// The echoing upcall on the agent's open transport, and the port's
// interface it sends out of.
bool open_echo(hal::testing::AsoProcess& agent) {
  bool opened = false;
  agent.act([&] {
    uint32_t handle = 0;
    const uint8_t descriptor[8] = {1, 0, 0, 0, kPort, 0, 0, 0};
    opened = np4::np_ts_rcvData_no_itf_register(nullptr, echo_upcall, &handle) == 0 &&
             np4::np_ims_interface_create(descriptor, &g_itf) == 0;
  });
  return opened;
}

struct Path {
  const char* name;
  Wire wire;
};

// False when a path lost a frame (its figures would mean nothing).
bool measure(const std::vector<Path>& paths) {
  for (const uint32_t length : {64u, 1500u}) {
    const std::vector<uint8_t> frame = frame_of(length);
    std::vector<std::vector<double>> rtt(paths.size()), fps(paths.size());
    std::vector<double> rttRatio, fpsRatio;
    for (uint32_t r = 0; r < kRepetitions; ++r) {
      for (size_t p = 0; p < paths.size(); ++p) {
        rtt[p].push_back(round_trip_us(paths[p].wire, frame));
        fps[p].push_back(frames_per_second(paths[p].wire, frame));
        if (rtt[p].back() < 0 || fps[p].back() < 0) {
          std::printf("%s: a %u-byte frame did not come back\n", paths[p].name, length);
          return false;
        }
      }
      rttRatio.push_back(rtt[1].back() / rtt[0].back());
      fpsRatio.push_back(fps[0].back() / fps[1].back());
    }
    for (size_t p = 0; p < paths.size(); ++p) {
      print((std::to_string(length) + " bytes, " + paths[p].name + ", round trip (us)").c_str(), rtt[p]);
      print((std::to_string(length) + " bytes, " + paths[p].name + ", frames per second").c_str(), fps[p]);
    }
    print((std::to_string(length) + " bytes, round trip ratio, agent / bare").c_str(), rttRatio);
    print((std::to_string(length) + " bytes, frame rate ratio, bare / agent").c_str(), fpsRatio);
  }
  return true;
}

}  // namespace

// Exits 1 when the agent, the links or a frame failed.
int main() {
  const bool measured =
      bench::on_np_transport("np_frames_bench", [](board::CardNps& nps, hal::testing::AsoProcess& agent) {
        if (!open_echo(agent)) {
          std::printf("the agent's upcall or interface did not open\n");
          return false;
        }
        std::string error;
        const std::string suffix = std::to_string(::getpid() % 100000);
        hw::testing::TestNetns a("npbA"), b("npbB");
        std::vector<np4::NpPortLink> links;
        std::vector<Path> paths;
        std::unique_ptr<hw::FrameLink> far, echoEnd, bare;
        std::unique_ptr<Echo> echo;
        if (a.made() && b.made()) {
          const std::string tap = "npbt" + suffix, va = "npbva" + suffix, vb = "npbvb" + suffix;
          // Linux adds no frames of its own (IPv6's) to the measured ones.
          for (const hw::testing::TestNetns* ns : {&a, &b})
            ns->run("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
          links.push_back({0, kPort, hw::FrameLink::open_tap(tap, &error, a.name())});
          a.run("ip link set dev " + tap + " up");
          a.run("ip link add " + va + " type veth peer name " + vb + " netns " + b.name());
          a.run("ip link set dev " + va + " up");
          b.run("ip link set dev " + vb + " up");
          const int tapSocket = a.packet_socket(tap), vethA = a.packet_socket(va), vethB = b.packet_socket(vb);
          if (!links[0].link || tapSocket < 0 || vethA < 0 || vethB < 0) {
            std::printf("no TAP or veth: %s\n", error.c_str());
            return false;
          }
          echo = std::make_unique<Echo>(packet_wire(vethB));
          paths = {{"veth ping-pong between namespaces", packet_wire(vethA)},
                   {"TAP, NP model, PCI transport, agent", packet_wire(tapSocket)}};
          std::printf("TAP %s through the agent; veth %s-%s between namespaces\n", tap.c_str(), va.c_str(), vb.c_str());
        } else {
          std::printf("no namespaces (%s): the UDP link alone\n", a.why().c_str());
          auto [port, farEnd] = hw::testing::udp_pair(&error);
          auto [near, echoing] = hw::testing::udp_pair(&error);
          links.push_back({0, kPort, std::move(port)});
          far = std::move(farEnd);
          bare = std::move(near);
          echoEnd = std::move(echoing);
          echo = std::make_unique<Echo>(link_wire(*echoEnd));
          paths = {{"bare UDP to an echo thread", link_wire(*bare)},
                   {"UDP link, NP model, PCI transport, agent", link_wire(*far)}};
        }
        np4::NpPorts ports(nps.model(), std::move(links));
        // The measuring blocks in Linux: on a worker thread, so that the
        // kernel's processes (the agent, the device server) run meanwhile.
        bool measured = false;
        ose::blocking_call([&] { measured = measure(paths); });
        if (!measured) {
          const np4::NpPortCounters c = ports.counters();
          std::printf("the port: %llu in, %llu up, %llu dropped; %llu transmitted, %llu out, %llu dropped\n",
                      static_cast<unsigned long long>(c.received), static_cast<unsigned long long>(c.sentUp),
                      static_cast<unsigned long long>(c.upDropped), static_cast<unsigned long long>(c.transmitted),
                      static_cast<unsigned long long>(c.sentOut), static_cast<unsigned long long>(c.outDropped));
        }
        echo.reset();
        return measured;
      });
  return measured ? 0 : 1;
}
