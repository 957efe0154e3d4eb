// A frame's round trip through an NP port of the model: in on a UDP link,
// up through the GP queues to the host's driver, back down as a d205 and
// out of the port; beside the bare UDP round trip to a thread that echoes
// it on loopback. Interleaved repetitions; min / median / max.

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hw/frame_link.h"
#include "hw/testing/free_port.h"
#include "hw/np4gs3/gp.h"
#include "hw/np4gs3/gp_host.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_ports.h"
#include "ose/kernel.h"
#include "ose/ose.h"

namespace np4 = hw::np4gs3;

namespace {

using np4::testing::GpHost;
constexpr uint32_t kRounds = 2000, kRepetitions = 9, kFrame = 60;

// The host's part of a round trip: the frame that came up, back out of
// port 0 as a d205 of variant uj3.
void echo_up(np4::NpDevice* np) {
  GpHost::up().clear();
  while (GpHost::up().empty()) GpHost::serve(np);
  const std::vector<uint8_t>& up = GpHost::up().front();
  GpHost::write(np4::testing::d205_to(0, 0, up.data() + 36, uint32_t(up.size() - 36)));
}

void wait_for(hw::FrameLink& link, uint8_t* buf) {
  while (link.receive(buf, GpHost::kBuffer) <= 0) {
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
void print(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-44s min %8.2f, median %8.2f, max %8.2f\n", what, v.front(), median(v), v.back());
}

template <class F>
double us_per_round(F once) {
  const auto t0 = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < kRounds; ++i) once();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / kRounds;
}

}  // namespace

int main() {
  ose::KernelConfig config;
  config.name = "np_ports_bench";
  ose::run(config, "bench", [] {
    std::string error;
    std::unique_ptr<np4::NpModel> model = np4::NpModel::create(1);
    np4::NpDevice* np = model->device(0);
    GpHost::open(np);
    auto port_end = hw::FrameLink::open_udp(0, hw::testing::test_port(), &error);
    auto far = hw::FrameLink::open_udp(port_end->peer_port(), port_end->local_port(), &error);
    std::vector<np4::NpPortLink> links;
    links.push_back({0, 0, std::move(port_end)});
    np4::NpPorts ports(*model, std::move(links));
    // The baseline: the same datagrams to a thread that sends them back.
    auto echo_end = hw::FrameLink::open_udp(0, hw::testing::test_port(), &error);
    auto bare = hw::FrameLink::open_udp(echo_end->peer_port(), echo_end->local_port(), &error);
    std::atomic<bool> done{false};
    std::thread echo([&] {
      std::vector<uint8_t> buf(GpHost::kBuffer);
      pollfd fd{echo_end->fd(), POLLIN, 0};
      while (!done)
        if (::poll(&fd, 1, 50) == 1)
          for (ssize_t n; (n = echo_end->receive(buf.data(), GpHost::kBuffer)) > 0;)
            echo_end->send(buf.data(), size_t(n));
    });
    std::vector<uint8_t> frame(kFrame, 0x5A), buf(GpHost::kBuffer);
    std::vector<double> through, direct, ratios;
    for (uint32_t r = 0; r < kRepetitions; ++r) {
      const double a = us_per_round([&] {
        bare->send(frame.data(), kFrame);
        wait_for(*bare, buf.data());
      });
      const double b = us_per_round([&] {
        far->send(frame.data(), kFrame);
        echo_up(np);
        wait_for(*far, buf.data());
      });
      direct.push_back(a);
      through.push_back(b);
      ratios.push_back(b / a);
    }
    done = true;
    echo.join();
    np4::GP_close();
    print("bare UDP round trip (us)", direct);
    print("through the NP port and GP queues (us)", through);
    print("ratio, through the port / bare", ratios);
  });
}
