// The fast path coming up as its process, on a card with its platform
// process, name server, device server and key file: it waits for a control
// point that appears late, measures the time base and enters its loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "appmgr/name_server.h"
#include "appmgr/platproc.h"
#include "appmgr/profile.h"
#include "board/devices.h"
#include "duza/fastpath/fp_main.h"
#include "duza/fastpath/fp_proc.h"
#include "duza/fastpath/scp.h"
#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/osm_events_seen.h"
#include "ose/ose.h"
#include "runtime_fixture.h"

namespace duza {
namespace {

using namespace loadmod::test;

// A card 0 of the system "sys" with its services; `body` gets the card's block.
void on_card(const std::string& keys, const std::function<void(ose::PROCESS card)>& body) {
  in_fresh_kernel([&](const std::string& root) {
    std::filesystem::create_directories(root + "/ftl0");
    std::ofstream(root + "/ftl0/cfgUtil") << keys;
    const test::CardRing ring(root);
    be_the_event_manager();
    const ose::PROCESS card = start_card_block("card0", 0, "sys");
    std::string error;
    const auto profile = appmgr::parse_profile(
        "system.name = sys\nsystem.platform = 5\ncard.0.kind = management\ncard.2.kind = function\n", &error);
    const ose::PROCESS waiter = ose::current_process();
    spawn(
        "start", 16,
        [&] {
          appmgr::start_platproc(*profile, *profile->card(0), root);
          send_new(0x7E5F, waiter);
        },
        card);
    take(0x7E5F);
    appmgr::NameRegistry registry("sys");
    appmgr::start_name_server(registry);
    board::install_rootbios();
    spawn("ddal", 10, [] {
      for (;;) {
        ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
        ose::free_buf(&sig);
      }
    });
    ose::set_env(card, "VAZI_SUBSCRIBER", "1");
    body(card);
  });
}

TEST(FpStartUp, TheFastPathWaitsForALateControlPointThenRuns) {
  on_card("errorReboot \"0\"\n", [](ose::PROCESS card) {
    const ose::PROCESS rd =
        ose::create_process(ose::OS_PRI_PROC, "RD.1.0", fp_Proc, kFpStackBytes, 20, 0, card, nullptr, 0, 0);
    ose::start(rd);
    ose::delay(100);
    EXPECT_EQ(ose::get_envp(rd, fp::kFpGlobalDataVar), 0u) << "still waiting for the control point";
    EXPECT_EQ(ose::get_pcb(rd)->status, ose::ProcStatus::receive);

    ose::test::spawn(
        "C14M.0", 16, [] { ose::receive(ose::kAnySignal); }, card);
    const test::SeenOsmEvent active = test::next_event(5000);
    EXPECT_EQ(active.id, duza_fp_fast_path_active.id);
    const auto* gd = reinterpret_cast<const fp_GlobalData*>(ose::get_envp(rd, fp::kFpGlobalDataVar));
    ASSERT_NE(gd, nullptr);
    EXPECT_FALSE(gd->killOnFatal);
    EXPECT_EQ(gd->subscriber, 1u);
    EXPECT_EQ(gd->ticksPerUsec, ose::time_base_rate()) << "measured over the 1000 ms delay";
    EXPECT_NE(gd->ftpPattern, nullptr);
    EXPECT_EQ(gd->stt[XTTE_TLSG], &tlsgStt);
    ose::delay(10);
    EXPECT_EQ(ose::get_pcb(rd)->status, ose::ProcStatus::receive) << "nothing pending: blocked in its receive";
    ose::kill_proc(rd);
  });
}

TEST(FpStartUp, TheDispatchTableHas46RowsInOrderAndTheDescriptorIsTheScps) {
  const uint32_t first[] = {0x911, 0x913, 0x904, 0x3606, 0x906};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(fp_defaultDispatch[i].number, first[i]);
  EXPECT_EQ(fp_defaultDispatch[kFpDispatchRows - 1].number, 0x919u);
  EXPECT_EQ(fp_defaultDispatch[1].handler, fp_processPreShutdownSig);
  EXPECT_STREQ(oFwdMain_pocdef.name, "SCP");
  EXPECT_STREQ(oFwdMain_pocdef.version, "1.0");
  EXPECT_EQ(oFwdMain_pocdef.entry, oFwdMain);
  EXPECT_EQ(oFwdMain_pocdef.stack, 4096u);
  EXPECT_EQ(oFwdMain_pocdef.priority, 20u);
  EXPECT_EQ(oFwdMain_pocdef.heap, 0x40000u);
  EXPECT_STREQ(oFwdMain_pocdef.name_template, "SCP.%s.%l");
  std::vector<uint32_t> sizes;
  for (const uint32_t* s = oFwdMain_pocdef.sigsizes; *s != 0; ++s) sizes.push_back(*s);
  EXPECT_EQ(sizes, (std::vector<uint32_t>{8, 16, 64, 128, 256, 1024, 4096, 32768}));
}

}  // namespace
}  // namespace duza
