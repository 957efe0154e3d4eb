// The main and control processes: starting, restarting, removing and killing
// processes, heap status, version, the module's end at a critical death,
// the checks on who may ask, and the event plumbing of the control process.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "appmgr/name_server.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "loadmod/amcpevt.h"
#include "loadmod/event.h"
#include "loadmod/heap/heap.h"
#include "loadmod/lmdef.h"
#include "loadmod/heap_service.h"
#include "loadmod/runtime.h"
#include "loadmod/vazi/vazi.h"
#include "ose/arena_taken.h"
#include "ose/bytes.h"
#include "runtime_fixture.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace loadmod::test {

// What the test's processes saw, in order.
std::vector<std::string> journal;

constexpr ose::SIGSELECT kDie = 0x7100;
constexpr ose::SIGSELECT kGive = 0x7101;  // answered by a buffer of the process's own pool

uint32_t argv_number(char** argv, int i) { return uint32_t(reinterpret_cast<uintptr_t>(argv[i])); }

void app_main(int argc, char** argv) {
  std::string line = std::string(argv[0]) + " restart=" + std::to_string(argv_number(argv, 1)) +
                     " at=" + std::to_string(argv_number(argv, 2)) + "." + std::to_string(argv_number(argv, 3));
  for (int i = 4; i < argc; ++i) line += std::string(" ") + argv[i];
  void* block = loadmod::malloc(100);
  line += block ? " heap" : " no heap";
  journal.push_back(line);
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    if (ose::get32(sig, 0) == kDie) ose::kill_proc(ose::current_process());
    if (ose::get32(sig, 0) == kGive) {
      ose::SIGNAL* mine = ose::alloc(16, kGive);
      ose::send(&mine, ose::sender(&sig));
      ose::free_buf(&sig);
      continue;
    }
    ose::send(&sig, ose::sender(&sig));
  }
}

void returning_main(int, char**) { journal.push_back("returned"); }

namespace {

constexpr uint32_t kAppAt = VAZI_ANCHOR_ADDRESS + 0x300;
constexpr uint32_t kLagAt = VAZI_ANCHOR_ADDRESS + 0x330;
constexpr uint32_t kC14mAt = VAZI_ANCHOR_ADDRESS + 0x360;
constexpr uint32_t kReturnerAt = VAZI_ANCHOR_ADDRESS + 0x390;
constexpr uint32_t kTenantAt = VAZI_ANCHOR_ADDRESS + 0x3C0;
constexpr uint32_t kTenantPool = 65536, kTenantVSwitchPool = 16384;

}  // namespace

VAZI_POCDEF(app_main, kAppAt, "app_main", "1.0", 0, app_main, 8192, 20, 0, 65536, vazi_default_sigsizes, 65536, 0,
            nullptr);
pocdef lag_pocdef = {"lag", "1.0", 0, app_main, 4096, 20, 0, 16384, vazi_default_sigsizes, 32768, 0, "lag.%1"};
pocdef c14m_pocdef = {"C14M", "1.0", 0, app_main, 4096, 20, 0, 16384, vazi_default_sigsizes, 32768, 0, "C14M.%l"};
VAZI_POCDEF(returning_main, kReturnerAt, "returning_main", "1.0", 0, returning_main, 4096, 20, 0, 16384,
            vazi_default_sigsizes, 32768, 0, nullptr);
static const PocdefRegistration lag_registration{kLagAt, &lag_pocdef};
pocdef tenant_pocdef = {
    "tenant",          "1.0", 0, app_main, 4096, 20, 0, 16384, vazi_default_sigsizes, kTenantPool, 0, "tenant:%s.%r",
    kTenantVSwitchPool};
static const PocdefRegistration c14m_registration{kC14mAt, &c14m_pocdef};
static const PocdefRegistration tenant_registration{kTenantAt, &tenant_pocdef};

namespace {

std::string module_text(const std::string& identity = "testlm", const std::string& standalone = "0") {
  auto at = [](uint32_t a) { return std::to_string(a); };
  return "OSE_LM_IDENTITY=" + identity +
         "\n"
         "OSE_LM_STACK_SIZES=4096,8192\n"
         "LMDEF_NAME=testlm\n"
         "RELNO=$ReleaseVersion: V2_0R6 $\n"
         "CHGNO=$Change: 17 $\n"
         "BUILD=\"$Build: nightly $\"\n"
         "VAZI_STANDALONE=" +
         standalone +
         "\n"
         "LMDEF=testlm 'runtime test' 1.0 LMPOC_vazi_relocation_anchor LMPOC_app_main LMPOC_lag LMPOC_c14m "
         "LMPOC_returning_main LMPOC_tenant\n"
         "LMPOC_vazi_relocation_anchor=" +
         at(VAZI_ANCHOR_ADDRESS) +
         " VAZI 0.1 0\n"
         "LMPOC_app_main=" +
         at(kAppAt) +
         " app 1.0 65536\n"
         "LMPOC_lag=" +
         at(kLagAt) +
         " lag 1.0 16384\n"
         "LMPOC_c14m=" +
         at(kC14mAt) +
         " C14M 1.0 16384\n"
         "LMPOC_returning_main=" +
         at(kReturnerAt) + " returner 1.0 16384\nLMPOC_tenant=" + at(kTenantAt) + " tenant 1.0 16384\n";
}

// A module of the test's descriptions, its journal empty.
TestModule module(const std::string& text = module_text()) {
  journal.clear();
  return TestModule(text);
}

struct StartReply {
  uint32_t status = 99;
  ose::PROCESS pid = 0;
  uint32_t tag = 0;
  std::string name;
};

ose::SIGNAL* start_request(const char* description, bool restart, uint32_t options = 0, uint8_t subscriber = 255,
                           uint8_t realm = 0, const std::string& args = "", uint32_t tag = 0x77) {
  ose::SIGSELECT number = restart ? VAZI_START_RESTART : VAZI_START;
  ose::SIGNAL* s = ose::alloc(uint32_t(START_OFF_ARGS + args.size()), number);
  std::memset(reinterpret_cast<uint8_t*>(s) + 4, 0, START_OFF_ARGS + args.size() - 4);
  ose::put_text(s, START_OFF_DESCRIPTION, START_NAME_BYTES, description);
  ose::put32(s, START_OFF_OPTIONS, options);
  ose::put8(s, START_OFF_SUBSCRIBER, subscriber);
  ose::put8(s, START_OFF_REALM, realm);
  ose::put32(s, START_OFF_TAG, tag);
  ose::put32(s, START_OFF_ARGLEN, uint32_t(args.size()));
  std::memcpy(reinterpret_cast<uint8_t*>(s) + START_OFF_ARGS, args.data(), args.size());
  return s;
}

// What the start answer `answer` (taken) says; status 99 for none.
StartReply start_reply(ose::SIGNAL* answer) {
  StartReply r;
  if (!answer) return r;
  r.status = ose::get32(answer, VAZI_OFF_STATUS);
  if (r.status == 0) {
    r.pid = ose::get32(answer, START_OFF_PID);
    r.tag = ose::get32(answer, START_OFF_TAG_OUT);
    r.name = text_at(answer, START_OFF_FULL_NAME, START_FULL_NAME_BYTES);
  }
  ose::free_buf(&answer);
  return r;
}

StartReply start(ose::PROCESS control, const char* description, bool restart, uint32_t options = 0,
                 uint8_t subscriber = 255, uint8_t realm = 0, const std::string& args = "", uint32_t tag = 0x77,
                 ose::PROCESS as = 0) {
  ose::SIGNAL* s = start_request(description, restart, options, subscriber, realm, args, tag);
  const ose::SIGSELECT number = ose::get32(s, 0);
  if (as) {
    ose::send_w_s(&s, as, control);
    return {};
  }
  ose::send(&s, control);
  return start_reply(ose::receive_from(1000, Sel{number + 1}, control));
}

// A request wrapped as 0x1802 to `to`; the reply's status and word at 0x10.
std::pair<uint32_t, uint32_t> wrapped(ose::PROCESS to, ose::SIGSELECT inner, ose::PROCESS control) {
  ose::SIGNAL* s = ose::alloc(0x14, VAZI_WRAPPED);
  std::memset(reinterpret_cast<uint8_t*>(s) + 4, 0, 0x10);
  ose::put32(s, VAZI_OFF_INNER, inner);
  ose::send(&s, to);
  ose::SIGNAL* answer = ose::receive_from(1000, Sel{inner + 1}, control);
  if (!answer) return {99, 0};
  std::pair<uint32_t, uint32_t> r{ose::get32(answer, VAZI_OFF_STATUS), ose::get32(answer, 0x10)};
  ose::free_buf(&answer);
  return r;
}

ose::PROCESS find(const char* name) {
  ose::PROCESS pid = 0;
  return ose::hunt(name, 0, &pid, nullptr) ? pid : 0;
}

TEST(Vazi, MainCreatesTheControlProcessUnderTheGivenNameOnce) {
  in_module([] {
    TestModule m = module();
    send_new(0x4242, m.main);  // not one of main's: stays queued
    m.load("VAZI:testlm");
    EXPECT_NE(m.control, 0u);
    EXPECT_EQ(vazi_pid, m.control);
    EXPECT_STREQ(vazi_name, "VAZI:testlm");
    EXPECT_EQ(ose::get_pri(m.control), 20);
    EXPECT_EQ(ose::get_pcb(m.main)->signals_in_queue, 1u);
    ose::SIGNAL* again = ask(m.main, VAZI_PRESENCE, 0x20, VAZI_PRESENCE_REPLY,
                             [](ose::SIGNAL* s) { ose::put_text(s, VAZI_OFF_NAME, 16, "VAZI:testlm"); });
    ASSERT_NE(again, nullptr);
    ose::free_buf(&again);
    ose::delay(10);
    EXPECT_EQ(ose::get_pid_list(m.block).size(), 2u) << "main and one control process, no second";
    ose::SIGNAL* presence = ask(m.control, VAZI_PRESENCE, 0x20, VAZI_PRESENCE_REPLY);
    EXPECT_NE(presence, nullptr) << "the control process answers the presence check";
    if (presence) ose::free_buf(&presence);
  });
}

TEST(Vazi, ADeadControlProcessIsCreatedAgainWithoutANewStart) {
  in_module([] {
    TestModule m = module();
    m.load();
    EventSink sink;
    ose::kill_proc(m.control);
    ose::delay(2000);
    ose::PROCESS again = find("vazi");
    EXPECT_NE(again, 0u);
    EXPECT_NE(again, m.control);
    SeenEvent e = sink.next();
    EXPECT_EQ(e.id, 0x2000Au);
    EXPECT_EQ(e.first_text, "re") << "VAZI process restarted";
    EXPECT_EQ(sink.next().id, 0x20018u) << "the build event";
  });
}

TEST(Vazi, BedrocksControlProcessRunsAtSeventeen) {
  in_module([] {
    TestModule m = module(module_text("bedrock"));
    m.load();
    EXPECT_EQ(ose::get_pri(m.control), 17);
  });
}

TEST(Vazi, StartRestartAndRemoval) {
  in_module([] {
    TestModule m = module();
    m.load();
    StartReply r = start(m.control, "app", true, 0, 3, 1, std::string("first\0second", 12));
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.tag, 0x77u);
    EXPECT_EQ(r.name, "app:3.1");
    EXPECT_EQ(find("app:3.1"), r.pid);
    ose::delay(10);
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0], "app:3.1 restart=0 at=3.1 first second heap") << "its heap grew through the control process";

    ose::kill_proc(r.pid);
    ose::delay(10);
    ose::PROCESS again = find("app:3.1");
    EXPECT_NE(again, 0u);
    EXPECT_NE(again, r.pid);
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[1], "app:3.1 restart=1 at=3.1 first second heap") << "created again with argv[1] = 1";

    StartReply once = start(m.control, "app", false, 0, 4, 0);
    ASSERT_EQ(once.status, 0u);
    ose::kill_proc(once.pid);
    ose::delay(10);
    EXPECT_EQ(find("app:4.0"), 0u) << "a 0x1804 process that dies is removed";
    EXPECT_EQ(vaziProcessList.count(once.pid), 0u);
    StartReply fresh = start(m.control, "app", false, 0, 4, 0);
    EXPECT_NE(fresh.pid, once.pid) << "and its pair is free again";
  });
}

// A process dies where the module has no room for a region more: it is
// made again in the room its own region leaves. That region is freed at
// once when no buffer of its pool is out; while one is, the new process
// waits for it (its region refused, 0x20010), and a start request for the
// pair is answered once the buffer is back and the region freed, with the
// process made then: restarted, or started anew by the request when the
// dead one was started once.
TEST(Vazi, AProcessRefusedItsRegionWhileADeadOnesWaitsIsMadeOnceThatRegionIsFreed) {
  struct Case {
    const char* what;
    bool restart;      // started by 0x1806
    bool bufferOut;    // a buffer of its pool outlives it
    const char* made;  // the journal's line of the process made again
  };
  const Case cases[] = {
      {"restarted, its pool gone with it", true, false, "app:3.1 restart=1 at=3.1 heap"},
      {"restarted, a buffer of its pool out", true, true, "app:3.1 restart=1 at=3.1 heap"},
      {"started once, a buffer of its pool out", false, true, "app:3.1 restart=0 at=3.1 heap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in_module([&c] {
      TestModule m = module();
      m.load();
      StartReply first = start(m.control, "app", c.restart, 0, 3, 1);
      ASSERT_EQ(first.status, 0u);
      ose::delay(10);
      ose::SIGNAL* out = nullptr;
      if (c.bufferOut) {
        send_new(kGive, first.pid);
        out = ose::receive_from(1000, Sel{kGive}, first.pid);
        ASSERT_NE(out, nullptr);
      }
      EventSink sink;
      MMSRegion* rest = MMSRegion::create(kModuleRegionLimit - vazi_region_bytes(), "the rest", true);
      ASSERT_NE(rest->address, 0u);
      ose::kill_proc(first.pid);
      ose::delay(10);
      if (!c.bufferOut) {
        const ose::PROCESS again = find("app:3.1");
        EXPECT_NE(again, 0u) << "made again at once";
        EXPECT_NE(again, first.pid);
        EXPECT_EQ(vazi_pending_regions(), 0u);
        ASSERT_EQ(journal.size(), 2u);
        EXPECT_EQ(journal[1], c.made);
        return;
      }
      EXPECT_EQ(find("app:3.1"), 0u);
      EXPECT_EQ(vazi_pending_regions(), 1u);
      ose::SIGNAL* request = start_request("app", c.restart, 0, 3, 1);
      const ose::SIGSELECT answered = ose::get32(request, 0) + 1;
      ose::send(&request, m.control);
      EXPECT_EQ(ose::receive_from(2500, Sel{answered}, m.control), nullptr) << "no answer while the buffer is out";
      const auto regionRefused = [&sink] {
        for (SeenEvent e = sink.next(); e.id; e = sink.next())
          if (e.id == 0x20010u && e.first_text == "app:3.1") return true;
        return false;
      };
      EXPECT_TRUE(regionRefused());
      EXPECT_EQ(find("app:3.1"), 0u);
      ose::free_buf(&out);
      const StartReply made = start_reply(ose::receive_from(1500, Sel{answered}, m.control));
      EXPECT_EQ(made.status, 0u);
      EXPECT_NE(made.pid, 0u);
      EXPECT_EQ(made.name, "app:3.1");
      EXPECT_EQ(find("app:3.1"), made.pid);
      EXPECT_EQ(vazi_pending_regions(), 0u);
      ose::delay(10);
      ASSERT_EQ(journal.size(), 2u);
      EXPECT_EQ(journal[1], c.made);
    });
  }
}

// With the module's arena taken up to a reserve that grows through the
// points of a start (the region of its pool, its heap, its stack), each
// start is answered: the process made, or refused with the region's event,
// the OS heap's lack of a stack counted as the region's. The control process
// serves on through all of them.
TEST(Vazi, AProcessTheOSHeapHasNoStackForIsRefusedAndTheControlProcessServesOn) {
  in_module([] {
    TestModule m = module();
    m.load();
    EventSink sink;
    std::map<uint32_t, int> answers;  // by status
    int refusals = 0;
    uint8_t vSwitch = 0;
    for (size_t reserve = 0; reserve <= (3u << 19); reserve += 64u << 10) {
      SCOPED_TRACE("reserve " + std::to_string(reserve));
      const std::string name = "app:" + std::to_string(++vSwitch) + ".0";
      const size_t free = ose::arena::available();
      StartReply r;
      {
        ose::test::ArenaTaken arena(reserve);
        r = start(m.control, "app", false, 0, vSwitch, 0);
      }
      ++answers[r.status];
      ASSERT_TRUE(r.status == 0 || r.status == VAZI_STATUS_FAILED) << r.status;
      EXPECT_EQ(find(name.c_str()), r.pid);
      for (SeenEvent e = sink.next(); e.id; e = sink.next()) refusals += e.id == 0x20010u && e.first_text == name;
      ose::SIGNAL* presence = ask(m.control, VAZI_PRESENCE, 0x20, VAZI_PRESENCE_REPLY);
      ASSERT_NE(presence, nullptr) << "the control process serves on";
      ose::free_buf(&presence);
      if (r.pid) ose::kill_proc(r.pid);
      for (int ms = 0; ms < 1000 && ose::arena::available() < free; ms += 10) ose::delay(10);
    }
    EXPECT_GE(answers[0], 1) << "made once the reserve holds it";
    EXPECT_GE(answers[VAZI_STATUS_FAILED], 1);
    EXPECT_EQ(refusals, answers[VAZI_STATUS_FAILED]) << "each refusal with its event";
  });
}

TEST(Vazi, ASecondStartReturnsTheExistingInstanceUnlessANewOneIsAsked) {
  in_module([] {
    TestModule m = module();
    m.load();
    StartReply first = start(m.control, "app", true, 0, 1, 2);
    StartReply second = start(m.control, "app", true, 0, 1, 2, "", 0x99);
    EXPECT_EQ(second.status, 0u);
    EXPECT_EQ(second.pid, first.pid);
    EXPECT_EQ(second.name, "app:1.2");
    EXPECT_EQ(vaziProcessList.size(), 1u) << "nothing created";
    StartReply other = start(m.control, "app", true, START_NEW_INSTANCE, 1, 2);
    EXPECT_NE(other.pid, first.pid);
    EXPECT_EQ(vaziProcessList.size(), 2u);
    EXPECT_EQ(start(m.control, "app", true, 0, 1, 2).pid, other.pid) << "the newest holds the pair";
  });
}

// A description with a pool for a user's vSwitch gives it to the instances
// of vSwitches 1 to 250; the system's (0) and the card's own (255) get the
// described pool.
TEST(Vazi, AUsersVSwitchsInstanceGetsTheVSwitchPool) {
  in_module([] {
    TestModule m = module();
    m.load();
    const auto poolOf = [&](uint8_t vSwitch) -> int64_t {
      const StartReply r = start(m.control, "tenant", false, 0, vSwitch, 1);
      EXPECT_EQ(r.status, 0u) << int(vSwitch);
      auto info = r.pid ? ose::get_poolcb(ose::get_sig_poolid(r.pid)) : std::nullopt;
      return info ? int64_t(info->size) : -1;
    };
    const int64_t system = poolOf(0), card = poolOf(255);
    ASSERT_GT(system, 0);
    EXPECT_EQ(card, system);
    for (uint8_t vSwitch : {1, 3, 250})
      EXPECT_EQ(system - poolOf(vSwitch), int64_t(kTenantPool - kTenantVSwitchPool)) << int(vSwitch);
  });
}

TEST(Vazi, StartOptionsAndNameTemplates) {
  in_module([] {
    TestModule m = module();
    m.load();
    StartReply lag = start(m.control, "lag", false, 0, 0, 0, std::string("port7\0x\0", 8));
    EXPECT_EQ(lag.name, "lag.port7");
    StartReply c14m = start(m.control, "C14M", false);
    EXPECT_EQ(c14m.name, "C14M.0") << "the local index of a card without platform process";
    StartReply held = start(m.control, "app", false, START_NO_START | START_RESTARTED, 9, 9);
    ASSERT_EQ(held.status, 0u);
    ose::delay(10);
    EXPECT_EQ(ose::get_pcb(held.pid)->status, ose::ProcStatus::stopped) << "created, not started";
    ose::start(held.pid);
    ose::delay(10);
    EXPECT_EQ(journal.back(), "app:9.9 restart=1 at=9.9 heap") << "told it restarted";
    EXPECT_EQ(start(m.control, "nothing", false).status, 1u) << "an unknown description";
  });
}

TEST(Vazi, AnEntryThatReturnsLeavesItsProcessStopped) {
  in_module([] {
    TestModule m = module();
    m.load();
    StartReply r = start(m.control, "returner", true);
    ose::delay(10);
    EXPECT_EQ(journal, std::vector<std::string>{"returned"});
    EXPECT_EQ(ose::get_pcb(r.pid)->status, ose::ProcStatus::stopped);
    EXPECT_EQ(vaziProcessList.count(r.pid), 1u) << "no death, no restart";
  });
}

TEST(Vazi, KillsAndHeapStatusAddressedToTheProcess) {
  in_module([] {
    TestModule m = module();
    m.load();
    StartReply r = start(m.control, "app", true, 0, 1, 1);
    ose::delay(10);
    auto [heap_status, block] = wrapped(r.pid, VAZI_HEAP_STATUS, m.control);
    EXPECT_EQ(heap_status, 0u);
    EXPECT_EQ(block, ose::get_bid(r.pid));
    EXPECT_EQ(wrapped(m.control, VAZI_HEAP_STATUS, m.control).first, 1u) << "the control's block has no heap here";

    EXPECT_EQ(wrapped(m.control, VAZI_KILL, m.control).first, 1u) << "the control process is none of the started";
    EXPECT_EQ(wrapped(r.pid, VAZI_KILL, m.control).first, 0u);
    ose::delay(10);
    EXPECT_EQ(ose::get_ptype(r.pid), ose::OS_ZOOMBIE);
    EXPECT_EQ(find("app:1.1"), 0u) << "a killed 0x1806 process is not restarted";
    EXPECT_TRUE(vaziProcessList.empty());

    ose::SIGNAL* version = ask(m.control, VAZI_VERSION, 16, VAZI_VERSION_REPLY);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(ose::sigsize(&version), 16u);
    EXPECT_EQ(ose::get32(version, VAZI_OFF_STATUS), 0u);
    EXPECT_EQ(ose::get32(version, VAZI_OFF_INNER), 2u);
    ose::free_buf(&version);
  });
}

TEST(Vazi, ACriticalProcesssDeathEndsTheModule) {
  in_module([] {
    TestModule m = module();
    m.load();
    StartReply r = start(m.control, "app", true, START_CRITICAL);
    ose::delay(10);
    ose::attach(nullptr, m.main);
    ose::kill_proc(r.pid);
    EXPECT_EQ(take(ose::OS_ATTACH_SIG), m.main) << "main ended the module";
    EXPECT_EQ(ose::get_pcb(m.control)->status, ose::ProcStatus::stopped) << "the control process stopped itself";
  });
}

// Who may ask: the module's own processes and the application manager; the
// kernel alone reports deaths.
TEST(Vazi, RequestsFromOthersAreRefused) {
  in_module([] {
    TestModule m = module();
    m.load();
    ose::PROCESS intruder = ose::create_process(ose::OS_PHANTOM, "intruder", nullptr, 0, 0, 0, 0, nullptr, 0, 0);
    // A process named as the manager's, in another module, is none of it.
    ose::PROCESS named = ose::create_process(ose::OS_PHANTOM, "appMgr", nullptr, 0, 0, 0, 0, nullptr, 0, 0);
    ose::set_phantom_slot(named, kManagerSlot + 1);
    ose::PROCESS manager = ose::create_process(ose::OS_PHANTOM, "mgr", nullptr, 0, 0, 0, 0, nullptr, 0, 0);
    ose::set_phantom_slot(manager, kManagerSlot);
    start(m.control, "app", true, 0, 1, 1, "", 0, intruder);
    start(m.control, "app", true, 0, 2, 2, "", 0, manager);
    start(m.control, "app", true, 0, 4, 4, "", 0, named);
    ose::delay(10);
    EXPECT_EQ(find("app:1.1"), 0u) << "not from another module's process";
    EXPECT_NE(find("app:2.2"), 0u) << "from the application manager's module";
    EXPECT_EQ(find("app:4.4"), 0u) << "not from a process named \"appMgr\" elsewhere";

    StartReply r = start(m.control, "app", true, 0, 3, 3);
    ose::delay(10);
    // A death notice for a live process is none.
    for (uint32_t handle = 1; handle <= 4; ++handle) {
      ose::SIGNAL* forged = ose::alloc(20, ose::OS_ATTACH_SIG);
      ose::put32(forged, 0x10, handle);
      ose::send_w_s(&forged, r.pid, m.control);
    }
    ose::SIGNAL* forged_user = ose::alloc(20, VAZI_HEAP_USER_DIED);
    ose::put32(forged_user, 0x10, 1);
    ose::send_w_s(&forged_user, r.pid, m.control);
    ose::delay(10);
    EXPECT_EQ(find("app:3.3"), r.pid) << "neither restarted nor forgotten";
    EXPECT_EQ(vaziProcessList.count(r.pid), 1u);

    ose::SIGNAL* end = ose::alloc(16, VAZI_END_MODULE);
    ose::send_w_s(&end, intruder, m.main);
    ose::delay(10);
    EXPECT_NE(ose::get_ptype(m.main), ose::OS_ZOOMBIE) << "0x1811 only from the manager or the module";

    ose::SIGNAL* kill = ose::alloc(16, VAZI_KILL);
    ose::send_w_s(&kill, intruder, m.control);
    ose::delay(10);
    EXPECT_EQ(find("app:3.3"), r.pid);

    ose::SIGNAL* grow = ose::alloc(24, VAZI_HEAP_EXTEND);
    ose::put32(grow, 16, 1);
    ose::put32(grow, 20, 1 << 20);
    uint32_t bytes = vazi_region_bytes();
    ose::send_w_s(&grow, intruder, m.control);
    ose::delay(10);
    EXPECT_EQ(vazi_region_bytes(), bytes) << "no growth for another module";

    ose::SIGNAL* short_start = ose::alloc(8, VAZI_START);
    ose::send(&short_start, m.control);
    ose::SIGNAL* refused = ose::receive_from(1000, Sel{VAZI_START_REPLY}, m.control);
    ASSERT_NE(refused, nullptr) << "a short request is answered, not read beyond its end";
    ose::free_buf(&refused);
  });
}

TEST(Vazi, AModuleWithABadTextStillRuns) {
  for (const char* text : {"OSE_LM_IDENTITY=testlm\n", "OSE_LM_IDENTITY=testlm\nLMDEF=testlm no quotes\n"}) {
    in_module([&] {
      TestModule m = module(text);
      m.load();
      ose::SIGNAL* presence = ask(m.control, VAZI_PRESENCE, 0x20, VAZI_PRESENCE_REPLY);
      EXPECT_NE(presence, nullptr) << text;
      if (presence) ose::free_buf(&presence);
      EXPECT_EQ(start(m.control, "app", true).status, 1u) << "nothing to start";
    });
  }
}

TEST(Vazi, StandAloneStartsEveryDescription) {
  in_module([] {
    module(module_text("testlm", "1"));
    ose::delay(2000);
    for (const char* name : {"app:255.0", "lag.???", "C14M.0", "returner:255.0"}) EXPECT_NE(find(name), 0u) << name;
    EXPECT_STREQ(vazi_name, "") << "no name recorded";
  });
}

// The control process's events: early until the event manager is known and
// the gate is open, then in raise order in the control process's name.
TEST(Vazi, TheControlProcessOpensTheEventGate) {
  in_module([] {
    appmgr::NameRegistry names("sys");
    appmgr::start_name_server(names);
    // The logger and the event manager publish their names.
    auto publisher = [](const char* service, bool logger) {
      return [service, logger] {
        serve_with_ezns([service](utils::EZNS* ns) { utils::ezns_RegisterName(ns, service); },
                        [logger](ose::SIGNAL** sig) {
                          ose::SIGSELECT n = ose::get32(*sig, 0);
                          if (logger && n == EVT_FORMAT) {
                            ose::put32(*sig, 0, EVT_FORMAT_REPLY);
                            ose::send(sig, ose::sender(sig));
                            return true;
                          }
                          if (n == EVT_SIGNAL) {
                            journal.push_back(std::to_string(ose::get32(*sig, EVT_OFF_ID)) + " from " +
                                              (ose::sender(sig) == vazi_pid ? "control" : "other"));
                            return true;
                          }
                          return false;
                        });
      };
    };
    spawn("sysLogger", 15, publisher("sysLogger", true));
    spawn("evtMgr", 15, publisher("eventMgrService", false));
    TestModule m = module();
    m.load();
    ose::delay(2000);
    EXPECT_TRUE(events_registered) << "formats registered with the logger found by name";
    EXPECT_NE(vazi_evtmgr_pid, 0u) << "the event manager found by name";
    EXPECT_TRUE(journal.empty()) << "held until the filter tables are replayed and the defaults exist";
    send_new(cairn::CAIRN_INIT_COMPLETE, m.control, 4);
    ose::delay(10);
    EXPECT_TRUE(filter_tables_replayed);
    EXPECT_TRUE(journal.empty());
    vazi_default_filters_created();
    ose::delay(10);
    ASSERT_GE(journal.size(), 2u);
    EXPECT_EQ(journal[0], std::to_string(0x2000A) + " from control");
    EXPECT_EQ(journal[1], std::to_string(0x20018) + " from control");
    journal.clear();
    genevent(&amcpevt_test);
    ose::delay(10);
    EXPECT_EQ(journal, std::vector<std::string>{std::to_string(0x20000) + " from other"})
        << "now straight from the raiser";
  });
}

}  // namespace
}  // namespace loadmod::test

namespace loadmod::test {
namespace {

// A process of a block whose error handler is the runtime's.
ose::PROCESS in_guarded_block(std::function<void()> body) {
  ose::PROCESS block = ose::create_block("guarded", 0, false, 0, false);
  ose::create_error_handler(block, vazi_block_error_handler, 4096);
  return spawn("guarded", 16, std::move(body), block);
}

std::string variable(ose::PROCESS pid, const char* name) {
  char* text = ose::get_env(pid, name);
  std::string value = text ? text : "";
  if (text) ose::free_buf(&text);
  return value;
}

TEST(BlockErrorHandler, StopsAProcessWhenItsStopSettingSaysSo) {
  in_module([] {
    bool after = false;
    ose::PROCESS p = in_guarded_block([&] {
      ose::set_env(ose::current_process(), "STOP_ON_ERROR", "1");
      ose::error(0x55);
      after = true;
    });
    ose::delay(1);
    EXPECT_FALSE(after);
    EXPECT_EQ(ose::get_pcb(p)->status, ose::ProcStatus::stopped);
    EXPECT_EQ(variable(p, "POOL_CORRUPT"), "1") << "the pool is sound";
    EXPECT_NE(variable(0, "STOP_ON_ERROR_TICKS"), "");
    ose::start(p);
    ose::delay(1);
    EXPECT_TRUE(after) << "unhandled, the error goes to the default handler";

    bool other = false;
    in_guarded_block([&] {
      ose::set_env(ose::current_process(), "STOP_ON_ERROR", "2");  // only for an exhausted pool
      ose::error(0x55);
      other = true;
    });
    ose::delay(1);
    EXPECT_TRUE(other);
  });
}

TEST(Presence, AnyProcessAnswers270OnItsDispatcher) {
  in_module([] {
    ose::PROCESS p = spawn("answering", 16, [] {
      utils::Dispatcher* d;
      utils::dispatch_Init(&d);
      am_registerDefaultHandlers(d);
      serve(d);
    });
    ose::SIGNAL* answer = ask(p, AM_PRESENCE, 8, AM_PRESENCE_REPLY);
    EXPECT_NE(answer, nullptr);
    if (answer) ose::free_buf(&answer);
  });
}

}  // namespace
}  // namespace loadmod::test
