// helm's C14M from its entry on the slice's model, in the control point's
// world: a forwarding process's VI request answered by the agent and its
// vSwitch's provisioning update, the complex booted, the slice's thread and
// TTE, the wake-ups, the TCB templates and the policy-memory blocks, and a
// control point started again taking over the VIs and blocks of its last
// run.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "c14m_entry.h"
#include "hw/api/boot/c14boot.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_sblock.h"
#include "duza/system/c14m/tcbMgr.h"
#include "duza/system/c14m/testing/c14m_world.h"
#include "duza/system/c14m/vipa_events.h"
#include "duza/system/c14vi_signals.h"
#include "duza/system/c14viprov.h"
#include "duza/system/vipa_mgr.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "hw/c14/tte.h"
#include "hw/testing/netns.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "utils/cfgutil.h"

namespace helm {
namespace {

using namespace duza::vi_signals;
using duza::c14m::kC14mProvisioningUpdate;
using duza::c14m::kViWakeUp;
using duza::c14m::kViWakeUpBytes;
using duza::c14m::test::C14mWorld;

constexpr ose::SIGSELECT kDone = 0x7E70;
constexpr ose::SIGSELECT kGo = 0x7E71;

// 0x802 for `vSwitch` from the calling process; the answer's status and
// record word.
std::pair<uint32_t, uint32_t> askForVi(ose::PROCESS c14m, uint32_t vSwitch = 3) {
  ose::SIGNAL* sig = ose::alloc(kViNewBytes, kViNew);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kViNewBytes - 4);
  ose::put32(sig, 4, 1);
  ose::put32(sig, 12, uint32_t(duza::C14ChipNum::DLE));
  ose::put32(sig, 16, vSwitch);
  ose::send(&sig, c14m);
  const ose::SIGSELECT sel[] = {1, kViNewAnswer};
  ose::SIGNAL* answer = ose::receive_from(5000, sel, c14m);
  if (answer == nullptr) return {~0u, 0};
  std::pair<uint32_t, uint32_t> got{ose::get32(answer, 8), ose::get32(answer, 12)};
  ose::free_buf(&answer);
  return got;
}

// 0x804 for `vinum` from the calling process (no answer).
void closeFinal(ose::PROCESS c14m, uint32_t vinum) {
  ose::SIGNAL* sig = ose::alloc(kViCloseFinalBytes, kViCloseFinal);
  ose::put32(sig, 4, 1);
  ose::put32(sig, 8, vinum);
  ose::send(&sig, c14m);
}

// C14M.2 from helm's entry, started by the card's monitor as the box starts
// it, once it is up.
ose::PROCESS startC14m(C14mWorld& world) {
  const ose::PROCESS c14m = world.startByLsm();
  const std::vector<std::string> texts = world.texts_until(duza::c14m::c14m_boot_done, 5000);
  std::string all;
  for (const std::string& t : texts) all += t + "\n";
  EXPECT_EQ(texts.back(), "Booting completed") << all << world.ring();
  return c14m;
}

// The sessions of the slice's model: the control point's configuration
// takes its count from the model, not the hardware's default.
constexpr uint32_t kSliceSessions = 600;

// `body` in the control point's world of card 2 with the slice's model of
// 255 VIs and kSliceSessions sessions, on the real clock (the slice's thread serves C14M's reads in real
// time); then the slice's thread and TTE ended. Nothing the control point
// wrote is an error.
void inSlice(const std::function<void(C14mWorld& world, hw::c14::C14Model* model, ose::PROCESS block)>& body,
             const std::string& keys = "") {
  C14mWorld::run({.keys = keys,
                  .platform = 5,  // the box's: its board of the model's type
                  .slot = 2,
                  .realClock = true,
                  .model = {9, 255, 4 << 20, kSliceSessions},
                  .entry = c14m_main},
                 [&](C14mWorld& world) {
                   // The vSwitches whose forwarding processes the tests are.
                   for (uint32_t v : {3u, 4u}) world.storeVSwitch(v, 10, 100);
                   body(world, world.sys().model(), world.card());
                   c14m_serveStop();
                   EXPECT_EQ(world.ring().find("%Error"), std::string::npos) << world.ring();
                 });
}

// `body` in a process of the card; returns when it did.
void inProcess(const char* name, ose::PROCESS block, const std::function<void()>& body) {
  ose::PROCESS waiter = ose::current_process();
  ose::test::spawn(
      name, 16,
      [&] {
        body();
        ose::test::send_new(kDone, waiter);
      },
      block);
  ose::test::take(kDone);
}

// The words from byte `from` of C14M's answer `number` (none when none came).
std::vector<uint32_t> takeAnswer(ose::PROCESS c14m, ose::SIGSELECT number, uint32_t from) {
  const ose::SIGSELECT sel[] = {1, number};
  ose::SIGNAL* answer = ose::receive_from(5000, sel, c14m);
  std::vector<uint32_t> got;
  if (answer == nullptr) return got;
  for (uint32_t at = from; at + 4 <= ose::sigsize(&answer); at += 4) got.push_back(ose::get32(answer, at));
  ose::free_buf(&answer);
  return got;
}

TEST(C14mStandIn, ServesAForwardingProcesssViRequests) {
  inSlice([](C14mWorld& world, hw::c14::C14Model* model, ose::PROCESS block) {
    ose::PROCESS c14m = startC14m(world);
    inProcess("fp.3", block, [&] {
      auto [status, record] = askForVi(c14m);
      EXPECT_EQ(status, kStatusOk);
      ASSERT_NE(record, 0u);
      auto* vi = ose::fromWord32<duza::C14ViRecord>(record);
      EXPECT_EQ(vi->magic, duza::C14Vi::kMagic);
      EXPECT_EQ(vi->subscriber, 3);
      EXPECT_EQ(takeAnswer(c14m, kC14mProvisioningUpdate, 4),
                (std::vector<uint32_t>{0, 10, 100, 800000, kSliceSessions / 2, kSliceSessions / 2, 4096, 8192}))
          << "the granted VI brings its vSwitch's update: half the sessions the slice's model holds, the card's "
             "SSL buffers";
      EXPECT_TRUE(duza::C14ViProv::s_readUseVi) << "the complex booted";
      EXPECT_EQ(duza::C14ViProv::s_baseMbufs, duza::Address(hw::c14::kWaitBuffers));
      const uint32_t readVi = duza::C14ViProv::s_readVip->viIndex;
      EXPECT_GT(hw::c14::c14_vi_counters(model, readVi).commands, 0u) << "the registers are read through the read VI";
      hw::c14::C14Server* second = hw::c14::c14_serve(model);
      EXPECT_EQ(second, nullptr) << "C14M's thread serves the slice";
      hw::c14::c14_serve_stop(second);
      const ose::SIGSELECT update[] = {1, kC14mProvisioningUpdate};
      EXPECT_EQ(askForVi(c14m).first, kStatusOk) << "a second VI of the registered process";
      EXPECT_EQ(takeAnswer(c14m, kC14mProvisioningUpdate, 4).size(), 8u);
      EXPECT_EQ(ose::receive_w_tmo(200, update), nullptr) << "one update a VI";
    });
    ose::kill_proc(c14m);
  });
}

// A read of four bytes of DLE memory on `vi`, written into its window as
// its owner's access layer writes a command, and rung; returns once its
// return landed in the VI's ring (nobody takes its callback).
void sendRead(hw::c14::C14Model* model, const duza::C14ViRecord* vi) {
  const uint32_t before = __atomic_load_n(&vi->producer, __ATOMIC_ACQUIRE);
  const uint32_t address = hw::c14::kViWindows + hw::c14::kViWindowBytes * vi->vinum;
  uint8_t* window = hw::c14::c14_map(model, address, hw::c14::kViWindowBytes);
  const uint32_t words[] = {0xCA11, 0, 0, 0, 2u << 28 | 65u << 21 | 4, 1, 3u << 24 | 0x20, 0};
  for (size_t i = 0; i + 1 < std::size(words); ++i) ose::put32(window, uint32_t(4 * i), words[i]);
  ose::put32(window, hw::c14::kTriggerWord, words[std::size(words) - 1]);
  hw::c14::c14_doorbell(model, address + hw::c14::kTriggerWord);
  for (int i = 0; i < 500 && __atomic_load_n(&vi->producer, __ATOMIC_ACQUIRE) == before; ++i) ose::delay(10);
  EXPECT_NE(__atomic_load_n(&vi->producer, __ATOMIC_ACQUIRE), before) << "the read's return";
}

// The owner consumed every response of `vi`'s ring.
void consumeAll(hw::c14::C14Model* model, const duza::C14ViRecord* vi) {
  const uint32_t address = hw::c14::kViWindows + hw::c14::kViWindowBytes * vi->vinum;
  const uint32_t produced = __atomic_load_n(&vi->producer, __ATOMIC_ACQUIRE);
  ose::put32(hw::c14::c14_map(model, address, hw::c14::kViWindowBytes), hw::c14::kResponseHead, produced);
  hw::c14::c14_doorbell(model, address + hw::c14::kResponseHead);
}

// Whether C14M sent the calling process a wake-up within `ms`.
bool wokenWithin(ose::PROCESS c14m, ose::OSTIME ms) {
  const ose::SIGSELECT sel[] = {1, kViWakeUp};
  ose::SIGNAL* sig = ose::receive_from(ms, sel, c14m);
  if (sig == nullptr) return false;
  EXPECT_EQ(ose::sigsize(&sig), kViWakeUpBytes);
  ose::free_buf(&sig);
  return true;
}

// Waits until C14M took every event of its own VI.
bool providerDrained(hw::c14::C14Model* model) {
  for (int i = 0; i < 500; ++i) {
    if (hw::c14::c14_vi_counters(model, 0).inFlight == 0) return true;
    ose::delay(10);
  }
  return false;
}

TEST(C14mStandIn, WakesAVisOwnerOnItsFirstResponseWhileNoWakeUpIsPending) {
  inSlice([](C14mWorld& world, hw::c14::C14Model* model, ose::PROCESS block) {
    ose::PROCESS c14m = startC14m(world);
    inProcess("fp.3", block, [&] {
      auto* vi = ose::fromWord32<duza::C14ViRecord>(askForVi(c14m).second);
      ASSERT_NE(vi, nullptr);
      takeAnswer(c14m, kC14mProvisioningUpdate, 4);
      sendRead(model, vi);
      EXPECT_TRUE(wokenWithin(c14m, 5000)) << world.ring();
      EXPECT_TRUE(vi->interruptPending) << "set by C14M until the owner clears it";

      // A wake-up pending: the ring's next first response wakes no one.
      consumeAll(model, vi);
      sendRead(model, vi);
      EXPECT_TRUE(providerDrained(model));
      EXPECT_FALSE(wokenWithin(c14m, 100)) << "one wake-up outstanding per VI";

      // Cleared, as the owner does on the wake-up: the next one comes.
      vi->interruptPending = false;
      consumeAll(model, vi);
      sendRead(model, vi);
      EXPECT_TRUE(wokenWithin(c14m, 5000));
      EXPECT_EQ(hw::c14::c14_vi_counters(model, vi->vinum).faults, 0u);
    });
    ose::kill_proc(c14m);
  });
}

// A VI of `vSwitch` for the calling process, asked again while it is
// pending (the vSwitch's last process ended and is being scrubbed), as the
// VI client asks.
uint32_t openVi(ose::PROCESS c14m, uint32_t vSwitch = 3) {
  auto [status, record] = askForVi(c14m, vSwitch);
  for (int tries = 0; status == kStatusPending && tries < 250; ++tries) {
    ose::delay(20);
    std::tie(status, record) = askForVi(c14m, vSwitch);
  }
  EXPECT_EQ(status, kStatusOk);
  return status == kStatusOk ? ose::fromWord32<duza::C14ViRecord>(record)->vinum : 0;
}

// A block request (0x88e or 0x890, `words` from byte 8) from the calling
// process; the answer's words from byte 8 (none when no answer came).
void sendBlockRequest(ose::PROCESS c14m, ose::SIGSELECT number, const std::vector<uint32_t>& words) {
  const ose::OSBUFSIZE bytes = number == kAllocSBlock ? kAllocSBlockBytes : kFreeSBlockBytes;
  ose::SIGNAL* sig = ose::alloc(bytes, number);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, bytes - 4);
  ose::put32(sig, 4, 1);
  for (size_t i = 0; i < words.size(); ++i) ose::put32(sig, 8 + 4 * uint32_t(i), words[i]);
  ose::send(&sig, c14m);
}
std::vector<uint32_t> askForBlock(ose::PROCESS c14m, ose::SIGSELECT number, const std::vector<uint32_t>& words) {
  sendBlockRequest(c14m, number, words);
  return takeAnswer(c14m, number + 1, 8);
}

size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The blocks of the vSwitches the roster layer created, from the pool the
// DLE's boot leaves of its memory, prepared through the provider's
// own VI: the vSwitch's DLE memory register holds the block once the answer
// came.
TEST(C14mStandIn, ServesThePolicyMemoryBlocksOfTheProvisionedVSwitches) {
  inSlice([](C14mWorld& world, hw::c14::C14Model* model, ose::PROCESS block) {
    ose::PROCESS c14m = startC14m(world);
    const uint8_t* reg3 = hw::c14::c14_register(model, duza::c14m::SBlockService::kDleMemSubscr + 8 * 3, 8);
    inProcess("fp.3", block, [&] {
      // Requests without a VI of the vSwitch are dropped: were one answered,
      // its answer would come before the one awaited next.
      sendBlockRequest(c14m, kAllocSBlock, {3, 0, 0, 0});
      openVi(c14m);
      EXPECT_EQ(askForBlock(c14m, kAllocSBlock, {3, 0x1234, 0x1c0001, 0}),
                (std::vector<uint32_t>{3, 0x6000000, 0x200000, 0}))
          << "eight pages";
      EXPECT_EQ(ose::get32(reg3, 0), 0x80000000u | 384u << 18 | 7u << 12 | 32u)
          << "valid, from page 384, eight pages, the PR block area 128 KiB in";
      EXPECT_EQ(ose::get32(reg3, 4), 0u);
      sendBlockRequest(c14m, kAllocSBlock, {4, 0, 0, 0});  // fp.3 owns no VI of vSwitch 4
      inProcess("fp.4", block, [&] {
        openVi(c14m, 4);
        EXPECT_EQ(askForBlock(c14m, kAllocSBlock, {4, 0, 0, 0}), (std::vector<uint32_t>{4, 0x5000000, 0x100000, 0}))
            << "a block of its own, the default 1 MiB";
      });
      EXPECT_EQ(askForBlock(c14m, kFreeSBlock, {3, 0}), (std::vector<uint32_t>{3, 0}));
      EXPECT_EQ(ose::get32(reg3, 0), 0u) << "the register written invalid";
    });
    EXPECT_EQ(count_of(world.ring(), "request from a process without a VI of the subscriber: dropped"), 2u);
    ose::kill_proc(c14m);
  });
}

// A forwarding process that ended holding its block (its module killed):
// its vSwitch's scrub takes the block back, and the one started after it
// is given a block afresh.
TEST(C14mStandIn, TheBlockOfAForwardingProcessThatEndedComesBackAtItsScrub) {
  inSlice([](C14mWorld& world, hw::c14::C14Model* model, ose::PROCESS block) {
    ose::PROCESS c14m = startC14m(world);
    const ose::PROCESS waiter = ose::current_process();
    const ose::PROCESS first = ose::test::spawn(
        "fp.3", 16,
        [&] {
          openVi(c14m);
          EXPECT_EQ(askForBlock(c14m, kAllocSBlock, {3, 0, 0x80000, 0}).at(3), 0u);
          ose::test::send_new(kDone, waiter);
        },
        block);
    ose::test::take(kDone);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ose::get_pcb(first).has_value() && std::chrono::steady_clock::now() < deadline) ose::delay(5);
    ASSERT_FALSE(ose::get_pcb(first).has_value());
    const uint8_t* reg3 = hw::c14::c14_register(model, duza::c14m::SBlockService::kDleMemSubscr + 8 * 3, 8);
    inProcess("fp.3", block, [&] {
      openVi(c14m);
      const std::vector<uint32_t> answer = askForBlock(c14m, kAllocSBlock, {3, 0, 0x80000, 0});
      ASSERT_EQ(answer.size(), 4u);
      EXPECT_EQ(answer[3], 0u) << "not refused as still allocated";
      EXPECT_EQ(ose::get32(reg3, 0), duza::c14m::SBlockService::memSubscrWord(answer[1], answer[2]))
          << "the register holds the new holder's block";
    });
    EXPECT_EQ(count_of(world.ring(), "subscriber 3 deleted or scrubbed: its block taken back"), 1u)
        << "the scrub after fp.3's end took its block back";
    EXPECT_EQ(count_of(world.ring(), "which ended, goes to"), 0u);
    ose::kill_proc(c14m);
  });
}

// A template request (0x807 or 0x808, `words` from byte 8) from the calling
// process, which no answer follows (a release, or one refused).
void tellTemplates(ose::PROCESS c14m, ose::SIGSELECT number, std::vector<uint32_t> words) {
  ose::SIGNAL* sig = ose::alloc(duza::c14m::kTcbTemplateRequestBytes, number);
  ose::put32(sig, 4, 1);
  for (size_t i = 0; i < words.size(); ++i) ose::put32(sig, 8 + 4 * uint32_t(i), words[i]);
  ose::send(&sig, c14m);
}

// An allocation 0x807 of `tag`, for `vinum` with `key`; the answer's words
// from byte 4 (none when none came). The control point serves in order, so
// an answer to an earlier request that should have had none comes first and
// shows in its tag.
std::vector<uint32_t> askForTemplate(ose::PROCESS c14m, uint32_t tag, uint32_t vinum, uint32_t key = 0xAA) {
  tellTemplates(c14m, duza::c14m::kTcbTemplateAlloc, {tag, vinum, key});
  return takeAnswer(c14m, duza::c14m::kTcbTemplateAllocReply, 4);
}

// Template `handle`'s TCB as the debug shell reads it back from the TTE.
std::vector<uint32_t> readTemplate(ose::PROCESS c14m, uint32_t handle) {
  using namespace duza::c14m;
  ose::SIGNAL* sig = ose::alloc(kC14mTcbReadBytes, kC14mTcbReadRequest);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kC14mTcbReadBytes - 4);
  ose::put32(sig, kC14mTcbReadOffId, handle);
  ose::put32(sig, kC14mTcbReadOffIsTemplate, 1);
  ose::send(&sig, c14m);
  const std::vector<uint32_t> reply = takeAnswer(c14m, kC14mTcbReadReply, kC14mTcbReadOffStatus);
  if (reply.size() != 3 + 1 + 64 + 1 || reply[0] != kC14mReadDone || reply[4] != 64) return {};
  return std::vector<uint32_t>(reply.begin() + 5, reply.end());
}

// The slice's 4096 TCB templates: granted first in first out to the owner
// of the VI named, with their session ids, once the template holds the
// vSwitch's default row (read back from the TTE); given back reset and taken
// again last; a request naming another's VI answered 6, a release of a
// template that is not the VI's refused; an ended owner's templates back in
// the pool once its vSwitch is scrubbed.
TEST(C14mStandIn, HandsOutTheTcbTemplatesToTheOwnersOfTheirVis) {
  inSlice([](C14mWorld& world, hw::c14::C14Model*, ose::PROCESS block) {
    ose::PROCESS c14m = startC14m(world);
    const duza::c14m::TcbMgr& pool = *duza::c14m::gC14MgrData.bmTable.tcbMgr;
    EXPECT_EQ(pool.noProvisioned(), 4096u);
    EXPECT_EQ(pool.getSubAMax(3), 4096u) << "aMax 100 percent of the pool";
    EXPECT_EQ(pool.getSubGMin(3), 408u) << "gMin 10 percent, in whole units of two templates";
    // The TTE's boot puts the templates on top of its 131,072 TCBs.
    constexpr uint32_t kOffset = 0x1F000;
    uint32_t firstVi = 0;
    inProcess("fp.3", block, [&] {
      firstVi = openVi(c14m);
      EXPECT_EQ(askForTemplate(c14m, 2, firstVi), (std::vector<uint32_t>{1, 0, 2, 0, kOffset, 0}))
          << "status, tag, handle, session id, the default row for a key without one";
      EXPECT_EQ(askForTemplate(c14m, 1, firstVi, 0xBB), (std::vector<uint32_t>{1, 0, 1, 1, kOffset + 1, 0}));
      const std::vector<uint32_t> tcb = readTemplate(c14m, 1);
      ASSERT_EQ(tcb.size(), 64u);
      EXPECT_EQ(tcb[7] & 0x1FF, 3u) << "TqSubscr the vSwitch, TqSubscrValid clear";
      EXPECT_EQ(tcb[36], 0x05400000u) << "IpParameters";
      EXPECT_EQ(tcb[23], 0x05400000u) << "IpParametersCopy";
      EXPECT_EQ(tcb[19], 1460u << 16 | 1460u) << "RcvMss, XmtMss";
      tellTemplates(c14m, duza::c14m::kTcbTemplateFree, {2, 0, firstVi});
      const std::vector<uint32_t> reset = readTemplate(c14m, 0);
      ASSERT_EQ(reset.size(), 64u);
      EXPECT_EQ(reset[23], 0u) << "reset: IpParametersCopy 0";
      EXPECT_EQ(reset[7] & 0xFF, 0u) << "reset: no vSwitch";
      EXPECT_EQ(reset[36], 0x05400000u);
      EXPECT_EQ(readTemplate(c14m, 4095), std::vector<uint32_t>(64, 0)) << "the area zeroed at provisioning";
      EXPECT_EQ(askForTemplate(c14m, 3, firstVi).at(3), 2u) << "the one given back, last in the line";
      EXPECT_EQ(askForTemplate(c14m, 99, firstVi + 1), (std::vector<uint32_t>{1, 6, 99, ~0u, 0, 0}))
          << "a VI it does not own";
      tellTemplates(c14m, duza::c14m::kTcbTemplateFree, {2, 1, firstVi + 1});
      tellTemplates(c14m, duza::c14m::kTcbTemplateFree, {2, 4096, firstVi});
      EXPECT_EQ(askForTemplate(c14m, 5, firstVi).at(3), 3u) << "nothing answered the refused releases";
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pool.getSubInUse(3) != 0 && std::chrono::steady_clock::now() < deadline) ose::delay(10);
    EXPECT_EQ(pool.getSubInUse(3), 0u) << "fp.3 ended: its vSwitch's templates scrubbed";
    for (uint32_t handle : {1u, 2u, 3u}) EXPECT_EQ(pool.entry(handle).state, duza::c14m::TcbMgr::kFree) << handle;
    inProcess("fp.4", block, [&] {
      const uint32_t vi = openVi(c14m);
      EXPECT_EQ(askForTemplate(c14m, 6, vi), (std::vector<uint32_t>{1, 0, 6, 4, kOffset + 4, 0}))
          << "the next in the line";
    });
    ose::kill_proc(c14m);
    const std::string ring = world.ring();
    EXPECT_EQ(count_of(ring, "which it does not own: refused"), 2u) << ring;
  });
}

// The pool: the DLE's memory enabled, the 111 MiB its boot leaves, 444
// pages, all private; each created vSwitch served up to min(64, gMin x 444 + 1) pages and
// its Get-Object ring emptied with the payload limit of the longest DLE
// header (8192 bytes: 32); with "useDle" the default block doubles and gets
// the bring-up's PR block.
TEST(C14mStandIn, TheBlocksServedAreTheRosterLayersVSwitchesUpToTheirLimits) {
  for (const bool useDle : {false, true}) {
    SCOPED_TRACE(useDle);
    inSlice(
        [&](C14mWorld& world, hw::c14::C14Model* model, ose::PROCESS) {
          world.storeVSwitch(5, 1, 100);
          // The SPE's global tables the DLE's boot loads for "useDle" 1: none.
          std::ofstream(world.root() + "/ftl0/dle_spe_global.bin", std::ios::binary)
              << std::string("DLE3\0\0\0\0\0", 9);
          const ose::PROCESS c14m = startC14m(world);
          const duza::c14m::SBlockTable& t = *duza::c14m::sBlock_p;
          EXPECT_EQ(t.totalPages, 444u);
          EXPECT_EQ(t.totalPagesPrivate, 444u);
          EXPECT_EQ(t.noPagesShared, 0u);
          const duza::c14m::SBlockService::Config config = t.blockConfig();
          EXPECT_EQ(config.enabled.count(), 3u);
          EXPECT_TRUE(config.enabled[3] && config.enabled[4] && config.enabled[5]);
          EXPECT_EQ(config.maxUnits[3], 64u) << "10 x 444 + 1, at most 64";
          EXPECT_EQ(config.maxUnits[5], 64u) << "1 x 444 + 1, at most 64";
          EXPECT_EQ(config.regionStart, 0x100000u) << "the first MiB boundary above the global tables";
          EXPECT_EQ(config.regionBytes, 0x6F00000u);
          EXPECT_EQ(config.useDle, useDle);
          EXPECT_EQ(config.prBlock, useDle ? (std::array<uint32_t, 4>{0xd1e4900d, 51, 0xeeeeefff, 0xeeeeeeee})
                                           : (std::array<uint32_t, 4>{0xd1e4900d, 0, 0, 0}));
          const uint8_t* memConfig = hw::c14::c14_register(model, duza::c14m::SBlockTable::kDleMemConfig, 4);
          EXPECT_NE(ose::get32(memConfig, 0) & 0x8000u, 0u) << "the DLE's memory enabled";
          for (uint32_t v : {3u, 4u, 5u})
            EXPECT_EQ(
                ose::get32(hw::c14::c14_register(model, duza::c14m::SBlockTable::kDleOfGetObjRings + 4 * v, 4), 0),
                0x20000000u)
                << v;
          EXPECT_EQ(ose::get32(hw::c14::c14_register(model, duza::c14m::SBlockTable::kDleOfGetObjRings + 4 * 6, 4), 0),
                    0u)
              << "no vSwitch 6";
          ose::kill_proc(c14m);
        },
        useDle ? "useDle \"1\"\n" : "");
  }
}

// How a connect from the host to the loopback's `port` ends: 0 connected,
// else its errno.
int connectError(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  const int error = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 ? 0 : errno;
  close(fd);
  return error;
}

// The model's listen entry once the TTE took it, or its state at a
// deadline of five seconds (the test's process waits in the kernel, so
// that C14M runs).
hw::c14::ListenStatus settledEntry(hw::c14::C14Model* model) {
  for (int waited = 0;; waited += 5) {
    hw::c14::ListenStatus entry = hw::c14::c14_listens(model).at(0);
    if (entry.state != hw::c14::ListenState::waiting || waited >= 5000) return entry;
    ose::delay(5);
  }
}

// C14M starts the slice's TTE where the card's "c14.netns" says: a listen
// entry of the loopback is the host's without it, the namespace's with it,
// and no one's when the namespace does not exist (the console says why, and
// at debug level 1 where it started).
TEST(C14mStandIn, StartsTheSlicesTteInTheNamespaceOfTheCardsVariable) {
  hw::testing::TestNetns ns("c14m");
  struct Case {
    std::string netns;
    std::string line;
    hw::c14::ListenState state;
    bool fromHost;
  };
  std::vector<Case> cases = {{"", "TTE started in the host's namespace", hw::c14::ListenState::listening, true}};
  const std::string none = "c14m-none-" + std::to_string(getpid());
  cases.push_back(
      {none, "No TTE: /run/netns/" + none + ": No such file or directory", hw::c14::ListenState::waiting, false});
  if (ns.made()) {
    cases.push_back({ns.name(), "TTE started in namespace " + ns.name(), hw::c14::ListenState::listening, false});
  } else {
    std::printf("the namespace case is skipped: %s\n", ns.why().c_str());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE("c14.netns = " + c.netns);
    inSlice(
        [&](C14mWorld& world, hw::c14::C14Model* model, ose::PROCESS block) {
          ose::set_env(block, "c14.netns", c.netns.c_str());
          ASSERT_TRUE(hw::c14::c14_listen_add(model, {INADDR_LOOPBACK, 0, 0x41, 1, 2}));
          testing::internal::CaptureStdout();
          const ose::PROCESS c14m = startC14m(world);
          const hw::c14::ListenStatus entry = settledEntry(model);
          const std::string console = testing::internal::GetCapturedStdout();
          EXPECT_NE(console.find(c.line), std::string::npos) << console;
          EXPECT_EQ(entry.state, c.state) << entry.note;
          if (entry.state == hw::c14::ListenState::listening) {
            EXPECT_EQ(connectError(entry.bound) == 0, c.fromHost) << "whose the listener is";
          }
          ose::kill_proc(c14m);
        },
        "C14M_VI_DEBUG_LEVEL \"1\"\n");
  }
}

// C14M's module dies and starts again on the surviving slice: the VIs of
// the first run stay open for their owners, who close them through the new
// C14M; an owner that ended meanwhile has its VI shut; a new VI opens. The
// block handed out stays its holder's.
TEST(C14mStandIn, AControlPointStartedAgainTakesOverTheVisOfItsLastRun) {
  inSlice(
      [](C14mWorld& world, hw::c14::C14Model* model, ose::PROCESS block) {
        ose::PROCESS c14m = startC14m(world);
        const ose::PROCESS waiter = ose::current_process();
        duza::C14ViRecord* kept = nullptr;
        // fp.3 opens a VI and takes a block, and after the
        // restart frees it, closes the VI and opens another; fp.4 opens one
        // and ends while C14M is down.
        const ose::PROCESS fp3 = ose::test::spawn(
            "fp.3", 16,
            [&] {
              kept = ose::fromWord32<duza::C14ViRecord>(askForVi(c14m).second);
              EXPECT_EQ(askForBlock(c14m, kAllocSBlock, {3, 0, 0x80000, 0}).at(3), 0u);
              ose::test::send_new(kDone, waiter);
              ose::test::take(kGo);
              EXPECT_EQ(askForBlock(c14m, kAllocSBlock, {3, 0, 0x80000, 0}).at(3), 2u) << "still allocated";
              EXPECT_EQ(askForBlock(c14m, kFreeSBlock, {3, 0}), (std::vector<uint32_t>{3, 0})) << "by its holder";
              closeFinal(c14m, kept->vinum);
              EXPECT_EQ(askForVi(c14m).first, kStatusOk);
              ose::test::send_new(kDone, waiter);
            },
            block);
        ose::test::take(kDone);
        uint32_t ending = 0;
        inProcess("fp.4", block, [&] { ending = ose::fromWord32<duza::C14ViRecord>(askForVi(c14m).second)->vinum; });
        ASSERT_NE(kept, nullptr);
        const uint32_t keptVin = kept->vinum;
        const uint32_t readVin = duza::C14ViProv::s_readVip->viIndex;

        // The module's end: its processes and its thread go, and what it held
        // in the process with them; the slice and the regions stay.
        c14m_serveStop();
        ose::kill_proc(c14m);
        duza::c14m::c14m_reset();
        duza::c14ViSetProvider(nullptr);
        c14m = startC14m(world);

        // A process of vSwitch 4 (the end of vSwitch 3's registered process
        // would scrub vSwitch 3 and take fp.3's block back).
        inProcess("fp.5", block, [&] {
          auto [status, record] = askForVi(c14m, 4);
          EXPECT_EQ(status, kStatusOk) << world.ring();
          ASSERT_NE(record, 0u);
          const uint32_t fresh = ose::fromWord32<duza::C14ViRecord>(record)->vinum;
          EXPECT_NE(fresh, keptVin);
          EXPECT_NE(fresh, readVin);
          EXPECT_NE(fresh, 0u);
        });
        EXPECT_EQ(duza::C14ViProv::s_provVip->viIndex, 0u);
        EXPECT_EQ(duza::C14ViProv::s_readVip->viIndex, readVin) << "its own read VI taken over";
        EXPECT_EQ(duza::C14ViProv::vinToPid(0), c14m);
        EXPECT_TRUE(kept->open) << "the owner's VI survived";
        EXPECT_EQ(duza::C14ViProv::vinToPid(keptVin), fp3);

        // The kept VI's owner closes it through the new C14M (the owner check
        // holds): closed before its next request is answered.
        ose::test::send_new(kGo, fp3);
        ose::test::take(kDone);
        EXPECT_FALSE(duza::C14ViProv::valid(keptVin));
        EXPECT_EQ(hw::c14::c14_vi_counters(model, keptVin).faults, 0u);

        // The owner that ended while C14M was down: the new one is told at once.
        bool shut = false;
        for (int i = 0; i < 500 && !shut; ++i) {
          shut = duza::C14ViProv::entry(ending).shutDown;
          if (!shut) ose::delay(10);
        }
        EXPECT_TRUE(shut) << "the new C14M watches the owners it took over";
        ose::kill_proc(c14m);
      },
      "C14M_VI_DEBUG_LEVEL \"1\"\n");
}

}  // namespace
}  // namespace helm
