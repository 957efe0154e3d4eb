// The health checker's side of corral's end-to-end box test, a test module
// in fulcrum's place on the default box, which offers the health checker's
// document (fulcrum/schema/serverHealthCheck.ktc). roster has its entry
// "fulcrum" started for each vSwitch; the process starts the realm master's
// stand-in "shcRealmMaster.<vSwitch>" (fulcrum_testing), which writes each
// request it gets (the service-group adds, their continuations, the group
// deletes) with its fields after the agent's header to
// "/ftl0/corral_shc.log" (cbox_record.h), and answers nothing, as the real
// one does. The module outlives corral's, so that the requests of a corral
// that starts afresh come to the same realm master.
#include <cstdlib>

#include "cbox_record.h"
#include "fulcrum/testing/fake_shc.h"
#include "hal/agent/hal_signals.h"
#include "loadmod/lmdef.h"
#include "sim_box.h"

namespace corral_box {
namespace {

class RecordingRealmMaster : public fulcrum::test::FakeShcRealmMaster {
 protected:
  void serve(ose::SIGNAL* sig) override {
    const fulcrum::test::ShcReceived& got = received.back();
    recordRequest("/ftl0/corral_shc.log", got.number, got.bytes, hal::HalHeader::kSize);
    // Only the latest is wanted.
    received.clear();
    FakeShcRealmMaster::serve(sig);
  }
};

// The vSwitch the module started the calling process for, 0 for none.
uint8_t vSwitchOfBlock() {
  char* text = ose::get_env(ose::get_bid(ose::current_process()), "VAZI_SUBSCRIBER");
  if (!text) return 0;
  const auto vSwitch = uint8_t(std::strtoul(text, nullptr, 10));
  ose::free_buf(&text);
  return vSwitch;
}

void fulcrum_main(int, char**) {
  static RecordingRealmMaster master;
  const uint8_t vSwitch = vSwitchOfBlock();
  if (vSwitch) master.start(vSwitch);
  strata::box_test::idle();
}

}  // namespace

VAZI_POCDEF(fulcrum_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "fulcrum", "1.0", 0, fulcrum_main, 16384, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p:%s.%r");

}  // namespace corral_box
