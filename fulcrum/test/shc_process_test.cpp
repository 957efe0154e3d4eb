// The support functions that deal with memory, signals and processes, on the
// standalone kernel with the module heap and the card's pool service: heap
// and pool shortages injected, the error stop held and released, process
// names, environments and the search for script files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fulcrum/shc_utility.h"
#include "loadmod/heap/heap.h"
#include "loadmod/heap/module_base.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "card_services.h"
#include "runtime_fixture.h"
#include "utils/kalloc.h"

namespace fulcrum {
namespace {

using namespace loadmod::test;

// shcEnv back to its initial values after each test.
class ShcEnvReset : public ::testing::Test {
 protected:
  void TearDown() override { shcEnv = ShcEnv{}; }
};

using ShcBmalloc = ShcEnvReset;
using ShcProcess = ShcEnvReset;

ose::ProcStatus status_of(ose::PROCESS pid) { return ose::get_pcb(pid)->status; }

// The body of a process that only takes what it is sent.
void idle() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::free_buf(&sig);
  }
}

TEST_F(ShcBmalloc, SimpleModeGivesNullAndCountsTheFailure) {
  in_module([] {
    CardServices card;
    shcEnv.debugLevel = kShcDbgError;
    shcEnv.mallocMode = 1;
    loadmod::heap_inject_exhaustion(1);
    EXPECT_EQ(shc_bmalloc(100), nullptr);
    EXPECT_EQ(shcEnv.mallocFailures, 1u);
    EXPECT_EQ(shcEnv.mallocRetriesDone, 0u);
    EXPECT_NE(card.ring().find("bmalloc FAILED! size 100, file: "), std::string::npos) << card.ring();
    EXPECT_NE(card.ring().find("shc_process_test.cpp:"), std::string::npos) << "the caller's position";
    void* block = shc_bmalloc(64);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(block)[63], 0);
    utils::bfree(block);
  });
}

TEST_F(ShcBmalloc, GracefulModeRetriesEveryTwoMilliseconds) {
  in_module([] {
    loadmod::heap_inject_exhaustion(6);  // the first try and five retries
    ose::OSTICK start = ose::get_ticks();
    void* block = shc_bmalloc(100);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(shcEnv.mallocFailures, 1u);
    EXPECT_EQ(shcEnv.mallocRetriesDone, 6u);
    EXPECT_EQ(ose::get_ticks() - start, 12u);
    utils::bfree(block);
  });
}

TEST_F(ShcBmalloc, GracefulModeEndsTheProcessAfterItsRetries) {
  in_module([] {
    loadmod::heap_inject_exhaustion(5000);
    ose::OSTICK start = ose::get_ticks();
    EXPECT_FALSE(returns([] { shc_bmalloc(100); })) << "the process ended";
    loadmod::heap_inject_exhaustion(0);
    EXPECT_EQ(shcEnv.mallocRetriesDone, 1000u);
    EXPECT_EQ(shcEnv.mallocFatals, 1u);
    EXPECT_EQ(ose::get_ticks() - start, 2000u);
  });
}

TEST_F(ShcBmalloc, StopModeStopsTheControlProcessAndTheBlock) {
  in_module([] {
    CardServices card;
    shcEnv.debugLevel = kShcDbgError;
    shcEnv.mallocMode = 3;
    constexpr ose::SIGSELECT kGo = 0x4320;
    ose::PROCESS block = ose::create_block("probes", 0, false, 0, false);
    ose::PROCESS sibling = spawn("shcHttp.1", 20, idle, block);
    bool ran_on = false;
    ose::PROCESS caller = spawn(
        "shcHttp.2", 20,
        [&] {
          ose::SIGNAL* go = ose::receive(Sel{kGo});
          ose::free_buf(&go);
          loadmod::heap_inject_exhaustion(1);
          EXPECT_EQ(shc_bmalloc(100), nullptr);
          ran_on = true;
        },
        block);
    ose::PROCESS control = spawn("control", 20, idle);
    send_new(kGo, caller);
    // The module has no control process of its own here (the heap then
    // needs none); one stands in from the failure's trace line on.
    while (shcEnv.mallocFailures == 0) ose::delay(1);
    loadmod::vazi_pid = control;
    ose::delay(10);
    loadmod::vazi_pid = 0;
    EXPECT_EQ(status_of(control), ose::ProcStatus::stopped);
    EXPECT_EQ(status_of(caller), ose::ProcStatus::stopped);
    EXPECT_EQ(status_of(sibling), ose::ProcStatus::stopped);
    EXPECT_FALSE(ran_on);
    ose::start(block);
    ose::delay(10);
    EXPECT_TRUE(ran_on) << "null once started again";
    ose::kill_proc(block);
    ose::kill_proc(control);
  });
}

TEST_F(ShcBmalloc, CopySigRetriesThenRaisesAWarningAndEndsTheProcess) {
  in_module([] {
    CardServices card;
    EventSink sink;
    ose::SIGNAL* original = ose::alloc(40, 0x1234);
    for (uint32_t i = 4; i < 40; i += 4) ose::put32(original, i, i);
    ose::SIGNAL* copy = shcCopySig(original, 60);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(ose::sigsize(&copy), 60u);
    EXPECT_EQ(std::memcmp(copy, original, 40), 0);
    EXPECT_EQ(ose::get32(copy, 56), 0u) << "nothing read past the signal";
    ose::free_buf(&copy);

    ose::OSTICK start = ose::get_ticks();
    ose::PROCESS copier = 0;
    bool returned = returns([&] {
      copier = ose::current_process();
      ose::SIGNAL* own = ose::alloc(40, 0x1234);
      ose::pool_inject_exhaustion(ose::get_sig_poolid(copier), 1000);  // the event's signal comes next
      shcCopySig(own, 40);
    });
    ose::pool_inject_exhaustion(ose::get_sig_poolid(ose::current_process()), 0);
    EXPECT_FALSE(returned);
    EXPECT_EQ(ose::get_ticks() - start, 50000u) << "1000 tries 50 ms apart";
    SeenEvent warning = sink.next();
    EXPECT_EQ(warning.id, 0x2b0006u);
    EXPECT_EQ(warning.raiser, copier);
    EXPECT_EQ(warning.first_text, "body terminated (shcCopySig: sig alloc failed 40 bytes)");
    ose::free_buf(&original);
  });
}

TEST_F(ShcProcess, ErrorStopHoldsTheProcessUntilItIsCleared) {
  in_module([] {
    CardServices card;
    shcEnv.debugLevel = kShcDbgError;
    shcErrorStop(false, 1, 2);
    EXPECT_EQ(card.ring(), "shcErrorStop: called, but env isn't set\n");

    shcEnv.errorStop = 1;
    bool released = false;
    spawn("shcTcp.3", 20, [&] {
      shcErrorStop(true, 0x80000005, 7);
      released = true;
    });
    ose::delay(30000);
    std::string ring = card.ring();
    EXPECT_NE(ring.find("just called, proc 'shcTcp.3("), std::string::npos) << ring;
    EXPECT_NE(ring.find("Fatal-Error 0x80000005, extra 0x00000007, user-called 1, round 1"), std::string::npos) << ring;
    EXPECT_NE(ring.find("still stopped"), std::string::npos);
    EXPECT_NE(ring.find("round 3\n"), std::string::npos) << "a line every 12 s";
    EXPECT_EQ(ring.find("round 4"), std::string::npos);
    EXPECT_FALSE(released);
    shcEnv.errorStop = 0;
    ose::delay(12000);
    EXPECT_TRUE(released);
  });
}

TEST_F(ShcProcess, DebugNamesAndServiceGroupsFromProcessNames) {
  in_module([] {
    struct Case {
      const char* name;
      uint32_t group;
    };
    const Case cases[] = {{"shcHttp.17", 17}, {"shcHttp.17.2", 17}, {"shcHttp", 0}, {"shcHttp.x1", 0}, {"a.b", 0}};
    for (const Case& c : cases) {
      uint32_t group = 99;
      spawn(c.name, 20, [&] { group = shcGetServiceGroupFromName(); });
      ose::delay(1);
      EXPECT_EQ(group, c.group) << c.name;
    }
    char buffer[40];
    ose::PROCESS pid = spawn("shcHttp.5", 20, idle);
    shcCalculateDebugProcessName(pid, buffer, sizeof buffer);
    char expected[40];
    std::snprintf(expected, sizeof expected, "shcHttp.5(%08x)", unsigned(pid));
    EXPECT_STREQ(buffer, expected);
    shcCalculateDebugProcessName(pid, buffer, 21);
    EXPECT_STREQ(buffer, expected) << "19 characters fit in 21 - 1";
    ose::PROCESS longer = spawn("shcHttp.5-longer", 20, idle);
    shcCalculateDebugProcessName(longer, buffer, 25);
    EXPECT_STREQ(buffer, "shcHttp.5-longer") << "26 characters do not fit in 25 - 1";
    std::memset(buffer, 'x', sizeof buffer);
    shcCalculateDebugProcessName(pid, buffer, 20);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[19], '\0');
    EXPECT_EQ(buffer[20], 'x');
  });
}

TEST_F(ShcProcess, EnvironmentInitCopiesTheSubscriber) {
  in_module([] {
    ose::set_env(ose::get_bid(ose::current_process()), "VAZI_SUBSCRIBER", "7");
    ose::PROCESS probe = spawn("shcHttp.1", 20, idle);
    shcProcessEnvInit(probe, "test");
    char* value = ose::get_env(probe, "VAZI_SUBSCRIBER");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "7");
    ose::free_buf(&value);
  });
}

TEST_F(ShcProcess, FindScriptFile) {
  in_fresh_kernel_to_the_end([](const std::string& root) {
    namespace fs = std::filesystem;
    fs::create_directories(root + "/ftl0/usr/home");
    fs::create_directories(root + "/ram/both.tcl");  // a directory under the bare name
    auto file = [&](const std::string& path, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
      std::ofstream(root + path) << "puts hi\n";
      fs::permissions(root + path, perms);
    };
    file("/ram/bare.tcl");
    file("/ftl0/usr/home/home.tcl");
    file("/ftl0/only.tcl");
    file("/ftl0/both.tcl");
    file("/ftl0/usr/home/locked.tcl", fs::perms::owner_write);
    file("/ftl0/locked.tcl");
    ASSERT_EQ(ose::chdir("/ram"), 0);
    struct Case {
      std::string name;
      int result;
      const char* directory;
    };
    const Case cases[] = {
        {"bare.tcl", 1, ""},          {"home.tcl", 1, "/ftl0/usr/home/"},
        {"only.tcl", 1, "/ftl0/"},    {"both.tcl", 0, "?"},  // the bare name is no regular file: no further look
        {"locked.tcl", 0, "?"},                              // found in the home directory, unreadable
        {"missing.tcl", 0, "?"},      {"", 0, "?"},
        {"../ftl0/only.tcl", 0, "?"},  // leaves the script directories
        {"usr/../only.tcl", 0, "?"},  {std::string(70, 'a') + ".tcl", 0, "?"},
    };
    for (const Case& c : cases) {
      char directory[16] = "?";
      EXPECT_EQ(shcFindScriptFile(c.name.c_str(), directory), c.result) << c.name;
      EXPECT_STREQ(directory, c.directory) << c.name;
    }
    char directory[16];
    EXPECT_EQ(shcFindScriptFile(nullptr, directory), 0);
    EXPECT_EQ(shcFindScriptFile("bare.tcl", nullptr), 0);
  });
}

}  // namespace
}  // namespace fulcrum
