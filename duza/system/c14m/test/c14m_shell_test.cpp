// The control point's debug shell, its commands called as the OS shell
// calls them, in a process of the card beside the booted C14M: what each
// prints and returns, the C14 words and TCBs it reads through the control
// point, and the bad input it refuses before any C14 access.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "appmgr/dozud_registry.h"
#include "duza/system/c14m/c14m_evt.h"
#include "hw/api/boot/c14boot.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14shell.h"
#include "duza/system/c14m/tcbMgr.h"
#include "duza/system/c14m/testing/c14m_world.h"
#include "duza/system/c14viprov.h"
#include "ose/services.h"
#include "ose/test_kernel.h"

namespace duza::c14m {
namespace {

using test::C14mWorld;

// What one command left behind. The two texts are kept apart because a command may write by either
// route, and the tests check which text went where.
struct Ran {
  int status;
  std::string printed;  // through the shell's print proxy
  std::string console;  // on the console
};

// A command with its words, as the shell calls it: in a process of the
// card, with its print proxy.
Ran run(C14mWorld& world, int (*command)(int, char**), std::vector<std::string> words,
        const std::function<void()>& before = {}) {
  // Both the proxy's callback and the spawned process reach these locals by reference, so this
  // function must not return before the command is done and the proxy is killed.
  std::string printed;
  const ose::PROCESS proxy =
      appmgr::start_print_proxy("c14shell_proxy", [&printed](const std::string& text) { printed += text; });
  int status = -1;
  // Set by the spawned process as its last step and polled below. The polling delay gives that
  // process and the proxy their turn to run.
  bool done = false;
  ::testing::internal::CaptureStdout();
  // The command runs in a process of its own on the card's side, not in the test's process, so its
  // environment and the signals it receives are its own.
  ose::test::spawn(
      "c14shell", 10,
      [&] {
        // Set from inside the new process, before the command starts, because the variable belongs
        // to the process that runs the command. It carries the pid of the proxy started above.
        ose::set_env(ose::current_process(), "DOZUD_PRINT_PROXY_PID", std::to_string(proxy).c_str());
        // Runs in the same process as the command, so a reply to anything sent here lands in the
        // queue the command will read from.
        if (before) before();
        // The pointers refer to the buffers of `words`, which was passed by value, so they stay
        // valid for the whole call. The closing null is not counted: {"c14shell_readC14", "0x10"}
        // gives argc 2 and three entries.
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        status = command(int(words.size()), argv.data());
        // Text still in stdout's buffer would be missing from the captured console, so it is
        // flushed before `done` lets the waiting test read the capture.
        std::fflush(stdout);
        done = true;
      },
      world.card());
  while (!done) ose::delay(10);
  std::string console = ::testing::internal::GetCapturedStdout();
  // The proxy goes before `printed` is handed back, since its callback holds a reference to that
  // string.
  ose::kill_proc(proxy);
  return {status, printed, console};
}

// Counts matches from left to right, moving on by one character after each, so overlapping matches
// count too: "aa" in "aaa" gives 2. A text without a match gives 0.
size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Starts the control point and waits for its completion text. A test that needs the state before
// the start runs its commands ahead of this call. The ASSERT needs a void function, and on failure
// it leaves this helper, not the test that called it.
void boot(C14mWorld& world) {
  world.startByLsm();
  ASSERT_EQ(world.texts_until(c14m_boot_done).back(), "Booting completed");
}

// A 40-bit address given as one number: the high part 0x20 and the low part 0x100, which readC14
// prints as 0x20.00000100.
constexpr char kDle[] = "0x2000000100";  // DLE memory, zero when the model is made

// Looks up each name for its handle and requires the handles to rise, so adding or moving a
// command in the table means changing this list in the same place.
TEST(C14Shell, TheCommandsAreOnTheShellInTheirOrder) {
  C14mWorld::run({}, [](C14mWorld& world) {
    boot(world);
    const char* const names[] = {
        "c14shell_showStat", "c14shell_showTcbMgrStat", "c14shell_setDbg",  "c14shell_setViDbg", "c14shell_showRoster",
        "c14shell_showBm",   "c14shell_showSBlock",     "c14shell_readC14", "c14shell_pokeC14",  "c14shell_readTcb",
        "c14shell_ccbBase",  "c14shell_start",          "c14shell_stop",    "c14shell_trigger",  "c14shell_epilog",
        "c14shell_dump",     "c14shell_dump_chun",      "c14shell_flash",   "c14shell_perf",     "c14shell_nmi",
        "c14shell_random"};
    // Handle 0 stands for a name that was not found, so it also serves as the lower bound for the
    // first command.
    uint32_t previous = 0;
    for (const char* name : names) {
      SCOPED_TRACE(name);
      const uint32_t handle = ose::shell_find_cmd(name);
      ASSERT_NE(handle, 0u);
      EXPECT_GT(handle, previous) << "registered in the table's order";
      previous = handle;
    }
    EXPECT_EQ(ose::shell_cmd(ose::shell_find_cmd("c14shell_readTcb"))->usage,
              "c14shell_readTcb <id> [<templateIdSpaceFlag>]");
  });
}

// The component words: those of the usage text that the command refuses,
// the accepted ones, a level above 20, all levels at once.
TEST(C14Shell, SetDbgSetsTheLevelOfItsWordOrRefusesIt) {
  C14mWorld::run({}, [](C14mWorld& world) {
    // Run ahead of boot on purpose: the provider comes with the start, and without it even a valid
    // word and level are refused before a level is set.
    Ran ran = run(world, c14shell_setDebug, {"c14shell_setDbg", "all", "3"});
    EXPECT_EQ(ran.status, kShellFailed) << "no VI provider yet";
    EXPECT_EQ(ran.printed, "C14M vi provider object not initialized, debug level left at default\n");
    EXPECT_EQ(TteTable::s_debugLevel, 0) << "none set";
    boot(world);
    struct Case {
      const char* word;
      const char* level;
      int status;
      const char* printed;
      int32_t* set;
      int32_t value;
    };
    // The cases share one world and run in order, so a level set by one is still there for the
    // next. "0x6" shows that a hexadecimal level is taken, and 21 is the first value above the
    // limit.
    const Case cases[] = {
        {"sblock", "3", kShellFailed, "component sblock unknown, requested level 3\n", nullptr, 0},
        {"rosterylayer", "3", kShellFailed, "component rosterylayer unknown, requested level 3\n", nullptr, 0},
        {"dle", "4", 0, "", &SBlockTable::s_debugLevel, 4},
        {"rosterlayer", "5", 0, "", &C14MgrRosterLayer::s_debugLevel, 5},
        {"tte", "0x6", 0, "", &TteTable::s_debugLevel, 6},
        {"all", "21", kShellFailed, "parselong value of 21 returned 21, exceeds max 20\n", nullptr, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.word);
      ran = run(world, c14shell_setDebug, {"c14shell_setDbg", c.word, c.level});
      EXPECT_EQ(ran.status, c.status);
      EXPECT_EQ(ran.printed, c.printed);
      // Refused words carry a null pointer, as there is no level to look at for them.
      if (c.set != nullptr) {
        EXPECT_EQ(*c.set, c.value);
      }
    }
    // The tte case left 6 here, so a refused "all" that had set even this one level would show.
    EXPECT_EQ(TteTable::s_debugLevel, 6) << "all 21 changed nothing";
    // A hundred different unknown words are each refused, and the valid command after them must
    // still succeed.
    for (int i = 0; i < 100; ++i)
      ASSERT_EQ(run(world, c14shell_setDebug, {"c14shell_setDbg", "word" + std::to_string(i), "1"}).status,
                kShellFailed);
    ASSERT_EQ(run(world, c14shell_setDebug, {"c14shell_setDbg", "all", "3"}).status, 0);
    // "all" has to reach each of these levels. The provider's is a field of its object and not a
    // static, hence the cast, which gives the braced list one common type.
    for (const int32_t level : {duza::VipaMgr::s_debugLevel, C14MgrFrameWork::s_debugLevel, TcbMgr::s_debugLevel,
                                BmTable::s_debugLevel, ProvisioningTable::s_debugLevel, C14StatusTable::s_debugLevel,
                                SBlockTable::s_debugLevel, SmmPageLimitTable::s_debugLevel, TteTable::s_debugLevel,
                                C14MgrRosterLayer::s_debugLevel, int32_t(C14ViProv::s_provVip->debugLevel)})
      EXPECT_EQ(level, 3);
    // Without a word the command sets nothing and succeeds: it lists the levels and then its usage
    // text.
    ran = run(world, c14shell_setDebug, {"c14shell_setDbg"});
    EXPECT_EQ(ran.status, 0);
    EXPECT_LT(ran.printed.find("C14M_ROSTERLAYER_DEBUG"), ran.printed.find("C14M_TTE_DEBUG")) << ran.printed;
    EXPECT_NE(ran.printed.find("rosterylayer|all} level\n\n"), std::string::npos) << ran.printed;
  });
}

// Words read through the control point: dumped eight a line under their
// addresses, several zero words as one line, a count beyond 128 refused;
// a word written, and bad input refused before any request.
TEST(C14Shell, ReadC14DumpsTheWordsAndPokeC14WritesOne) {
  C14mWorld::run({}, [](C14mWorld& world) {
    boot(world);
    // Eight words that are all zero shrink to one line without an address.
    EXPECT_EQ(run(world, c14shell_readC14, {"c14shell_readC14", kDle, "8"}).printed,
              "Reading address: *(0x20.00000100)\nWord count     : 8\n   * (all zero)\n");
    // Without a count one word is read, and a single zero word is written out under its address
    // instead of being shortened.
    EXPECT_EQ(run(world, c14shell_readC14, {"c14shell_readC14", kDle}).printed,
              "Reading address: *(0x20.00000100)\nWord count     : 1\n\n[0x2000000100] 00000000 \n");
    // One more than the limit of 128, so the refusal is tested at its edge.
    const Ran tooMany = run(world, c14shell_readC14, {"c14shell_readC14", kDle, "129"});
    EXPECT_EQ(tooMany.status, kShellFailed);
    EXPECT_EQ(tooMany.printed, "Length exceeds 128\nRead error\n");

    // The data is read as hexadecimal without a prefix. The address lies 0x24 = 36 bytes past
    // kDle, which is word 9 counted from 0.
    EXPECT_EQ(run(world, c14shell_pokeC14, {"c14shell_pokeC14", "0x2000000124", "deadbeef"}).status, 0);
    // Ten words are needed to reach word 9. A line holds 8 x 4 = 0x20 bytes, so the second starts
    // at 0x2000000120 and the written word is its second. The first line's zeros are now written
    // out, because the words read are no longer all zero.
    const Ran nine = run(world, c14shell_readC14, {"c14shell_readC14", kDle, "10"});
    EXPECT_EQ(nine.status, 0);
    EXPECT_NE(nine.printed.find("\n[0x2000000100] 00000000 00000000 00000000 00000000 00000000 00000000 00000000 "
                                "00000000 \n[0x2000000120] 00000000 deadbeef \n"),
              std::string::npos)
        << nine.printed;

    struct Bad {
      int (*command)(int, char**);
      std::vector<std::string> words;
      const char* printed;
    };
    // Each entry fails on its words alone. 0x10000000000 is 2 to the 40th, the first address that
    // no longer fits in 40 bits; "abc" shows that an address needs its 0x, unlike the data of
    // pokeC14.
    const Bad bad[] = {
        {c14shell_pokeC14, {"c14shell_pokeC14", kDle, "zz"}, "c14shell_pokeC14 dfaAddr data, data not parsed\n"},
        {c14shell_pokeC14, {"c14shell_pokeC14", kDle}, "c14shell_pokeC14 dfaAddr hexData\n"},
        {c14shell_readC14, {"c14shell_readC14", "0x10000000000"}, "Address 0x10000000000 exceeds 40 bits\n"},
        {c14shell_readC14, {"c14shell_readC14", "abc"}, "Address abc is not a number\n"},
        {c14shell_readC14, {"c14shell_readC14"}, "Address not specified\n"},
        {c14shell_readTcb, {"c14shell_readTcb"}, "Tcb Id not specified\n"},
        {c14shell_readTcb, {"c14shell_readTcb", "five"}, "Tcb Id not specified\n"},
    };
    // The provider counts the messages it sends, so an equal count after the loop shows that the
    // refusals came before any request.
    const uint64_t sent = C14ViProv::s_provVip->msgsSent;
    for (const Bad& b : bad) {
      SCOPED_TRACE(b.words.back());
      const Ran ran = run(world, b.command, b.words);
      EXPECT_EQ(ran.status, kShellFailed);
      EXPECT_EQ(ran.printed, b.printed);
    }
    EXPECT_EQ(C14ViProv::s_provVip->msgsSent, sent) << "no C14 access";
  });
}

// A structure read through the control point: printed by its class field
// by field on the console (a tab before each after the first), a
// connection control block by its index from the base; a word that names
// no structure, and an index missing or no number, refused before any
// request.
TEST(C14Shell, ReadC14PrintsTheStructureItNames) {
  C14mWorld::run({}, [](C14mWorld& world) {
    boot(world);
    // Eight bytes past kDle, so this is word 2 of a structure read from there. It gives one field
    // a value that can be recognised in the output.
    ASSERT_EQ(run(world, c14shell_pokeC14, {"c14shell_pokeC14", "0x2000000108", "deadbeef"}).status, 0);
    // A structure's name in place of the count sets the count itself: four words for this one. The
    // heading goes through the proxy and the fields to the console.
    Ran ran = run(world, c14shell_readC14, {"c14shell_readC14", kDle, "CmpSubEvent"});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.printed, "Reading address: *(0x20.00000100)\nWord count     : 4\n");
    // rfind with position 0 can match only at the start of the text, so this is a test for a
    // prefix.
    EXPECT_EQ(ran.console.rfind("CmpSubEvent:\nW3=", 0), 0u) << ran.console;
    EXPECT_NE(ran.console.find("\n\tUserHandle=deadbeef\n\tCallback="), std::string::npos) << ran.console;
    ran = run(world, c14shell_readC14, {"c14shell_readC14", kDle, "Tcb"});
    EXPECT_EQ(ran.status, 0);
    EXPECT_NE(ran.printed.find("Word count     : 64\n"), std::string::npos) << ran.printed;
    EXPECT_EQ(ran.console.rfind("Tcb:\n", 0), 0u) << ran.console;
    EXPECT_GT(occurrences(ran.console, "\n\t"), 20u) << ran.console;
    // Ccb must stay last in this list: the checks after the loop read what its run left in `ran`.
    for (const char* word : {"CmpVi", "CmpFlight", "Ccb"}) {
      ran = run(world, c14shell_readC14, {"c14shell_readC14", kDle, word});
      EXPECT_EQ(ran.console.rfind(std::string(word) + ":\n", 0), 0u) << ran.console;
    }
    // The connection control block's list: 110 fields, one a line.
    EXPECT_EQ(ran.console.rfind("Ccb:\nLastWord=", 0), 0u) << ran.console;
    // The first field follows the title line without a tab, so 110 fields give 109 matches.
    EXPECT_EQ(occurrences(ran.console, "\n\t"), 109u) << ran.console;
    EXPECT_NE(ran.console.find("\n\tPurgeComplete="), std::string::npos) << ran.console;

    // Sets the base that CcbId counts from. It is kept between commands, so the next run, in
    // another process, still finds it.
    ASSERT_EQ(run(world, c14shell_ccbBase, {"c14shell_ccbBase", kDle}).status, 0);
    // Index 2 gives 0x2000000100 + 2 x 128 = 0x2000000200, and the 32 words read are the 128 bytes
    // of one block. The address word "0" still has to be there, though the index decides the
    // place.
    ran = run(world, c14shell_readC14, {"c14shell_readC14", "0", "CcbId", "2"});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.printed.rfind("Reading address: *(0x20.00000200)\nWord count     : 32\n", 0), 0u)
        << "base + 128 x 2, not the address given\n"
        << ran.printed;
    EXPECT_EQ(ran.console.rfind("Ccb 2:\nLastWord=", 0), 0u) << ran.console;

    struct Bad {
      std::vector<std::string> words;
      const char* printed;
    };
    const Bad bad[] = {
        {{"c14shell_readC14", kDle, "Foo"},
         "Data structure name not recognized, Foo\nMust be one of: CcbId, Ccb, Tcb, CmpSubEvent, CmpVi, "
         "DleSessCtxBlk, CmpFlight\n"},
        {{"c14shell_readC14", kDle, "CcbId"}, "No index specified!\n"},
        {{"c14shell_readC14", kDle, "CcbId", "x"}, "Index couldn't be determined from `x'!\n"},
    };
    const uint64_t sent = C14ViProv::s_provVip->msgsSent;
    for (const Bad& b : bad) {
      SCOPED_TRACE(b.words.back());
      ran = run(world, c14shell_readC14, b.words);
      EXPECT_EQ(ran.status, kShellFailed);
      EXPECT_EQ(ran.printed, b.printed);
    }
    EXPECT_EQ(C14ViProv::s_provVip->msgsSent, sent) << "no C14 access";
  });
}

// A reply that comes after its command stopped waiting is not the next
// command's answer: it carries the earlier request's sequence number.
TEST(C14Shell, AReplyToAnEarlierRequestIsFreedNotTaken) {
  C14mWorld::run({}, [](C14mWorld& world) {
    boot(world);
    // The late reply's word must differ from the zero at kDle, or taking the wrong reply would go
    // unnoticed.
    ASSERT_EQ(run(world, c14shell_pokeC14, {"c14shell_pokeC14", "0x2000000200", "12345678"}).status, 0);
    // An earlier command's read of another word, whose reply still waits
    // for the shell's process.
    const auto earlier = [&world] {
      ose::SIGNAL* late = ose::alloc(kC14mReadRequestBytes, kC14mReadRequest);
      // Clears everything after the first four bytes, which hold the signal number that alloc has
      // set.
      std::memset(reinterpret_cast<uint8_t*>(late) + 4, 0, kC14mReadRequestBytes - 4);
      // The sequence number of the earlier request. 0xABC is 2748 in decimal, the form in which
      // the command prints it.
      ose::put32(late, 8, 0xABC);
      ose::put32(late, kC14mOffAddrHigh, 0x20);
      ose::put32(late, kC14mOffAddrLow, 0x200);
      ose::put32(late, kC14mOffCount, 1);
      // Sent from the process that will run the command, so the answer comes back to that process.
      // The send takes over the signal, so `late` must not be used afterwards.
      ose::send(&late, world.c14m());
      // Gives the reply time to arrive, so that it is already queued ahead of the answer to the
      // command's own read.
      ose::delay(100);
    };
    const Ran ran = run(world, c14shell_readC14, {"c14shell_readC14", kDle}, earlier);
    EXPECT_EQ(ran.status, 0);
    EXPECT_NE(ran.printed.find("Reply 0x897 of an earlier request (sequence 2748): freed\n"), std::string::npos)
        << ran.printed;
    EXPECT_NE(ran.printed.find("[0x2000000100] 00000000 \n"), std::string::npos) << "its own word\n" << ran.printed;
  });
}

// "loop" reads the TCB as often and as far apart as asked (100 ms at
// least); another word makes the id a template's, read once.
TEST(C14Shell, ReadTcbReadsOnceOrInALoop) {
  C14mWorld::run({}, [](C14mWorld& world) {
    boot(world);
    struct Case {
      std::vector<std::string> words;
      size_t reads;
      uint32_t apartMs;
      const char* title;
    };
    // The first case asks for 50 ms and gets the minimum of 100, so three reads have two gaps and
    // take at least 200 ms. In the second, "x" is not "loop", so it selects the template title and
    // a single read without a gap.
    const Case cases[] = {
        {{"c14shell_readTcb", "5", "loop", "3", "50"}, 3, 100, "Reading Tcb  Id : 0x00000005\n"},
        {{"c14shell_readTcb", "5", "x"}, 1, 0, "Reading Tcb template Id : 0x00000005\n"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.words.back());
      const ose::OSTICK start = ose::get_ticks();
      const Ran ran = run(world, c14shell_readTcb, c.words);
      const ose::OSTICK took = ose::get_ticks() - start;
      EXPECT_EQ(ran.status, 0) << ran.printed;
      EXPECT_EQ(ran.printed.rfind(c.title, 0), 0u) << ran.printed;
      // Each read prints the structure's title once, so counting titles counts reads.
      EXPECT_EQ(occurrences(ran.console, "Tcb:\n"), c.reads);
      EXPECT_GE(took, (c.reads - 1) * c.apartMs);
      // The upper bound leaves two seconds for starting the process and for the replies. It would
      // still catch gaps much longer than asked.
      EXPECT_LT(took, (c.reads - 1) * c.apartMs + 2000);
    }
  });
}

// 33 bytes are four full lines of eight and one byte over, so the short last line is tested too.
TEST(C14Shell, RandomPrintsItsBytesEightALine) {
  C14mWorld::run({}, [](C14mWorld& world) {
    boot(world);
    const Ran ran = run(world, c14shell_random, {"c14shell_random", "33"});
    EXPECT_EQ(ran.status, 0);
    std::vector<size_t> perLine;
    size_t at = 0;
    // The output opens with a line break at position 0, so the search starts at 1. A byte takes
    // three characters: with breaks at 0 and 25 the line holds (25 - 0 - 1) / 3 = 8 bytes.
    for (size_t next = ran.printed.find('\n', 1); next != std::string::npos; next = ran.printed.find('\n', at + 1)) {
      perLine.push_back((next - at - 1) / 3);
      at = next;
    }
    EXPECT_EQ(perLine, (std::vector<size_t>{8, 8, 8, 8, 1})) << ran.printed;
    struct Bad {
      const char* count;
      const char* printed;
    };
    // 0 and 257 are numbers outside the range and are named in the error, while "40x" is refused
    // for the letter left over after its number.
    const Bad bad[] = {
        {"0", "%Error: invalid byte request (0)\nc14shell_random <numbytes [range 32-256]>\n"},
        {"257", "%Error: invalid byte request (257)\nc14shell_random <numbytes [range 32-256]>\n"},
        {"40x", "Invalid argument `x'\nUsage: c14shell_random <numbytes [range 32-256]>\n"},
    };
    for (const Bad& b : bad) {
      const Ran refused = run(world, c14shell_random, {"c14shell_random", b.count});
      EXPECT_EQ(refused.status, kShellFailed);
      EXPECT_EQ(refused.printed, b.printed);
    }
  });
}

// Without a control point the commands that ask it say so.
TEST(C14Shell, WithoutC14mTheRequestsFailWithTheirLine) {
  // There is no boot here, so the hunt for the control point finds nothing. readTcb prints its
  // title before it hunts, so the title still comes out.
  C14mWorld::run({}, [](C14mWorld& world) {
    const Ran ran = run(world, c14shell_readTcb, {"c14shell_readTcb", "5"});
    EXPECT_EQ(ran.status, kShellFailed);
    EXPECT_EQ(ran.printed, "Reading Tcb  Id : 0x00000005\nHunt did not find C14M\n");
    EXPECT_EQ(run(world, c14shell_pokeC14, {"c14shell_pokeC14", kDle, "1"}).printed, "Hunt did not find C14M\n");
  });
}

// The capture, dump and counter commands, each on a VI of its own: none
// without the VI provider; their words checked before.
TEST(C14Shell, TheCaptureCommandsRunOnAViOfTheirOwn) {
  C14mWorld::run({}, [](C14mWorld& world) {
    Ran ran = run(world, c14shell_c14Start, {"c14shell_start"});
    EXPECT_EQ(ran.status, kShellFailed);
    EXPECT_EQ(ran.printed, "C14M vi provider object not initialized\n");
    // Ahead of boot, like the start above. "stop" is a valid word, so the refusal comes from the
    // missing provider, and the message names it as action 1.
    EXPECT_EQ(run(world, c14shell_c14Perf, {"c14shell_perf", "stop"}).printed,
              "C14M vi provider object not initialized, perf action 1 not invoked\n");
    boot(world);
    EXPECT_EQ(run(world, c14shell_c14Start, {"c14shell_start"}).status, 0);
    // Read from the boot object after the command has returned: start leaves the flag set and the
    // stop below clears it.
    EXPECT_TRUE(C14Boot::c14.captureRestart) << "a hard start";
    EXPECT_EQ(run(world, c14shell_c14Stop, {"c14shell_stop"}).status, 0);
    EXPECT_FALSE(C14Boot::c14.captureRestart);
    EXPECT_EQ(run(world, c14shell_c14Perf, {"c14shell_perf"}).status, 0);
    // The level is accepted as a word but has no effect on a flash dump, and the output says so.
    ran = run(world, c14shell_c14Flash, {"c14shell_flash", "3"});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.console.rfind(" Capture dumping...\nLevel setting ignored for flash dumps\n", 0), 0u) << ran.console;
    EXPECT_NE(ran.console.find(" Capture dumping DONE\n"), std::string::npos) << ran.console;

    // These commands write their usage line to the console and not through the proxy, so `console`
    // is what is compared.
    struct Bad {
      int (*command)(int, char**);
      std::vector<std::string> words;
      const char* console;
    };
    // One word too many, a word that is no level, or an action outside the listed ones. The
    // provider is there by now, so the words alone cause each refusal.
    const Bad bad[] = {
        {c14shell_c14Start, {"c14shell_start", "now"}, "c14shell_start\n"},
        {c14shell_c14Epilog, {"c14shell_epilog", "x"}, "c14shell_epilog\n"},
        {c14shell_c14Dump, {"c14shell_dump", "1", "2"}, "c14shell_dump [dump_level]\n"},
        {c14shell_c14DumpChun, {"c14shell_dump_chun", "deep"}, "c14shell_dump_chun [dump_level]\n"},
        {c14shell_c14Perf, {"c14shell_perf", "pause"}, "c14shell_perf [start|stop]\n"},
        {c14shell_c14Nmi, {"c14shell_nmi", "poke"}, "c14shell_nmi [force|dump]\n"},
    };
    for (const Bad& b : bad) {
      SCOPED_TRACE(b.words.back());
      ran = run(world, b.command, b.words);
      EXPECT_EQ(ran.status, kShellFailed);
      EXPECT_EQ(ran.console, b.console);
    }
  });
}

// The status listings: the framework's flags, the TCB manager's figures,
// the roster layer's sum, the buffer manager's and the policy memory's
// figures with a row for each vSwitch the roster layer created (3, gMin 30).
TEST(C14Shell, TheStatusCommandsListTheControlPointsState) {
  C14mWorld::run({}, [](C14mWorld& world) {
    // Stored before the start so that the roster layer creates vSwitch 3 as it comes up. The 30
    // and 50 come back in the buffer manager's rows below.
    world.storeVSwitch(3, 30, 50);
    boot(world);
    Ran ran = run(world, c14shell_showStatus, {"c14shell_showStat"});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.printed.rfind(">> DuZA C14M - Status\n", 0), 0u) << ran.printed;
    EXPECT_NE(ran.printed.find("initStatus.tte             : 1\n"), std::string::npos) << ran.printed;
    EXPECT_NE(ran.printed.find("initStatus.cngMgr          : 1\n"), std::string::npos) << ran.printed;
    EXPECT_EQ(ran.printed.find("viProvider "), std::string::npos) << "not shown";
    ran = run(world, c14shell_showTcbMgrStatus, {"c14shell_showTcbMgrStat"});
    EXPECT_NE(ran.printed.find("No. provisioned      : 4096\n"), std::string::npos) << ran.printed;
    ran = run(world, c14shell_showRoster, {"c14shell_showRoster"});
    EXPECT_NE(ran.printed.find("Sum all gMin          : 30\n"), std::string::npos) << ran.printed;

    ran = run(world, c14shell_showSBlock, {"c14shell_showSBlock"});
    EXPECT_EQ(ran.status, 0);
    const SBlockTable& pm = *sBlock_p;
    // The expected text is built from the live table, so it follows the size of the pool. No page
    // has been allocated, so the free figure equals the total.
    char figures[160];
    std::snprintf(figures, sizeof figures, "No pages  = %d\nNo private= %d\nNo shared = %d\nNo free   = %d\n",
                  int(pm.noPagesTotal), int(pm.noPagesPrivate), int(pm.noPagesShared), int(pm.noPagesTotal));
    EXPECT_NE(ran.printed.find(figures), std::string::npos) << ran.printed;
    // Rules out a match between four zeros and an empty table.
    EXPECT_GT(pm.noPagesTotal, 0u);
    char row[96];
    std::snprintf(row, sizeof row, "  3   |   1      %d      |%8d        0\n", int(pm.subConfigState[3]),
                  int(pm.pagesMax[3]));
    // Heading and row are searched as one string, so vSwitch 3 has to be the first row listed.
    EXPECT_NE(ran.printed.find(std::string("SubID | IsProv CfgState | PgsMax  PgsAlloc\n") + row), std::string::npos)
        << ran.printed;
    EXPECT_NE(ran.printed.find("no prov.    = 1\n"), std::string::npos) << ran.printed;

    ran = run(world, c14shell_showBm, {"c14shell_showBm", "7"});
    EXPECT_EQ(ran.printed, ">> DuZA C14M - Bm Sub Status.\n") << "a type outside 0..4: the title alone";
    // The template pool: the one the world's model fills.
    ran = run(world, c14shell_showBm, {"c14shell_showBm", "4"});
    EXPECT_EQ(occurrences(ran.printed, "bm type   = "), 1u) << ran.printed;
    EXPECT_NE(ran.printed.find("bm type   = 4 (bufferManagerType_TCBTemplates)\nNo rsrcs  = 4096\n"), std::string::npos)
        << ran.printed;
    const BmTable& bm = *bm_p;
    // Shows that the table was filled before the rows are compared with it; zeros on both sides
    // would match as well.
    EXPECT_GT(bm.subRows[bufferManagerType_TCBTemplates][3][0].minimum, 0u);
    // One row for each group of vSwitch 3. Its minimum and maximum come from the table, and `row`
    // is built anew each time.
    for (uint32_t g = 0; g < BmTable::kGroups; ++g) {
      const BmTable::SubResourceRow& r = bm.subRows[bufferManagerType_TCBTemplates][3][g];
      std::snprintf(row, sizeof row, "  3   %d |   1 |    30    50 | %10d %10d ", int(g), int(r.minimum),
                    int(r.maximum));
      EXPECT_NE(ran.printed.find(row), std::string::npos) << row << "\n" << ran.printed;
    }
    EXPECT_NE(ran.printed.find("Group    0 : sum(gMin)   = 30\n"), std::string::npos) << ran.printed;
    EXPECT_NE(ran.printed.find("no prov.    = 1\n"), std::string::npos) << ran.printed;
    // Without a type the command lists every type, one block each, so the number of blocks equals
    // kTypes.
    ran = run(world, c14shell_showBm, {"c14shell_showBm"});
    EXPECT_EQ(occurrences(ran.printed, "bm type   = "), BmTable::kTypes) << ran.printed;
  });
}

}  // namespace
}  // namespace duza::c14m
