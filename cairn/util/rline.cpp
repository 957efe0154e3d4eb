// The line editor.

#include "cairn/util/rline.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "cairn/platform/ppc/cli_event.h"
#include "cairn/util/rline_display.h"
#include "cairn/platform/ppc/term.h"

namespace cairn {

// ---------------------------------------------------------------------------
// The editor

namespace {

constexpr char kCtrlC = 0x03;
constexpr char kCtrlO = 0x0F;
constexpr char kCtrlZ = 0x1A;
// The keys read ahead of the line are taken up to about this many bytes at a
// time (the terminal server's own bound), so that a paste costs in
// proportion to its size however large it is.
constexpr size_t kInputBound = 4096;
// Bytes of input taken between two yields: a long paste gives the module's
// other sessions their turns.
constexpr size_t kYieldBytes = 64 * 1024;

bool alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The keys that the free and multi-line texts take as characters.
bool textKey(term::token tok) {
  return tok == term::printable || tok == term::help || tok == term::quote || tok == term::openBrace ||
         tok == term::closeBrace;
}

uint32_t newlines(const std::string& s) { return uint32_t(std::count(s.begin(), s.end(), '\n')); }

// Keys read but not yet taken. They are taken from the front without moving
// the rest, and the last Ctrl-C among them is known without a scan.
class TypeAhead {
 public:
  bool empty() const { return at_ == bytes_.size(); }
  size_t size() const { return bytes_.size() - at_; }
  // The first key; the caller ensures there is one.
  char take() {
    const char c = bytes_[at_++];
    if (empty()) clear();
    return c;
  }
  void add(const std::string& keys) {
    if (at_ > 0 && at_ >= bytes_.size() / 2) {  // what was taken goes, at most as often as it doubles
      bytes_.erase(0, at_);
      lastCtrlC_ = lastCtrlC_ == std::string::npos || lastCtrlC_ < at_ ? std::string::npos : lastCtrlC_ - at_;
      at_ = 0;
    }
    if (const size_t key = keys.rfind(kCtrlC); key != std::string::npos) lastCtrlC_ = bytes_.size() + key;
    bytes_ += keys;
  }
  // Drops the keys up to and with the last Ctrl-C not yet taken: whether
  // there was one.
  bool dropThroughCtrlC() {
    if (lastCtrlC_ == std::string::npos || lastCtrlC_ < at_) return false;
    at_ = lastCtrlC_ + 1;
    lastCtrlC_ = std::string::npos;
    if (empty()) clear();
    return true;
  }
  void clear() {
    bytes_.clear();
    at_ = 0;
    lastCtrlC_ = std::string::npos;
  }

 private:
  std::string bytes_;
  size_t at_ = 0;                         // the first key not taken
  size_t lastCtrlC_ = std::string::npos;  // in bytes_
};

class rline_private final : public rline {
 public:
  rline_private(kos_io& session, unsigned long timeout, bool annoy)
      : io(session), sessionIo(&session), screen(&session), timeout(timeout), annoy(annoy) {}
  ~rline_private() override { newline(); }

  void setTimeout(unsigned long seconds) override { timeout = seconds; }
  unsigned long getTimeout() override { return timeout; }
  long getTimeleft() override { return long(timeout) - long(idle); }
  unsigned long idletime() override { return idle; }
  void set_annoy(bool on) override { annoy = on; }
  bool get_annoy() override { return annoy; }

  type readLine(bool echo, type previous, bool continuation) override;
  const char* readString() override;
  type readMlBuffer(bool) override;
  type readOnce(const std::string& temporary, bool echoOn) override;
  type getInput(std::string& pending) override { return waitForKeys(pending, false); }
  type getMlInput(std::string& pending) override { return waitForKeys(pending, true); }

  void quit() override { quitFlag = true; }
  void ctrlC() override { interruptFlag = true; }
  void displayPrompting(const std::string& shown) override {
    screen.redisplay(shown, unsigned(shown.size()), true, false);
  }
  bool ctrlcEntered() override { return interruptFlag; }
  void setbreak(bool) override {}
  void setWidth(const int& columns) override { term::nColumns = unsigned(columns); }
  int getWidth() override { return int(term::nColumns); }
  void lineMode() override { stdin_cooked(); }
  void rawMode() override { stdin_raw(); }
  void releaseStdin() override { io.closeStdin(); }
  void reopenStdin() override { io.reopenStdin(); }
  void writeNlCr() override { showLine(); }
  std::string& getLine() override { return line; }
  unsigned getPos() override { return cursor; }
  void setPos(unsigned position) override { cursor = std::min(position, unsigned(line.size())); }
  void setPrompt(const std::string& shown) override { prompt = shown; }
  void newline() override;
  void insert(const std::string& s) override;
  void giveinput(const std::string& keys) override { typeAhead.add(keys); }
  void erase() override {
    line.clear();
    shadowLine.clear();
    cursor = 0;
    lineBreaks = 0;
  }
  void noHelp(bool suppressed) override { helpSuppressed = suppressed; }
  void push_cmd() override {
    if (shadowLine.empty()) {
      push(line);
    } else {
      push(shadowLine + (line.size() > shadowLine.size() ? line.substr(shadowLine.size()) : ""));
    }
  }

 private:
  // What an editing key works on: the command line (with its shadow and the
  // bookkeeping of braces and newlines) or the free text.
  struct Target {
    std::string& s;
    std::string* shadow;  // null for the free text, or when no shadow is active
    bool bookkeeping;
  };

  type waitForKeys(std::string& pending, bool multiLineInput);
  type idleTick();
  void showEvents();
  int readInput(int seconds, std::string& into);
  void drain(std::string& into, size_t held = 0);
  void readAhead();
  type awaitTypeAhead(bool multiLineInput);
  void discardTypeAhead();
  void showLine();
  type finish(type result);
  char nextKey();
  term::token collectKey(std::string& keys, std::string* key, char c);
  type awaitKey(std::string& keys, std::string* key, term::token* tok);
  bool helpIsText() const;
  void bell() { sessionIo->display(term::bell_); }

  Target commandLine() { return {line, shadowActive ? &shadowLine : nullptr, true}; }
  void insertAt(Target t, const std::string& s, const std::string& shown);
  void removeAt(Target t, unsigned from, unsigned to);
  bool edit(Target t, term::token tok);
  bool recall(std::string& s, term::token tok);
  void recalled();

  kos_io io;  // a copy of the session's stream: every read goes through it
  bool maskInput = false;
  bool shadowActive = false;
  bool interruptFlag = false;
  bool quitFlag = false;
  kos_io* sessionIo;  // echo, redisplay, bell and flushing
  std::string killBuffer;
  display screen;
  std::string line;
  std::string shadowLine;  // the line as shown while masked typing is in use
  std::string text;        // the free text of readString
  TypeAhead typeAhead;
  size_t sinceYield = 0;  // bytes of input taken since the last yield
  std::string prompt;
  unsigned cursor = 0;
  bool lineFinished = true;
  bool helpSuppressed = false;
  bool oneShot = false;
  unsigned long timeout;
  unsigned long idle = 0;
  bool annoy;
  bool warned = false;
  bool echo = true;
};

// ---------------------------------------------------------------------------
// Waiting for keys

rline::type rline_private::waitForKeys(std::string& pending, bool multiLineInput) {
  for (;;) {
    sessionIo->flush();
    if (multiLineInput && quitFlag) return inputClosed;
    if (interruptFlag) return interrupted;
    if (quitFlag) return inputClosed;
    int arrived = readInput(1, pending);
    if (arrived > 0) {
      drain(pending);
      if (!multiLineInput && pending.size() == 1 && pending[0] == kCtrlO)
        cli::cli_CliEvent_DefaultHandler(nullptr, &pending[0]);
      idle = 0;
      return none;
    }
    if (arrived < 0) {
      quit();
      return inputClosed;
    }
    ++idle;
    if (type t = idleTick(); t != none) return t;
    if (!multiLineInput) showEvents();
  }
}

// A second passed without input: the time-out, or the warning 60, 50 ... 10
// seconds before it, within its second half.
rline::type rline_private::idleTick() {
  if (timeout == 0) return none;
  long left = long(timeout) - long(idle);
  if (left <= 0) return timedOut;
  if (annoy && left <= long(timeout / 2) && left <= 60 && left % 10 == 0) {
    warned = true;
    io.display("  (Login timeout will occur in " + std::to_string(left) + " seconds)\n");
    return timeoutWarning;
  }
  return none;
}

// The cached events appear while nothing is typed, and wait otherwise.
void rline_private::showEvents() {
  if (cli::cli_CliEvent_Count() <= 0 || !line.empty() || !text.empty()) return;
  while (const char* event = cli::cli_CliEvent_Pop()) io.display(event);
  sessionIo->flush();
}

// Reads input into `into` within `seconds` (io.waitForInput's result),
// yielding after every kYieldBytes taken.
int rline_private::readInput(int seconds, std::string& into) {
  const size_t before = into.size();
  const int arrived = io.waitForInput(seconds, into);
  sinceYield += into.size() - before;
  if (sinceYield >= kYieldBytes) {  // a burst of pasted input: the peers get a turn
    ose::set_pri(ose::get_pri(ose::current_process()));
    sinceYield = 0;
  }
  return arrived;
}

// Takes what input waits, until `held` and what it took reach kInputBound.
void rline_private::drain(std::string& into, size_t held) {
  while (!quitFlag && !interruptFlag && held + into.size() < kInputBound && readInput(0, into) > 0) {
  }
}

// The keys that wait, up to the bound, behind those read ahead.
void rline_private::readAhead() {
  std::string more;
  drain(more, typeAhead.size());
  typeAhead.add(more);
}

// Waits for keys when none is read ahead: none once there is one.
rline::type rline_private::awaitTypeAhead(bool multiLineInput) {
  if (!typeAhead.empty()) return none;
  std::string more;
  const type got = waitForKeys(more, multiLineInput);
  typeAhead.add(more);
  return got;
}

// Everything typed ahead goes, in bounded pieces.
void rline_private::discardTypeAhead() {
  typeAhead.clear();
  for (std::string waste;; waste.clear()) {
    drain(waste);
    if (waste.empty()) return;
  }
}

// ---------------------------------------------------------------------------
// The line on the screen

void rline_private::showLine() {
  if (!echo) return;
  screen.multiLine = lineBreaks > 0;
  screen.redisplay(prompt + (shadowActive ? shadowLine : line), unsigned(prompt.size()) + cursor, false, false);
}

void rline_private::newline() {
  if (lineFinished) return;
  unsigned at = cursor;
  cursor = unsigned(line.size());
  showLine();
  shadowActive = false;
  maskInput = false;
  cursor = at;
  sessionIo->display("\r\n");
  sessionIo->flush();
  screen.clear();
  lineFinished = true;
  readAhead();
  // A Ctrl-C typed ahead, with the line or while it was echoed, is meant
  // for the command the line runs: it and what came before it go, and the
  // command's poll sees the interrupt (ctrlcEntered).
  if (typeAhead.dropThroughCtrlC()) ctrlC();
}

rline::type rline_private::finish(type result) {
  showLine();
  if (result != completeRequest) newline();
  return result;
}

// Adds `c` to the key bytes collected so far and classifies them; unless
// more bytes are needed (partial), hands them over in *key.
term::token rline_private::collectKey(std::string& keys, std::string* key, char c) {
  keys += c;
  term::token tok = term::match(keys);
  if (tok != term::partial) *key = std::exchange(keys, {});
  return tok;
}

// The next key of a read: none with its token (partial while more bytes are
// needed), or what ended the wait for it.
rline::type rline_private::awaitKey(std::string& keys, std::string* key, term::token* tok) {
  if (type got = awaitTypeAhead(false); got != none) return got;
  if (quitFlag) return inputClosed;
  *tok = collectKey(keys, key, nextKey());
  return none;
}

char rline_private::nextKey() {
  if (interruptFlag) {
    interruptFlag = false;
    return kCtrlC;
  }
  return typeAhead.take();
}

// Whether a "?" is text rather than a help request.
bool rline_private::helpIsText() const {
  if (helpSuppressed) return true;
  unsigned quotes = 0;
  for (size_t i = 0; i <= cursor && i < line.size(); ++i)
    if (line[i] == '"' && (i == 0 || line[i - 1] != '\\')) ++quotes;
  if (quotes % 2 == 1) return true;
  size_t expr = line.find("expr");
  if (expr != std::string::npos && expr < cursor) return true;
  return ftpMode && !line.empty();
}

// ---------------------------------------------------------------------------
// Editing

void rline_private::insert(const std::string& s) { insertAt(commandLine(), s, s); }

// Inserts `s` at the cursor, and `shown` into the shadow.
void rline_private::insertAt(Target t, const std::string& s, const std::string& shown) {
  t.s.insert(cursor, s);
  if (t.shadow) t.shadow->insert(std::min<size_t>(cursor, t.shadow->size()), shown);
  cursor += unsigned(s.size());
  if (t.bookkeeping) lineBreaks += newlines(s);
}

void rline_private::removeAt(Target t, unsigned from, unsigned to) {
  if (t.bookkeeping) {
    uint32_t cut = newlines(t.s.substr(from, to - from));
    lineBreaks = lineBreaks > cut ? lineBreaks - cut : 0;
  }
  t.s.erase(from, to - from);
  if (t.shadow && from < t.shadow->size()) t.shadow->erase(from, to - from);
}

// The history line before or after `s` (by its beginning for the searches)
// replaces it; the bell when there is none.
bool rline_private::recall(std::string& s, term::token tok) {
  bool found = false;
  switch (tok) {
    case term::up: found = getprev(s); break;
    case term::down: found = getnext(s); break;
    case term::searchBack: found = getprevbystring(s); break;
    default: found = getnextbystring(s); break;
  }
  if (found) {
    cursor = unsigned(s.size());
  } else {
    bell();
  }
  return found;
}

// A recalled line is shown as it is.
void rline_private::recalled() {
  shadowActive = false;
  maskInput = false;
  shadowLine.clear();
  lineBreaks = newlines(line);
}

// The keys both readers share. False when the token is not one of them.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): one case per editing key
bool rline_private::edit(Target t, term::token tok) {
  std::string& s = t.s;
  switch (tok) {
    case term::backspace:
    case term::deleteChar: {
      unsigned at = tok == term::backspace ? cursor - 1 : cursor;
      if (tok == term::backspace ? cursor == 0 : cursor >= s.size()) return true;
      if (t.bookkeeping && s[at] == '{') helpSuppressed = false;
      removeAt(t, at, at + 1);
      cursor = at;
      return true;
    }
    case term::left:
      if (cursor > 0) --cursor;
      return true;
    case term::right:
      if (cursor < s.size()) ++cursor;
      return true;
    case term::home: cursor = 0; return true;
    case term::end: cursor = unsigned(s.size()); return true;
    case term::wordLeft:
    case term::deleteWordLeft: {
      unsigned from = cursor;
      while (cursor > 0 && !alnum(s[cursor - 1])) --cursor;
      while (cursor > 0 && alnum(s[cursor - 1])) --cursor;
      if (tok == term::deleteWordLeft) removeAt(t, cursor, from);
      return true;
    }
    case term::wordRight:
    case term::deleteWordRight: {
      unsigned from = cursor;
      while (cursor < s.size() && !alnum(s[cursor])) ++cursor;
      while (cursor < s.size() && alnum(s[cursor])) ++cursor;
      if (tok == term::deleteWordRight) {
        removeAt(t, from, cursor);
        cursor = from;
      }
      return true;
    }
    case term::killToEnd:
      killBuffer = s.substr(cursor);
      removeAt(t, cursor, unsigned(s.size()));
      return true;
    case term::yank: insertAt(t, killBuffer, killBuffer); return true;
    case term::clearScreen:
      sessionIo->display(term::clrScreen_);
      screen.clear();
      return true;
    case term::redraw: screen.clear(); return true;
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// The readers

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one case per key of the line's input
rline::type rline_private::readLine(bool echoOn, type previous, bool continuation) {
  if (previous == lineDone && continuation) {
    insert("\n");
  } else if (previous == lineDone) {
    newline();
  }
  interruptFlag = false;
  if (lineFinished) {
    readAhead();
    lineFinished = false;
  }
  echo = echoOn;
  if (!echo) screen.redisplay(prompt, unsigned(prompt.size()), false, false);
  if (!warned) idle = 0;
  warned = false;
  std::string keys;
  for (;;) {
    // Keys typed ahead (a paste) are shown once they are all in the line.
    if (typeAhead.empty()) showLine();
    std::string key;
    term::token tok;
    type got = awaitKey(keys, &key, &tok);
    if (got == timedOut || got == timeoutWarning) return finish(got);
    if (got != none) return got;
    if (tok == term::partial) continue;
    switch (tok) {
      case term::enter: helpSuppressed = false; return lineDone;
      case term::interrupt:
        helpSuppressed = false;
        if (oneShot) return finish(interrupted);
        finish(interrupted);
        erase();
        reset();
        shadowActive = false;
        maskInput = false;
        return interrupted;
      case term::up:
      case term::down:
      case term::searchBack:
      case term::searchForward:
        if (!oneShot && recall(line, tok)) recalled();
        break;
      case term::printable:
        if (shadowActive && maskInput) {
          insertAt(commandLine(), key, "*");
        } else {
          insertAt(commandLine(), key, key);
        }
        break;
      case term::help:
        if (helpIsText()) {
          insertAt(commandLine(), "?", "?");
          break;
        }
        showLine();
        sessionIo->display("?");
        reset();
        return finish(helpRequest);
      case term::complete: reset(); return finish(completeRequest);
      case term::killLine:
        killBuffer = line;
        erase();
        break;
      case term::toggleMask:
        if (!maskInput && !shadowActive) shadowLine = line;
        maskInput = !maskInput;
        if (maskInput) shadowActive = true;
        break;
      case term::endOfInput: shadowActive = false; return finish(inputEnded);
      case term::openBrace:
        helpSuppressed = true;
        insertAt(commandLine(), key, key);
        break;
      case term::closeBrace:
        helpSuppressed = false;
        insertAt(commandLine(), key, key);
        break;
      case term::quote: insertAt(commandLine(), key, key); break;
      default:
        edit(commandLine(), tok);  // unmatched and ESC ESC do nothing
        break;
    }
  }
}

const char* rline_private::readString() {
  text.clear();
  cursor = 0;
  interruptFlag = false;
  if (lineFinished) discardTypeAhead();
  if (!warned) idle = 0;
  warned = false;
  Target free{text, nullptr, false};
  std::string keys;
  for (bool done = false; !done;) {
    screen.redisplay(text, cursor, false, true);
    std::string key;
    term::token tok;
    if (awaitKey(keys, &key, &tok) != none) return nullptr;
    if (tok == term::partial) continue;
    if (textKey(tok)) {
      insertAt(free, key, key);
      continue;
    }
    switch (tok) {
      case term::enter:
        sessionIo->display("\n");
        done = true;
        break;
      case term::interrupt:
        text.clear();
        erase();
        reset();
        done = true;
        break;
      case term::endOfInput: done = true; break;
      case term::up:
      case term::down:
      case term::searchBack:
      case term::searchForward:
        if (!oneShot) recall(text, tok);
        break;
      case term::killLine:
        killBuffer = text;
        text.clear();
        cursor = 0;
        break;
      default: edit(free, tok); break;
    }
  }
  cursor = 0;
  screen.clear();
  return text.c_str();
}

rline::type rline_private::readMlBuffer(bool) {
  interruptFlag = false;
  if (!warned) idle = 0;
  warned = false;
  static const std::string kTypedEnd = "\r(ctrl-z)";
  unsigned echoCol = 0;
  std::string keys;
  for (;;) {
    if (type got = awaitTypeAhead(true); got != none) return got;
    if (quitFlag) return inputClosed;
    char c = nextKey();
    // "(ctrl-z)" on a line of its own ends the input as Ctrl-Z does.
    if (c == '\r' && line.size() > kTypedEnd.size() &&
        line.compare(line.size() - kTypedEnd.size(), kTypedEnd.size(), kTypedEnd) == 0) {
      line.erase(line.size() - kTypedEnd.size());
      cursor = std::min(cursor, unsigned(line.size()));
      c = kCtrlZ;
    }
    std::string key;
    term::token tok = collectKey(keys, &key, c);
    if (tok == term::partial) continue;
    if (textKey(tok)) {  // echoed as it comes: this text is not edited
      insertAt(commandLine(), key, key);
      screen.moveToCol(echoCol, true);
      screen.render(key);
      echoCol += unsigned(key.size());
      continue;
    }
    switch (tok) {
      case term::enter:
        insertAt(commandLine(), key, key);
        sessionIo->display("\r\n");
        screen.clear();
        echoCol = 0;
        break;
      case term::interrupt:
        erase();
        reset();
        sessionIo->display("\n");
        return interrupted;
      case term::endOfInput:
        sessionIo->display("\n");
        sessionIo->display("\r\n(end of input)\r\n");
        sessionIo->display("\n");
        return inputEnded;
      default: bell(); break;
    }
  }
}

rline::type rline_private::readOnce(const std::string& temporary, bool echoOn) {
  std::string kept = prompt;
  erase();
  helpSuppressed = true;
  oneShot = true;
  prompt = temporary;
  type result = finish(readLine(echoOn, none, false));
  prompt = kept;
  helpSuppressed = false;
  oneShot = false;
  return result;
}

}  // namespace

refp<rline> rline::create(kos_io& io, unsigned long timeout, bool annoy) {
  refp<rline> editor(new rline_private(io, timeout, annoy));
  term::nColumns = 79;
  stdin_raw();
  return editor;
}

}  // namespace cairn
