// The application manager against a module of the test's kernel: what it
// tells main and starts, and its operators' kills, heap reports and version
// questions.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "appmgr/appmgr_lm/app_manager.h"
#include "appmgr/name_server.h"
#include "appmgr/signals/cv_signals.h"
#include "appmgr/signals/name_signals.h"
#include "appmgr/signals/process_signals.h"
#include "appmgr/signals/parser_signals.h"
#include "loadmod/lmdef.h"
#include "loadmod/heap_service.h"
#include "loadmod/vazi/vazi.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/services.h"
#include "runtime_fixture.h"

namespace appmgr {

// Runs the application manager in a simulated kernel beside a loaded module and checks it from
// outside, through its log, the processes that can be hunted by name and the answers to hand-built
// signals. AppManagerTest::run loads the module, lets a test add processes of its own, starts the
// manager from a profile text and calls the test's body about five seconds later. Processes
// spawned by the tests play other modules or the schema parser and hold back replies, so that a
// body can look at the state before and after an answer. AppMgrCreate reuses that sequence with a
// profile that starts nothing, and sends create, kill and slot queries itself.
void waiting_main(int, char**) {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::free_buf(&sig);
  }
}

// The address has to agree with the module text below: the anchor is 268435456 there, and
// 268435456 + 0x30 = 268435504 is the number in the LMPOC_waiting_main line.
VAZI_POCDEF(waiting_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "waiting_main", "1.0", 0, waiting_main, 8192, 20, 0,
            16384, loadmod::vazi_default_sigsizes, 32768, 0, nullptr);

namespace {

using namespace loadmod::test;

// LMDEF lists the names of the LMPOC lines that follow, so an entry needs both its name in that
// list and a line of its own. Profiles and creates ask for an entry by the word after the address:
// "app" runs waiting_main.
const char kModuleText[] =
    "OSE_LM_IDENTITY=testlm\n"
    "OSE_LM_STACK_SIZES=4096,8192\n"
    "LMDEF=testlm 'a module' 1.0 LMPOC_vazi_relocation_anchor LMPOC_waiting_main\n"
    "LMPOC_vazi_relocation_anchor=268435456 VAZI 0.1 0\n"
    "LMPOC_waiting_main=268435504 app 1.0 16384\n";

// The three starts cover three cases: a process at 1.1, which becomes app:1.1, one marked "once"
// at 2.2, which becomes app:2.2, and "ghost", which the module text doesn't carry and whose start
// is therefore logged with status 1.
const char kProfileText[] =
    "system.name = sys\ncard.0.kind = management\nmodule.appMgr.cards = 0\nmodule.testlm.cards = 0\n"
    "module.testlm.start = app at 1.1; app once at 2.2; ghost\n";

Profile profile(const std::string& text) {
  std::string error;
  auto p = parse_profile(text, &error);
  EXPECT_TRUE(p) << error;
  return *p;
}

// Gives an empty string when the file can't be opened, so a search in a log that doesn't exist yet
// simply finds nothing. One read of at most 4095 bytes is made into a zeroed buffer, which keeps
// the text terminated; whatever stands later in a longer log isn't seen by the tests.
std::string read_file(const char* path) {
  char text[4096] = {};
  int fd = ose::open(path, ose::EFS_O_RDONLY);
  if (fd < 0) return "";
  ose::read(fd, text, sizeof text - 1);
  ose::close(fd);
  return text;
}

// Runs "appmgr <words>" as an operator of the manager's module would, and
// returns what it printed.
std::string command(std::vector<std::string> words) {
  // The command gets its arguments as a C main does, its own name first. The pointers go into the
  // strings of `words`, which must stay unchanged until the command has ended.
  std::vector<char*> argv{const_cast<char*>("appmgr")};
  for (std::string& w : words) argv.push_back(w.data());
  std::string out;
  ose::PROCESS waiter = ose::current_process();
  // The command runs in a process of its own, so that redirecting its output leaves the caller's
  // alone. The lambda writes to the caller's locals by reference, which is why the caller mustn't
  // return before 0x7E60 has come.
  spawn("operator", 16, [&] {
    int fd = ose::open("/ram/out", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC);
    // The command prints to descriptor 1, so the file has to stand there; if the open already gave
    // 1, nothing is left to do.
    if (fd != 1) ose::dup2(fd, 1);
    ose::shell_run_cmd(ose::shell_find_cmd("appmgr"), int(argv.size()), argv.data());
    ose::close(1);
    out = read_file("/ram/out");
    // Sent last: once the waiter has this signal it returns `out`, so the text must be complete by
    // then.
    send_new(0x7E60, waiter);
  });
  take(0x7E60);
  return out;
}

class AppManagerTest : public testing::Test {
 protected:
  // `before` runs once the module is loaded, before the manager starts.
  void run(
      const std::function<void(TestModule&)>& body, const std::string& profileText = kProfileText,
      const std::string& moduleText = kModuleText, const std::function<void()>& before = [] {},
      const std::map<uint32_t, std::string>& modules = {}) {
    in_module(
        [&] {
          // The module is loaded before the manager exists, so the manager finds its processes at
          // the first look. `before` comes in between for the same reason: the processes it spawns
          // are there when the manager starts asking.
          TestModule m(moduleText);
          m.load("VAZI:testlm");
          before();
          // The manager's process, in a block with a heap of its own.
          ose::PROCESS block = ose::create_block("appMgr.blk", 0, false, 0, false);
          // The heap has to be in the block's environment before the manager's process is spawned
          // into that block.
          ose::set_envp(block, "H", reinterpret_cast<ose::OSADDRESS>(loadmod::VaziHeap::create()));
          Profile p = profile(profileText);
          // The profile is passed by reference and stays alive because this frame doesn't end
          // until the body has returned.
          spawn(
              "appMgr", 18, [&p] { run_app_manager(p); }, block);
          ose::delay(5000);  // without a platform process, each hunt name takes a second
          body(m);
        },
        false, 5, modules);
  }
};

TEST_F(AppManagerTest, ItStartsWhatTheProfileNames) {
  run([](TestModule&) {
    // The log shows what the manager was told, and the hunt at the end shows that a process of
    // that name really exists. The process ids differ from run to run, so the searches stop at
    // "0x" and pick up again at the name.
    std::string log = read_file(kAppMgrLog);
    EXPECT_NE(log.find("version testlm on card 0: 2\n"), std::string::npos) << log;
    EXPECT_NE(log.find("start testlm on card 0: app status 0, process 0x"), std::string::npos) << log;
    EXPECT_NE(log.find(", name app:1.1\n"), std::string::npos) << log;
    EXPECT_NE(log.find(", name app:2.2\n"), std::string::npos) << log;
    EXPECT_NE(log.find("start testlm on card 0: ghost status 1\n"), std::string::npos) << log;
    ose::PROCESS app = 0;
    EXPECT_TRUE(ose::hunt("app:1.1", 0, &app, nullptr));
  });
}

TEST_F(AppManagerTest, OperatorsKillAndAskThroughIt) {
  run([](TestModule& m) {
    ose::PROCESS app = 0;
    ASSERT_TRUE(ose::hunt("app:2.2", 0, &app, nullptr));
    char expected[64];
    // The value a heap report gives is the id of the block the process lives in, so the expected
    // line is built from the kernel's own answer for app:2.2.
    std::snprintf(expected, sizeof expected, "heap app:2.2: status 0, 0x%x\n", ose::get_bid(app));
    EXPECT_EQ(command({"heap", "app:2.2"}), expected);
    // 0x2 is the same version that the manager logs for the module when it starts.
    EXPECT_EQ(command({"version", "VAZI:testlm"}), "version VAZI:testlm: status 0, 0x2\n");
    EXPECT_EQ(command({"kill", "app:2.2"}), "kill app:2.2: status 0, 0x0\n");
    // Gives the killed process time to go before its type is read.
    ose::delay(10);
    EXPECT_EQ(ose::get_ptype(app), ose::OS_ZOOMBIE);
    // The two refusals differ: a name that exists but isn't a started process gives status 1, and
    // a name that nobody has gives status 2. The last check of this test confirms that the control
    // process outlived its refused kill.
    EXPECT_EQ(command({"kill", "VAZI:testlm"}), "kill VAZI:testlm: status 1, 0x0\n") << "not a started process";
    EXPECT_EQ(command({"kill", "nobody"}), "kill nobody: status 2, 0x0\n");
    EXPECT_EQ(command({"dance", "app:1.1"}), "usage: appmgr kill|heap|version <process>\n");
    EXPECT_NE(ose::get_ptype(m.control), ose::OS_ZOOMBIE);
  });
}

TEST_F(AppManagerTest, OnlyItsOwnModuleMayAsk) {
  run([](TestModule&) {
    ose::PROCESS app = 0, manager = 0;
    ASSERT_TRUE(ose::hunt("app:1.1", 0, &app, nullptr));
    ASSERT_TRUE(ose::hunt("appMgr", 0, &manager, nullptr));
    // A phantom has no code to run; it serves only as a sender's id that doesn't belong to the
    // manager's module.
    ose::PROCESS stranger = ose::create_process(ose::OS_PHANTOM, "stranger", nullptr, 0, 0, 0, 0, nullptr, 0, 0);
    ose::SIGNAL* req = ose::alloc(APPMGR_REQUEST_BYTES, APPMGR_REQUEST);
    // The first four bytes hold the signal number that alloc has set, so clearing starts behind
    // them.
    std::memset(reinterpret_cast<uint8_t*>(req) + 4, 0, APPMGR_REQUEST_BYTES - 4);
    // Apart from its sender the request is a complete kill of app:1.1, a process the manager did
    // start. If that process survives, the sender is what made the difference.
    ose::put32(req, loadmod::VAZI_OFF_INNER, loadmod::VAZI_KILL);
    ose::put_text(req, APPMGR_OFF_TARGET, APPMGR_TARGET_BYTES, "app:1.1");
    ose::send_w_s(&req, stranger, manager);
    ose::delay(10);
    EXPECT_NE(ose::get_ptype(app), ose::OS_ZOOMBIE);
  });
}

TEST_F(AppManagerTest, AModuleThatComesBackIsStartedAgain) {
  run([](TestModule& m) {
    ose::kill_proc(m.main);  // the module's main ends; a new one comes
    ose::delay(200);
    // The new main takes the old one's name and block, so to the manager it is the same module
    // come back.
    spawn(
        TestModule::main_name(kModuleText).c_str(), 20, [] { loadmod::main(0, nullptr); }, m.block);
    ose::delay(5000);
    std::string log = read_file(kAppMgrLog);
    // The search for the second start begins at this position, because the first start has already
    // left a line with "name app:1.1" earlier in the log.
    size_t ended = log.find("module testlm on card 0 ended\n");
    ASSERT_NE(ended, std::string::npos) << log;
    EXPECT_NE(log.find("name app:1.1\n", ended), std::string::npos) << log;
  });
}

// Behind the event manager and the broker, a module with schema documents
// starts its processes once the schema parser has their rows in the broker,
// also when that takes a loaded machine's minute.
TEST_F(AppManagerTest, AModuleWithDocumentsBehindTheBrokerStartsOnceTheParserHasItsTables) {
  // Puts the base module in front of testlm by splicing: the first two lines are written out
  // again, the base module follows, and the rest of kProfileText is appended from behind those two
  // lines. The prefix measured by strlen must match the start of kProfileText character for
  // character, or the cut falls inside a line.
  const std::string behind = std::string(
                                 "system.name = sys\ncard.0.kind = management\n"
                                 "module.base.cards = 0\nmodule.base.start = evtMgr; CAIRNBroker\n") +
                             (kProfileText + std::strlen("system.name = sys\ncard.0.kind = management\n"));
  const std::string documented = std::string(kModuleText) + "ARGV=testlm\nVAZI_KTCFILES=7000 7001\n";
  ose::PROCESS manager = 0;
  std::string asked;
  ose::PROCESS parser = 0;
  // Passed to run as `before`, so the parser can be hunted when the manager starts. It stores what
  // it sees in the locals above, which outlive the run.
  const auto startParser = [&] {
    parser = spawn("ktcParser", 18, [&] {
      ose::SIGNAL* wait = ose::receive(Sel{KTC_ROWS_WAIT});
      // Read while the request is still as it came: the same buffer becomes the reply below, and
      // it goes to this process.
      manager = ose::sender(&wait);
      asked = text_at(wait, KTC_ROWS_OFF_MODULE);
      // The reply is held until the body sends 0x7E61, which lets the body choose the moment when
      // the tables count as loaded.
      ose::SIGNAL* go = ose::receive(Sel{0x7E61});
      ose::free_buf(&go);
      // Overwriting the number in the first four bytes turns the request into its answer, with the
      // module's name still in place. Sending it gives the buffer away.
      ose::put32(wait, 0, KTC_ROWS_READY);
      ose::send(&wait, manager);
      // Keeps the parser alive after its answer, as a real one would be, instead of letting the
      // process end.
      ose::receive(Sel{0});
    });
  };
  run(
      [&](TestModule&) {
        EXPECT_EQ(asked, "testlm");
        ose::PROCESS app = 0;
        EXPECT_FALSE(ose::hunt("app:1.1", 0, &app, nullptr)) << "not before its tables";
        // Sixty seconds of the kernel's time: a manager that gave up waiting within a minute would
        // have started app:1.1 by now.
        ose::delay(60000);
        EXPECT_FALSE(ose::hunt("app:1.1", 0, &app, nullptr)) << "not before its tables, a minute on";
        send_new(0x7E61, parser);
        ose::delay(100);
        EXPECT_TRUE(ose::hunt("app:1.1", 0, &app, nullptr));
        const std::string log = read_file(kAppMgrLog);
        EXPECT_NE(log.find("tables of testlm on card 0 in the broker\n"), std::string::npos) << log;
      },
      behind, documented, startParser);
}

// A module's processes may serve the tables of another module's documents:
// behind the broker, they start once every module's tables are in. The other
// module here is the test's, whose documents the parser holds back.
TEST_F(AppManagerTest, AModuleBehindTheBrokerStartsOnceEveryModulesTablesAreIn) {
  // The module "later" is listed after testlm and has no starts of its own. So if testlm waits for
  // it, the cause is its documents and not the order of the starts.
  const std::string profileText =
      "system.name = sys\ncard.0.kind = management\nmodule.base.cards = 0\n"
      "module.base.start = evtMgr; CAIRNBroker\nmodule.appMgr.cards = 0\n"
      "module.testlm.cards = 0\nmodule.testlm.start = app at 1.1\nmodule.later.cards = 0\n";
  const std::string documented = std::string(kModuleText) + "ARGV=testlm\nVAZI_KTCFILES=7000\n";
  constexpr ose::SIGSELECT kLaterIn = 0x7E63;
  ose::PROCESS parser = 0;
  std::vector<std::string> asked;
  const auto startLater = [&] {
    // Plays the module's main, which does no more than answer each presence question in the buffer
    // it came in.
    spawn("DEDIDO:later", 18, [] {
      for (;;) {
        ose::SIGNAL* presence = ose::receive(Sel{loadmod::VAZI_PRESENCE});
        ose::put32(presence, 0, loadmod::VAZI_PRESENCE_REPLY);
        ose::send(&presence, ose::sender(&presence));
      }
    });
    // Plays the module's control process and answers version questions with status OK.
    const ose::PROCESS control = spawn("VAZI:later", 18, [] {
      for (;;) {
        ose::SIGNAL* sig = ose::receive(Sel{loadmod::VAZI_VERSION});
        ose::put32(sig, 0, loadmod::VAZI_VERSION_REPLY);
        ose::put32(sig, loadmod::VAZI_OFF_STATUS, loadmod::VAZI_STATUS_OK);
        ose::send(&sig, ose::sender(&sig));
      }
    });
    // The same two settings that testlm has in its module text, here put straight into the control
    // process's environment: the module's name and its document number.
    ose::set_env(control, "ARGV", "later");
    ose::set_env(control, "VAZI_KTCFILES", "7001");
    parser = spawn("ktcParser", 18, [&] {
      ose::SIGNAL* held = nullptr;
      // Two waits are expected, one for each module with documents, in whichever order they come.
      // If "later" asks first, its request is kept in `held` and the next one, testlm's, is
      // answered at once; the other way round ends in the same state. Both must have come before
      // the parser listens for kLaterIn.
      for (int waits = 0; waits < 2; ++waits) {
        ose::SIGNAL* wait = ose::receive(Sel{KTC_ROWS_WAIT});
        asked.push_back(text_at(wait, KTC_ROWS_OFF_MODULE));
        if (asked.back() == "later") {
          held = wait;
          continue;
        }
        ose::put32(wait, 0, KTC_ROWS_READY);
        ose::send(&wait, ose::sender(&wait));
      }
      ose::SIGNAL* go = ose::receive(Sel{kLaterIn});
      ose::free_buf(&go);
      ose::put32(held, 0, KTC_ROWS_READY);
      ose::send(&held, ose::sender(&held));
      ose::receive(Sel{0});
    });
  };
  run(
      [&](TestModule&) {
        // Each hunt for a name nobody has takes a second here.
        for (int tries = 0; tries < 200 && read_file(kAppMgrLog).find("wait for the tables") == std::string::npos;
             ++tries)
          ose::delay(100);
        EXPECT_EQ(asked.size(), 2u) << read_file(kAppMgrLog);
        ose::PROCESS app = 0;
        EXPECT_FALSE(ose::hunt("app:1.1", 0, &app, nullptr)) << "not before the other module's tables";
        const std::string log = read_file(kAppMgrLog);
        // testlm's own tables are in at this point, so the missing app:1.1 can only be due to the
        // other module's.
        EXPECT_NE(log.find("tables of testlm on card 0 in the broker\n"), std::string::npos) << log;
        EXPECT_NE(log.find("starts of testlm on card 0 wait for the tables of later\n"), std::string::npos) << log;
        send_new(kLaterIn, parser);
        ose::delay(100);
        EXPECT_TRUE(ose::hunt("app:1.1", 0, &app, nullptr)) << read_file(kAppMgrLog);
      },
      profileText, documented, startLater);
}

// A module's processes start once the modules before it on its card have
// answered their starts: sent is not enough, their servers may not be there
// yet. The module before it here is the test's: its main answers presence,
// its control process the version question, and it holds its start's answer.
TEST_F(AppManagerTest, AModuleStartsOnceTheModulesBeforeItAnsweredTheirStarts) {
  // "first" stands before testlm in the profile and has a start, "server", whose answer the test
  // controls.
  const std::string ordered =
      "system.name = sys\ncard.0.kind = management\nmodule.appMgr.cards = 0\n"
      "module.first.cards = 0\nmodule.first.start = server\n"
      "module.testlm.cards = 0\nmodule.testlm.start = app at 1.1\n";
  constexpr ose::SIGSELECT kAnswerNow = 0x7E62;
  ose::PROCESS control = 0;
  const auto startFirst = [&] {
    spawn("DEDIDO:first", 18, [] {
      for (;;) {
        ose::SIGNAL* presence = ose::receive(Sel{loadmod::VAZI_PRESENCE});
        ose::put32(presence, 0, loadmod::VAZI_PRESENCE_REPLY);
        ose::send(&presence, ose::sender(&presence));
      }
    });
    // Answers version questions at once but parks a start request in `held`. On kAnswerNow it
    // frees that signal, takes the parked request in its place and goes on to the common reply.
    // kAnswerNow must therefore come once, and not before a start has been parked.
    control = spawn("VAZI:first", 18, [] {
      ose::SIGNAL* held = nullptr;
      for (;;) {
        ose::SIGNAL* sig = ose::receive(Sel{loadmod::VAZI_VERSION, loadmod::VAZI_START_RESTART, kAnswerNow});
        const ose::SIGSELECT number = ose::get32(sig, 0);
        if (number == kAnswerNow) {
          ose::free_buf(&sig);
          sig = held;
        } else if (number == loadmod::VAZI_START_RESTART) {
          held = sig;
          continue;
        }
        // A reply's number is its request's plus one, so this line serves versions and starts
        // alike.
        ose::put32(sig, 0, ose::get32(sig, 0) + 1);
        ose::put32(sig, loadmod::VAZI_OFF_STATUS, loadmod::VAZI_STATUS_OK);
        ose::send(&sig, ose::sender(&sig));
      }
    });
  };
  run(
      [&](TestModule&) {
        ose::PROCESS app = 0;
        EXPECT_FALSE(ose::hunt("app:1.1", 0, &app, nullptr)) << "not while the start before it is unanswered";
        EXPECT_NE(read_file(kAppMgrLog).find("starts of testlm on card 0 wait for first\n"), std::string::npos)
            << read_file(kAppMgrLog);
        send_new(kAnswerNow, control);
        ose::delay(100);
        EXPECT_TRUE(ose::hunt("app:1.1", 0, &app, nullptr)) << read_file(kAppMgrLog);
      },
      ordered, kModuleText, startFirst);
}

// The process control and the slot manager, asked as roster asks them: every
// process of the test's kernel is of the module "roster".
class AppMgrCreate : public AppManagerTest {
 protected:
  // Without any start line the manager starts no process by itself, so what a test finds was made
  // by its own create. Card 1 has no modules: it is there as a valid processor 1 and as a function
  // card where nothing runs.
  static constexpr const char* kBareProfile =
      "system.name = sys\ncard.0.kind = management\ncard.1.kind = function\nmodule.appMgr.cards = 0\n"
      "module.testlm.cards = 0\n";

  // Hides the base's run and adds the module map that makes the test's own process count as
  // roster's; the base version is still reachable by its qualified name when a test needs
  // `before`.
  void run(const std::function<void(TestModule&)>& body, const std::string& profileText = kBareProfile,
           const std::string& moduleText = kModuleText) {
    AppManagerTest::run(body, profileText, moduleText, [] {}, {{0, "roster"}});
  }

  static ose::PROCESS control() {
    ose::PROCESS pid = 0;
    EXPECT_TRUE(ose::hunt(kProcessControlName, 0, &pid, nullptr));
    return pid;
  }

  // One create request, with defaults that suit most cases: 1.1 on processor 0 without arguments.
  // The length is kept apart from the argument block so that a test can state a false one: two
  // bytes of arguments with an arglen of 3 claim a byte that the request doesn't hold.
  struct Create {
    Create(std::string e, uint8_t s = 1, uint8_t r = 1, uint32_t p = 0, std::string a = {}, uint32_t l = UINT32_MAX)
        : entry(std::move(e)), vSwitch(s), vRouter(r), processor(p), args(std::move(a)), arglen(l) {}
    std::string entry;
    uint8_t vSwitch, vRouter;
    uint32_t processor;
    std::string args;  // the block, its zero bytes included
    uint32_t arglen;   // UINT32_MAX: the block's
  };

  // The answer's status and process id; status 99 when none came.
  static std::pair<uint32_t, ose::PROCESS> create(const Create& c) {
    ose::SIGNAL* rsp =
        ask(control(), APPMGR_CREATE_PROCESS, APPMGR_CREATE_BYTES + uint32_t(c.args.size()), APPMGR_CREATE_PROCESS_RSP,
            [&](ose::SIGNAL* sig) {
              // Copies the name without a terminator and never beyond the field, so a name that is
              // as long as the field or longer leaves it without an end. One of the bad creates
              // relies on this.
              std::memcpy(reinterpret_cast<char*>(sig) + APPMGR_OFF_ENTRY, c.entry.data(),
                          std::min<size_t>(c.entry.size(), APPMGR_ENTRY_BYTES));
              ose::put8(sig, APPMGR_OFF_SUBSCRIBER, c.vSwitch);
              ose::put8(sig, APPMGR_OFF_REALM, c.vRouter);
              ose::put32(sig, APPMGR_OFF_PROCESSOR, c.processor);
              ose::put32(sig, APPMGR_OFF_MEMORY, 640);
              // The handle and the memory figure are arbitrary marks; the checks after the answer
              // expect them back unchanged, together with the processor, for refused creates too.
              ose::put32(sig, APPMGR_OFF_HANDLE, 0x1234);
              ose::put32(sig, APPMGR_OFF_ARGLEN, c.arglen == UINT32_MAX ? uint32_t(c.args.size()) : c.arglen);
              std::memcpy(reinterpret_cast<char*>(sig) + APPMGR_OFF_ARGS, c.args.data(), c.args.size());
            });
    if (!rsp) return {99, 0};
    EXPECT_EQ(ose::get32(rsp, APPMGR_OFF_HANDLE), 0x1234u) << c.entry;
    EXPECT_EQ(ose::get32(rsp, APPMGR_OFF_MEMORY), 640u) << c.entry;
    EXPECT_EQ(ose::get32(rsp, APPMGR_OFF_PROCESSOR), c.processor) << c.entry;
    std::pair<uint32_t, ose::PROCESS> out{ose::get32(rsp, APPMGR_OFF_STATUS), ose::get32(rsp, APPMGR_OFF_PID)};
    ose::free_buf(&rsp);
    return out;
  }

  // Returns the answer's status, or 99 when no answer came, so that silence can't be taken for a
  // refusal.
  static uint32_t kill(ose::PROCESS pid) {
    ose::SIGNAL* rsp = ask(control(), APPMGR_KILL_PROCESS, APPMGR_KILL_BYTES, APPMGR_KILL_PROCESS_RSP,
                           [&](ose::SIGNAL* sig) { ose::put32(sig, APPMGR_KILL_OFF_PID, pid); });
    if (!rsp) return 99;
    const uint32_t status = ose::get32(rsp, APPMGR_OFF_STATUS);
    ose::free_buf(&rsp);
    return status;
  }

  // Gives 0 for a name that nobody has, so it can be compared directly with the process id of an
  // answer.
  static ose::PROCESS found(const char* name) {
    ose::PROCESS pid = 0;
    return ose::hunt(name, 0, &pid, nullptr) ? pid : 0;
  }
};

TEST_F(AppMgrCreate, ItStartsTheEntryByTheModuleThatCarriesItTheDaemonAndTheStandIns) {
  run([](TestModule&) {
    // Set up before the first create, so that the events raised while a process starts aren't
    // missed.
    EventSink events;
    // The argument blocks contain zero bytes and need their explicit length of 4. The last one is
    // written as two literals because "\00" in a single literal would be read as one octal escape:
    // '1', 0, '0', 0 would lose its '0'.
    const struct {
      Create request;
      const char* name;  // the process that runs
      bool raisesStartUp;
    } cases[] = {
        {{"app", 1, 1, 0, std::string("x\0y\0", 4)}, "app:1.1", false},
        {{"gated", 3, 1}, "gatedCore:3.1", true},
        {{"cv", 2, 1}, "cv:2.1", false},
        {{"OSM", 2, 1}, "OSM:2.1", true},
        {{"babel", 2, 0, 1,
          std::string("1\0"
                      "0\0",
                      4)},
         "babel:2.0",
         false},
    };
    for (const auto& c : cases) {
      const auto [status, pid] = create(c.request);
      EXPECT_EQ(status, APPMGR_STATUS_OK) << c.name;
      EXPECT_EQ(pid, found(c.name)) << c.name;
      EXPECT_NE(pid, 0u) << c.name;
      // app:1.1 is left out because it runs waiting_main, which frees each signal it receives and
      // answers none.
      if (c.name != std::string("app:1.1")) {
        ose::SIGNAL* ack = ask(pid, ROSTER_PRE_SHUTDOWN_NOTIFICATION, 8, ROSTER_PRE_SHUTDOWN_ACK);
        EXPECT_NE(ack, nullptr) << c.name << " acknowledges that its vSwitch goes";
        if (ack) ose::free_buf(&ack);
      }
      if (!c.raisesStartUp) continue;
      for (uint32_t id : {0x29000Eu, 0x29000Fu, 0x290010u}) {
        // The upper 16 bits tell the events apart: 0x29000E >> 16 is 0x29, and others are passed
        // over. An id of 0 also ends the loop, so a missing event fails the comparison below
        // instead of looping on.
        SeenEvent e = events.next();
        while (e.id && e.id >> 16 != 0x29) e = events.next();  // the runtime's own
        EXPECT_EQ(e.id, id) << c.name;
        EXPECT_EQ(e.raiser, pid) << c.name;
      }
    }
    const std::string log = read_file(kAppMgrLog);
    EXPECT_NE(log.find("create gated at 3.1 on processor 0, flags 0x0, memory 640, from 0x"), std::string::npos) << log;
    EXPECT_NE(log.find("create cv: status 0, process 0x"), std::string::npos) << log;
  });
}

// Roster's "cv" is the certificate verifier itself: it publishes its name
// for the forwarding processes and judges requests (this one refused, as the
// asker is roster's).
TEST_F(AppMgrCreate, ItsCvIsTheCertificateVerifierUnderItsNames) {
  run([](TestModule&) {
    // The name server has to run before the create, as the verifier publishes its name there.
    NameRegistry registry("sys");
    const ose::PROCESS server = start_name_server(registry);
    const auto [status, pid] = create({"cv", 2, 1});
    ASSERT_EQ(status, APPMGR_STATUS_OK);
    EXPECT_EQ(pid, found("cv:2.1"));
    ose::PROCESS published = 0;
    // The create's answer doesn't wait for the publishing, so the lookup is repeated, up to fifty
    // times with 100 ms between, until the name has a process.
    for (int tries = 0; tries < 50 && published == 0; ++tries) {
      // The 32 bytes are the signal number, the four bytes where the reply carries the process id,
      // and 24 for the name at offset 8. "cv.2-sys" joins the 2 of cv:2.1 with the profile's
      // system name.
      ose::SIGNAL* reply = ask(server, NS_LOOKUP_REQUEST, 32, NS_LOOKUP_REPLY,
                               [](ose::SIGNAL* sig) { ose::put_text(sig, 8, 24, "cv.2-sys"); });
      ASSERT_NE(reply, nullptr);
      published = ose::get32(reply, 4);
      ose::free_buf(&reply);
      if (published == 0) ose::delay(100);
    }
    EXPECT_EQ(published, pid) << "cv.2-sys";
    ose::SIGNAL* answer = ask(pid, kCvVerifyRequest, cv_request_bytes(0, 0), kCvVerifyAnswer);
    EXPECT_EQ(answer, nullptr) << "roster is no forwarding process";
    if (answer) ose::free_buf(&answer);
    char refused[64];
    std::snprintf(refused, sizeof refused, "cv:2.1: request from 0x%x refused", ose::current_process());
    EXPECT_NE(read_file(kAppMgrLog).find(refused), std::string::npos) << read_file(kAppMgrLog);
  });
}

// While the module that carried an entry starts again, a create of the
// entry is refused (a stand-in would keep the module's process out); once
// the module has joined again, the asker hears so (0x106, once) and its
// create goes.
TEST_F(AppMgrCreate, AStandInsEntryOfAModuleStartingAgainIsRefused) {
  // Lets the module carry "cv" itself, at waiting_main's address. A further line isn't enough: the
  // name must be in the LMDEF list too, which the replacement below adds. Its pattern ends in a
  // newline and so matches only there, since the entry's own line goes on with "=".
  const std::string carrying = std::string(kModuleText) + "LMPOC_cv=268435504 cv 1.0 16384\n";
  const std::string text =
      std::regex_replace(carrying, std::regex("LMPOC_waiting_main\n"), "LMPOC_waiting_main LMPOC_cv\n");
  run(
      [&text](TestModule& m) {
        ose::PROCESS manager = 0;
        ASSERT_TRUE(ose::hunt("appMgr", 0, &manager, nullptr));
        const auto [status, pid] = create({"cv", 2, 1});
        EXPECT_EQ(status, APPMGR_STATUS_OK);
        ASSERT_NE(pid, 0u);
        EXPECT_NE(ose::get_bid(pid), ose::get_bid(manager)) << "the module's process, not a stand-in";
        ose::kill_proc(m.main);
        for (int waited = 0;
             waited < 50 && read_file(kAppMgrLog).find("module testlm on card 0 ended\n") == std::string::npos;
             ++waited)
          ose::delay(100);
        EXPECT_EQ(create({"cv", 3, 1}), std::make_pair(APPMGR_STATUS_FAILED, ose::PROCESS(0)));
        EXPECT_NE(read_file(kAppMgrLog).find("create cv: status 1, its module is not running"), std::string::npos)
            << read_file(kAppMgrLog);
        EXPECT_EQ(found("cv:3.1"), 0u);
        // A selection list begins with its count, here one number.
        const ose::SIGSELECT ready[] = {1, APPMGR_ENTRY_READY};
        // A timeout of 0 only looks at what has already arrived.
        EXPECT_EQ(ose::receive_w_tmo(0, ready), nullptr) << "not while the module is away";

        // A second copy of the module under the same control name; it must carry "cv" again for
        // the refused entry to become ready.
        TestModule again(text);
        again.load("VAZI:testlm");
        ose::SIGNAL* notice = ose::receive_w_tmo(10000, ready);
        ASSERT_NE(notice, nullptr) << read_file(kAppMgrLog);
        EXPECT_EQ(ose::sender(&notice), control());
        EXPECT_EQ(text_at(notice, APPMGR_OFF_ENTRY, APPMGR_ENTRY_BYTES), "cv");
        EXPECT_EQ(ose::get32(notice, APPMGR_OFF_PROCESSOR), 0u);
        ose::free_buf(&notice);
        const auto [again_status, restarted] = create({"cv", 3, 1});
        EXPECT_EQ(again_status, APPMGR_STATUS_OK);
        EXPECT_NE(restarted, 0u);
        // Waits another second in which a repeated notice would show up.
        EXPECT_EQ(ose::receive_w_tmo(1000, ready), nullptr) << "told once";
      },
      kBareProfile, text);
}

// A module whose control process takes a create's start and ends before it
// answers, as a module killed meanwhile: the asker hears that the entry's
// module is not running and, once the module has joined again, that its
// create may go (0x106).
TEST_F(AppMgrCreate, ACreateWhoseModuleEndsBeforeItAnswersIsRefusedAndGoesOnceTheModuleIsBack) {
  const std::string profileText = std::string(kBareProfile) + "module.holder.cards = 0\n";
  // Starts both processes of the module "holder". With endsOnStart the control process ends the
  // module on the first start request; without it, it drops the request and lives on.
  const auto startHolder = [](bool endsOnStart) {
    const ose::PROCESS main = spawn("DEDIDO:holder", 18, [] {
      for (;;) {
        ose::SIGNAL* presence = ose::receive(Sel{loadmod::VAZI_PRESENCE});
        ose::put32(presence, 0, loadmod::VAZI_PRESENCE_REPLY);
        ose::send(&presence, ose::sender(&presence));
      }
    });
    spawn("VAZI:holder", 18, [main, endsOnStart] {
      // The entry "held" is described in the control process's environment in the same form as in
      // a module text: LMDEF lists it, and its LMPOC line gives the address and the name.
      ose::set_env(ose::current_process(), "LMDEF", "holder 'a module' 1.0 LMPOC_held");
      ose::set_env(ose::current_process(), "LMPOC_held", "268435504 held 1.0 16384");
      for (;;) {
        ose::SIGNAL* sig = ose::receive(Sel{loadmod::VAZI_VERSION, loadmod::VAZI_START});
        if (ose::get32(sig, 0) == loadmod::VAZI_START) {
          ose::free_buf(&sig);
          if (!endsOnStart) continue;
          // The main goes first, because nothing after a process's kill of itself is run. That
          // also keeps the freed request from reaching the reply code below.
          ose::kill_proc(main);
          ose::kill_proc(ose::current_process());
        }
        ose::put32(sig, 0, ose::get32(sig, 0) + 1);
        ose::put32(sig, loadmod::VAZI_OFF_STATUS, loadmod::VAZI_STATUS_OK);
        ose::send(&sig, ose::sender(&sig));
      }
    });
  };
  AppManagerTest::run(
      [&](TestModule&) {
        EXPECT_EQ(create({"held", 2, 1}), std::make_pair(APPMGR_STATUS_FAILED, ose::PROCESS(0)))
            << read_file(kAppMgrLog);
        EXPECT_NE(read_file(kAppMgrLog).find("create held: status 1, its module is not running"), std::string::npos)
            << read_file(kAppMgrLog);
        const ose::SIGSELECT ready[] = {1, APPMGR_ENTRY_READY};
        EXPECT_EQ(ose::receive_w_tmo(0, ready), nullptr) << "not while the module is away";
        // The first pair has ended, so the module can come back under the same two names, this
        // time without ending.
        startHolder(false);
        ose::SIGNAL* notice = ose::receive_w_tmo(10000, ready);
        ASSERT_NE(notice, nullptr) << read_file(kAppMgrLog);
        EXPECT_EQ(text_at(notice, APPMGR_OFF_ENTRY, APPMGR_ENTRY_BYTES), "held");
        ose::free_buf(&notice);
      },
      profileText, kModuleText, [&] { startHolder(true); }, {{0, "roster"}});
}

TEST_F(AppMgrCreate, ABadCreateStartsNothingAndAnswersOne) {
  run([](TestModule&) {
    const struct {
      Create request;
      const char* why;
    } cases[] = {
        {{std::string(32, 'a')}, "the entry's name has no end"},
        {{"app", 1, 1, 0, std::string("x\0", 2), 3}, "the arguments run past the request"},
        {{"app", 1, 1, 7}, "no such processor"},
        {{"bogus"}, "no module carries it"},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(create(c.request), std::make_pair(APPMGR_STATUS_FAILED, ose::PROCESS(0))) << c.why;
      EXPECT_NE(read_file(kAppMgrLog).find(std::string(": status 1, ") + c.why), std::string::npos) << c.why;
    }
    // Two of the cases name "app" at 1.1, so a process of that name would mean that a refused
    // create had been carried out after all.
    EXPECT_EQ(found("app:1.1"), 0u);
  });
}

TEST_F(AppMgrCreate, ItTakesRequestsOnlyFromRosterAndOfTheirLayouts) {
  run([](TestModule&) {
    ose::PROCESS stranger = ose::create_process(ose::OS_PHANTOM, "stranger", nullptr, 0, 0, 0, 0, nullptr, 0, 0);
    // A slot of its own sets this sender apart from the test's processes, which count as roster's.
    ose::set_phantom_slot(stranger, 7);
    ose::SIGNAL* req = ose::alloc(APPMGR_CREATE_BYTES, APPMGR_CREATE_PROCESS);
    std::memset(reinterpret_cast<uint8_t*>(req) + 4, 0, APPMGR_CREATE_BYTES - 4);
    ose::put_text(req, APPMGR_OFF_ENTRY, APPMGR_ENTRY_BYTES, "cv");
    ose::send_w_s(&req, stranger, control());
    ose::delay(10);
    // The request's remaining fields were cleared, so a process started by it would be called
    // cv:0.0.
    EXPECT_EQ(found("cv:0.0"), 0u);
    EXPECT_NE(read_file(kAppMgrLog).find("request 0x102 from 0x"), std::string::npos);
    EXPECT_NE(read_file(kAppMgrLog).find("refused: not a client"), std::string::npos);
    // Both requests are four bytes shorter than their layout and come from a permitted sender, so
    // their length is the only reason for the refusal. No answer is sent; the log alone tells of
    // it.
    for (auto [number, bytes] : {std::pair{APPMGR_CREATE_PROCESS, APPMGR_CREATE_BYTES - 4},
                                 std::pair{APPMGR_KILL_PROCESS, APPMGR_KILL_BYTES - 4}}) {
      ose::SIGNAL* rsp = ask(control(), number, bytes, number + 1);
      EXPECT_EQ(rsp, nullptr) << std::hex << number;
      if (rsp) ose::free_buf(&rsp);
    }
    EXPECT_NE(read_file(kAppMgrLog).find("refused: too short"), std::string::npos);
  });
}

TEST_F(AppMgrCreate, ItKillsOnlyTheProcessesItStarted) {
  run([](TestModule& m) {
    const ose::PROCESS app = create({"app", 2, 2}).second;
    const ose::PROCESS standIn = create({"babel", 2, 0}).second;
    ASSERT_NE(app, 0u);
    ASSERT_NE(standIn, 0u);
    // The control process exists but wasn't made by a create, and 0x7777 is an id that no create
    // has returned; both get the same refusal.
    EXPECT_EQ(kill(m.control), APPMGR_STATUS_FAILED) << "not one it started";
    EXPECT_EQ(kill(0x7777), APPMGR_STATUS_FAILED);
    EXPECT_EQ(kill(app), APPMGR_STATUS_OK);
    EXPECT_EQ(kill(standIn), APPMGR_STATUS_OK);
    ose::delay(10);
    EXPECT_EQ(ose::get_ptype(app), ose::OS_ZOOMBIE);
    EXPECT_EQ(ose::get_ptype(standIn), ose::OS_ZOOMBIE);
    EXPECT_NE(ose::get_ptype(m.control), ose::OS_ZOOMBIE);
    // A kill removes the process from those that may be killed, so repeating it fails like an
    // unknown id.
    EXPECT_EQ(kill(app), APPMGR_STATUS_FAILED) << "gone";
    EXPECT_EQ(kill(standIn), APPMGR_STATUS_FAILED) << "gone";
  });
}

TEST_F(AppMgrCreate, TheSlotManagerCallsActiveTheFunctionCardsWhoseModulesRun) {
  // Asks the slot manager about one processor. The answer has the same signal number as the query,
  // and 99 stands for no answer, which keeps it apart from the state 0 expected below.
  const auto state = [](uint32_t processor) {
    ose::PROCESS slotMgr = 0;
    EXPECT_TRUE(ose::hunt(kSlotManagerName, 0, &slotMgr, nullptr));
    ose::SIGNAL* rsp = ask(slotMgr, SLOTMGR_QUERY, SLOTMGR_QUERY_BYTES, SLOTMGR_QUERY,
                           [&](ose::SIGNAL* sig) { ose::put32(sig, SLOTMGR_OFF_PROCESSOR, processor); });
    const uint32_t out = rsp ? ose::get32(rsp, SLOTMGR_OFF_STATE) : 99;
    if (rsp) ose::free_buf(&rsp);
    return out;
  };
  run([&](TestModule&) {
    EXPECT_EQ(state(0), 0u) << "the management card";
    EXPECT_EQ(state(1), 0u) << "a function card without running modules";
    EXPECT_EQ(state(9), 0u) << "no card";
  });
  // A second run with card 0 as a function card. The same two modules run on it as before, so the
  // kind of the card alone turns its state from 0 to SLOTMGR_ACTIVE.
  run([&](TestModule&) { EXPECT_EQ(state(0), SLOTMGR_ACTIVE); },
      "system.name = sys\ncard.0.kind = function\nmodule.appMgr.cards = 0\nmodule.testlm.cards = 0\n");
}

}  // namespace
}  // namespace appmgr
