#include "vipr_layer.h"

#include <string>

#include "hal/agent/hal_signals.h"
#include "layer_kernel.h"
#include "ose/bytes.h"
#include "strata/layer/lcm.h"

namespace bench {
namespace {
constexpr ose::SIGSELECT kStep = 0x7E10, kStepDone = 0x7E11;
constexpr ose::SIGSELECT kRuleAddReply = hal::HalPolicyAddRuleReq::kNumber + 1,
                         kRuleRmReply = hal::HalPolicyRmRuleReq::kNumber + 1;
const ose::SIGSELECT kAny[] = {0};
}  // namespace

ose::PROCESS spawn(const char* name, std::function<void()> body) {
  ose::PROCESS pid = ose::create_process(ose::OS_PRI_PROC, name, std::move(body), 0, 16, 0, 0, nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

int BenchVipr::l_rxCtl(ose::SIGNAL** sig) {
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  if ((number == kRuleAddReply || number == kRuleRmReply) && policyDownload().aclPending == 1) ++batches;
  return Vipr::l_rxCtl(sig);
}

ose::PROCESS spawnEcho(ose::SIGSELECT number) {
  return spawn("echo", [number] {
    const ose::SIGSELECT one[] = {1, number};
    for (;;) {
      ose::SIGNAL* sig = ose::receive(one);
      ose::send(&sig, ose::sender(&sig));
    }
  });
}

void roundTrips(ose::PROCESS echo, ose::SIGSELECT number, ose::OSBUFSIZE size, int count) {
  for (int i = 0; i < count; ++i) {
    ose::SIGNAL* sig = ose::alloc(size, number);
    ose::send(&sig, echo);
  }
  for (int i = 0; i < count; ++i) take(number);
}

bool BenchVipr::l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) {
  if (ose::get32(*sig, 0) != kStep) return Vipr::l_rxSig(sig, sender);
  ose::free_buf(sig);
  step();
  send_new(kStepDone, sender);
  return true;
}

ViprProcess::ViprProcess(uint8_t vRouter) {
  const std::string name = "ip." + std::to_string(vRouter);
  pid = ose::create_process(
      ose::OS_PRI_PROC, name.c_str(),
      [this, vRouter] {
        BenchVipr self(0, vRouter);
        layer = &self;
        self.l_main();
      },
      0, 16, 0, 0, nullptr, 0, 0);
  ose::set_env(pid, "VAZI_SUBSCRIBER", "0");
  ose::set_env(pid, "VAZI_REALM", std::to_string(vRouter).c_str());
  ose::start(pid);
}

void ViprProcess::act(std::function<void()> what) {
  layer->step = std::move(what);
  send_new(kStep, pid);
  take(kStepDone);
}

void acceptConnect(ose::SIGNAL** sig) {
  if (ose::get32(*sig, 0) != strata::LCM_connRqst::kNumber) return;
  const strata::LayerIfIndex requester{ose::get32(*sig, strata::LCM_connRqst::kRequester)};
  const ose::PROCESS to = ose::get32(*sig, strata::LCM_connRqst::kPid);
  strata::LayerIfIndex asked{ose::get32(*sig, strata::LCM_connRqst::kAsked)};
  asked = strata::makeIfIndex(asked.layerId(), strata::makeLayerIfId(strata::dirOf(asked.ifId()), 1));
  strata::LCM_connResp::answer(*sig, asked, 0);
  ose::send(sig, to);
  strata::LcmMac mac;
  mac.octets[0] = 0x02;
  ose::SIGNAL* link = strata::LCM_linkState::make(requester, asked, strata::kUp, mac, {}, mac, 1000);
  ose::send(&link, to);
}

ose::PROCESS spawnLower(const char* name) {
  return spawn(name, [] {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(kAny);
      acceptConnect(&sig);
      if (sig) ose::free_buf(&sig);
    }
  });
}

}  // namespace bench
