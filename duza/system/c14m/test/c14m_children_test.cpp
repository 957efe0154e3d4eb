// The children CAPDUMP and SCRUB of a control point: C14M found by name, the
// data and id each publishes in its block, the VI each opens at the booted
// notice, the signals each takes only from C14M, what any other process's
// signals get, and CAPDUMP's dump to flash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "duza/system/c14m/c14children.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/testing/c14m_world.h"
#include "duza/system/c14m/vipa_events.h"
#include "duza/system/c14viprov.h"
#include "ose/test_kernel.h"

namespace duza::c14m {
namespace {

using test::C14mWorld;

struct Child {
  const char* name;
  ose::PROCESS (*pid)();
  const c14m_ChildData* data;
  const char* dataVariable;
  const char* pidVariable;
  ose::SIGSELECT huntReply;
  const char* noVi;
};
const Child kChildren[] = {
    {"CAPDUMP", [] { return gC14MgrData.capDumpMgmt.pid; }, &c14capDumpGData, "OASPCAPDUMP_CAPDUMPGDATA_PTR",
     "OASPCAPDUMP_PID", 0x4201, "Cap Dump vi not initialized"},
    {"SCRUB", [] { return gC14MgrData.scrubMgmt.pid; }, &c14scrubGData, "OASPSCRUB_SCRUBGDATA_PTR", "OASPSCRUB_PID",
     0x3f01, "Scrub subscriber vi not initialized"},
};

std::string hex(uintptr_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string variable(ose::PROCESS pid, const char* name) {
  char* text = ose::get_env(pid, name);
  if (text == nullptr) return "(unset)";
  std::string value = text;
  ose::free_buf(&text);
  return value;
}

void boot(C14mWorld& world) {
  world.startByLsm();
  ASSERT_EQ(world.texts_until(c14m_boot_done).back(), "Booting completed");
}

// `number` (8 bytes) to `to` from `from`.
void sendAs(ose::SIGSELECT number, ose::PROCESS from, ose::PROCESS to) {
  ose::SIGNAL* sig = ose::alloc(8, number);
  ose::put32(sig, 4, 1);
  ose::send_w_s(&sig, from, to);
}

// Each child found C14M by name and opened its own VI (chip 0, vSwitch 0)
// at the booted notice; C14M's VI message then clears the VI's pending flag.
TEST(C14mChildren, EachFindsC14mPublishesItsDataAndOpensItsViAtTheBootedNotice) {
  C14mWorld::run({}, [](C14mWorld& world) {
    boot(world);
    for (const Child& child : kChildren) {
      SCOPED_TRACE(child.name);
      const ose::PROCESS pid = child.pid();
      ASSERT_NE(pid, 0u);
      for (int i = 0; i < 200 && child.data->vi == nullptr; ++i) ose::delay(5);
      EXPECT_EQ(child.data->parent, world.c14m());
      EXPECT_EQ(variable(pid, child.pidVariable), hex(pid));
      EXPECT_EQ(variable(pid, child.dataVariable), hex(reinterpret_cast<uintptr_t>(child.data)));
      EXPECT_TRUE(child.data->c14Booted);
      C14Vi* vi = child.data->vi;
      ASSERT_NE(vi, nullptr);
      EXPECT_EQ(C14ViProv::vinToPid(vi->viIndex), pid) << "the child's own";
      EXPECT_EQ(vi->subscriber, 0);
      EXPECT_EQ(C14ViProv::entry(vi->viIndex).chip, C14ChipNum::DUZA);
      vi->notificationPending = true;
      sendAs(kViWakeUp, world.c14m(), pid);
      for (int i = 0; i < 200 && vi->notificationPending; ++i) ose::delay(5);
      EXPECT_FALSE(vi->notificationPending);
    }
    EXPECT_TRUE(world.quiet_texts(100).empty());
    EXPECT_FALSE(world.stopped());
  });
}

// Another process's signals: an unknown one is warned of, a VI interrupt
// message is freed with a line, a late hunt reply is freed; the child goes
// on.
TEST(C14mChildren, StrangersSignalsAreWarnedOfOrFreed) {
  for (const Child& child : kChildren) {
    SCOPED_TRACE(child.name);
    C14mWorld::run({}, [&](C14mWorld& world) {
      boot(world);
      const ose::PROCESS pid = child.pid();
      const ose::PROCESS stranger = ose::current_process();
      const int32_t warnings = util_warn_count;
      sendAs(0x7E99, stranger, pid);
      sendAs(kViWakeUp, stranger, pid);
      sendAs(child.huntReply, stranger, pid);
      for (int i = 0; i < 200 && world.ring().find(std::string(child.name) + ": signal 0x834") == std::string::npos;
           ++i)
        ose::delay(10);
      EXPECT_EQ(util_warn_count, warnings + 1) << world.ring();
      EXPECT_NE(world.ring().find("%Warning: Unknown signal received.  SigNo=7e99"), std::string::npos) << world.ring();
      EXPECT_NE(world.ring().find(std::string(child.name) + ": signal 0x834 from pid"), std::string::npos);
      EXPECT_TRUE(world.quiet_texts(100).empty());
      EXPECT_FALSE(C14mWorld::stops(pid));
    });
  }
}

// Before the booted notice (phase 1 held back) a child has no VI: C14M's VI
// message is a slice error, and CAPDUMP answers a dump request without
// dumping.
TEST(C14mChildren, BeforeTheBootedNoticeC14msViMessageIsASliceError) {
  for (const Child& child : kChildren) {
    SCOPED_TRACE(child.name);
    C14mWorld::run({}, [&](C14mWorld& world) {
      world.broker().holdReplays = true;  // the tables' replays, which phase 1 waits for
      world.startByLsm();
      for (int i = 0; i < 200 && (child.pid() == 0 || variable(child.pid(), child.pidVariable) == "(unset)"); ++i)
        ose::delay(10);
      const ose::PROCESS pid = child.pid();
      ASSERT_NE(pid, 0u);
      EXPECT_EQ(child.data->vi, nullptr);
      if (std::string(child.name) == "CAPDUMP") {
        ose::SIGNAL* answer = ose::test::ask(pid, kC14mCapDumpRequest, 8, kC14mCapDumpDone);
        ASSERT_NE(answer, nullptr);
        ose::free_buf(&answer);
        EXPECT_NE(world.ring().find("CAPDUMP: no VI before the C14 booted: nothing dumped"), std::string::npos);
      }
      sendAs(kViWakeUp, world.c14m(), pid);
      const std::vector<duza::test::SeenOsmEvent> seen = world.until(c14m_detected_error_fatal);
      ASSERT_GE(seen.size(), 2u);
      EXPECT_NE(seen[seen.size() - 2].text.find(std::string("%Error: ") + child.noVi), std::string::npos)
          << seen[seen.size() - 2].text;
      EXPECT_TRUE(C14mWorld::stops(pid));
    });
  }
}

// A dump request of any process: the capture to flash through CAPDUMP's VI,
// the request's bytes answered as 0x4204.
TEST(C14mChildren, CapDumpWritesTheCaptureToFlashAndAnswersTheRequestsBytes) {
  C14mWorld::run({}, [](C14mWorld& world) {
    boot(world);
    const uint32_t words[4] = {kC14mCapDumpRequest, 1, 0xA5A5A5A5, 0x12345678};
    ose::SIGNAL* request = ose::alloc(16, kC14mCapDumpRequest);
    for (size_t i = 1; i < 4; ++i) ose::put32(request, 4 * i, words[i]);
    ose::send(&request, gC14MgrData.capDumpMgmt.pid);
    const ose::SIGSELECT done[] = {1, kC14mCapDumpDone};
    ose::SIGNAL* answer = ose::receive_from(60000, done, gC14MgrData.capDumpMgmt.pid);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(ose::sigsize(&answer), 16u);
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(ose::get32(answer, 4 * i), words[i]) << "word " << i;
    ose::free_buf(&answer);
    // The flash section's sink is the dump sinks' tests'; here the capture
    // ran through the child's VI to its end.
    const std::string ring = world.ring();
    const size_t flash = ring.find("* Capture *FLASH*");
    EXPECT_NE(flash, std::string::npos) << ring;
    EXPECT_NE(ring.find("* Capture Complete", flash), std::string::npos) << ring;
    EXPECT_EQ(ring.find("captureDump without a VI"), std::string::npos);
    EXPECT_FALSE(world.stopped());
  });
}

// C14M finds each child by a hunt and records it; the end of a child, the
// recorded one or not, is a warning, the child's event and slice fatal. A
// second hunt reply from another process replaces the recorded one after a
// warning, and the first child's end is then an unknown one's.
TEST(C14mChildren, TheEndOfEitherChildEndsTheSliceWithItsWarningAndEvent) {
  struct Twin {
    const char* name;
    C14MgrChildMgmt& (*mgmt)();
    void (*alive)(ose::SIGNAL**);
    ose::SIGSELECT hunt;
    const char* died;
  };
  const Twin twins[] = {
      {"capDump", []() -> C14MgrChildMgmt& { return gC14MgrData.capDumpMgmt; },
       [](ose::SIGNAL** sig) { gC14MgrData.capDumpMgmt.processCapDumpAlive(sig); }, 0x86e,
       "vSwitch capDump process failed, declaring vSwitch fatal error"},
      {"scrub", []() -> C14MgrChildMgmt& { return gC14MgrData.scrubMgmt; },
       [](ose::SIGNAL** sig) { gC14MgrData.scrubMgmt.processScrubAlive(sig); }, 0x870,
       "vSwitch scrub process failed, declaring vSwitch fatal error"},
  };
  enum class Before { nothing, secondHunt, noHuntReply };
  struct Case {
    Before before;
    const char* warning;  // before the child's name
  };
  for (const Twin& twin : twins) {
    for (const Case& c : {Case{Before::nothing, "Dead from active "}, Case{Before::secondHunt, "Dead from unknown "},
                          Case{Before::noHuntReply, "Dead from non-active "}}) {
      SCOPED_TRACE(std::string(twin.name) + ": " + c.warning);
      C14mWorld::run({.keys = "C14M_C14MGR_DEBUG \"1\"\n"}, [&](C14mWorld& world) {
        boot(world);
        world.lsmReport();  // the slice's up
        C14MgrChildMgmt& m = twin.mgmt();
        const ose::PROCESS child = m.pid;
        EXPECT_EQ(m.active, 1u) << "found by its hunt";
        if (c.before == Before::secondHunt) {
          const ose::PROCESS other = ose::test::spawn("other", 16, [] { ose::receive(ose::kAnySignal); });
          sendAs(twin.hunt, other, ose::current_process());
          const ose::SIGSELECT sel[] = {1, twin.hunt};
          ose::SIGNAL* reply = ose::receive_w_tmo(1000, sel);
          ASSERT_NE(reply, nullptr);
          twin.alive(&reply);
          ose::free_buf(&reply);
          EXPECT_EQ(m.pid, other);
        }
        if (c.before == Before::noHuntReply) m.active = 0;
        ose::kill_proc(child);
        const std::vector<std::string> texts = world.texts_until(c14m_detected_error_fatal);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), twin.died), 1);
        EXPECT_EQ(world.lsmReport().status, appmgr::LSM_STATUS_RESET_CARD);
        EXPECT_TRUE(world.stopped());
        const std::string ring = world.ring();
        EXPECT_NE(ring.find("%Warning: " + std::string(c.warning) + twin.name), std::string::npos) << ring;
        EXPECT_EQ(ring.find("%Warning: Overwrite active " + std::string(twin.name)) != std::string::npos,
                  c.before == Before::secondHunt)
            << ring;
        for (const char* trace : {" Hunt in Progress", " Alive"})
          EXPECT_NE(ring.find(trace), std::string::npos) << trace;
      });
    }
  }
}

}  // namespace
}  // namespace duza::c14m
