// A command interpreter's session for the tests of the parser and the
// choices: its state is set by the test, and every call it receives is
// written down as one line.
#pragma once

#include <string>
#include <vector>

#include "cairn/lib/ami.h"
#include "cairn/smdb/smdb_iterator.h"

namespace cairn::test {

// A context of the stack: a row context holds an iterator.
class fake_context : public ami_context {
 public:
  fake_context(unsigned kind, smdb_iterator* it) : kind_(kind), it_(it) {}
  unsigned kind() const override { return kind_; }
  smdb_iterator* iterator() const override { return it_.get(); }

 private:
  unsigned kind_;
  refp<smdb_iterator> it_;
};

class fake_ami : public ami_base {
 public:
  // --- What the session receives, one line per call.
  void help(const std::string& text, const std::string& description) override {
    calls.push_back("help [" + text + "] [" + description + "]");
  }
  void help(const std::string& text, const std::string& description, bool flag) override {
    calls.push_back("session help [" + text + "] [" + description + "]" + (flag ? " flag" : ""));
  }
  void usage(const std::string& text, const std::string& description, bool flag) override {
    calls.push_back("usage [" + text + "] [" + description + "]" + (flag ? " flag" : ""));
  }
  void choice(const std::string& text) override {
    calls.push_back("choice " + text);
    candidates.push_back(text);
  }
  void complete(const std::string& text) override { calls.push_back("complete [" + text + "]"); }
  cairn_env* getCairnEnv() override { return env; }
  void error(const std::string& message, unsigned position, int level) override {
    calls.push_back("error " + message + " @" +
                    (position == 0xFFFFFFFF ? std::string("none") : std::to_string(position)) + " level " +
                    std::to_string(level));
  }

  // --- The state the parser reads.
  std::vector<refp<ami_context>> openContexts() const override { return stack; }
  command runningCommand() const override { return running; }
  bool inContextShow() const override { return contextShow; }
  bool isDebugMode() const override { return debug; }
  bool isFtpMode() const override { return ftp; }
  unsigned currentLevel() const override { return level; }
  void setTargetField(const std::string& name) override { targetField = name; }
  void setTargetToken(int index) override { targetToken = index; }
  std::vector<std::string> completionCandidates() const override { return candidates; }

  // Enters a row context over `it`.
  void enter(smdb_iterator* it) { stack.push_back(new fake_context(ami_context::row, it)); }

  std::vector<std::string> calls;
  std::vector<refp<ami_context>> stack;
  command running = command::other;
  bool contextShow = false;
  bool debug = false;
  bool ftp = false;
  unsigned level = 7;
  std::string targetField = "unset";
  int targetToken = -2;
  std::vector<std::string> candidates;
  cairn_env* env = nullptr;
};

}  // namespace cairn::test
