// The mail probes "shcPop3", "shcImap4" and "shcSmtp" (see
// shc_mail_probes.h).
#include "fulcrum/shc_mail_probes.h"

#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_shell.h"
#include "fulcrum/shc_signals.h"
#include "ose/bytes.h"
#include "utils/fmt.h"

namespace fulcrum {

namespace {

bool startsWith(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

// The profile's texts that go into commands, each checked: false (and an
// Error trace) when one would end its command early.
bool sendable(const char* method, std::initializer_list<const std::string*> texts) {
  for (const std::string* text : texts)
    if (!shcLineTextSendable(*text)) {
      shcTrace(kShcDbgError, "%s: a text of the profile holds a line end: not sent, failed\n", method);
      return false;
    }
  return true;
}

ShcLineStep step(const std::string& command, const std::string& shown) { return {command + "\r\n", shown}; }
ShcLineStep step(const std::string& command) { return step(command, command); }

// An IMAP quoted string: backslash and double quote escaped.
std::string quoted(const std::string& text) {
  std::string q = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') q += '\\';
    q += c;
  }
  return q + "\"";
}

// The message of the SMTP probe, its lines ended by CR LF and a line that
// starts with a dot given a second one, so that no body ends the data early.
std::string message(const std::string& from, const std::string& to, const std::string& subject,
                    const std::string& body) {
  std::string text = "From: <" + from + ">\r\nTo: <" + to + ">\r\nSubject: " + subject + "\r\n\r\n";
  size_t at = 0;
  while (at <= body.size()) {
    size_t end = body.find('\n', at);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (startsWith(line, ".")) line.insert(0, ".");
    text += line + "\r\n";
    at = end + 1;
  }
  return text + ".\r\n";
}

}  // namespace

// ---------------------------------------------------------------------------
// POP3: every reply of these commands is one line, "+OK" when good.

ShcPop3::ShcPop3() : ShcLineSession(kShcTypePop3, "ShcPop3") {}

void ShcPop3::Initialize() {
  ShcProbe::Initialize();
  shc_initPop3InfoShellCmd(this);
}

std::vector<ShcLineStep> ShcPop3::Steps(const ShcTarget&, const uint8_t* profile, uint32_t level) {
  const std::string user = shcProfileText(profile, kShcMailUserName, kShcText65);
  const std::string password = shcProfileText(profile, kShcMailPassword, kShcText65);
  if (!sendable(methodName_, {&user, &password})) return {};
  std::vector<ShcLineStep> steps = {{}, step("USER " + user), step("PASS " + password, "PASS ****"), step("STAT")};
  steps.resize(level);
  return steps;
}

ShcLineStep ShcPop3::QuitStep() { return step("QUIT"); }

bool ShcPop3::EndsReply(const ShcLineStep&, const std::string&) { return true; }

bool ShcPop3::GoodReply(const ShcLineStep&, const std::vector<std::string>& reply) {
  return startsWith(reply.back(), "+OK");
}

void ShcPop3::PrintPop3ServerHealthInfo() const {
  utils::fdprintf(1, "ShcPop3 (POP3) process %08x\n", unsigned(ose::current_process()));
  PrintProfiles([](const uint8_t* p) { return "userName '" + shcProfileText(p, kShcMailUserName, kShcText65) + "'"; });
  PrintServerCheckInfo();
}

void shcPop3Entry() {
  ShcPop3 probe;
  probe.Run();
}

// ---------------------------------------------------------------------------
// IMAP4: each command tagged "A<step>"; its reply is the untagged lines up to
// the tagged one, good when that says OK. The greeting is one untagged line,
// good as "* OK" (or "* PREAUTH").

ShcImap4::ShcImap4() : ShcLineSession(kShcTypeImap4, "ShcImap4") {}

void ShcImap4::Initialize() {
  ShcProbe::Initialize();
  shc_initImap4InfoShellCmd(this);
}

std::vector<ShcLineStep> ShcImap4::Steps(const ShcTarget&, const uint8_t* profile, uint32_t level) {
  const std::string user = shcProfileText(profile, kShcMailUserName, kShcText65);
  const std::string password = shcProfileText(profile, kShcMailPassword, kShcText65);
  const std::string mbox = shcProfileText(profile, kShcImap4Mbox, kShcText33);
  if (!sendable(methodName_, {&user, &password, &mbox})) return {};
  std::vector<ShcLineStep> steps = {
      {},
      step("A1 CAPABILITY"),
      step("A2 LOGIN " + quoted(user) + " " + quoted(password), "A2 LOGIN " + quoted(user) + " ****"),
      step("A3 LIST \"\" \"*\""),
      step("A4 EXAMINE " + quoted(mbox))};
  steps.resize(level);
  return steps;
}

ShcLineStep ShcImap4::QuitStep() { return step("A5 LOGOUT"); }

namespace {

// The tag of an IMAP command, with the space after it ("A1 ").
std::string tagOf(const ShcLineStep& step) { return step.command.substr(0, step.command.find(' ') + 1); }

}  // namespace

bool ShcImap4::EndsReply(const ShcLineStep& step, const std::string& line) {
  return step.command.empty() || startsWith(line, tagOf(step).c_str());
}

bool ShcImap4::GoodReply(const ShcLineStep& step, const std::vector<std::string>& reply) {
  const std::string& line = reply.back();
  if (step.command.empty()) return startsWith(line, "* OK") || startsWith(line, "* PREAUTH");
  return startsWith(line, (tagOf(step) + "OK").c_str());
}

void ShcImap4::PrintImap4ServerHealthInfo() const {
  utils::fdprintf(1, "ShcImap4 (IMAP4) process %08x\n", unsigned(ose::current_process()));
  PrintProfiles([](const uint8_t* p) {
    return "userName '" + shcProfileText(p, kShcMailUserName, kShcText65) + "' mbox '" +
           shcProfileText(p, kShcImap4Mbox, kShcText33) + "'";
  });
  PrintServerCheckInfo();
}

void shcImap4Entry() {
  ShcImap4 probe;
  probe.Run();
}

// ---------------------------------------------------------------------------
// SMTP: replies of three-digit codes, "NNN-" lines continuing one; good on
// 2xx, and on 3xx where the server asks for more (354 after DATA). The send
// modes run MAIL FROM, RCPT TO, DATA and the message, judged at its 250.

ShcSmtp::ShcSmtp() : ShcLineSession(kShcTypeSmtp, "ShcSmtp") {}

void ShcSmtp::Initialize() {
  ShcProbe::Initialize();
  shc_initSmtpInfoShellCmd(this);
}

std::vector<ShcLineStep> ShcSmtp::Steps(const ShcTarget&, const uint8_t* profile, uint32_t level) {
  const std::string domain = shcProfileText(profile, kShcSmtpDomainName, kShcText33);
  const std::string from = shcProfileText(profile, kShcSmtpFromName, kShcText33);
  const std::string to = shcProfileText(profile, kShcSmtpToName, kShcText33);
  const std::string subject = shcProfileText(profile, kShcSmtpMsgSubject, kShcText33);
  const std::string body = shcProfileText(profile, kShcSmtpMsgBody, kShcText65);
  if (!sendable(methodName_, {&domain, &from, &to, &subject})) return {};
  std::vector<ShcLineStep> steps = {{}, step("HELO " + domain), step("VRFY " + to)};
  steps.resize(std::min<size_t>(level, steps.size()));
  if (level < 4) return steps;
  const std::string text = message(from, to, subject, body);
  steps.push_back(step("MAIL FROM:<" + from + ">"));
  steps.push_back(step("RCPT TO:<" + to + ">"));
  steps.push_back(step("DATA"));
  steps.push_back({text, "(the message, " + std::to_string(text.size()) + " bytes)"});
  return steps;
}

ShcLineStep ShcSmtp::QuitStep() { return step("QUIT"); }

bool ShcSmtp::EndsReply(const ShcLineStep&, const std::string& line) { return !shcLineReplyContinues(line); }

bool ShcSmtp::GoodReply(const ShcLineStep&, const std::vector<std::string>& reply) {
  const int code = shcLineReplyCode(reply.back());
  return code >= 200 && code <= 399;
}

void ShcSmtp::PrintSmtpServerHealthInfo() const {
  utils::fdprintf(1, "ShcSmtp (SMTP) process %08x\n", unsigned(ose::current_process()));
  PrintProfiles([](const uint8_t* p) {
    return "domainName '" + shcProfileText(p, kShcSmtpDomainName, kShcText33) + "' fromName '" +
           shcProfileText(p, kShcSmtpFromName, kShcText33) + "' toName '" +
           shcProfileText(p, kShcSmtpToName, kShcText33) + "' msgSubject '" +
           shcProfileText(p, kShcSmtpMsgSubject, kShcText33) + "'";
  });
  PrintServerCheckInfo();
}

void shcSmtpEntry() {
  ShcSmtp probe;
  probe.Run();
}

}  // namespace fulcrum
