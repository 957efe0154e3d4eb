// The questions an owner asks through a session, and multi-line input.

#include <cstdlib>
#include <cstring>
#include <string>

#include "cairn/ami/ami.h"
#include "cairn/cairn/cairnaudit.h"
#include "cairn/smdb/qrelem.h"
#include "ose/files.h"
#include "ose/ose.h"

namespace cairn {

namespace {

// A question's text in the audit: its first 33 characters.
constexpr size_t kAuditedQuestion = 33;
// A label before a ':' this close to the start stays on the first line.
constexpr size_t kLabelColumn = 10;

bool is_yes(const std::string& a) { return a == "y" || a == "yes" || a == "Y" || a == "YES"; }
bool is_no(const std::string& a) { return a == "n" || a == "no" || a == "N" || a == "NO"; }

const char* ending_text(ami::question_end e) {
  switch (e) {
    case ami::question_end::killed: return " :: Session killed";
    case ami::question_end::cancelled: return " :: Cancelled";
    case ami::question_end::timedOut: return " :: Timeout";
    case ami::question_end::answered: break;
  }
  return "";
}

}  // namespace

ami::question_end ami::readAnswer(const std::string& prompt, bool echo, bool yesno, std::string& line) {
  for (;;) {
    rline::type r = rl->readOnce(prompt, echo);
    out.linesShown = 0;
    out.enabled = true;
    if (r == rline::inputClosed || sessionEnded) return question_end::killed;
    if (r == rline::interrupted || (yesno && interruptState)) return question_end::cancelled;
    if (r == rline::timedOut) {
      print("Exiting due to timeout\n");
      sessionEnded = true;
      return question_end::timedOut;
    }
    if (r == rline::timeoutWarning) continue;
    line = rl->getLine();
    return question_end::answered;
  }
}

bool ami::confirm() {
  if (nonInteractive || !rl) return true;
  print("\n");
  report_errors(amicmd::done);
  bool result = false;
  for (refp<qrelem> q; env.getunanswered(q);) {
    std::string audit = "Question: ";
    if (sessionEnded) {
      cairnsetaudit(&env, audit + ending_text(question_end::killed), 0);
      return false;
    }
    audit += q->text.substr(0, kAuditedQuestion) + (q->text.size() > kAuditedQuestion ? "..." : "");
    cairnsetaudit(&env, audit, 1);
    if (question_end e = askOne(*q, result); e != question_end::answered) {
      cairnsetaudit(&env, audit + ending_text(e), 0);
      rl->erase();
      return false;
    }
    const bool echo = q->flags() & qrelem::ECHO;
    cairnsetaudit(&env, audit + " :: " + (echo ? q->answer : "(echo off)"), 0);
  }
  rl->erase();
  return result;
}

ami::question_end ami::askOne(qrelem& q, bool& result) {
  std::string t = q.text;
  unsigned indent = 0;
  if (size_t c = t.find(':'); c < kLabelColumn) {
    indent = unsigned(c + 2);
    print(t.substr(0, c + 3));
    t.erase(0, c + 3);
  }
  return q.flags() & qrelem::YESNO ? askYesNo(q, t, indent, result) : askFreeText(q, t, indent, result);
}

ami::question_end ami::askFreeText(qrelem& q, const std::string& t, unsigned indent, bool& result) {
  std::string prompt;
  flowmsg(t, indent, false, true, &prompt);
  for (std::string line;;) {
    question_end e = readAnswer(prompt + ": ", q.flags() & qrelem::ECHO, false, line);
    if (e != question_end::answered) return e;
    if (!line.empty()) {
      q.answer = line;
      q.setFlag(qrelem::ANSWERED, true);
      result = true;
      return question_end::answered;
    }
    prompt = "Please give answer";
  }
}

ami::question_end ami::askYesNo(qrelem& q, const std::string& t, unsigned indent, bool& result) {
  const bool continueStyle = q.flags() & qrelem::CONFIRM;
  const bool own = !continueStyle || (!t.empty() && t.back() == '?');
  const bool echo = !own || (q.flags() & qrelem::ECHO);
  std::string prompt;
  flowmsg(t, indent, false, own, &prompt);
  for (std::string line;;) {
    std::string asked =
        own ? (prompt.empty() ? "" : prompt + " ") + "(y or n): " : "Do you wish to continue? (y or n): ";
    if (question_end e = readAnswer(asked, echo, true, line); e != question_end::answered) return e;
    prompt.clear();
    if (is_yes(line) || is_no(line)) {
      const bool yes = is_yes(line);
      q.answer = yes ? "y" : "n";
      q.setFlag(qrelem::ANSWERED, true);
      if (yes || !continueStyle) result = true;
      return question_end::answered;
    }
    if (!line.empty()) bell();
  }
}

bool ami::getMlInput(char** text) {
  std::string s;
  const ose::OSADDRESS file = ose::get_envp(ose::current_process(), "AMI_RC_IN_FILE");
  if (file) {
    ose::FILE* in = reinterpret_cast<ose::FILE*>(file);
    char piece[64];
    while (ose::fgets(piece, sizeof piece, in)) {
      s += piece;
      if (std::strcmp(piece, "(ctrl-z)\n") == 0 || std::strcmp(piece, "(ctrl-z)\r\n") == 0) break;
    }
    if (ose::ferror(in)) return false;
  } else {
    if (!rl) return false;
    print("\n Please enter your data ctrl-z to accept ctrl-c to cancel:\n\n");
    rl->erase();
    if (rl->readMlBuffer(true) != rline::inputEnded) return false;
    s = rl->getLine();
    out.linesShown = 0;
    out.enabled = true;
  }
  for (size_t at = 0; (at = s.find('\r', at)) != std::string::npos; ++at)
    if (at + 1 == s.size() || s[at + 1] != '\n') s[at] = '\n';
  char* copy = static_cast<char*>(std::malloc(s.size() + 1));
  if (!copy) return false;
  std::memcpy(copy, s.c_str(), s.size() + 1);
  std::free(*text);
  *text = copy;
  return true;
}

}  // namespace cairn
