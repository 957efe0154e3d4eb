// The plain functions through which the CLI shell service's Tcl glue makes
// and drives a session: no classes cross, nothing throws, and every text
// handed out is a NUL-terminated copy from the runtime's malloc that the
// caller frees.
#pragma once

#include "loadmod/event.h"

struct Tcl_Interp;

namespace cairn {

class ami;

// Raised when a shell-language script has run to its end.
extern const loadmod::EventRecord tcl_evt_finalized;

// --- A session's life

// Makes the session of the calling process from its environment and
// stores it in *out: a script session of "vSwitchAdmin" when "SCRIPT_MODE"
// is set; the session of the user that "CAIRNAUTH_RO_DATA_USER" names (its
// other values from the CAIRN_AUTH variables, "null" when missing, vSwitch
// 0 unless given); without either, the console's "systemAdmin" session of
// user "KX10", but only for a process whose standard input is the box
// console "/tty". 0 when made; elsewhere -1, *out null and no session.
int ami_Init(ami** out);
// Shuts the session's terminal down and deletes it; 0.
int ami_Cleanup(ami* session);
void ami_setTclamiInterp(ami* session, Tcl_Interp* interp);

// --- Lines

// Processes one line: 2 when it answered 0 (a blank line, an escape, an
// ended session), 999 for 27 (the shell returns an empty result), 10 for
// 10 (Ctrl-C), else 0 (the shell looks at the command state, given through
// `state`).
int ami_ProcessCmd(ami* session, const char* line, int readType, int extra, int* state);
// The first result of a data request the line left (key list, row list,
// row count, field value, mode text), taken; null when there is none.
const char* ami_wasThereAGet(ami* session);
// A copy of word `index` (from 0) of the line with its brackets, braces
// and semicolons as blanks; null when there is no such word.
char* ami_GetToken(const char* line, int index);
bool ami_isProcConflicting(ami* session, const char* name);
bool checkForFtpCommands(const char* word);

// --- Input and history

// Reads one line with the session's editor into a new *out (the old one
// freed): the editor's result; 0 for an empty line or a warning, -EIO, -1
// after "Exiting due to timeout\n", -ESRCH when the input closed (the
// session quits); at an end-of-mode key the line is "end".
int ami_GetInput(ami* session, char** out, int kind, bool continuation);
const char* ami_GetPrompt(ami* session);
// Stores a line in the history (nothing for completion and help keys);
// without a text, the editor's line as shown. 0.
int ami_addHistory(ami* session, int kind, const char* text);
// The history entry `number` (> 0), `-number` back (< 0) or the newest
// starting with `prefix` (0) in a new *out, echoed: 1; -1 with the reason
// in *out when there is none.
int ami_GetHistory(ami* session, int number, const char* prefix, char** out);
// Finishes the typed line on the screen.
void ami_newLine(ami* session);
bool ami_isHelp(int kind);
bool ami_isExecute(int kind);

// --- Output and queries

void ami_printOut(ami* session, const char* text);
// The pager's question after a screenful of `lines`: true to go on.
bool ami_isContinueOutput(ami* session, int& lines);
// The editor's screen width (79 without an editor).
int ami_getLineWrap(ami* session);
// Copies the text to the session's CLI log, when one is open.
void ami_logTclOutput(ami* session, const char* text);
// A free text read with the editor (null on a time-out, closed input or an
// interrupt); the pager starts afresh.
const char* ami_GetString(ami* session);
bool ami_isSystemAdmin(ami* session);
bool ami_hasDiskModifyAccess(ami* session);
bool ami_profileIsSystemAdmin(ami* session);
bool ami_isQuitFlag(ami* session);
bool ami_isEchoEnabled(ami* session);
void ami_setCmdEcho(ami* session, bool on);
int ami_getDebugMode(ami* session);
bool ami_isFtpMode(ami* session);
// Whether the lookup of the login's vSwitch name (the hidden "vn") did
// not answer 5.
bool ami_getVswitchName(ami* session);
// Empties the input line and starts the history walk afresh.
void ami_clearResetInputLine(ami* session);
bool ami_isSerial(ami* session);

// Whether Ctrl-C was typed on the terminal that serves the process's
// standard input (asked of its server, waiting up to 5 s for the answer);
// always false for a script whose output goes to "SCRIPT_OUT". A terminal
// server that has gone ends the calling process; one that refuses the
// question (the terminal is closed) answers true, as nobody is left there.
bool ami_checkForCtrlC();

// Watches the terminal server of the process's standard input for the
// session, once per session (scriptOutAttached): the server's end then
// reaches the session's input wait (kos_io::kServerGone), which ends the
// process. Nothing for a script whose output goes to "SCRIPT_OUT"; a
// standard input that no server serves ends the calling process.
void attach_to_confm(ami* session);

// Asks the terminal server of standard input to answer (ose::term::kWaitReply)
// once typed input waits to be read. True when standard input names no
// server (nothing sent), false when asked.
bool ami_sendFmWait();

// Waits for the event manager's event signal that a script has run to its
// end (tcl_evt_finalized): with `wait` up to 60 s, true when it came;
// without, up to 1 s, true either way. A CLI event that comes meanwhile
// goes to the session's event display; any other event signal, or one of
// another sender, is dropped with a line of the debug ring.
bool ami_checkForFinalizeSig(bool wait);

// Raises tcl_evt_finalized.
void ami_TclSigFinalize();

}  // namespace cairn
