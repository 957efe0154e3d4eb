// The line editor of an interactive command-line session.
//
// The editor reads the user's keys through the session's terminal stream,
// lets the user edit one command line in place (cursor and word moves, cut
// and paste, masked typing of secrets, commands that span lines), recalls
// earlier commands from its own history, and hands help ("?") and completion
// (TAB) requests back to the caller, who answers them and reads on with the
// line intact. While the user is idle it counts seconds, warns before the
// idle time-out and reports it; between keys it shows the events the CLI
// shell service cached for the session. It also reads a free text and a
// multi-line text ended by Ctrl-Z.
//
// The editor is its own command history, and it is held through refp.
#pragma once

#include <cstdint>
#include <string>

#include "cairn/util/history.h"
#include "cairn/platform/ppc/kos_io.h"
#include "cairn/util/refp.h"

namespace cairn {

class rline : public history, public refcount {
 public:
  // The result of a read.
  enum type {
    none = 0,             // (getInput, getMlInput) input arrived
    interrupted = 1,      // Ctrl-C was typed, or ctrlC was called
    lineDone = 2,         // Enter: the line is complete
    completeRequest = 3,  // TAB: the caller completes the word at the cursor and reads on
    helpRequest = 4,      // "?" as a help request
    timedOut = 6,         // the idle time-out expired
    timeoutWarning = 7,   // the idle warning was just written: a following read goes on counting
    inputClosed = 8,      // no more input will come
    inputEnded = 9,       // Ctrl-Z ended a multi-line input
  };

  // An editor on the session's stream `io` (which must outlive it), with an
  // idle time-out of `timeout` seconds (0: none) and warnings before it when
  // `annoy`. It copies the stream for its reads and sets the screen width to
  // 79 columns.
  static refp<rline> create(kos_io& io, unsigned long timeout, bool annoy);

  bool ftpMode = false;     // "?" asks for help only on an empty line
  uint32_t lineBreaks = 0;  // the newline characters in the line

  virtual void setTimeout(unsigned long seconds) = 0;
  virtual unsigned long getTimeout() = 0;
  virtual long getTimeleft() = 0;  // the time-out minus the idle seconds
  virtual unsigned long idletime() = 0;
  virtual void set_annoy(bool annoy) = 0;
  virtual bool get_annoy() = 0;
  virtual ~rline() = default;

  // Edits and reads one command line. `previous` is the result of the
  // session's previous read; `continuation` says that it ended a line of a
  // command that goes on, which continues on a new row.
  virtual type readLine(bool echo, type previous, bool continuation) = 0;
  // Reads a free text: its characters, or null on a time-out, a warning,
  // closed input or an interrupt from outside.
  virtual const char* readString() = 0;
  // Reads a multi-line text into the line, until Ctrl-Z or a line
  // "(ctrl-z)": inputEnded.
  virtual type readMlBuffer(bool unused) = 0;
  // One line with a temporary prompt, without help or history.
  virtual type readOnce(const std::string& prompt, bool echo) = 0;
  // Wait for input in steps of one second, appending it to `pending`: none
  // when it came.
  virtual type getInput(std::string& pending) = 0;
  virtual type getMlInput(std::string& pending) = 0;

  virtual void quit() = 0;   // no more input: every read returns inputClosed
  virtual void ctrlC() = 0;  // the reads return interrupted
  virtual void displayPrompting(const std::string& text) = 0;
  virtual bool ctrlcEntered() = 0;
  virtual void setbreak(bool) = 0;
  virtual void setWidth(const int& columns) = 0;
  virtual int getWidth() = 0;
  virtual void lineMode() = 0;
  virtual void rawMode() = 0;
  // The session hands the terminal to another program, and takes it back.
  virtual void releaseStdin() = 0;
  virtual void reopenStdin() = 0;
  virtual void writeNlCr() = 0;  // redisplays the line
  virtual std::string& getLine() = 0;
  virtual unsigned getPos() = 0;
  virtual void setPos(unsigned position) = 0;
  virtual void setPrompt(const std::string& prompt) = 0;
  // Finishes the line on the screen; a Ctrl-C among the keys typed ahead
  // then interrupts (ctrlC), for the command the line runs.
  virtual void newline() = 0;
  // Inserts text at the cursor (a completion, a recalled command).
  virtual void insert(const std::string& text) = 0;
  virtual void giveinput(const std::string& keys) = 0;  // as if typed
  virtual void erase() = 0;                             // empties the line
  virtual void noHelp(bool suppressed) = 0;             // "?" is ordinary text
  // Stores the line in the history as it is shown: a masked secret as
  // asterisks.
  virtual void push_cmd() = 0;
};

}  // namespace cairn
