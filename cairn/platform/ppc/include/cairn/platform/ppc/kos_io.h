// The terminal stream of a command-line session: the session's side of its
// binding to the terminal server that serves its standard input and output.
//
// The stream switches the terminal to character-at-a-time input without echo
// (the line editor echoes and edits itself), reads by signals with a
// time-out, notices the death of the session's parent or of the terminal
// server, writes output (copied to the session's command log when one is
// open), and runs in a batch form for scripts.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "ose/files.h"

namespace cairn {

class kos_io {
 public:
  // The attach signal with which the session watches the terminal server.
  static constexpr ose::SIGSELECT kServerGone = 0x3D01;

  bool logging = false;           // every text `display` writes goes to logFile too
  ose::FILE* logFile = nullptr;   // the session's command log, opened and closed by the session
  ose::PROCESS inputServer = 0;   // the process that serves standard input
  ose::PROCESS outputServer = 0;  // the process that serves standard output
  uint32_t inputHandle = 0;       // standard input's handle at its server
  uint32_t outputHandle = 0;
  bool readPending = false;  // a read request is outstanding at the input server
  bool parentGone = false;   // the parent died: no more input will come
  uint32_t savedMode = 0;    // the terminal's mode word before init changed it
  bool batch = false;        // a script: text output goes straight to descriptor 1

  // Binds the stream to the process's terminal: learns the servers of
  // descriptors 0 and 1, watches the parent named by the process variable
  // "PARENT", saves the terminal's mode and sets character mode; the
  // standard output stream then holds its text until the next wait for
  // input, so that an answer and the prompt after it reach the terminal in
  // one write, not one per piece or line. False when
  // descriptor 0 or 1 cannot be examined. When the parent or the terminal
  // server turns out to be gone already, the process ends itself.
  bool init();

  // Prepares descriptors 0, 1 and 2 for a script: "/null" for a missing
  // input, the file named by "SCRIPT_OUT" for a missing output, a copy of
  // the output for a missing standard error. Always true.
  bool initBatch();

  // Give the terminal its saved mode back (the session's end; before a
  // shell takes the terminal).
  void shutdown();
  void closeStdin();

  // Learns standard input's server again and sets character mode.
  void reopenStdin();

  // Writes out the standard output stream unless it polls (what the
  // operator must see before typing: the echo, the prompt, the pager's
  // question), then waits up to `seconds` (0 polls) for input and appends it
  // to `input`:
  //   0x75CF or 0x3100 (the interrupt key came) : bytes arrived
  //   0  : nothing arrived
  //   -1 : no more input will come (the parent died, or the server refused
  //        the read: the terminal is closed)
  // Input counts only from inputServer: a read answer or interrupt that
  // another process sends is dropped, and the wait keeps its deadline. The
  // terminal server's death ends the process. Every call first lets the
  // CLI shell service take the session's pending events.
  int waitForInput(int seconds, std::string& input);

  // Writes a text: by descriptor in batch mode, else on the standard output
  // stream (written out at the next wait for input or flush); and to the
  // log when logging.
  void display(const std::string& text);
  void flush();

  // Prints the terminal's mode word as "Flags [%4.4X]".
  void getTermInfo();

  kos_io& operator<<(char c);
  kos_io& operator<<(const char* text);
  kos_io& operator<<(const std::string& text);
  // These print on the standard output stream, without the log or batch mode.
  kos_io& operator<<(bool b);
  kos_io& operator<<(int v);
  kos_io& operator<<(long v);
  kos_io& operator<<(short v);
  kos_io& operator<<(unsigned int v);
  kos_io& operator<<(unsigned long v);
  kos_io& operator<<(unsigned short v);
  // What the stream cannot print: a complaint instead of the value.
  kos_io& operator<<(unsigned char);
  kos_io& operator<<(const unsigned char*);
  kos_io& operator<<(long long);
  kos_io& operator<<(unsigned long long);
  kos_io& operator<<(double);
  kos_io& operator<<(float);
  kos_io& operator<<(const void*);
  kos_io& operator<<(std::ostream& (*manipulator)(std::ostream&));

 private:
  bool examine(int fd, ose::PROCESS* server, uint32_t* handle);
  void setMode(uint32_t mode);
};

// Hooks of the terminal mode, without effect here: init, shutdown,
// closeStdin and reopenStdin switch the mode.
void stdin_raw();
void stdin_cooked();
void stdin_reset();  // stdin_cooked

// The break key of a POSIX terminal descriptor: enable_int sets BRKINT and
// clears IGNBRK, disable_int the reverse; the result of setting the
// attributes (0, or -1 with errno).
int enable_int(int fd);
int disable_int(int fd);

}  // namespace cairn
