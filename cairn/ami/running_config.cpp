// The CLI's running-configuration writer.

#include "cairn/ami/running_config.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <string_view>

#include "cairn/ami/ami.h"
#include "cairn/ami/ami_registry.h"
#include "cairn/ami/amicmd.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/qrelem.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/util/message.h"
#include "output_files.h"
#include "table_commands.h"

namespace cairn {

std::string (*runningconfig_iterator::serialNumber)() = nullptr;

namespace {

using rc = runningconfig_iterator;

constexpr unsigned kChunk = 256;  // file output is written in pieces of at most this
constexpr size_t kPasswordMin = 4, kPasswordMax = 255;
constexpr std::string_view kLevel = "    ";  // the indentation of one context level
constexpr const char kExportPasswordQuestion[] = "Enter password to encrypt/decrypt private data";

bool is_true(const smdb_iterator& it, unsigned fx) { return it.row().haveField(fx) && it.row().toString(fx) == "true"; }

// The raw text of a field: a password's printed form is a mask.
std::string raw_text(const smdb_row& row, unsigned fx) {
  const smdb_bytes raw = row.toBytes(fx);
  return std::string(reinterpret_cast<const char*>(raw.data), raw.length);
}

bool write_text(rc_output_args& args, const std::string& text) {
  return write_chunks(args, text.data(), unsigned(text.size())) == text.size();
}

// The session field 4 names: a handle of this process's session registry.
ami* session_of(const smdb_iterator& it) {
  if (!it.row().haveField(rc::amiptr_fx)) return nullptr;
  const unsigned long handle = std::strtoul(it.row().toString(rc::amiptr_fx).c_str(), nullptr, 10);
  return handle ? ami_registry::lookup(uint32_t(handle)) : nullptr;
}

cairn_err refuse(smdb_iterator& it, unsigned message, unsigned fx) {
  it.setMessage(message);
  it.setInvalidField(fx);
  return CAIRN_INVALID_FIELD;
}

// Gives the password to the owners that export private data: they ask the
// export question during the walk and find it answered.
void answer_export_question(smdb_iterator& it, const std::string& password) {
  cairn_env& env = *it.env();
  const bool interactive = std::exchange(env.interactive, true);
  std::string unused;
  it.ask(kExportPasswordQuestion, unused, false, false, 0);
  refp<qrelem> question;
  if (env.findq(qrelem(kExportPasswordQuestion, 0, 0, 0, 0, 0), question)) {
    question->answer = password;
    question->setFlag(qrelem::ANSWERED, true);
  }
  env.interactive = interactive;
}

// A copy of the walk's current row, for the context pushed over it.
refp<smdb_iterator> row_copy(const smdb_iterator& it, cairn_env* env) {
  refp<smdb_iterator> copy(new smdb_iterator(it.table(), env));
  for (unsigned fx = 0; fx < it.table().nFields(); ++fx)
    if (it.row().haveField(fx)) copy->row().copyfield(fx, it.row(), fx);
  return copy;
}

// Top level inside a context: the command that enters the innermost
// context, formatted against the contexts around it. True when written.
bool write_entered_context(rc_output_args& args, externalize& walk, cairn_err& result) {
  std::string title, line;
  bool singleRow = false;
  const context& innermost = *args.contextStack.back();
  if (!walk.findTableByCmd(title, args, singleRow, args.basePath) || !innermost.iterator()) return false;
  smdb_iterator& row = *walk.iterator();
  for (unsigned fx = 0; fx < row.table().nKeys(); ++fx)
    if (innermost.iterator()->row().haveField(fx)) row.row().copyfield(fx, innermost.iterator()->row(), fx);
  SessionContextsVector outer = args.contextStack;
  outer.pop_back();
  args.contexts = &outer;
  const bool formatted = walk.getcmd(args) && walk.givecmd(line, args);
  args.contexts = &args.contextStack;
  if (!formatted) return false;
  if (args.showHeaders) ami_show_header(args, title.c_str());
  message_fmt(7, "show-rc", "writing sz(%u) (%s)", unsigned(line.size()), line.c_str());
  if (!write_text(args, line)) result = CAIRN_RESOURCE_LIMIT;
  return true;
}

// Writes the rows of the context command's current row, one level deeper,
// and the line that leaves it.
cairn_err write_context(rc_output_args& args, const externalize& walk, const std::string& path) {
  std::string exits = "exit;";
  appendExits(args.contextStack.getCommandPathOfLastContext(), path.c_str(), exits);
  const amicmd* command = dynamic_cast<const amicmd*>(walk.current()->bound);
  args.contextStack.push_back(refp<context>(new genericContext(row_copy(*walk.iterator(), args.env), nullptr,
                                                               command ? command->name : path, command, 2, false)));
  args.indentation += kLevel;
  const cairn_err result = output_context(args, &walk);
  args.indentation.resize(args.indentation.size() - kLevel.size());
  if (!args.fullCommandPath) write_text(args, args.indentation + exits + "\n");
  write_text(args, "\n");
  args.contextStack.pop_back();
  return result;
}

// The rows of the walk's current table: each line written, a context
// command's level below its row. `rowWritten` when the last row wrote a
// line outside a context, `enteredContext` when a row entered one. 0, or
// 41 when a line could not be written whole.
cairn_err write_rows(rc_output_args& args, externalize& walk, std::string title, bool singleRow, bool& rowWritten,
                     bool& enteredContext) {
  const std::string path = walk.current()->getCommandPath();
  std::string line;
  while (!gotControlCed(args) && (singleRow ? walk.getcmd(args) || walk.nextcmd(args) : walk.nextcmd(args))) {
    line.clear();
    if (walk.givecmd(line, args)) {
      rowWritten = true;
      if (args.showHeaders && !title.empty()) ami_show_header(args, title.c_str());
      if (!write_text(args, line)) return CAIRN_RESOURCE_LIMIT;
      if (walk.current()->isContext()) {
        enteredContext = true;
        rowWritten = false;
        if (const cairn_err result = write_context(args, walk, path)) return result;
      }
    }
    if (singleRow) break;
    title.clear();  // a table's header goes before its first row only
  }
  return CAIRN_SUCCESS;
}

}  // namespace

// --- The create

cairn_err runningconfig_iterator::create_imp() {
  ami* session = session_of(*this);
  std::string password;
  if (!row().haveField(password_fx)) {
    if (!confirm(kNoPassword)) return CAIRN_CONFIRM_NEEDED;
  } else if (env()) {
    password = raw_text(row(), password_fx);
    if (password.size() < kPasswordMin || password.size() > kPasswordMax) {
      setMessageText("Password must be between 4 and 255 characters long");
      setInvalidField(password_fx);
      return CAIRN_INVALID_FIELD;
    }
    answer_export_question(*this, password);
  }

  ose::FILE* file = nullptr;
  if (row().haveField(saveToFile_fx)) {
    if (const cairn_err opened = openFileForWrite(*this, session, file)) return opened;
  } else if (!session) {
    return refuse(*this, kNoFileName, saveToFile_fx);
  }

  rc_output_args args;
  args.output = file ? ose::fileno(file) : 1;
  args.showHeaders = is_true(*this, showHeaders_fx);
  args.defaultValues = is_true(*this, defaultValues_fx);
  refp<cairn_env> own;
  if (session) {
    args.env = session->getCairnEnv();
  } else {
    own = new cairn_env(false, CAIRN_APP_INTERNAL);
    args.env = own.get();
  }
  if (row().haveField(redundantProfileName_fx)) {
    args.redundantProfile = row().toString(redundantProfileName_fx);
    args.profileName = args.redundantProfile.c_str();
  }
  if (!password.empty()) {
    args.password = password;
    args.exportPassword = args.password.c_str();
  }
  if (session) args.contextStack = session->contexts;
  args.contexts = &args.contextStack;
  args.session = session;
  args.systemScope = args.env->profile != "vSwitchAdmin" && args.env->profile != "vSwitchOperator";
  args.nameValuePairs = is_true(*this, nameValuePairs_fx);
  args.fullCommandPath = is_true(*this, fullCommandPath_fx);
  args.lineWidth = session ? session->lineWidth : 79;
  if (session) args.basePath = session->curDir;

  writeHeader(args);
  args.env->externalizing = true;
  args.interrupted = false;
  const cairn_err result = output_context(args, nullptr);
  if (file) {
    if (args.fullCommandPath) write_text(args, "\ncommandModeEntry on\n");
    ose::fclose(file);
  }
  args.env->externalizing = false;
  return result;
}

// --- The file

cairn_err openFileForWrite(runningconfig_iterator& it, ami* session, ose::FILE*& file) {
  std::string path = it.row().toString(rc::saveToFile_fx);
  ose::Stat st;
  if (path.empty() || path[0] != '/') {
    const bool homeUsable = ose::stat(rc::kHomeDirectory, &st) == 0 && S_ISDIR(st.mode) && (st.mode & 0222);
    if (homeUsable) {
      path = std::string(rc::kHomeDirectory) + "/" + path;
      it.row().fromString(rc::saveToFile_fx, path);
      const bool redundant = it.row().haveField(rc::redundantProfileName_fx);
      if (session)
        session->print("\nNote: Opening file \"" + path + "\" to write " + (redundant ? "redundant" : "running") +
                       "-config.\n\n");
    }
  }
  if (ose::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.mode)) return refuse(it, rc::kNotRegularFile, rc::saveToFile_fx);
    if (!(st.mode & 0222)) return refuse(it, rc::kNotWriteable, rc::saveToFile_fx);
    if (session && !it.confirm(rc::kAlreadyExists)) return CAIRN_CONFIRM_NEEDED;
  }
  bool secret = false;
  file = open_replacing(path, secret);
  if (secret) return refuse(it, rc::kNotWriteable, rc::saveToFile_fx);
  if (!file) return refuse(it, rc::kCannotOpen, rc::saveToFile_fx);
  return CAIRN_SUCCESS;
}

// --- The text

bool writeHeader(rc_output_args& args) {
  const std::string hashes = std::string(80, '#') + "\n";
  std::string text = hashes;
  if (smdb_table* system = smdb_table::lookupTableByName("system_persistent")) {
    refp<smdb_iterator> it(system->makeIterator(nullptr));
    if (it && it->get() && it->row().haveField(1)) text += "#  System Name: " + it->row().toString(1) + "\n";
  }
  const std::time_t now = std::time(nullptr);
  char date[32];
  if (now != std::time_t(-1) && ctime_r(&now, date)) text += "#  Date       : " + std::string(date, 24) + "\n";
  if (rc::serialNumber) {
    const std::string serial = rc::serialNumber();
    if (!serial.empty()) text += "#  Serial No  : " + serial + "\n";
  }
  text += hashes;
  text += args.fullCommandPath ? "end\ncommandModeEntry off\n\n" : "commandModeEntry on\n\n";
  text += "config\n";
  return write_text(args, text);
}

cairn_err output_context(rc_output_args& args, const externalize* parent) {
  externalize walk(parent, parent ? args.contextStack.getCommandPathOfLastContext() : args.basePath);
  const size_t indent = args.indentation.size();
  cairn_err result = CAIRN_SUCCESS;
  if (!parent && !gotControlCed(args) && !args.contextStack.empty() &&
      args.basePath == args.contextStack.getCommandPathOfLastContext() && write_entered_context(args, walk, result) &&
      !result)
    args.indentation += kLevel;

  std::string title, lastContext;
  bool singleRow = false, rowWritten = false, inContext = false;
  while (!result && !gotControlCed(args) && walk.nexttable(title, args, singleRow)) {
    const std::string path = walk.current()->getCommandPath();
    if (inContext && path.find(lastContext) != std::string::npos) continue;
    inContext = false;
    if (std::exchange(rowWritten, false)) write_text(args, "\n");
    result = write_rows(args, walk, title, singleRow, rowWritten, inContext);
    if (inContext) lastContext = path;
  }
  args.indentation.resize(indent);
  return result;
}

unsigned write_chunks(rc_output_args& args, const char* text, unsigned length) {
  if (args.output == 1 && args.session) {
    args.session->print(std::string(text, length));  // the session copies it to its CLI log
    return length;
  }
  if (length < kChunk) {
    message_fmt(7, "show-rc", "writing sz(%u) (%s)", length, text);
    const ssize_t n = ose::write(args.output, text, length);
    return n < 0 ? 0 : unsigned(n);
  }
  unsigned written = 0;
  while (written < length) {
    const unsigned piece = std::min(kChunk, length - written);
    const ssize_t n = ose::write(args.output, text + written, piece);
    if (n > 0) written += unsigned(n);
    if (n != ssize_t(piece)) break;
  }
  return written;
}

void ami_show_header(rc_output_args& args, const char* title) {
  const std::string indent = args.fullCommandPath ? "" : args.indentation;
  const std::string text = indent + "#\n" + indent + "# " + title + "\n" + indent + "#\n";
  write_chunks(args, text.data(), unsigned(text.size()));
}

void appendExits(const std::string& contextPath, const char* commandPath, std::string& exits) {
  const std::string path = commandPath;
  if (path.size() <= contextPath.size()) return;
  bool blank = false;
  for (size_t at = contextPath.empty() ? 0 : contextPath.size() + 1; at < path.size(); ++at) {
    if (path[at] == ' ' && !blank) exits += " exit;";
    blank = path[at] == ' ';
  }
}

bool gotControlCed(rc_output_args& args) {
  if (args.session && !args.interrupted)
    args.interrupted = table_commands::interrupt_pending(args.session) || !args.session->out.enabled;
  return args.interrupted;
}

}  // namespace cairn
