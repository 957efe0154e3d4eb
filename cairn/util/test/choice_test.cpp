// Completion choices over a fixed set of keys, answering a recording
// receiver; an incompletely typed number is logged, so the checks run in a
// load module.

#include "cairn/util/choice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime_fixture.h"

namespace cairn {
namespace {

using loadmod::test::EventSink;
using loadmod::test::in_module;

// A set of keys; every key's help is "help:<key>", its description
// "desc:<key>"; `free` words are accepted as values.
class Keys : public choice {
 public:
  Keys(std::vector<std::string> keys, std::vector<std::string> free = {})
      : keys_(std::move(keys)), free_(std::move(free)) {}
  bool reset() override {
    at_ = 0;
    return !keys_.empty();
  }
  bool next() override { return ++at_ < keys_.size(); }
  std::string getKey() const override { return keys_[at_]; }
  std::string getHelpText() override { return "help:" + keys_[at_]; }
  std::string getDescription() override { return "desc:" + keys_[at_]; }
  std::string getErrorText(const std::string& word) override { return "bad " + word; }
  std::string getErrorText(const std::string& word, std::string& name) override {
    return "bad " + word + ", expected " + name;
  }
  void save() override { saved_ = at_; }
  void restore() override { at_ = saved_; }
  bool isValid(const std::string& word) override { return std::find(free_.begin(), free_.end(), word) != free_.end(); }

 private:
  std::vector<std::string> keys_, free_;
  size_t at_ = 0, saved_ = 0;
};

// What a receiver was told, one line per call.
class Recorder : public command_handler {
 public:
  void help(const std::string& h, const std::string& d) override { calls.push_back("help " + h + " " + d); }
  void usage(const std::string& k, const std::string& d, bool first) override {
    calls.push_back("usage " + k + " " + d + (first ? " first" : ""));
  }
  void choice(const std::string& k) override { calls.push_back("choice " + k); }
  void complete(const std::string& t) override { calls.push_back("complete [" + t + "]"); }
  cairn_env* getCairnEnv() override { return nullptr; }
  void error(const std::string& m, unsigned p, int level) override {
    calls.push_back("error " + m + " @" + std::to_string(p) + " level " + std::to_string(level));
  }
  std::vector<std::string> calls;
};

struct Case {
  std::vector<std::string> keys;
  std::string text;
  token::action request;
  int result;
  std::vector<std::string> calls;
  token::quote quoting = token::plain;
  bool lastWordOnly = false;
};

void run(const Case& c, bool caseToken = false, bool caseSensitive = false, char* name = nullptr) {
  Keys keys(c.keys, {"42"});
  Recorder r;
  token tok(c.text, 10, c.request, c.quoting, true);
  int got = caseToken ? keys.handleCaseToken(&tok, &r, c.lastWordOnly, false, caseSensitive, name)
                      : keys.handleToken(&tok, &r, c.lastWordOnly, false, caseSensitive, name);
  EXPECT_EQ(got, c.result) << c.text;
  EXPECT_EQ(r.calls, c.calls) << c.text;
}

TEST(Choice, ChecksWords) {
  const Case cases[] = {
      {{"show", "shutdown"}, "sh", token::none, 0, {"choice show", "choice shutdown"}},
      {{"show", "shutdown"}, "SHOW", token::none, 1, {}},
      {{"show", "shutdown"}, "sho", token::none, 1, {}},
      {{"show", "shutdown"}, "set", token::none, 0, {"error bad set @13 level 3"}},
      {{"show", "shutdown"}, "42", token::none, 1, {}},  // a free value
      {{"show"}, "!show", token::none, 1, {}},           // a negation is not part of the word
      {{"show"}, "!show", token::none, 0, {"error bad !show @15 level 3"}, token::dquote},
      {{"a", "show"}, "x; sh", token::none, 1, {}, token::plain, true},
      {{"port1", "port10"}, "port1", token::none, 1, {}},
      {{"port10"}, "port1", token::none, 0, {"error bad port1 @15 level 3"}},
      {{"port10"}, "port", token::none, 1, {}},
      {{"ab", "abc", "abd"}, "a", token::none, 0, {"choice ab", "choice abc", "choice abd"}},
  };
  in_module([&] {
    for (const Case& c : cases) run(c);
  });
}

TEST(Choice, AnIncompleteNumberIsLoggedAsANotice) {
  in_module([] {
    EventSink log;
    run({{"port10"}, "port1", token::none, 0, {"error bad port1 @15 level 3"}});
    loadmod::test::SeenEvent notice = log.next();
    EXPECT_EQ(notice.id, 0x003D0005u);
    EXPECT_EQ(notice.first_text, "\"port1\" is an incomplete match for \"port10\". Please specify completely.");
    Keys keys({"port10"});
    token tok("port1", 0, token::none, token::plain, true);
    EXPECT_EQ(keys.handleToken(&tok, nullptr, false, true, false, nullptr), 1);  // digitsComplete
    EXPECT_EQ(log.next().id, 0u) << "a word that digitsComplete lets pass is not logged";
  });
}

TEST(Choice, WithoutAReceiverOnlyTheCheckAnswers) {
  Keys keys({"show"}, {"free"});
  for (token::action request : {token::none, token::completion, token::help, token::usage}) {
    token tok("free", 0, request, token::plain, true);
    EXPECT_EQ(keys.handleToken(&tok, nullptr, false, false, false, nullptr), 0) << request;
  }
  token shown("sh", 0, token::none, token::plain, true);
  EXPECT_EQ(keys.handleToken(&shown, nullptr, false, false, false, nullptr), 1);
}

TEST(Choice, CompletesTheCommonBeginningOrLists) {
  const Case cases[] = {
      {{"show", "shutdown"}, "sh", token::completion, 1, {"choice show", "choice shutdown"}},
      {{"show", "shutdown"}, "sho", token::completion, 1, {"complete [w ]"}},
      {{"set", "setall"}, "set", token::completion, 1, {"choice set", "choice setall"}},
      {{"ALPHA", "alphabet"}, "al", token::completion, 1, {"complete [PHA]"}},
      {{"alphabet", "ALPHA"}, "al", token::completion, 1, {"complete [PHA]"}},  // the shorter rest
      {{"interface", "internal"}, "i", token::completion, 1, {"complete [nter]"}},
      {{"show"}, "x", token::completion, 0, {"error bad x @11 level 3"}},
      {{"show"}, "42", token::completion, 0, {}},
      {{"show", "cut"}, "a ", token::completion, 1, {"choice show", "choice cut"}, token::plain, true},
  };
  for (const Case& c : cases) run(c);
  char name[] = "a command";
  run({{"show"}, "x", token::completion, 0, {"error bad x, expected a command @11 level 3"}}, false, false, name);
  char empty[] = "";
  run({{"show"}, "x", token::completion, 0, {"error bad x @11 level 3"}}, false, false, empty);
}

TEST(Choice, CaseSensitiveCompletionAndTheCaseSensitiveTwin) {
  // Completion that takes case into account: "al" fits only "alphabet".
  run({{"ALPHA", "alphabet"}, "al", token::completion, 1, {"complete [phabet ]"}}, false, true);
  // The twin: every beginning compared exactly, also in listings and help.
  run({{"Show", "shutdown", "shell"}, "sh", token::completion, 1, {"choice shutdown", "choice shell"}}, true);
  run({{"Show", "show"}, "Sh", token::help, 1, {"help help:Show desc:Show"}}, true);
  // ... but the check begins with the case-blind seek and match.
  run({{"Show"}, "show", token::none, 1, {}}, true);
}

TEST(Choice, HelpAndUsageForEveryKeyThatFits) {
  const Case cases[] = {
      {{"show", "set"}, "", token::help, 1, {"help help:show desc:show", "help help:set desc:set"}},
      {{"show", "set"}, "SH", token::help, 1, {"help help:show desc:show"}},
      {{"show", "set"}, "x", token::help, 0, {"error bad x @11 level 3"}},
      {{"show", "set"}, "42", token::help, 0, {}},
      {{"show", "set"}, "s", token::usage, 1, {"usage show desc:show", "usage set desc:set"}},
      {{"show"}, "x", token::usage, 0, {"error bad x @11 level 3"}},
  };
  for (const Case& c : cases) run(c);
}

TEST(Choice, AnExactKeyWinsOnlyBeforeTheSecondThatBeginsWithTheWord) {
  Keys first({"sh", "show", "shut"});
  EXPECT_EQ(first.match("sh"), 1);
  EXPECT_EQ(first.getKey(), "sh");
  Keys later({"show", "shut", "sh"});
  EXPECT_EQ(later.match("sh"), 2);
  Keys one({"set", "show"});
  EXPECT_EQ(one.match("sho"), 1);
  EXPECT_EQ(one.getKey(), "show");
  EXPECT_EQ(one.match("x"), 0);
  Keys none({});
  EXPECT_FALSE(none.seek(""));
  EXPECT_EQ(none.match(""), 0);
}

}  // namespace
}  // namespace cairn
