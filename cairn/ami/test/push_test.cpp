// The messages a table owner pushes to a session while its request runs:
// texts printed and acknowledged, the user's stop carried back, the owner's
// end and a silent owner; the interrupts commands poll, the logout
// callbacks and the end-of-script event.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "ami_test_tables.h"
#include "ami_testing.h"
#include "appmgr/signals/pool_info.h"
#include "cairn/ami/ami_shell.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/smdb/smdb_row.h"
#include "ose/bytes.h"
#include "ose/services.h"
#include "runtime_fixture.h"

namespace cairn::test {
namespace {

using ose::test::spawn;

// Plays the owner's side of a push exchange against a real session and checks what the terminal
// showed, what the call returned and what the owner got back. fake_owner runs in a process of its
// own and sends messages built by push_signal, while in_exchange runs the session and types keys
// for it. Both share plain variables with the test by reference, so flags such as typeCtrlC carry
// control between the processes. An owner has to be started inside the session's body, because it
// needs the session's process id and request_of needs the owner's. The later tests leave the
// exchange aside and check interrupts, hooks, logout callbacks and the script event.
constexpr uint32_t kRequest = 0x1234;

// One message of an owner; a message for another request is not
// acknowledged, so the owner does not wait for it.
struct pushed {
  std::string text;
  // With this default a script entry can be just its text; the closing entry of a script names its
  // own code, which becomes the request's result.
  cairn_err code = CAIRN_APP_MESSAGES;
  bool last = false;
  uint32_t request = kRequest;
};

// A push message: the text in field 16; a last one also carries the row.
cairn_Signal_t* push_signal(const pushed& m, smdb_iterator* row) {
  const unsigned char* rowBytes = nullptr;
  uint32_t rowLength = 0;
  if (m.last && row) row->toSignalScratch(rowBytes, rowLength);
  // Offset of the row behind the text: 8 bytes of tag and length, then the text with its NUL
  // rounded up to 4. "50%\n" has 4 characters, so (4 + 4) & ~3 gives 8 and the row would start at
  // 16.
  const uint32_t textField = 8 + ((uint32_t(m.text.size()) + 4) & ~3u);
  cairn_Signal_t* sig = ose::alloc(uint32_t(kPushArea) + textField + rowLength, CAIRN_APPPUSHMSG);
  // Clears everything behind the signal number, which the allocation has already set. This also
  // supplies the text's NUL and padding, since the copy below takes only the characters. The row's
  // bytes are left out because they are overwritten whole.
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kPushArea + textField - 4);
  ose::put32(sig, kSigVersion, CAIRN_SIG_VERSION);
  ose::put32(sig, kRequestId, m.request);
  ose::put32(sig, kResult, m.code);
  ose::put8(sig, kPushLast, m.last ? 1 : 0);
  uint8_t* area = reinterpret_cast<uint8_t*>(sig) + kPushArea;
  ose::put32(area, 0, kPushTextTag);
  // The length counts the NUL but not the padding, so a reader has to round it up again to find
  // the next field.
  ose::put32(area, 4, uint32_t(m.text.size()) + 1);
  std::memcpy(area + 8, m.text.data(), m.text.size());
  if (rowLength) std::memcpy(area + textField, rowBytes, rowLength);
  ose::put32(sig, kPushAreaLength, textField + rowLength);
  return sig;
}

// A stand-in owner: takes the session's opening 0xA11, then pushes its
// script, each message of the request after the previous one came back. It
// records the opening and each acknowledgement's stop and last bytes; after
// the script it answers a stop-and-last with `answerStop` (when set), or
// ends when `endAfterScript`.
struct fake_owner {
  std::vector<pushed> script;
  std::vector<std::pair<int, int>> acks;  // {stop, last}
  bool opened = false;
  bool endAfterScript = false;
  std::function<void()> beforeEnd;  // after the script, before the owner waits or ends
  pushed answerStop;
  refp<smdb_iterator> finalRow;
  ose::PROCESS pid = 0;

  // The process works on this object through `this`, so the owner must outlive it; the tests
  // declare it outside the session's body. Read `pid` only after this call, as it is 0 before.
  void start(ose::PROCESS session) {
    pid = spawn("owner", 16, [this, session] { run(session); });
  }

  // Receives by sender as well as by signal number, so only the session's messages count. Without
  // an opening it waits here for good and `opened` stays false, which one test relies on.
  void run(ose::PROCESS session) {
    const ose::SIGSELECT push[] = {1, CAIRN_APPPUSHMSG};
    ose::SIGNAL* opening = ose::receive_from(ose::OS_NO_TIMEOUT, push, session);
    opened = ose::get32(opening, kSigVersion) == CAIRN_SIG_VERSION && ose::get32(opening, kRequestId) == kRequest &&
             ose::get32(opening, kReplyCookie) == kRequest && !ose::get8(opening, kPushLast) &&
             !ose::get8(opening, kPushAbort);
    ose::free_buf(&opening);
    for (const pushed& m : script) {
      cairn_Signal_t* sig = push_signal(m, finalRow.get());
      ose::send(&sig, session);
      // No acknowledgement comes for these two kinds, so waiting for one would block the owner and
      // the rest of its script.
      if (m.last || m.request != kRequest) continue;
      ose::SIGNAL* ack = ose::receive_from(ose::OS_NO_TIMEOUT, push, session);
      acks.emplace_back(ose::get8(ack, kPushAbort), ose::get8(ack, kPushLast));
      ose::free_buf(&ack);
    }
    // By now each ordinary message has been acknowledged, so a Ctrl-C raised from here meets a
    // session that is waiting for the next message.
    if (beforeEnd) beforeEnd();
    if (endAfterScript) return;
    // The loop has no exit: an owner not told to end stays alive and silent, which the session
    // must tell apart from one that has died.
    for (;;) {
      ose::SIGNAL* more = ose::receive_from(ose::OS_NO_TIMEOUT, push, session);
      acks.emplace_back(ose::get8(more, kPushAbort), ose::get8(more, kPushLast));
      ose::free_buf(&more);
      // An empty text means "do not answer", so an owner that is to answer needs at least one
      // character. The flags of the incoming message are not looked at here; the tests check them
      // through `acks`.
      if (!answerStop.text.empty()) {
        cairn_Signal_t* sig = push_signal(answerStop, nullptr);
        ose::send(&sig, session);
      }
    }
  }
};

// Runs `body` in a session on the test terminal and gives what it showed;
// Ctrl-C is typed once `typeCtrlC` is raised (or once the terminal shows
// `ctrlCOnSeeing`), "q" at a page prompt.
std::string in_exchange(const std::function<void(ami&)>& body, const bool* typeCtrlC = nullptr, int pageLength = 24,
                        const char* ctrlCOnSeeing = nullptr) {
  std::string shown;
  loadmod::test::in_module([&] {
    test_terminal terminal;
    bool done = false, typed = false;
    start_session(
        "/telnet/1",
        [&](ami& s) {
          body(s);
          done = true;
        },
        session_options{"systemAdmin", 0, pageLength});
    // The number of rounds is bounded so that a session that hangs fails the expectation below
    // instead of blocking the test run.
    for (int waits = 0; waits < 3000 && !done; ++waits) {
      shown += terminal.output();
      // Searches all the text so far, not just the newest piece, so a phrase split over two reads
      // is still found.
      const bool seen = ctrlCOnSeeing && shown.find(ctrlCOnSeeing) != std::string::npos;
      if (((typeCtrlC && *typeCtrlC) || seen) && !typed) {
        terminal.type("\x03");
        typed = true;
      }
      // Looks only at the end of the text, so a prompt that has been followed by more output is
      // not answered again.
      if (shown.ends_with("or 'q' to quit... ")) terminal.type("q");
    }
    // Fetches what was written between the last read and the moment `done` was raised.
    shown += terminal.output();
    EXPECT_TRUE(done) << "the session's body did not end";
  });
  return shown;
}

// Fills in by hand the two fields that tie a row to a running exchange: the id the owner's
// messages carry and the process they must come from.
refp<smdb_iterator> request_of(ose::PROCESS owner) {
  refp<smdb_iterator> it = row_of(smdb_table__amiTestVSwitch, {"sw1"});
  it->requestId = kRequest;
  it->ownerProcess = owner;
  return it;
}

TEST(AmiPush, TextsArePrintedAndTheLastMessageEndsTheExchange) {
  fake_owner owner;
  // The second entry carries 0x1235 instead of 0x1234, so it must be neither printed nor
  // acknowledged.
  owner.script = {{"Copying the image\n"},
                  {"not this request\n", CAIRN_APP_MESSAGES, false, kRequest + 1},
                  {"50%\n"},
                  {"Installed\n", CAIRN_CMD_FAILED, true}};
  // The starting values differ from the expected ones, so the checks below pass only if the
  // exchange really set them.
  bool stopped = true;
  cairn_err result = CAIRN_SUCCESS;
  std::string warning = "x", id;
  const std::string shown = in_exchange([&](ami& s) {
    // Set before the owner starts, since the owner reads it when it builds the last message.
    owner.finalRow = row_of(smdb_table__amiTestVSwitch, {"sw1", "42"});
    owner.start(ose::current_process());
    // Another process's message is no part of the exchange.
    spawn("impostor", 16, [&, session = ose::current_process()] {
      // Right request id, last flag and a success code: only the sender is wrong. If it were
      // accepted, it would end the exchange with CAIRN_SUCCESS and its text would show.
      cairn_Signal_t* sig = push_signal({"impostor's text\n", CAIRN_SUCCESS, true}, nullptr);
      ose::send(&sig, session);
    });
    refp<smdb_iterator> it = request_of(owner.pid);
    // Printed as a warning ahead of the owner's first text and then cleared, as the empty message
    // read back below shows.
    it->setMessageText("the box restarts afterwards");
    stopped = s.waitForPushMessages(it.get());
    result = it->result();
    warning = it->message();
    // The request was made with field 0 only, so a value here can have come only from the pushed
    // row.
    id = it->row().haveField(1) ? it->row().toString(1) : "";
    // Lets go of the row while the module is still running, instead of when the owner leaves the
    // test's scope.
    owner.finalRow = nullptr;
  });
  EXPECT_TRUE(owner.opened);
  EXPECT_FALSE(stopped);
  EXPECT_EQ(result, CAIRN_CMD_FAILED) << "the last message's code";
  EXPECT_EQ(id, "42") << "the final row values";
  EXPECT_EQ(warning, "");
  // Two entries for four messages: the foreign one and the last one get no acknowledgement.
  EXPECT_EQ(owner.acks, (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}}));
  const size_t at = shown.find("Warning: the box restarts afterwards");
  EXPECT_NE(at, std::string::npos) << shown;
  EXPECT_LT(at, shown.find("Copying the image")) << shown;
  EXPECT_LT(shown.find("Copying the image"), shown.find("50%")) << shown;
  EXPECT_LT(shown.find("50%"), shown.find("Installed")) << shown;
  EXPECT_EQ(shown.find("not this request"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("impostor"), std::string::npos) << shown;
}

TEST(AmiPush, ARefusedPageStopsTheOwner) {
  fake_owner owner;
  // Six lines against a page of 4 bring up the page prompt before the script ends, and in_exchange
  // answers it with "q".
  for (int line = 1; line <= 6; ++line) owner.script.push_back({"line " + std::to_string(line) + "\n"});
  owner.script.push_back({"stopped\n", CAIRN_CONTROL_C, true});
  bool stopped = false;
  const std::string shown = in_exchange(
      [&](ami& s) {
        owner.start(ose::current_process());
        // The temporary request lives until the end of the full expression, so the raw pointer
        // holds for the whole call.
        stopped = s.waitForPushMessages(request_of(owner.pid).get());
      },
      nullptr, 4);
  EXPECT_TRUE(stopped);
  // All six lines are acknowledged even after the refusal, since the owner waits for each one; the
  // seventh message is the last and gets none.
  ASSERT_EQ(owner.acks.size(), 6u);
  EXPECT_EQ(owner.acks.front().first, 0);
  EXPECT_EQ(owner.acks.back().first, 1) << "the acknowledgements after the refusal carry the stop byte";
  EXPECT_EQ(shown.find("line 6"), std::string::npos) << shown;
}

TEST(AmiPush, CtrlCSendsStopAndLastAndTheOwnersAnswerEndsIt) {
  bool typeCtrlC = false;
  fake_owner owner;
  owner.script = {{"working\n"}};
  // Runs in the owner's process once "working" has been acknowledged, so the key cannot affect
  // that first acknowledgement.
  owner.beforeEnd = [&] { typeCtrlC = true; };
  owner.answerStop = {"aborted by the user\n", CAIRN_CONTROL_C, true};
  bool stopped = false;
  cairn_err result = CAIRN_SUCCESS;
  const std::string shown = in_exchange(
      [&](ami& s) {
        owner.start(ose::current_process());
        refp<smdb_iterator> it = request_of(owner.pid);
        stopped = s.waitForPushMessages(it.get());
        result = it->result();
      },
      &typeCtrlC);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(result, CAIRN_CONTROL_C);
  // First the plain acknowledgement, then the stop, which sets both bytes. The result above is the
  // code of the owner's answer to it.
  EXPECT_EQ(owner.acks, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}}));
  EXPECT_NE(shown.find("aborted by the user"), std::string::npos) << shown;
}

// The operator sees each message as it comes, not when the owner is done:
// a Ctrl-C typed on seeing the owner's progress stops it.
TEST(AmiPush, EachMessageIsOnTheTerminalAsItComesSoThatCtrlCOnSeeingItStops) {
  fake_owner owner;
  // The text ends in a carriage return, not a newline, so it must reach the terminal without
  // waiting for a full line.
  owner.script = {{"bytes received 1000.\r"}};
  // The newline is there because an empty text would keep the owner from answering at all.
  owner.answerStop = {"\n", CAIRN_CONTROL_C, true};
  cairn_err result = CAIRN_SUCCESS;
  const std::string shown = in_exchange(
      [&](ami& s) {
        owner.start(ose::current_process());
        refp<smdb_iterator> it = request_of(owner.pid);
        s.waitForPushMessages(it.get());
        result = it->result();
      },
      nullptr, 24, "bytes received 1000.");
  EXPECT_EQ(result, CAIRN_CONTROL_C) << shown;
  EXPECT_EQ(owner.acks, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}}));
}

TEST(AmiPush, AStopNeverAnsweredIsGivenUpAfterTenSilentWaits) {
  bool typeCtrlC = false;
  fake_owner owner;
  // `answerStop` is left empty: the owner records the stop, stays alive and says nothing.
  owner.script = {{"working\n"}};
  owner.beforeEnd = [&] { typeCtrlC = true; };
  bool stopped = false;
  ose::OSTICK took = 0;
  in_exchange(
      [&](ami& s) {
        owner.start(ose::current_process());
        const ose::OSTICK from = ose::get_ticks();
        stopped = s.waitForPushMessages(request_of(owner.pid).get());
        took = ose::get_ticks() - from;
      },
      &typeCtrlC);
  EXPECT_TRUE(stopped);
  // Ten waits of 500 ticks make 5000. The upper bound of 6000 leaves room for the time before the
  // key is typed, as the clock starts before the call.
  EXPECT_GE(took, 10u * 500u);
  EXPECT_LT(took, 12u * 500u);
}

TEST(AmiPush, AnOwnerThatEndsLeavesNotRespondingAndTheTextSoFar) {
  fake_owner owner;
  owner.script = {{"half way\n"}};
  owner.endAfterScript = true;
  cairn_err result = CAIRN_SUCCESS;
  const std::string shown = in_exchange([&](ami& s) {
    owner.start(ose::current_process());
    refp<smdb_iterator> it = request_of(owner.pid);
    // The owner's end is not a stop by the user, so the call gives false and only the result tells
    // what happened.
    EXPECT_FALSE(s.waitForPushMessages(it.get()));
    result = it->result();
  });
  EXPECT_EQ(result, CAIRN_NOT_RESPONDING);
  EXPECT_NE(shown.find("half way"), std::string::npos) << shown;
}

// The card's pool service, refusing every 84-byte buffer of `refused`.
ose::PROCESS g_refused = 0;
// Refuses by reporting zero for both the given size and the buffer and returning 1. A request from
// another caller or of another size is left untouched and gets 0.
ose::OSADDRESS stingy_pool(ose::OSADDRESS address, ose::OSADDRESS, ose::OSADDRESS, ose::OSADDRESS) {
  namespace pool = appmgr::pool_info;
  auto* request = reinterpret_cast<uint8_t*>(address);
  if (ose::get32(request, pool::kCaller) != g_refused || ose::get32(request, pool::kSize) != kPushBytes) return 0;
  ose::put32(request, pool::kGiven, 0);
  ose::put32(request, pool::kBuffer, 0);
  return 1;
}

TEST(AmiPush, WithoutSignalBuffersTheRequestFailsQuietly) {
  fake_owner owner;
  cairn_err result = CAIRN_SUCCESS;
  bool stopped = true;
  const std::string shown = in_exchange([&](ami& s) {
    owner.start(ose::current_process());
    // Set just before the call under test and matched by process, so the owner's own buffers are
    // not refused.
    g_refused = ose::current_process();
    ose::bios_install("kos_pool_info", stingy_pool);
    refp<smdb_iterator> it = request_of(owner.pid);
    it->setMessageText("not shown");
    stopped = s.waitForPushMessages(it.get());
    // The handler is not removed here; clearing the process id stops it refusing this session.
    g_refused = 0;
    result = it->result();
  });
  EXPECT_FALSE(stopped);
  EXPECT_EQ(result, CAIRN_RESOURCE_LIMIT);
  // The failure comes before anything leaves the session: no opening reached the owner and the
  // warning was not printed.
  EXPECT_FALSE(owner.opened);
  EXPECT_EQ(shown.find("not shown"), std::string::npos) << shown;
}

TEST(AmiPush, InterruptsAndTheInterruptState) {
  bool typeCtrlC = false;
  in_exchange(
      [&](ami& s) {
        EXPECT_FALSE(s.interrupted());
        EXPECT_FALSE(cliUserInterruptHandler());
        typeCtrlC = true;
        bool seen = false;
        // Up to 50 polls with a delay of 20 between them, since the key arrives from the test's
        // side at some later moment.
        for (int polls = 0; polls < 50 && !seen; ++polls) {
          ose::delay(20);
          seen = s.interrupted();
        }
        EXPECT_TRUE(seen);
        EXPECT_TRUE(s.interrptedByCtrlC());
        EXPECT_FALSE(s.interrptedByCtrlC()) << "taken once";
        EXPECT_FALSE(s.interrupted()) << "the key was taken";
        // Output that the pager has switched off counts as an interrupt too, but leaves
        // `ctrlCSeen` alone.
        s.out.enabled = false;
        EXPECT_TRUE(s.interrupted()) << "a refused page";
        EXPECT_FALSE(s.ctrlCSeen);
        s.out.enabled = true;

        // One call has to reach three places: the session's flag, the environment's abort state
        // and the line editor's pending read. Clearing it is checked for the first two.
        s.int_state(true);
        EXPECT_TRUE(s.interruptState);
        EXPECT_TRUE(s.env.isAborted());
        EXPECT_TRUE(s.rl->ctrlcEntered()) << "the editor's read is interrupted";
        s.int_state(false);
        EXPECT_FALSE(s.interruptState || s.env.isAborted());

        s.rl->insert("show vSwitch");
        s.clearResetInputLine();
        EXPECT_EQ(s.rl->getLine(), "");
      },
      &typeCtrlC);
}

TEST(AmiPush, AScriptsOutputNeverAsksTheTerminalServer) {
  bool typeCtrlC = false;
  in_exchange(
      [&](ami& s) {
        typeCtrlC = true;
        ose::delay(200);
        // Set after the key has had time to arrive but before the first query, because a query
        // without it would take the key.
        ose::set_env(ose::current_process(), "SCRIPT_OUT", "/ram/out");
        EXPECT_FALSE(ami_checkForCtrlC());
        EXPECT_FALSE(s.interrupted());
        // The key was not taken by a query: the editor's read gets it.
        EXPECT_EQ(s.rl->readLine(true, rline::none, false), rline::interrupted);
      },
      &typeCtrlC);
}

TEST(AmiPush, TheHooksFindTheSessionOfTheirProcess) {
  fake_owner owner;
  owner.script = {{"done\n", CAIRN_SUCCESS, true}};
  bool withoutSession = true, stopped = true;
  in_exchange([&](ami&) {
    owner.start(ose::current_process());
    refp<smdb_iterator> it = request_of(owner.pid);
    stopped = cliPushMsgsHandler(*it);
    // The hook has no session argument and finds it through this variable of the process. With 0
    // it returns false at once and the earlier result stands.
    ose::set_envp(ose::current_process(), "AMI_POINTER", 0);
    withoutSession = cliPushMsgsHandler(*it);
    EXPECT_EQ(it->result(), CAIRN_SUCCESS);
  });
  EXPECT_TRUE(owner.opened);
  EXPECT_FALSE(stopped);
  EXPECT_FALSE(withoutSession);
}

TEST(AmiPush, LogoutCallbacks) {
  // Static because `note` is handed over as a plain callback and so cannot capture a local.
  static std::vector<std::string> ran;
  ran.clear();
  in_exchange([&](ami&) {
    // Two sessions in turn at one address, so with one environment address.
    void* place = ::operator new(sizeof(ami));
    auto* session = new (place) ami(0, "systemAdmin");
    auto note = [](void* text) { ran.emplace_back(static_cast<const char*>(text)); };
    static const char a[] = "a", b[] = "b";
    ami::logout_register(&session->env, note, const_cast<char*>(a));
    ami::logout_register(&session->env, note, const_cast<char*>(b));
    ami::logout_register(&session->env, note, const_cast<char*>(b));
    ami::logout_unregister(&session->env, note, nullptr);               // another argument: nothing
    // The list held a, b, b, and a call removes a single matching entry, leaving a and b to run in
    // the order they were registered.
    ami::logout_unregister(&session->env, note, const_cast<char*>(b));  // one of the two
    session->~ami();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
    ran.clear();
    // An entry left behind under the first session's environment address would run again here.
    session = new (place) ami(0, "systemAdmin");
    session->~ami();
    EXPECT_TRUE(ran.empty()) << "none remains";
    ::operator delete(place);
  });
}

TEST(AmiPush, TheEndOfAScriptIsAnEvent) {
  loadmod::test::in_module([] {
    // The sink is opened before the call so that the event has somewhere to go.
    loadmod::test::EventSink events;
    loadmod::test::open_events_to(events.pid());
    ami_TclSigFinalize();
    const loadmod::test::SeenEvent e = events.next();
    EXPECT_EQ(e.id, 0x4A0000u);
  });
}

}  // namespace
}  // namespace cairn::test
