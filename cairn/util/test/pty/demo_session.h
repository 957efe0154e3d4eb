// A command-line session of the terminal tests: a stand-in for the command
// interpreter that drives the line editor, the completion choices and the
// paginated output on the process's terminal "/tty", as the interpreter
// will. Its commands:
//   page <n>   writes n numbered lines through the pager (10 rows)
//   ask        asks a yes-or-no question
//   secret     reads a password without echo and tells its length
//   die        kills the terminal server
//   quit       ends the session
// anything else is echoed as "you said: [<line>]". TAB completes and lists
// the commands, "?" lists their help, and a line with an open brace goes on.
#pragma once

namespace cairn::test {

// The body of the session process; returns at "quit".
void demo_session();

}  // namespace cairn::test
