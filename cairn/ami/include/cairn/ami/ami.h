// ami: one session of the CLI command interpreter.
//
// The CLI shell service makes one per login (through the interface of the
// Tcl shell); a batch session runs configuration files, a script session
// shell-language scripts, both without a terminal. The session owns what
// lives longer than one command line: the terminal stream, the line editor
// and the paginated output every command writes through; the request
// environment of its management requests; the command mode (a path into
// the command tree), the access mode and the stack of entered contexts;
// the CLI log; and the queues that one line fills (help entries, usage,
// completion choices, messages) and its end prints.
//
// process takes one line as typed, splits it into words, handles the "!"
// history shorthand, the base-shell escape and the misplaced "no" and
// "show", runs the words through the command search, and reports what the
// line queued. Every command, choice and parser reports to the session
// through its command_handler operations.
//
// A session is used by one process at a time (its login's) and has no lock
// of its own. It publishes itself to code of its process that has no
// pointer to it through the process variables "AMI_POINTER",
// "PUSHMSG_HANDLER" and "USER_INTERRUPT_HANDLER", each holding its handle
// in the module's session registry (cairn/ami/ami_registry.h).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>

#include "cairn/ami/amicmd.h"
#include "cairn/ami/context.h"
#include "cairn/ami/mgmtapp_ostream.h"
#include "cairn/embmgt/transport.h"
#include "cairn/lib/ami.h"
#include "cairn/platform/ppc/kos_io.h"
#include "cairn/platform/ppc/mutex.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/util/ami_ostream.h"
#include "cairn/util/message.h"
#include "cairn/util/refp.h"
#include "cairn/util/rline.h"

struct Tcl_Interp;

namespace cairn {

class amidir;
class qrelem;

// The CLI log's default size limit and the smallest that "cliLog size"
// takes, in KiB.
inline constexpr uint32_t CLI_LOG_DEFAULTSIZE = 40;
inline constexpr uint32_t CLI_LOG_MINSIZE = 1;

// A queue of texts that tells at once whether it holds a text: the help
// names and the completion choices of a line, which a large directory
// makes long. Changed as a deque behind its back (cleared, popped,
// assigned), it reads its texts again before it answers.
class indexed_texts : public std::deque<std::string> {
 public:
  using std::deque<std::string>::deque;
  bool holds(const std::string& text);
  void add(const std::string& text);
  // Inserts `text` before the text at `at` (at the end when `at` is size()).
  void insertAt(size_t at, const std::string& text);
  // The texts were changed in place.
  void reindex();

 private:
  std::unordered_multiset<std::string> index_;
};

class ami : public ami_base, public message::receiver {
 public:
  // A request of a prefix built-in (monitor, clear) that waits for its show
  // command.
  struct PrefixRequest {
    std::string unused1;
    std::string unused2;
    std::string baseCommand;  // monitor: the base command
    std::string tableName;    // monitor: the table to monitor
    const amicmd* alarmCmd = nullptr;
    refp<smdb_iterator> iterator;  // the row source
    std::string filter;            // monitor: the filter fields and values
    bool armed = false;            // set by the built-in, taken by the show command
  };

  // An interactive session of `user`, logged in to vSwitch `subscriberId`
  // (0: system-wide) with `profile`; a line editor is made on the process's
  // terminal unless `editor` is given. `systemName` is not used.
  ami(const char* user, const std::string& method, const std::string& application, const std::string& device,
      const std::string& systemName, int subscriberId, unsigned long timeout, bool annoy, int pageLength, rline* editor,
      const std::string& profile);
  // A batch session (user "batch", "systemAdmin"): nothing it writes shows
  // before the end of its first line.
  ami();
  // A script session (user "script") of a vSwitch and profile.
  ami(int subscriberId, const std::string& profile);
  // Audits the log-out, runs the logout callbacks of its environment and
  // leaves the registry; the CLI log is closed.
  ~ami() override;
  ami(const ami&) = delete;
  ami& operator=(const ami&) = delete;

  // --- One line

  // Processes one line as typed; `readType` is the editor's result (2
  // execute, 3 completion key, 4 help key), `extra` is ignored. The command
  // state, also stored through `state` (except for a blank line and an
  // ended session): 0 blank line, base-shell escape or ended session; 5 a
  // shell-language command was helped; 21 a refused "no" or misplaced
  // "no"/"show", or a line that cannot be split; else the command's.
  int process(const char* line, int readType, int extra, int* state);
  // The token action of an editor result: 3 completion, 4 help, else execute.
  static token::action rl_to_tkn(int readType);

  // --- Modes, prompt and contexts

  void setPrompt();  // gives the editor the prompt of the mode
  // The base prompt, the mode path with the contexts' data in it, and the
  // access mode's end ("> ", "# ").
  std::string buildPrompt() const;
  void setPrompt(const std::string& base);  // the first part of every prompt
  const char* getPrompt();                  // "": the shell language shows no prompt of its own
  void dir_top();
  // Back to the session's top mode: the root, or "vSwitch" for a session of
  // a vSwitch or a vSwitch profile (keeping its first context); mode 7
  // becomes 3.
  void dir_end();
  void dir_up();
  void dir_down(const std::string& name);
  // Runs a text that changes the mode; "\"text\" is not a recognized
  // directory" when it names none.
  void dir_execute(const std::string& text, token::action action);
  void addContext(context* c);
  // Closes, from the oldest on, the first context whose path does not lie
  // in `path`, and all newer ones.
  void cleanUpContext(const std::string& path);
  void setContextData(refp<smdb_iterator> it);
  // Runs the hidden "vn" for the login's vSwitch: the command state.
  int findVsName();
  // Sets up the command modes of the tree once per process.
  static void initCmdTree();
  // What a process that runs the interpreter does at start: the writer of
  // the running configuration finds its commands in the tree, whose modes
  // are then set up.
  static void initInterpreter();
  bool findReservedWord(std::string& word);
  bool isFtpMode() const override;
  // The command text for the echo: each word that names an open generic
  // context followed by that context's keys.
  void buildCmdEcho(std::string& cmd);
  // The prompt mode of an access mode: 1 gives 0, 3 gives 1, 7 gives 2.
  static unsigned set_prompt_mode(uint32_t accessMode);

  // --- Help, usage and completion (collected, printed at the end of the line)

  void help(const std::string& name, const std::string& text) override;
  // Without the test for a name seen before; the name indented by four
  // blanks when `indent`.
  void help(const std::string& name, const std::string& text, bool indent) override;
  // The indented entry `name` under `heading` (which comes first, with
  // `headingText`, when the listing lacks it), after the entries the
  // heading has; nothing when it has that entry already.
  void helpUnder(const std::string& heading, const std::string& headingText, const std::string& name,
                 const std::string& text);
  void usage(const std::string& name, const std::string& value, bool required) override;
  void choice(const std::string& text) override;
  void complete(const std::string& text) override;
  void clear_choices() { choices.clear(); }
  void clean_ambiguousChoices();
  void list_help();
  void list_ambiguous(bool command);
  void list_completion_choices();
  // Prints the command tree.
  void dumpTree();

  // --- Messages, text flow and the CLI log

  void receiveMessage(int level, const std::string& text) override;
  void error(const std::string& text, unsigned pos, int level) override;
  void report_errors(int state);
  void clear_error();
  void reset();
  void clearAll();
  // Prints `text` wrapped at column 79: each line after the first (and the
  // first with `indentFirst`) indented by `indent` blanks. With `toString`
  // the last part is not printed when it is short (indent + length below
  // 60) but left in *rest, after `indent` blanks.
  void flowmsg(const std::string& text, unsigned indent, bool indentFirst, bool toString, std::string* rest);
  // The same wrapping appended to `acc`, each line ended by "\n".
  void flowErrorMsg(const std::string& text, unsigned indent, std::string& acc, bool indentFirst, bool toString,
                    std::string* rest);
  // Copies the session's output to a new file at `path` (made empty);
  // false when a log is open, or with "Cannot open output file: " + path
  // when it cannot be opened or is one of the box's secret stores.
  bool openCliLog(const std::string& path);
  // Before each line: closes the log, with a warning, once it has reached
  // logMaxSize. Whether a log was open.
  bool cliLogLine();
  void closeCliLog();

  // --- Questions of an owner, and multi-line input

  // How a question ended.
  enum class question_end { answered, killed, cancelled, timedOut };
  // Puts the environment's unanswered questions to the user, each audited
  // with its short text and its outcome; true when the request should be
  // repeated with the answers. A batch or script session asks nothing and
  // answers true.
  bool confirm();
  // A multi-line text, from the file the process variable "AMI_RC_IN_FILE"
  // holds open, else typed until Ctrl-Z: a malloc'd copy replaces *text
  // (the old one freed). False when there is none; *text is then kept.
  bool getMlInput(char** text);

  // Prints a text through the pager, each line feed ending its line.
  void print(const std::string& text);
  // The session's handle in the session registry (ami_registry.h).
  uint32_t handle() const { return handle_; }

  // --- The request environment

  cairn_env* getCairnEnv() override { return &env; }

  // --- What the query parser and the choices read (ami_base)

  std::vector<refp<ami_context>> openContexts() const override;
  command runningCommand() const override;
  bool inContextShow() const override { return innerCommand; }
  bool isDebugMode() const override { return debugMode; }
  unsigned currentLevel() const override { return accessMode; }
  void setTargetField(const std::string& fieldName) override { monitorFieldName = fieldName; }
  void setTargetToken(int index) override { monitorFieldIndex = index; }
  std::vector<std::string> completionCandidates() const override;

  // --- Logout callbacks, run when the session of an environment ends

  using logoutCallback = void (*)(void* argument);
  static void logout_register(const cairn_env* env, logoutCallback callback, void* argument);
  // Removes the first registration of exactly that callback and argument.
  static void logout_unregister(const cairn_env* env, logoutCallback callback, void* argument);

  // --- Push messages of an owner, and interrupts

  // Runs the exchange of pushed messages with the owner of the iterator's
  // request: prints each message's text and acknowledges it, carrying the
  // user's wish to stop (a refused page, Ctrl-C); the last message's code
  // and row land in the iterator (41 when no signal could be had, 44 when
  // the owner ended). True when the user asked to stop.
  bool waitForPushMessages(smdb_iterator* it);
  // The output was stopped at a page prompt, or Ctrl-C was typed (which
  // also sets ctrlCSeen).
  bool interrupted();
  // Whether Ctrl-C was typed while the line runs: ahead of it, in what the
  // editor took with the line; in the answer to the read the editor left
  // at the terminal server (what was typed after the key is left for the
  // editor); or, asked of the server, since (ami_checkForCtrlC).
  bool ctrlCTyped();
  // An interactive session's Ctrl-C (ctrlCTyped, which sets ctrlCSeen),
  // polled by a command between its rows; never for a session without an
  // editor.
  bool ctrlCPolled();
  // ctrlCSeen, cleared.
  bool interrptedByCtrlC();
  // Sets interruptState and the environment's aborted flag; on, it also
  // interrupts the editor's read.
  void int_state(bool on);
  // Empties the input line and starts the history walk afresh.
  void clearResetInputLine();

  // --- Hooks of other parts of the interpreter

  // Reads the stored CLI defaults and applies them to the session; false
  // with the reason in `error`. Installed by the CLI settings tables; null:
  // there are none to read.
  static bool (*readCliDefaults)(ami& session, std::string& error);

  // --- The session's state, in the order of its description

  kos_io io;
  PrefixRequest monitorRequest;
  PrefixRequest clearRequest;
  ami_ostream out;
  cairn_env env;
  refp<rline> rl;  // null in batch and script sessions
  amiapp_ostream appOut;
  SessionContextsVector contexts;
  bool getKeyArmed = false;
  bool getRowArmed = false;
  bool getRowCountArmed = false;
  std::string monitorFieldName;
  int32_t monitorFieldIndex = -1;
  ose::FILE* logFile = nullptr;
  std::string keyResult, fieldResult, rowResult, rowCountResult, modeResult;
  uint32_t logMaxSize = CLI_LOG_DEFAULTSIZE * 1024;
  std::string logPath;
  Tcl_Interp* tclInterp = nullptr;
  std::string basePrompt;
  int32_t lineAction = token::none;
  std::string usageCommand;  // printed after "usage: "
  std::string contextRowId;
  std::string vSwitchText;
  int32_t lastState = 0;  // the command state of the last line processed  // the number of the vSwitch "vn" entered
  bool logOpen = false;
  bool ctxEntryAllowed = true;
  int32_t usageIndent = 0;
  int32_t usageColumn = 0;
  bool annoyArg = true;
  uint32_t timeoutArg = 0;
  bool ctrlCSeen = false;
  // keyResult, rowResult, rowCountResult, fieldResult, modeResult hold a
  // result of the current line.
  bool lineResults[5] = {};
  bool getFieldArmed = false;
  bool usageOpen = false;
  bool interruptState = false;
  bool choicesListed = false;
  bool completeRequested = false;
  bool completed = false;  // a completion was inserted into the line
  bool beepPending = false;
  bool messagesPending = false;
  bool sessionEnded = false;  // killed, quit or timed out: process does nothing
  bool nonInteractive = false;
  bool choicesEnabled = true;
  bool innerCommand = false;  // a context's inner command runs
  bool cmdEcho = false;
  bool keepHelp = false;  // the next clearAll keeps the help entries
  bool debugMode = false;
  bool internalRun = false;  // a hidden command runs on the session's behalf
  bool prefixPending = false;
  bool completeInsert = true;
  bool noTerminal = false;
  uint32_t maxChoiceLength = 0;
  std::deque<std::string> optionHelp;
  indexed_texts helpNames;
  std::deque<std::string> helpTexts;
  indexed_texts choices;
  // The choices a completion request listed already: a search that goes
  // through two directories offers them twice.
  std::unordered_set<std::string> choicesShown;
  std::string curDir;  // the mode: words separated by single blanks, "" at the root
  uint32_t dirDepth = 0;
  std::deque<std::pair<int32_t, std::string>> messages;
  uint32_t errorPos = 0xFFFFFFFF;
  uint32_t accessMode = 1;  // 1 user, 3 privileged, 7 configuration
  bool topLevelRun = true;
  bool noOrShowSeen = false;
  bool scriptOutAttached = false;
  bool ftpCommand = false;
  int32_t lineWidth = 79;
  int32_t idleTimeout = 10;  // minutes

  // The prompt modes: {mode text, prompt end}.
  static const std::pair<const char*, const char*> pr_mode[3];
  static std::string tcl_prompt;
  static bool initTree;  // the command modes are set up

 private:
  question_end askOne(qrelem& q, bool& result);
  question_end askFreeText(qrelem& q, const std::string& text, unsigned indent, bool& result);
  question_end askYesNo(qrelem& q, const std::string& text, unsigned indent, bool& result);
  question_end readAnswer(const std::string& prompt, bool echo, bool yesno, std::string& line);
  void setLoginVSwitch(int subscriberId);
  void publish();
  void readStoredDefaults();
  void startLine();
  bool takeLine(std::string& s);
  void historyShorthand(std::string& s, std::string::size_type pos, unsigned& cursor);
  bool endsEarly(const ami_words& words, int& result);
  void shellEscape();
  bool misplacedNoOrShow(const ami_words& words);
  void runWords(ami_words& words, const amidir* dir, amicmd::cmdState& state);
  int search(ami_words& words, int kind, amicmd::cmdState& state, const amidir* dir, bool dirsOnly, bool topLevel,
             bool builtinsOnly);
  void finishLine(int state);
  // ctrlCTyped, noted in ctrlCSeen.
  bool noteCtrlC();

  void newLine();
  void bell();
  // The flow of a text into lines of 79 columns (flowmsg, flowErrorMsg):
  // `line` gets each line's indentation and text.
  void flow(const std::string& text, unsigned indent, bool indentFirst, bool toString, std::string* rest,
            const std::function<void(const std::string&)>& line);

  uint32_t handle_ = 0;  // in the session registry
};

// The mutex of the prompt's base texts and of the logout callbacks.
extern mutex_simple session_mutex;

// Sends the push-control signal 0xA11 to `pid` for request `requestId`
// with the stop and last bytes: in `sig` (refilled) or in a new one of 84
// bytes; false when none could be had.
bool sendPushMessage(unsigned long pid, bool stop, bool last, unsigned requestId, cairn_Signal_t* sig);
// The hooks a session publishes as "PUSHMSG_HANDLER" and
// "USER_INTERRUPT_HANDLER" for the framework's wait for an owner's answer:
// the calling process's session's waitForPushMessages (false without
// one), and whether Ctrl-C was typed on its terminal.
bool cliPushMsgsHandler(smdb_iterator& it);
bool cliUserInterruptHandler();

}  // namespace cairn
