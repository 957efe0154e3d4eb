// The agent's trace, its return codes and the module's system events.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "anvil_fixture.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_evt.h"
#include "hal/agent/haltrace.h"

namespace hal::test {
namespace {

class HalTrace : public AnvilTest {};

TEST_F(HalTrace, TheMasksFilterByComponentAndLevel) {
  struct Case {
    uint32_t component, level;
    bool printed;
  };
  // A line is printed when its component's bit is set in the mask of its level. The widest mask,
  // 0x3FFFF, has bits 0 to 17, so component 18 is in none of them, and level 4 has no mask at all.
  const Case cases[] = {
      {HAL_COMP_UTIL, HAL_LVL_DEBUG, false},
      {HAL_COMP_UTIL, HAL_LVL_INFO, true},
      {HAL_COMP_AGENT, HAL_LVL_DEBUG, true},
      {HAL_COMP_SM, HAL_LVL_DEBUG, false},
      {HAL_COMP_SM_LAG, HAL_LVL_ERR, true},
      {HAL_COMP_MISC, HAL_LVL_FATAL, true},
      {HAL_COMP_AGENT, HAL_LVL_INFO, false},
      {18, HAL_LVL_ERR, false},
      {HAL_COMP_AGENT, 4, false},
  };
  runAgents([&] {
    HalTraceControl& c = haltrace_control();
    EXPECT_EQ(std::vector<uint32_t>(c.masks, c.masks + 4), (std::vector<uint32_t>{0x0002F75A, 0xC, 0x3FFFF, 0x3FFFF}));
    int n = 0;
    for (const Case& k : cases) {
      // The running number makes each message unique, so a count of 1 can come from no other case.
      const std::string message = "case " + std::to_string(n++);
      haltrace("f.cpp", 1, "f", k.component, k.level, "%s", message.c_str());
      EXPECT_EQ(ringCount("\"" + message + "\"\n"), k.printed ? 1 : 0) << k.component << "/" << k.level;
    }
    // Level 4 changes nothing; a zero ERR mask silences every ERR line.
    haltrace_set_comp_mask(0, 4);
    EXPECT_EQ(std::vector<uint32_t>(c.masks, c.masks + 4), (std::vector<uint32_t>{0x0002F75A, 0xC, 0x3FFFF, 0x3FFFF}));
    haltrace_set_comp_mask(0, HAL_LVL_ERR);
    // Goes through each component, so that none gets past the zero mask by a rule of its own.
    for (uint32_t component = 0; component < kHalTraceComponents; ++component)
      haltrace("f.cpp", 1, "f", component, HAL_LVL_ERR, "silenced %u", component);
    EXPECT_EQ(ringCount("silenced"), 0);
    // A mask with one bit lets that one component through; the agent's own ERR lines stay silent.
    haltrace_set_comp_mask(1u << HAL_COMP_HW, HAL_LVL_ERR);
    haltrace("f.cpp", 1, "f", HAL_COMP_HW, HAL_LVL_ERR, "hardware only");
    haltrace("f.cpp", 1, "f", HAL_COMP_AGENT, HAL_LVL_ERR, "not the agent");
    EXPECT_EQ(ringCount("hardware only"), 1);
    EXPECT_EQ(ringCount("not the agent"), 0);
  });
}

TEST_F(HalTrace, BothLineFormatsNameTheFileByItsLastPart) {
  runAgents([&] {
    // Printed with at least two digits: 3 becomes HAL[03], and 12 further down stays HAL[12].
    haltrace_set_fabric_addr(3);
    haltrace("/src/hal/agent/anvil.cpp", 42, "init", HAL_COMP_AGENT, HAL_LVL_ERR, "rc = %u", 7u);
    EXPECT_NE(ring().find("HAL[03]: Comp: AGENT, Lvl: ERR, File: anvil.cpp, Line: 42, Func: init\n\"rc = 7\"\n"),
              std::string::npos)
        << ring();
    // Continues the entry before it: the message follows in quotes without a second head. The line
    // still passes through the masks, as the filtered one below shows.
    haltrace_more("anvil.cpp", 43, "init", HAL_COMP_AGENT, HAL_LVL_ERR, "and %s", "more");
    EXPECT_NE(ring().find("\"rc = 7\"\n\"and more\"\n"), std::string::npos) << ring();
    haltrace_more("anvil.cpp", 43, "init", HAL_COMP_UTIL, HAL_LVL_DEBUG, "filtered");
    EXPECT_EQ(ringCount("filtered"), 0);
    // Without the verbose flag the head ends after the level; file, line and function are left
    // out.
    haltrace_set_verbose(0);
    haltrace_set_fabric_addr(12);
    haltrace("x/y.cpp", 1, "f", HAL_COMP_SM_TM, HAL_LVL_FATAL, "short");
    EXPECT_NE(ring().find("HAL[12]: Comp: SM_TM, Lvl: FATAL\n\"short\"\n"), std::string::npos) << ring();
    // A message longer than the control block's buffer is cut to it.
    const std::string longest(20000, 'x');
    haltrace("f.cpp", 1, "f", HAL_COMP_AGENT, HAL_LVL_ERR, "%s", longest.c_str());
    // One byte of the buffer is kept for the terminator, so the 20000 characters are cut to
    // kMessageBytes - 1.
    EXPECT_EQ(std::strlen(haltrace_control().message), HalTraceControl::kMessageBytes - 1);
  });
  // The part after the last slash is kept, unless that slash is the first character: "/c.cpp"
  // stays whole, while "/a/c.cpp" is cut. A path ending in a slash gives an empty name.
  const struct {
    const char* file;
    const char* cut;
  } paths[] = {{"a/b/c.cpp", "c.cpp"}, {"c.cpp", "c.cpp"}, {"/c.cpp", "/c.cpp"}, {"/a/c.cpp", "c.cpp"}, {"dir/", ""}};
  for (const auto& p : paths) EXPECT_STREQ(haltrace_truncate_path(p.file), p.cut) << p.file;
  // Null is passed through, so a caller has to expect it back.
  EXPECT_EQ(haltrace_truncate_path(nullptr), nullptr);
}

TEST_F(HalTrace, EachAgentTracesWithItsOwnControlBlockSharedWithItsHalMgmt) {
  runAgents([&] {
    AgentProcess two("anvil:255.2", 2), three("anvil:255.3", 3);
    // Agent 2 closes its ERR mask and is silenced by it in the same call. Agent 3 writes at the
    // same level afterwards and is printed, which a mask common to both would prevent.
    ASSERT_TRUE(two.act([](TestAnvil&) {
      haltrace_set_comp_mask(0, HAL_LVL_ERR);
      haltrace("f.cpp", 1, "f", HAL_COMP_AGENT, HAL_LVL_ERR, "from two");
    }));
    ASSERT_TRUE(three.act([](TestAnvil&) { haltrace("f.cpp", 1, "f", HAL_COMP_AGENT, HAL_LVL_ERR, "from three"); }));
    EXPECT_EQ(ringCount("from two"), 0) << "agent 2's ERR mask is its own";
    // The head carries agent 3's own number, though this test sets no fabric address.
    EXPECT_NE(ring().find("HAL[03]: Comp: AGENT, Lvl: ERR"), std::string::npos) << ring();
    // halMgmt traces with its agent's control block.
    ose::PROCESS mgmt3 = 0;
    ASSERT_TRUE(three.act([&](TestAnvil& a) { mgmt3 = a.halMgmtProcess(); }));
    const ose::OSADDRESS block3 = ose::get_envp(three.pid, "HALTRACE_CB");
    // Checked first, because two processes both lacking the variable would also compare equal
    // below.
    EXPECT_NE(block3, 0u);
    EXPECT_EQ(ose::get_envp(mgmt3, "HALTRACE_CB"), block3);
    EXPECT_NE(ose::get_envp(two.pid, "HALTRACE_CB"), block3);
  });
}

TEST_F(HalTrace, ReturnCodesAreNamedTheNp4gsxOnesOnceInstalled) {
  // The codes sit on both sides of each range's edge: 0 and 1, 15 and 16, 31 and 32, 89 and 90.
  // The names of 1 to 15 do not depend on the installed function, which adds those from 32 to 89.
  const struct {
    uint32_t rc;
    const char* before;
    const char* after;
  } cases[] = {
      {3, "SIG_VERSION_MISMATCH", "SIG_VERSION_MISMATCH"},
      {1, "DISPATCH_REG_FAIL", "DISPATCH_REG_FAIL"},
      {15, "EZNS_UNSUB_FAIL", "EZNS_UNSUB_FAIL"},
      {0, "UNKNOWN", "UNKNOWN"},
      {16, "UNKNOWN", "UNKNOWN"},
      {31, "UNKNOWN", "UNKNOWN"},
      {32, "UNKNOWN", "PTS_OPEN_FAIL"},
      {69, "UNKNOWN", "PORT_INVALID_ID"},
      {78, "UNKNOWN", "DBG_ADDR_TOO_HIGH "},
      {89, "UNKNOWN", "DMU_WRONG_STATE"},
      {90, "UNKNOWN", "UNKNOWN"},
  };
  // The installed function is state shared by the whole process, so the test starts by clearing
  // it, whatever ran before, and clears it again when done.
  set_str_anvil_rc_imp_func(nullptr);
  for (const auto& c : cases) EXPECT_STREQ(str_anvil_rc(c.rc), c.before) << c.rc;
  set_str_anvil_rc_imp_func(str_anvil_rc_np4gsx);
  for (const auto& c : cases) EXPECT_STREQ(str_anvil_rc(c.rc), c.after) << c.rc;
  set_str_anvil_rc_imp_func(nullptr);
  // Called directly, the NP function does not know the common codes; str_anvil_rc() has to resolve
  // those itself.
  EXPECT_STREQ(str_anvil_rc_np4gsx(3), "UNKNOWN");
}

TEST_F(HalTrace, TheModuleRecordsItsEighteenSystemEvents) {
  // The order counts: a row's index is the low part of the event's ID, so "Network processor
  // operational" in row 9 is 0x450009. The number of arguments equals the conversions in the
  // format, 7 + 6 = 13 for the software error.
  const struct {
    uint32_t level, nargs;
    const char* format;
  } table[] = {
      {7, 1, "Network processor event - %s"},
      {4, 7, "NP %u reports exception type: '%s' (0x%X)(%u), fatal: '%s', count: %u, violating thread=0x%X"},
      {4, 13,
       "NP %u reports software error: '%s' (0x%X)(%u), fatal: '%s', count: %u, userdata length(%d), "
       "userdata(0x%X, 0x%X, 0x%X, 0x%X, 0x%X, 0x%X)"},
      {4, 5, "Failed to get a response from NPs 0x%0X (object info: %s:0x%08X:0x%08X, action: %s)"},
      {7, 3, "Network processor event 0x%08X (%s): %s"},
      {7, 3, "Network processor DMU event 0x%08X (%s): %s"},
      {4, 3, "Network processor DMU down event 0x%08X (%s): %s"},
      {7, 3, "Network processor net event 0x%08X (%s): %s"},
      {7, 3, "HAL agent state event 0x%08X (%s): %s"},
      {6, 0, "Network processor operational"},
      {7, 3, "HAL device state event 0x%08X (%s): %s"},
      {7, 3, "HAL fabric driver event 0x%08X (%s): %s"},
      {7, 3, "HAL fabric port event 0x%08X (%s): %s"},
      {7, 3, "HAL svcmod state event 0x%08X (%s): %s"},
      {4, 0, "The Policy table was not successfully updated. ACLs may not be in effect."},
      {4, 2, "Policy limit of %u has been reached by vSwitch %u"},
      {3, 2, "Subsystem %s failed to register with the signal dispatcher. Error %x"},
      {3, 1, "The HAL CPU profiler failed to initialize: %s"},
  };
  // Gathers the records of all linked tables. The tables form a list, and the records of each end
  // with a null pointer.
  std::set<const loadmod::EventRecord*> linked;
  for (const loadmod::EventTable* t = loadmod::EventTable::EventRecordList; t; t = t->next)
    for (const loadmod::EventRecord* const* r = t->records; *r; ++r) linked.insert(*r);
  for (uint32_t n = 0; n < std::size(table); ++n) {
    const loadmod::EventRecord* rec = kHalEventRecords[n];
    // Stops here on a null record, since the checks below read through it.
    ASSERT_NE(rec, nullptr) << n;
    EXPECT_EQ(rec->id, 0x450000 + n);
    EXPECT_EQ(rec->level, table[n].level) << n;
    EXPECT_EQ(rec->nargs, table[n].nargs) << n;
    EXPECT_STREQ(rec->format, table[n].format) << n;
    EXPECT_TRUE(linked.count(rec)) << n << " is in the module's list of events";
  }
  // The array ends with a null entry right after the eighteenth record, so code that walks it
  // needs no count.
  EXPECT_EQ(kHalEventRecords[std::size(table)], nullptr);
}

}  // namespace
}  // namespace hal::test
