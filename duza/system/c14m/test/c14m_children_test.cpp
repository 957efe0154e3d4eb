// The children CAPDUMP and SCRUB of a booted control point: the data and id
// each publishes in its block, the signals each takes only from C14M, and
// what any other process's signals get.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "duza/system/c14m/c14children.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/testing/c14m_world.h"
#include "duza/system/c14m/vipa_events.h"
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

TEST(C14mChildren, EachPublishesItsDataAndIdInItsBlock) {
  C14mWorld::run({}, [](C14mWorld& world) {
    boot(world);
    for (const Child& child : kChildren) {
      SCOPED_TRACE(child.name);
      const ose::PROCESS pid = child.pid();
      ASSERT_NE(pid, 0u);
      EXPECT_EQ(variable(pid, child.pidVariable), hex(pid));
      EXPECT_EQ(variable(pid, child.dataVariable), hex(reinterpret_cast<uintptr_t>(child.data)));
    }
  });
}

// Another process's signals: an unknown one is warned of, a VI interrupt
// message is freed with a line, a late hunt reply is freed; the child goes
// on. The same message from C14M before the child has a VI is a slice
// error.
TEST(C14mChildren, StrangersSignalsAreWarnedOfOrFreedAndC14msViMessageBeforeAViIsASliceError) {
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

      sendAs(kViWakeUp, world.c14m(), pid);
      const std::vector<duza::test::SeenOsmEvent> seen = world.until(c14m_detected_error_fatal);
      ASSERT_GE(seen.size(), 2u);
      EXPECT_NE(seen[seen.size() - 2].text.find(std::string("%Error: ") + child.noVi), std::string::npos)
          << seen[seen.size() - 2].text;
      EXPECT_TRUE(C14mWorld::stops(pid));
    });
  }
}

}  // namespace
}  // namespace duza::c14m
