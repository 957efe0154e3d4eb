// Test support of the command interpreter: a fresh command tree per test,
// commands that record what they are given, contexts of the tests' own,
// the Tcl side, and sessions on a pseudo-terminal of the terminal server.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cairn/ami/ami.h"
#include "cairn/ami/amicmd.h"
#include "cairn/ami/amidir.h"
#include "cairn/ami/context.h"
#include "ose/test_terminal.h"
#include "tcl_shell.h"

namespace cairn::test {

// Empties the command tree, its modes and the command list, and forgets
// that the modes were set up; the built-ins stay.
void fresh_tree();

// A command at a path that records the words it runs with and answers
// `answer`; `run`, when set, runs in its place. A table command when given
// a type with bit 8 and a table.
class test_command : public amicmd {
 public:
  explicit test_command(const char* path, const char* help = "a test command", bool visible = true,
                        cmdtype kind = command, smdb_table* table = nullptr);
  cmdtype type() const override { return kind_; }
  cmdState execute(ami_words& words, ami* session) const override;
  smdb_table* table() const override { return table_; }

  mutable std::vector<std::string> runs;  // the words of each run, joined by blanks
  cmdState answer = done;
  std::function<cmdState(ami_words&, ami*)> run;

 private:
  cmdtype kind_;
  smdb_table* table_;
};

// A fresh command tree for one test, and the commands the test adds to it;
// the tree is emptied again before the commands go.
class test_tree {
 public:
  test_tree() { fresh_tree(); }
  ~test_tree() { fresh_tree(); }
  test_tree(const test_tree&) = delete;
  test_tree& operator=(const test_tree&) = delete;

  test_command& add(const char* path, const char* help = "a test command", bool visible = true,
                    amicmd::cmdtype kind = amicmd::command, smdb_table* table = nullptr) {
    return make<test_command>(path, help, visible, kind, table);
  }
  // A command of the test's own class.
  template <class Command, class... Arguments>
  Command& make(Arguments&&... arguments) {
    auto cmd = std::make_unique<Command>(std::forward<Arguments>(arguments)...);
    Command& made = *cmd;
    commands_.push_back(std::move(cmd));
    return made;
  }

 private:
  std::deque<std::unique_ptr<amicmd>> commands_;
};

// A context of the tests: a name, what the prompt shows, the path it was
// entered at and, for a generic one, its command, key text and row.
class test_context : public context {
 public:
  test_context(const std::string& name, ctxType kind, std::string data, std::string path, const amicmd* cmd = nullptr,
               std::string keys = "", smdb_iterator* row = nullptr)
      : context(name, nullptr, kind),
        data_(std::move(data)),
        path_(std::move(path)),
        cmd_(cmd),
        keys_(std::move(keys)),
        row_(row) {}
  std::string getContextData() const override { return data_; }
  std::string getPath() const override { return path_; }
  const amicmd* getCommand() const override { return cmd_; }
  std::string getKeyText() const override { return keys_; }
  smdb_iterator* iterator() const override { return row_.get(); }

 private:
  std::string data_, path_;
  const amicmd* cmd_;
  std::string keys_;
  refp<smdb_iterator> row_;
};

// How a session on the test terminal is made.
struct session_options {
  std::string profile = "systemAdmin";
  int subscriberId = 0;
  int pageLength = 24;
  // How long a session on the test terminal may take, in waits of 20 ms
  // for its output.
  int waits = 100;
};

// A file's text on the module's volumes ("" when it cannot be read), and
// a file written with a text (from a process of the module).
std::string read_file(const char* path);
void write_file(const char* path, const std::string& text);

// A row of `table` with the fields given as texts, in field order.
refp<smdb_iterator> row_of(smdb_table& table, const std::vector<std::string>& fields);

// Runs `body` in a session of `options` on a test terminal, inside a load
// module of its own, and gives what the terminal showed meanwhile.
std::string in_session(const std::function<void(ami&)>& body, const session_options& options = {});
// The same in the kernel the caller runs in (a card "card0" of the system
// "sys"), beside the processes the test started there. Each of `answers`
// is typed when the terminal shows a question (its text ends in "? ").
std::string session_on_terminal(const std::function<void(ami&)>& body, const session_options& options = {},
                                const std::vector<std::string>& answers = {});

// The pseudo-terminal "/telnet/1" of the load module's terminal server,
// whose master the test is.
class test_terminal : public ose::test::PseudoTerminal {
 public:
  test_terminal();
};

// Starts a process with its descriptors on the terminal `name` that makes
// an interactive session and runs `body` with it; the process then waits,
// so that the test may look at what is left.
ose::PROCESS start_session(const char* name, const std::function<void(ami&)>& body,
                           const session_options& options = {});

// The body of a session process that reads lines with the session's editor
// and processes each, as the shell does, until the input ends.
void read_and_process(ami& session);

}  // namespace cairn::test
