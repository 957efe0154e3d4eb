// The debug shell's frame: the walk of its menus, the agent's selection, the
// parsing of its words and the exchange with the selected agent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hal/agent/hal_signals.h"
#include "ose/bytes.h"
#include "shell_fixture.h"
#include "utils/fmt.h"

namespace hal::test {
namespace {

using HalShellFrame = ShellTest;

// Expected for the bare word "agent" and, behind the "Invalid argument" line, for an unknown word
// below it. The text has to match to the byte: the dashed line, then for each entry its word, two
// tabs and its help.
std::string agentMenuText() {
  return "------------------------------------------------\n"
         "select\t\tSelect an Agent to communicate with\n"
         "show\t\tShow the currently selected Agent pid\n";
}

// `format` must hold exactly one conversion, for a uint32_t, and the text must fit 64 bytes with
// its terminator.
std::string hex(const char* format, uint32_t value) {
  char text[64];
  utils::snprintf(text, sizeof text, format, value);
  return text;
}

// An unknown word prints the menu of the level where the walk stopped: "bogus" gives the top menu,
// "agent bogus" the agent's. The leaf "dmucfg" prints nothing, with or without words behind it.
TEST_F(HalShellFrame, TheWordsWalkTheMenus) {
  const struct {
    const char* line;
    std::string out;
  } cases[] = {
      {"", topMenuText()},
      {"bogus", "Invalid argument bogus:\n" + topMenuText()},
      {"agent", agentMenuText()},
      {"agent bogus", "Invalid argument bogus:\n" + agentMenuText()},
      {"Agent", "Invalid argument Agent:\n" + topMenuText()},  // matched case-sensitively
      {"dmucfg", ""},
      {"dmucfg more words", ""},
  };
  runShell([&] {
    for (const auto& c : cases) EXPECT_EQ(hal(c.line), c.out) << "hal " << c.line;
  });
}

// A leaf's result: 0 prints its submenu (the leaf's help), 1 does not.
int leafReturning0(const menu_entry_s*, int, char**) { return 0; }
int leafReturning1(const menu_entry_s*, int, char**) { return 1; }
// What leafRecording saw, kept in globals because a handler gets no context argument. -1 means not
// called yet, which a 0 would confuse with a call without words.
int g_seenCount = -1;
std::string g_seenWord;
// Copies the first word, as the pointers are to buffers of the caller, and does not touch words[0]
// when the count is 0.
int leafRecording(const menu_entry_s*, int count, char** words) {
  g_seenCount = count;
  g_seenWord = count > 0 ? words[0] : "";
  return 0;
}
// The table functions get no length, so a table has to end with an entry whose name is null.
const menu_entry_s kHelp[] = {{"x", nullptr, "the help", nullptr}, {nullptr, nullptr, nullptr, nullptr}};
// The two entries "rec" have different handlers, so that a lookup by name shows which of them it
// took.
const menu_entry_s kTable[] = {
    {"zero", kHelp, "returns 0", leafReturning0},
    {"one", kHelp, "returns 1", leafReturning1},
    {"bare", nullptr, "returns 0 without a submenu", leafReturning0},
    {"rec", nullptr, "records its words", leafRecording},
    {"rec", nullptr, "the second of the name", leafReturning1},
    {nullptr, nullptr, nullptr, nullptr},
};

TEST_F(HalShellFrame, ALeafReturning0PrintsItsSubmenu) {
  const std::string help = "------------------------------------------------\nx\t\tthe help\n";
  runShell([&] {
    // "zero" and "bare" share a handler that returns 0, but only "zero" has a submenu to print;
    // "one" has the submenu and returns 1. So the help needs both the result 0 and a submenu.
    // handle_submenu itself returns 1 in all three cases.
    for (const auto& [word, out] : {std::pair<const char*, std::string>{"zero", help}, {"one", ""}, {"bare", ""}}) {
      // The words are passed as char*, so the literal is copied into a buffer that may be written.
      std::string w = word;
      char* words[] = {w.data()};
      EXPECT_EQ(printed([&] { EXPECT_EQ(handle_submenu(kTable, 1, words), 1); }), out) << word;
    }
    std::string rec = "rec", a = "a", b = "b";
    char* words[] = {rec.data(), a.data(), b.data()};
    // The count passed in includes the leaf's own word: of the 3 words here the leaf gets 2,
    // starting at "a".
    EXPECT_EQ(printed([&] { handle_submenu(kTable, 3, words); }), "");
    EXPECT_EQ(g_seenCount, 2) << "the words after its own";
    EXPECT_EQ(g_seenWord, "a");
    EXPECT_EQ(get_menu_item(kTable, "rec")->handler, leafRecording) << "the first of a name";
    EXPECT_EQ(get_menu_item(kTable, "none"), nullptr);
  });
}

// The word is read as hex: "10" is 16 and hunts anvil:255.16, while "11" is 17 and is taken as the
// process itself. Without a word the platform decides: 3 hunts 255.0, 10 hunts 255.3, and 5 and 1
// hunt 255.2.
TEST_F(HalShellFrame, AgentSelectHuntsTheAgentOfAnNpOrTakesAProcess) {
  const struct {
    uint32_t platform;
    const char* words;
    const char* hunted;  // null: the word is the process
  } cases[] = {
      {3, "", "anvil:255.0"},  {10, "", "anvil:255.3"},   {5, "", "anvil:255.2"}, {1, "", "anvil:255.2"},
      {5, "3", "anvil:255.3"}, {5, "10", "anvil:255.16"}, {5, "11", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.platform) + " " + c.words);
    runShell(
        [&] {
          if (!c.hunted) {
            EXPECT_EQ(hal(std::string("agent select ") + c.words), "agent selected to be: 0x00000011\n");
            EXPECT_EQ(hal_pid, 0x11u);
            return;
          }
          // The peer has to exist under the hunted name before the command runs; without it the
          // hunt ends as in AnAgentNotFoundLeavesNoneSelected.
          const strata::test::FakePeer agent(c.hunted);
          EXPECT_EQ(hal(std::string("agent select ") + c.words), std::string("hunting for ") + c.hunted + " ...\n" +
                                                                     hex("agent selected to be: 0x%08X\n", agent.pid));
          EXPECT_EQ(hal_pid, agent.pid);
        },
        c.platform);
  }
}

TEST_F(HalShellFrame, AnAgentNotFoundLeavesNoneSelected) {
  runShell([&] {
    // Without a selection at the start, the 0 below would not show that the failed hunt cleared
    // it.
    EXPECT_NE(hal_pid, 0u);
    EXPECT_EQ(hal("agent select 7"), "hunting for anvil:255.7 ...\nunable to select anvil:255.7\n");
    EXPECT_EQ(hal_pid, 0u);
    EXPECT_EQ(hal("agent show"), "current agent is: 0x00000000\nGP: not initialised in this process\n");
  });
}

TEST_F(HalShellFrame, AgentShowPrintsTheSelectedAgent) {
  runShell([&] {
    const ose::PROCESS self = ose::current_process();
    EXPECT_EQ(hal_pid, self) << "the agent that started the shell";
    EXPECT_EQ(hal("agent show"), hex("current agent is: 0x%08X\n", self) + "GP: not initialised in this process\n");
  });
}

TEST(HalShellParse, WordsBecomeAddressesAndNumbers) {
  const struct {
    const char* text;
    uint32_t ip;
  } addresses[] = {
      {"10.1.2.3", 0x0A010203},  {"255.255.255.254", 0xFFFFFFFE}, {"0.0.0.0", 0},
      {"1.2.3", 0xFFFFFFFF},     {"1.2.3.4.5", 0xFFFFFFFF},       {"1.2.x.4", 0xFFFFFFFF},
      {"1.2.3.256", 0xFFFFFFFF}, {"1.2.3.4 ", 0xFFFFFFFF},        {"1..3.4", 0xFFFFFFFF},
      {"", 0xFFFFFFFF},          {"01.2.3.4", 0x01020304},
  };
  for (const auto& c : addresses) EXPECT_EQ(char_to_ipaddr(c.text), c.ip) << c.text;

  const struct {
    const char* text;
    uint8_t mac[6];
  } macs[] = {
      {"0:1:2:3:4:5", {0, 1, 2, 3, 4, 5}},
      {"aa:bb", {0xAA, 0xBB, 0, 0, 0, 0}},
      {"AA:bB:cc:dd:ee:ff:11", {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},  // six bytes at most
      {"123:4", {0x23, 4, 0, 0, 0, 0}},                                // the low 8 bits
      {"a-b:c", {0xAB, 0x0C, 0, 0, 0, 0}},                             // others skipped
  };
  for (const auto& c : macs) {
    uint8_t mac[6];
    // Bytes the text does not name must come out 0, as for "aa:bb"; the filling shows that the
    // parser writes them and does not leave them as they were.
    std::memset(mac, 0x77, sizeof mac);
    char_to_macaddr(c.text, mac);
    EXPECT_EQ(std::memcmp(mac, c.mac, 6), 0) << c.text;
  }

  // Reading stops at the first character that is no hex digit: "12zz" gives 0x12, and "0x1f" gives
  // 0 because only the 0 before the x counts.
  const struct {
    const char* text;
    uint32_t value;
  } hexes[] = {{"1f", 0x1F}, {"1F", 0x1F}, {"0x1f", 0}, {"12zz", 0x12}, {"", 0}, {"deadBEEF", 0xDEADBEEF}};
  for (const auto& c : hexes) EXPECT_EQ(hal_atohex(c.text), c.value) << c.text;
}

// A scripted agent: what it does with each request it gets.
using Script = std::function<void(ose::SIGNAL** sig)>;

// Turns the request itself into its reply (4896 becomes 4897), so the rest of the header comes
// back as it was sent. `to` is for a buffer whose sender is not the process that waits for the
// reply.
void answer(ose::SIGNAL** sig, ose::PROCESS to = 0) {
  ose::put32(*sig, HalHeader::kNumber, ose::get32(*sig, HalHeader::kNumber) + 1);
  ose::send(sig, to ? to : ose::sender(sig));
}

TEST_F(HalShellFrame, AnExchangeTakesOnlyItsOwnReply) {
  runShell([&] {
    std::vector<ose::SIGNAL*> held;
    Script script;
    // The handler calls `script` through a reference, so assigning a new script changes what the
    // agent does from the next request on.
    strata::test::FakePeer agent("agent", [&](ose::SIGNAL** sig) { script(sig); });
    strata::test::FakePeer other("other", [](ose::SIGNAL** sig) { ose::free_buf(sig); });
    hal_pid = agent.pid;
    const ose::PROCESS shell = ose::current_process();

    script = [](ose::SIGNAL** s) { answer(s); };
    ose::SIGNAL* sig = hal_request(4896, 64);
    ASSERT_NE(sig, nullptr);
    ose::SIGNAL* reply = hal_exchange(&sig);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get32(reply, 0), 4897u);
    ose::free_buf(&reply);
    const std::vector<uint8_t>& sent = agent.got.back();
    EXPECT_EQ(sent.size(), 64u);
    EXPECT_EQ(ose::get32(sent.data(), HalHeader::kVersion), 0u);
    EXPECT_EQ(ose::get8(sent.data(), HalHeader::kFlags), 0u);
    EXPECT_EQ(ose::get32(sent.data(), HalHeader::kTag), 0u);

    // Unanswered: the time-out on the clock; the agent keeps the request.
    script = [&](ose::SIGNAL** s) { held.push_back(*s); };
    sig = hal_request(4896, 64);
    const ose::OSTICK start = ose::get_ticks();
    EXPECT_EQ(hal_exchange(&sig), nullptr);
    // The lower bound shows that the whole wait was kept, the upper one that the exchange ended by
    // itself.
    EXPECT_GE(ose::get_ticks() - start, kReplyWait);
    EXPECT_LT(ose::get_ticks() - start, kReplyWait + 1000);
    ASSERT_EQ(held.size(), 1u);

    // The next: another process's reply and the late reply to the request
    // that timed out come first; they are freed, the own reply taken.
    constexpr ose::SIGSELECT kGo = 0x7E70;
    ose::SIGNAL* own = nullptr;
    // The order is forced by a chain: the agent sends the stray to `other` and the late reply to
    // the shell, `other` answers the shell and only then sends kGo, and kGo releases the own
    // reply. Both wrong replies are therefore queued before the right one.
    script = [&](ose::SIGNAL** s) {
      if (ose::get32(*s, 0) == kGo) {  // the other process sent its reply
        ose::free_buf(s);
        // Marks the last word of the 64 bytes; the stray was copied before this and lacks the
        // mark.
        ose::put32(own, 60, 0xC0FFEE);
        answer(&own);
        return;
      }
      own = *s;
      ose::SIGNAL* stray = ose::alloc(64, 4896);
      // Everything behind the number is copied, so the stray differs from the right reply's header
      // only in who sends it.
      std::memcpy(reinterpret_cast<uint8_t*>(stray) + 4, reinterpret_cast<uint8_t*>(own) + 4, 60);
      ose::send(&stray, other.pid);
      ose::SIGNAL* late = held.front();
      held.clear();
      // This one comes from the selected agent under the expected number, so neither sender nor
      // number is enough to tell it from the own reply.
      answer(&late, shell);
    };
    other.handle = [&](ose::SIGNAL** s) {
      // The reply has to go before kGo, or the own reply could overtake it.
      answer(s, shell);
      send_new(kGo, agent.pid);
    };
    sig = hal_request(4896, 64);
    reply = hal_exchange(&sig, 1000);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get32(reply, 60), 0xC0FFEEu) << "the own reply";
    ose::free_buf(&reply);
    EXPECT_EQ(ringCount("is not the answer to request"), 2) << ring();
  });
}

}  // namespace
}  // namespace hal::test
