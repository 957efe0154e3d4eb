// The session of the terminal tests.

#include "demo_session.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cairn/util/ami_ostream.h"
#include "cairn/util/choice.h"
#include "cairn/platform/ppc/kos_io.h"
#include "cairn/util/rline.h"
#include "cairn/util/token.h"
#include "ose/files.h"

namespace cairn::test {
namespace {

// Reads lines in a loop and lets each read's result decide what follows. Completion and help
// requests turn the text before the cursor into a token, which the command choices answer through
// the session's callbacks; finished lines go to run(), which writes through the pager. Editor and
// pager are shared by all of these, so a command's line must be stored before it runs and erased
// afterwards. "show" and "shutdown" have no branch in run() and are simply echoed.
const std::vector<std::string> kCommands = {"ask", "die", "page", "quit", "secret", "show", "shutdown"};

class Commands : public choice {
 public:
  bool reset() override {
    at_ = 0;
    return true;
  }
  // With 7 commands, the call made at index 6 moves to 7 and returns false. getKey() does not
  // check the index, so reset() or restore() must come before the next access.
  bool next() override { return ++at_ < kCommands.size(); }
  std::string getKey() const override { return kCommands[at_]; }
  std::string getHelpText() override { return kCommands[at_]; }
  std::string getDescription() override { return "the " + kCommands[at_] + " command"; }
  std::string getErrorText(const std::string& word) override { return "unknown command " + word; }
  std::string getErrorText(const std::string& word, std::string&) override { return getErrorText(word); }
  // There is one slot: a second save() replaces the first, so saves do not nest.
  void save() override { saved_ = at_; }
  void restore() override { at_ = saved_; }

 private:
  size_t at_ = 0, saved_ = 0;
};

// The interpreter's side of a request: completions go into the line,
// candidates into a list written in columns, help and errors to the pager.
class Session : public command_handler {
 public:
  Session(ami_ostream& out, rline& editor) : out_(out), editor_(editor) {}

  void help(const std::string& h, const std::string& d) override { out_.paginate("  " + h + "  " + d + "\n"); }
  void usage(const std::string& k, const std::string& d, bool) override { out_.paginate(k + " " + d + "\n"); }
  // Only collects, in order of arrival and without duplicates; nothing appears until
  // writeChoices().
  void choice(const std::string& key) override {
    if (std::find(choices_.begin(), choices_.end(), key) == choices_.end()) choices_.push_back(key);
  }
  void complete(const std::string& text) override { editor_.insert(text); }
  cairn_env* getCairnEnv() override { return nullptr; }
  void error(const std::string& message, unsigned, int) override { out_.paginate(message + "\n"); }

  // The collected candidates in columns, as wide as the longest and two,
  // below the line.
  void writeChoices() {
    // With no candidates the cursor stays on the line, without a stray newline.
    if (choices_.empty()) return;
    editor_.newline();
    size_t width = 0;
    for (const std::string& c : choices_) width = std::max(width, c.size() + 2);
    // "show" and "shutdown" give width 10 and 79 / 10 = 7 columns, so "show" is padded with 6
    // blanks and "shutdown" ends the row. A key of 78 or more characters would give 0 columns,
    // hence the minimum of 1.
    size_t columns = std::max<size_t>(1, 79 / width);
    std::string text;
    for (size_t i = 0; i < choices_.size(); ++i) {
      text += choices_[i];
      text += (i % columns == columns - 1 || i + 1 == choices_.size()) ? std::string("\n")
                                                                       : std::string(width - choices_[i].size(), ' ');
    }
    for (char c : text) out_.paginate_char(c);
    // Otherwise the next request would list these candidates again.
    choices_.clear();
  }

 private:
  ami_ostream& out_;
  rline& editor_;
  std::vector<std::string> choices_;
};

// The token under the cursor, carrying the request.
refp<token> last_token(const std::string& line, token::action request) {
  token whole(line, 0, request, token::plain, false);
  std::vector<refp<token>> tokens;
  whole.split(tokens, ' ');
  // An empty line may split into no tokens; an empty one then carries the request, so the caller
  // always has a word to hand on.
  return tokens.empty() ? refp<token>(new token("", 0, request, token::plain, true)) : tokens.back();
}

bool open_brace(const std::string& line) {
  // Compares counts only: "set {a" has 1 against 0 and is open, "set {a}" is not. Order and quotes
  // play no part.
  return std::count(line.begin(), line.end(), '{') > std::count(line.begin(), line.end(), '}');
}

void run(const std::string& line, ami_ostream& out, rline& editor) {
  // Matches any line starting with "page". atoi() skips the blank, so "page 12" writes 12 rows,
  // and a missing number gives 0 and an empty text.
  if (line.rfind("page", 0) == 0) {
    int n = std::atoi(line.c_str() + 4);
    std::string text;
    for (int i = 1; i <= n; ++i) text += "row " + std::to_string(i) + "\n";
    out.paginate(text);
  } else if (line == "ask") {
    std::string question = "Really";
    out.paginate(out.promptYesNo(question) ? "answer yes\n" : "answer no\n");
  } else if (line == "secret") {
    rline::type r = editor.readOnce("password: ", false);
    // After readOnce() the editor's line is the password itself, so only its length and the
    // numeric result are printed.
    out.paginate("got " + std::to_string(editor.getLine().size()) + " characters (" + std::to_string(r) + ")\n");
  } else if (line == "die") {
    ose::PROCESS server = 0;
    if (ose::hunt(ose::term::kServerName, 0, &server, nullptr)) ose::kill_proc(server);
  } else {
    out.paginate("you said: [" + line + "]\n");
  }
}

}  // namespace

void demo_session() {
  // The three descriptors are freed first so that the opens below can take their places, in the
  // order input, output, error output.
  for (int fd = 0; fd < 3; ++fd) ose::close(fd);  // a module's main has "/null" and the box's log
  ose::open("/tty", ose::EFS_O_RDONLY);
  ose::open("/tty", ose::EFS_O_WRONLY);
  ose::open("/tty", ose::EFS_O_WRONLY);
  kos_io io;
  // inputServer is used only after init() has succeeded; a failure leaves before anything is
  // attached.
  if (!io.init()) return;
  ose::SIGNAL* watch = ose::alloc(4, kos_io::kServerGone);  // the terminal server's death ends the session
  ose::attach(&watch, io.inputServer);
  refp<rline> editor = rline::create(io, 0, false);
  editor->setPrompt("demo> ");
  ami_ostream out(&io, editor);
  out.screenRows = 10;
  Session session(out, *editor);
  Commands commands;
  rline::type previous = rline::none;
  bool continuation = false;
  for (;;) {
    previous = editor->readLine(true, previous, continuation);
    // Holds for one read only; a line that is still open sets it again below.
    continuation = false;
    std::string line = editor->getLine();
    if (previous == rline::inputClosed || previous == rline::timedOut) break;
    if (previous == rline::completeRequest) {
      // Cutting at the cursor makes the word being typed the last token, whatever follows it.
      refp<token> word = last_token(line.substr(0, editor->getPos()), token::completion);
      commands.handleToken(word.get(), &session, false, false, false, nullptr);
      session.writeChoices();
      continue;
    }
    if (previous == rline::helpRequest) {
      refp<token> word = last_token(line.substr(0, editor->getPos()), token::help);
      commands.handleToken(word.get(), &session, false, false, false, nullptr);
      continue;
    }
    // Other results, such as Ctrl-C or an idle warning, run nothing; the next read receives them
    // as its previous result.
    if (previous != rline::lineDone) continue;
    // An open line is neither stored nor run. After "set x {" and "b}" getLine() returns both
    // rows, the counts are equal, and the whole command goes on.
    if (open_brace(line)) {
      continuation = true;
      continue;
    }
    // Must precede run(): "secret" reads into the same editor, and by then its line would be the
    // password.
    editor->push_cmd();
    editor->newline();
    out.enabled = true;
    // Each command starts with a full page, not with the rows left by the one before.
    out.linesShown = 0;
    if (line == "quit") break;
    run(line, out, *editor);
    editor->erase();
  }
  // Reached by "quit", closed input and the time-out alike.
  io.shutdown();
}

}  // namespace cairn::test
