// helm's stand-in C14M on the slice's model: a forwarding process's VI
// request answered by its agent, the registration switch, the complex
// booted, the slice's thread serving.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "appmgr/memory_service.h"
#include "c14m_stand_in.h"
#include "duza/system/c14boot.h"
#include "duza/system/c14vi_signals.h"
#include "duza/system/c14viprov.h"
#include "duza/system/vipa_mgr.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "utils/cfgutil.h"

namespace helm {
namespace {

using namespace duza::vi_signals;

// Sent to the test's process when a spawned body has done its part. One number serves both the
// setup and the fp.3 process, because the test takes the first before it spawns the second.
constexpr ose::SIGSELECT kDone = 0x7E70;
std::string g_text;  // what the C14 access layer printed

// 0x802 for subscriber 3 from the calling process; the answer's status
// and record word.
std::pair<uint32_t, uint32_t> askForVi(ose::PROCESS c14m) {
  ose::SIGNAL* sig = ose::alloc(kViNewBytes, kViNew);
  // Zeroed from byte 4 on, past the signal number that alloc wrote, so that the words not set
  // below go out as 0.
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kViNewBytes - 4);
  ose::put32(sig, 4, 1);
  ose::put32(sig, 12, uint32_t(duza::C14ChipNum::DLE));
  ose::put32(sig, 16, 3);
  ose::send(&sig, c14m);
  // A select list begins with its count: one number, kViNewAnswer. Together with the sender c14m
  // it keeps other signals from being taken as the answer.
  const ose::SIGSELECT sel[] = {1, kViNewAnswer};
  ose::SIGNAL* answer = ose::receive_from(5000, sel, c14m);
  // Without an answer within the limit the record word is 0, which the caller tests before it
  // turns the word into a pointer.
  if (answer == nullptr) return {~0u, 0};
  std::pair<uint32_t, uint32_t> got{ose::get32(answer, 8), ose::get32(answer, 12)};
  ose::free_buf(&answer);
  return got;
}

TEST(C14mStandIn, ServesAForwardingProcesssViRequests) {
  char dir[] = "/tmp/i134-helm-XXXXXX";
  std::string root = mkdtemp(dir);
  std::filesystem::create_directories(root + "/ftl0");
  ose::KernelConfig config = ose::test::virtual_config();
  config.root = root;
  // The slot agrees with the card block started below and with the 2 in C14M's process name.
  config.module_slot = 2;
  // The real clock: the slice's thread serves C14M's reads in real time,
  // and a virtual clock would run past their time limit meanwhile.
  config.virtual_clock = false;
  ose::test::in_kernel(
      [&] {
        // The handlers are process-wide, so the previous ones are kept and put back at the end.
        // Each of the three appends the stream's text to g_text before clearing it.
        duza::C14ReportHandlers previous = duza::c14SetReportHandlers({[](duza::duzaOstringstream& s) {
                                                                         g_text += s.view();
                                                                         s.clear();
                                                                       },
                                                                       [](duza::duzaOstringstream& s) {
                                                                         g_text += s.view();
                                                                         s.clear();
                                                                       },
                                                                       [](duza::duzaOstringstream& s) {
                                                                         g_text += s.view();
                                                                         s.clear();
                                                                       }});
        hw::c14::C14Model* model = hw::c14::c14_create({9, 255, 1 << 20});
        ASSERT_NE(model, nullptr);
        // The model is attached and the provider's static state reset before C14M is spawned, so
        // its boot finds this slice and nothing of an earlier run.
        duza::C14Sys::attach(model);
        duza::C14ViProv::reset();
        duza::VipaMgr::reset();
        appmgr::RegionTable regions;
        ose::PROCESS block = ose::test::start_card_block("card2", 2, "box");
        ose::PROCESS waiter = ose::current_process();
        ose::PROCESS c14m = 0;
        ose::test::spawn(
            "setup", 16,
            [&] {
              utils::cfgUtilInit();
              appmgr::start_memory_service(regions);
              appmgr::start_memory_cleanup(regions);
              char name[] = "C14M.2";
              char* argv[] = {name, nullptr};
              c14m = ose::test::spawn(
                  "C14M.2", 16, [argv]() mutable { c14m_main(1, argv); }, block);
              // Tells that c14m is set, not that C14M has finished booting; fp.3's first request
              // may wait for that within its time limit.
              ose::test::send_new(kDone, waiter);
            },
            block);
        ose::test::take(kDone);
        ose::test::spawn(
            "fp.3", 16,
            [&] {
              auto [status, record] = askForVi(c14m);
              EXPECT_EQ(status, kStatusOk);
              ASSERT_NE(record, 0u);
              // The record word is a 32-bit form of an address; fp.3 reads the record in place
              // through it.
              auto* vi = ose::fromWord32<duza::C14ViRecord>(record);
              EXPECT_EQ(vi->magic, duza::C14Vi::kMagic);
              EXPECT_EQ(vi->subscriber, 3);
              EXPECT_TRUE(duza::C14ViProv::s_readUseVi) << "the complex booted";
              EXPECT_EQ(duza::C14Boot::c14.baseMbufs, duza::Address(hw::c14::kWaitBuffers));
              const uint32_t readVi = duza::C14ViProv::s_readVip->viIndex;
              EXPECT_GT(hw::c14::c14_vi_counters(model, readVi).queued, 0u) << "the slice's thread serves";
              // The switch is a global read in the same address space. Since askForVi waits for
              // its answer, each status set here is in force for the request that follows;
              // kStatusOk is put back afterwards because the global outlives the test.
              g_c14mRegistrationStatus = kStatusPending;
              EXPECT_EQ(askForVi(c14m).first, kStatusPending) << "the test switch";
              g_c14mRegistrationStatus = kStatusFailed;
              EXPECT_EQ(askForVi(c14m).first, kStatusFailed);
              g_c14mRegistrationStatus = kStatusOk;
              ose::test::send_new(kDone, waiter);
            },
            block);
        ose::test::take(kDone);
        // The order matters: the serving thread and C14M both work on the model, so they end
        // before it is detached and destroyed.
        c14m_serveStop();
        ose::kill_proc(c14m);
        duza::C14Sys::attach(nullptr);
        hw::c14::c14_destroy(model);
        duza::C14ViProv::reset();
        duza::VipaMgr::reset();
        duza::c14ViSetProvider(nullptr);
        duza::c14SetReportHandlers(previous);
      },
      config);
  std::filesystem::remove_all(root);
  // Checked after the kernel has returned, so the text covers boot, requests and shutdown up to
  // the point where the previous handlers were restored.
  EXPECT_EQ(g_text.find("%Error"), std::string::npos) << g_text;
}

}  // namespace
}  // namespace helm
