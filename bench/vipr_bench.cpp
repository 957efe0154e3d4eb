// The IP layer's packet path in one module: 1500-byte IP packets in from a
// test lower layer, checked and forwarded out of another one (TTL and
// checksum updated), or delivered locally up to a test socket layer (which
// returns a packet token every 20), beside a bare round trip of signals of
// the same size between two processes, in the same run. The lower layers
// are other IP layers (an IP-over-IP stacking): the packets take the
// software path whole, without the agent. Each iteration is a batch of 16
// packets sent back to back; each makes two sends, like the round trip.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "appmgr/platproc.h"
#include "appmgr/profile.h"
#include "bench_main.h"
#include "hal/api/fake_hal_agent.h"
#include "layer_kernel.h"
#include "vipr_layer.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "strata/layer/lcm.h"
#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_lcm.h"

namespace {

using strata::PduSig;

constexpr ose::SIGSELECT kBatchDone = 0x7E12, kBare = 0x7E13;
constexpr int kBatch = 16;
constexpr uint16_t kIpLength = 1500, kRoom = 14;
constexpr ose::OSBUFSIZE kPacketBytes = PduSig::kOverhead + kRoom + kIpLength;
const ose::SIGSELECT kAny[] = {0};

// A process that counts the packets it gets and tells the driver of each
// batch; `other` handles everything else.
struct Counter {
  Counter(const char* name, ose::PROCESS driver, const std::function<void(ose::SIGNAL**)>& other,
          const std::function<void()>& perPacket = {}) {
    pid = bench::spawn(name, [this, driver, other, perPacket] {
      for (;;) {
        ose::SIGNAL* sig = ose::receive(kAny);
        if (ose::get32(sig, 0) != PduSig::kNumber) {
          other(&sig);
          if (sig) ose::free_buf(&sig);
          continue;
        }
        ose::free_buf(&sig);
        if (perPacket) perPacket();
        if (++count % kBatch == 0) bench::send_new(kBatchDone, driver);
      }
    });
  }
  ose::PROCESS pid = 0;
  uint64_t count = 0;
};

// The IP layer of vRouter 5 over the IP layers 6 and 7 (10.6.0.1/24 and
// 10.7.0.1/24), its socket layer connected; the driver is the caller.
struct Router {
  explicit Router(const std::string& root) : driver(ose::current_process()) {
    // The platform's process, which the layer asks for the board.
    static appmgr::Profile profile = *appmgr::parse_profile(appmgr::default_profile_text(), nullptr);
    appmgr::start_platproc(profile, *profile.card(0), root);
    agent.start();
    ose::delay(5);
    lower6 = std::make_unique<Counter>("ip.6", driver, bench::acceptConnect);
    lower7 = std::make_unique<Counter>("ip.7", driver, bench::acceptConnect);
    vipr = std::make_unique<bench::ViprProcess>(5);
    ipPid = vipr->pid;
    ose::delay(50);
    layer = vipr->layer;
    act([this] {
      in6 = layer->l_stack(strata::kIp, 6, false, false, nullptr, nullptr);
      layer->l_stack(strata::kIp, 7, false, false, nullptr, nullptr);
    });
    ose::delay(50);
    act([this] {
      for (auto& [id, lif] : layer->l_dnlinks()) {
        auto& dn = static_cast<strata::ViprDnlink&>(*lif);
        const uint32_t net = dn.lif_remIfIndex().layerId() == strata::makeLayerId(strata::kIp, 6) ? 6 : 7;
        dn.vdl_addIfAddr({0x0A000001 | net << 16, 0xFFFFFF00}, false, true);
      }
    });
    ose::delay(20);
    sock = std::make_unique<Counter>(
        "sock.5", driver, [](ose::SIGNAL**) {},
        [this] {
          // The socket layer's token of every 20 packets.
          if (sock->count % strata::Vipr::kCreditBatch != strata::Vipr::kCreditBatch - 1) return;
          ose::SIGNAL* token = ose::alloc(16, strata::VIPR_GEN_pktToken);
          ose::put32(token, 12, strata::Vipr::kCreditBatch);
          ose::send(&token, ipPid);
        });
    ose::SIGNAL* req = strata::LCM_connRqst::make(
        strata::makeIfIndex(strata::makeLayerId(strata::kIp, 5), strata::makeLayerIfId(strata::kUplink, 0)),
        strata::makeIfIndex(strata::makeLayerId(strata::kSock, 5), strata::makeLayerIfId(strata::kDownlink, 1)),
        sock->pid, 0);
    ose::send_w_s(&req, sock->pid, ipPid);
    ose::delay(20);
  }
  void act(std::function<void()> what) { vipr->act(std::move(what)); }
  bool up() {
    bool all = in6 != nullptr && layer->uplink().lif_connState() == strata::kConnected;
    act([&] {
      for (auto& [id, lif] : layer->l_dnlinks()) all = all && lif->lif_getState() == strata::kUp;
    });
    return all;
  }
  // A packet of the lower layer 6 toward `dst`.
  ose::SIGNAL* packet(uint32_t dst) const {
    ose::SIGNAL* pdu = ose::alloc(kPacketBytes, PduSig::kNumber);
    uint8_t* b = reinterpret_cast<uint8_t*>(pdu);
    std::memset(b + 4, 0, PduSig::kData + kRoom + 20 - 4);
    ose::put32(pdu, PduSig::kDest, in6->lif_ifIndex().word);
    ose::put32(pdu, PduSig::kSource, in6->lif_peerIndex().word);
    ose::put32(pdu, PduSig::kFlags, PduSig::kIpFrame);
    ose::put8(pdu, PduSig::kRoom, kRoom);
    ose::put32(pdu, PduSig::kEnd, kRoom + kIpLength);
    std::memcpy(b + PduSig::kData + kRoom, header(dst).data(), 20);
    ose::put32(pdu, PduSig::kData + kRoom + kIpLength, PduSig::kGuard);
    return pdu;
  }
  static std::array<uint8_t, 20> header(uint32_t dst) {
    std::array<uint8_t, 20> h{};
    h[0] = 0x45;
    ose::put16(h.data(), 2, kIpLength);
    h[8] = 64;
    h[9] = 17;
    ose::put32(h.data(), 12, 0x0A060002);
    ose::put32(h.data(), 16, dst);
    ose::put16(h.data(), 10, strata::Vipr::vipr_cksum(h.data(), 10));
    return h;
  }
  void batch(uint32_t dst) {
    for (int i = 0; i < kBatch; ++i) {
      ose::SIGNAL* pdu = packet(dst);
      ose::send(&pdu, ipPid);
    }
    bench::take(kBatchDone);
  }

  ose::PROCESS driver;
  hal::test::FakeHalAgent agent;
  std::unique_ptr<Counter> lower6, lower7, sock;
  std::unique_ptr<bench::ViprProcess> vipr;
  ose::PROCESS ipPid = 0;
  bench::BenchVipr* layer = nullptr;
  strata::LayerIf* in6 = nullptr;
};

void runRouted(benchmark::State& state, uint32_t dst) {
  char root[] = "/tmp/vipr_bench.XXXXXX";
  if (!mkdtemp(root)) {
    state.SkipWithError("no box root");
    return;
  }
  bench::in_layer_kernel(
      [&] {
        Router router(root);
        if (!router.up()) {
          state.SkipWithError("the layer's interfaces are not up");
          return;
        }
        for (auto _ : state) router.batch(dst);
        state.SetItemsProcessed(state.iterations() * kBatch);
      },
      {{"ipCfg", 0}, {"ipIfAdd", 1}, {"ipIfCfg", 1}, {"ipIfAddr", 2}, {"ipRedirectTraffic", 1}}, root);
  std::filesystem::remove_all(root);
}

void BM_ViprForward(benchmark::State& state) { runRouted(state, 0x0A070002); }
BENCHMARK(BM_ViprForward)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_ViprDeliverLocally(benchmark::State& state) { runRouted(state, 0x0A060001); }
BENCHMARK(BM_ViprDeliverLocally)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_BareRoundTrip(benchmark::State& state) {
  bench::in_layer_kernel([&] {
    const ose::PROCESS echo = bench::spawnEcho(kBare);
    for (auto _ : state) bench::roundTrips(echo, kBare, kPacketBytes, kBatch);
    state.SetItemsProcessed(state.iterations() * kBatch);
  });
}
BENCHMARK(BM_BareRoundTrip)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio("a packet checked and forwarded against a bare round trip", "BM_ViprForward", "BM_BareRoundTrip");
  bench::report_ratio("a packet checked and delivered up against a bare round trip", "BM_ViprDeliverLocally",
                      "BM_BareRoundTrip");
  return true;
}();

}  // namespace
