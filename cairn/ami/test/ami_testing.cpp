// Test support of the command interpreter.

#include "ami_testing.h"

#include <algorithm>

#include "cairn/smdb/smdb_row.h"
#include "ose/files.h"
#include "ose/ose.h"
#include "ose/test_kernel.h"
#include "appmgr/terminal_server.h"
#include "runtime_fixture.h"
#include <gtest/gtest.h>

namespace cairn::test {

void fresh_tree() {
  delete amirootp;
  amirootp = nullptr;
  delete amidir::contextPath;
  amidir::contextPath = nullptr;
  delete gAmiCmdList;
  gAmiCmdList = nullptr;
  ami::initTree = false;
  amicmd::maketable();
}

namespace {

std::string joined(const ami_words& words) {
  std::string text;
  for (const refp<token>& w : words) {
    text += (text.empty() ? "" : " ") + w->text;
    if (w->request == token::help) text += "?";
    if (w->request == token::completion) text += "\t";
  }
  return text;
}

}  // namespace

test_command::test_command(const char* path, const char* help, bool visible, cmdtype kind, smdb_table* table)
    : amicmd(path, help, visible, false), kind_(kind), table_(table) {}

amicmd::cmdState test_command::execute(ami_words& words, ami* session) const {
  runs.push_back(joined(words));
  return run ? run(words, session) : answer;
}

std::string read_file(const char* path) {
  std::string text;
  if (ose::FILE* f = ose::fopen(path, "r")) {
    char buf[512];
    for (size_t n; (n = ose::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    ose::fclose(f);
  }
  return text;
}

void write_file(const char* path, const std::string& text) {
  ose::FILE* f = ose::fopen(path, "w");
  ASSERT_NE(f, nullptr) << path;
  ose::fwrite(text.data(), 1, text.size(), f);
  ose::fclose(f);
}

refp<smdb_iterator> row_of(smdb_table& table, const std::vector<std::string>& fields) {
  refp<smdb_iterator> it(new smdb_iterator(table, nullptr));
  for (unsigned fx = 0; fx < fields.size(); ++fx)
    if (it->row().fromString(fx, fields[fx])) it->row().markField(fx);
  return it;
}

// --- Sessions on the test terminal

ose::PROCESS start_session(const char* name, const std::function<void(ami&)>& body, const session_options& options) {
  const std::string terminal = name;
  return ose::test::spawn("session", 16, [terminal, body, options] {
    for (int fd = 0; fd < 3; ++fd) ose::close(fd);
    ose::open(terminal.c_str(), ose::EFS_O_RDONLY);
    ose::open(terminal.c_str(), ose::EFS_O_WRONLY);
    ose::open(terminal.c_str(), ose::EFS_O_WRONLY);
    ami session("op", "password", "console", terminal, "", options.subscriberId, 0, false, options.pageLength, nullptr,
                options.profile);
    body(session);
    // What it wrote goes out, as when a session waits for its next command.
    session.io.flush();
    for (;;) ose::delay(1000000);  // the test looks at what is left
  });
}

test_terminal::test_terminal() : PseudoTerminal(appmgr::start_terminal_server(), "/telnet/1") {}

std::string session_on_terminal(const std::function<void(ami&)>& body, const session_options& options,
                                const std::vector<std::string>& answers) {
  std::string shown;
  test_terminal terminal;
  bool done = false;
  start_session(
      "/telnet/1",
      [&](ami& session) {
        body(session);
        session.io.flush();  // seen before the test takes the last output
        done = true;
      },
      options);
  size_t answered = 0, typedAt = 0;
  for (int waits = 0; waits < options.waits && !done; ++waits) {
    shown += terminal.output();
    // A question stands on the last line, shown since the last answer.
    const size_t line = shown.rfind('\n');
    if (answered == answers.size() || shown.find("? ", std::max(typedAt, line + 1)) == std::string::npos) continue;
    for (char key : answers[answered++]) terminal.type(std::string(1, key));  // as a user types
    typedAt = shown.size();
  }
  shown += terminal.output();
  EXPECT_TRUE(done) << "the session's body did not end";
  return shown;
}

std::string in_session(const std::function<void(ami&)>& body, const session_options& options) {
  std::string shown;
  loadmod::test::in_module([&] { shown = session_on_terminal(body, options); });
  return shown;
}

void read_and_process(ami& session) {
  rline::type previous = rline::none;
  for (;;) {
    session.setPrompt();
    previous = session.rl->readLine(true, previous, false);
    if (previous == rline::inputClosed || previous == rline::timedOut) return;
    if (previous != rline::lineDone && previous != rline::completeRequest && previous != rline::helpRequest) continue;
    if (previous == rline::lineDone) session.rl->newline();
    int state = 0;
    session.process(session.rl->getLine().c_str(), previous, 0, &state);
  }
}

}  // namespace cairn::test
