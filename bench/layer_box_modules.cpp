// The load modules of the layers' box benchmark. The low module runs the
// fake broker, a port layer "eth.1" and a starter; the high module an IP
// layer "ip.0", which stacks over the port across the hub, and an echo. The
// port then times round trips to the other module: a bare 1600-byte signal
// to the echo and back, and a 1500-byte frame through the layer hop to the
// IP layer, which answers with a small signal; it writes the medians to
// "/ftl0/layer_bench.txt".

#include <cstdio>
#include <memory>
#include <tuple>

#include "fake_broker.h"
#include "strata/layer/layer.h"
#include "strata/layer/layer_if.h"
#include "strata/layer/lcm.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "round_trips.h"

namespace layer_box_bench {
namespace {

using namespace loadmod;
using strata::Layer;
using strata::LayerDescr;
using strata::LayerIf;

constexpr ose::SIGSELECT kStack = 0x6200, kMeasure = 0x6201, kAck = 0x6202, kBare = 0x6203, kFound = 0x6204;
constexpr uint16_t kPayload = 1500, kRoom = 40;

const ose::SIGSELECT kAny[] = {0};

ose::PROCESS find(const char* name) { return bench::find(name, kFound); }

void sendNew(ose::SIGSELECT number, ose::PROCESS to) {
  ose::SIGNAL* sig = ose::alloc(4, number);
  ose::send(&sig, to);
}

// The port: its uplinks made on demand; it times the round trips.
class Port : public Layer {
 public:
  Port() : Layer(LayerDescr::ld_find(strata::kEth), 0x101, 255, 0) {}

  std::unique_ptr<LayerIf> l_newIf(strata::LayerIfId id) override {
    return std::make_unique<LayerIf>(*this, strata::dirOf(id), strata::idOf(id));
  }
  bool l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) override {
    if (ose::get32(*sig, 0) != kMeasure) return Layer::l_rxSig(sig, sender);
    ose::free_buf(sig);
    measure();
    return true;
  }

 private:
  void measure() {
    const ose::PROCESS echo = find("echo");
    const ose::SIGSELECT bareBack[] = {1, kBare}, ack[] = {1, kAck};
    const auto bare = [echo, &bareBack] {
      ose::SIGNAL* sig = ose::alloc(1600, kBare);
      ose::send(&sig, echo);
      sig = ose::receive(bareBack);
      ose::free_buf(&sig);
    };
    LayerIf* up = l_ups.empty() ? nullptr : l_ups.begin()->second.get();
    const auto frame = [up, &ack] {
      ose::SIGNAL* pdu = up->lif_allocPdu(kPayload, kRoom);
      ose::put32(pdu, strata::PduSig::kData + kRoom, ose::current_process());
      if (!up->lif_txPdu(&pdu)) ose::free_buf(&pdu);
      ose::SIGNAL* back = ose::receive_w_tmo(1000, ack);
      if (back) ose::free_buf(&back);
    };
    double bareUs = -1, hop = -1;
    if (up) std::tie(bareUs, hop) = bench::interleaved_medians(bare, frame);
    char text[96];
    std::snprintf(text, sizeof text, "bare %.2f\nlayer %.2f\n", bareUs, hop);
    bench::write_figures("/ftl0/layer_bench.txt", text);
  }
};

// The IP layer: it stacks over the port when asked, and answers every frame
// that comes up with a small signal to the process its payload names.
class Top : public Layer {
 public:
  Top() : Layer(LayerDescr::ld_find(strata::kIp), 0, 255, 0) {}

  std::unique_ptr<LayerIf> l_newIf(strata::LayerIfId id) override {
    return std::make_unique<LayerIf>(*this, strata::dirOf(id), strata::idOf(id));
  }
  bool l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) override {
    if (ose::get32(*sig, 0) != kStack) return Layer::l_rxSig(sig, sender);
    ose::free_buf(sig);
    l_stack(strata::kEth, 0x101, true, false, nullptr, nullptr);
    return true;
  }
  bool l_rxDnlinkPdu(LayerIf*, ose::SIGNAL** pdu) override {
    const ose::PROCESS to = ose::get32(*pdu, strata::PduSig::kData + strata::PduSig::room(*pdu));
    ose::free_buf(pdu);
    sendNew(kAck, to);
    return true;
  }
};

void broker_main(int, char**) {
  static cairn::test::FakeBroker broker;
  broker.declare("if_cfg", 1, true, 3);
  broker.declare("if_stack_cfg", 2, true, 3);
  broker.run();
}

void port_main(int, char**) {
  Port port;
  port.l_main();
}

void ip_main(int, char**) {
  Top top;
  top.l_main();
}

void echo_main(int, char**) {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(kAny);
    ose::send(&sig, ose::sender(&sig));
  }
}

// Has the IP layer stack over the port, and the port measure once they are
// connected.
void starter_main(int, char**) {
  sendNew(kStack, find("ip.0"));
  const ose::PROCESS port = find("eth.1");
  ose::delay(1000);
  sendNew(kMeasure, port);
  for (;;) {
    ose::SIGNAL* sig = ose::receive(kAny);
    ose::free_buf(&sig);
  }
}

constexpr uint32_t At(uint32_t i) { return VAZI_ANCHOR_ADDRESS + 0x30 * i; }

}  // namespace

VAZI_POCDEF(broker_main, At(1), "broker", "1.0", 0, broker_main, 16384, 20, 0, 262144, vazi_default_sigsizes, 65536, 0,
            "%p");
VAZI_POCDEF(port_main, At(2), "port", "1.0", 0, port_main, 16384, 20, 0, 262144, vazi_default_sigsizes, 65536, 0,
            "eth.1");
VAZI_POCDEF(starter_main, At(3), "starter", "1.0", 0, starter_main, 8192, 20, 0, 65536, vazi_default_sigsizes, 32768, 0,
            "%p");
VAZI_POCDEF(ip_main, At(4), "ip", "1.0", 0, ip_main, 16384, 20, 0, 262144, vazi_default_sigsizes, 65536, 0, "ip.0");
VAZI_POCDEF(echo_main, At(5), "echo", "1.0", 0, echo_main, 8192, 20, 0, 65536, vazi_default_sigsizes, 32768, 0, "%p");

}  // namespace layer_box_bench
