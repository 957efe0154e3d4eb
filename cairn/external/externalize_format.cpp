// The running-configuration writer: a row as command lines, long lines
// wrapped, and the key pairs' export commands.

#include <algorithm>
#include <cstring>

#include "cairn/util/message.h"
#include "cairn/external/externalize.h"
#include "cairn/external/rc_secret.h"
#include "externalize_parts.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

namespace {

bool type_named(const smdb_type* type, const char* name) { return std::strcmp(type->name(), name) == 0; }

// --- Lines

// A line being written: its text and the room left on its last line.
struct rc_line {
  std::string text;
  int room = 0;

  // Makes room for `n` characters: when fewer are left, a backslash, a line
  // end and the continuation indentation; then takes them.
  void wrap(size_t n, const rc_args_t& args, const std::string& continuation) {
    if (room < int(n)) {
      text += "\\\n" + continuation;
      room = args.lineWidth - int(continuation.size());
    }
    room -= int(n);
  }
  void word(const std::string& w, const rc_args_t& args, const std::string& continuation) {
    wrap(w.size() + 1, args, continuation);
    text += w + " ";
  }
};

// How a value is written.
void put_value(rc_line& line, const std::string& value, bool multiLine, const rc_args_t& args,
               const std::string& continuation) {
  if (multiLine) {
    line.text += "\n" + value + "\n(ctrl-z)\n";
    line.room = args.lineWidth - int(continuation.size());
  } else if (!value.empty() && value.find_first_of(" \"") == std::string::npos) {
    if (value.find_first_of("\n\r") == std::string::npos) {
      line.word(value, args, continuation);
    } else {
      line.text += "\\\n{" + value + "}\\\n";
      line.room = 0;
    }
  } else {
    line.wrap(value.size() + 3, args, continuation);
    line.text += "{" + value + "} ";
  }
}

// The text a password field is written with: sealed under the run's export
// password; false when it must be left out.
bool sealed_password(const smdb_row& row, unsigned fx, rc_args_t& args, std::string& text) {
  if (args.exportPassword && !args.secretKey) args.secretKey = rc_secret_key::make(args.exportPassword);
  if (!args.exportPassword || !args.secretKey) {
    args.privateDataLeftOut = true;
    return false;
  }
  // The byte form holds the password itself; its printed form is a mask.
  const smdb_bytes raw = row.toBytes(fx);
  text = args.secretKey->seal(std::string(reinterpret_cast<const char*>(raw.data), raw.length));
  if (text.empty()) args.privateDataLeftOut = true;
  return !text.empty();
}

// The text field fx of `row` (of type `type`) is written with; false when
// it is left out: absent, or a password that cannot be sealed.
bool field_text(const smdb_row& row, unsigned fx, const smdb_type* type, rc_args_t& args, std::string& text) {
  if (!row.haveField(fx)) return false;
  if (type_named(type, "passwordText")) return sealed_password(row, fx, args, text);
  text = row.toString(fx);
  return true;
}

// The start of a line: with the full command path the contexts' command
// string, else the indentation.
std::string line_start(const rc_args_t& args) {
  if (!args.fullCommandPath) return args.indentation;
  std::string start;
  contexts_of(args).getContextCommandString(start, args.systemScope);
  return start;
}

// The iterator a row is written from: `base`, or for a row of a type-based
// view one over the view's table, held in `view`; null when that cannot be
// made.
smdb_iterator* writing_iterator(smdb_iterator& base, rc_args_t& args, refp<smdb_iterator>& view) {
  const table_properties& props = *base.table().props;
  if (!props.tbviews) return &base;
  smdb_table* viewTable = base.table().getTvView(base.row().toString(props.props & TABLE_TRIGGER_MASK).c_str());
  if (!viewTable) return &base;
  view = rc_makeViewIterator ? rc_makeViewIterator(*viewTable, args.env, base) : nullptr;
  if (!view) {
    message_fmt(7, "error: failed allocating view_iterator  for type-based view", "%s", viewTable->getDisplayName());
    return nullptr;
  }
  return view.get();
}

// The command's line up to its keys: its start, the command path `path`
// below the current context, and the keys that the context does not give.
rc_line key_line(std::string path, const smdb_table& table, const smdb_row& row, const rc_args_t& args,
                 const std::string& continuation) {
  const externalize_contexts& contexts = contexts_of(args);
  rc_line line{line_start(args), 0};
  const std::string context = contexts.getCommandPathOfLastContext();
  if (starts_with(path, context)) path.erase(0, context.size());
  if (!args.fullCommandPath && !path.empty() && path[0] == ' ') path.erase(0, 1);
  line.text += path;
  if (!line.text.empty()) line.text += ' ';
  line.room = args.lineWidth - int(line.text.size());
  for (unsigned fx = 0; fx < table.nKeys(); ++fx) {
    const char* name = table.getFieldDisplayName(fx);
    if (contexts.keyComesFromContext(name, -1)) continue;
    if (args.nameValuePairs) line.word(name, args, continuation);
    line.word(row.toString(fx), args, continuation);
  }
  return line;
}

}  // namespace

bool externalize::givecmd(std::string& out, rc_args_t& args) {
  if (keyExport_) return givetesseracmd(out, args);
  return table_ && format(*table_, out, args);
}

bool externalize::format(smdb_iterator& base, std::string& out, rc_args_t& args) {
  bool creatable = base.table().props->props & TABLE_CREATABLE;
  if (!base.extern_imp(creatable)) return false;

  refp<smdb_iterator> view;
  smdb_iterator* it = writing_iterator(base, args, view);
  if (!it) return false;
  const smdb_table& table = it->table();
  smdb_row& row = it->row();
  if (!args.defaultValues) it->unset_hcdefaults();

  const std::string continuation = args.indentation + "  ";
  const bool entersContext = cursor_->isContext();
  rc_line line = key_line(cursor_->getCommandPath(), table, row, args, continuation);

  bool names = args.nameValuePairs || line.text.find_first_not_of(' ') == std::string::npos;
  std::string contextLine;
  if (!args.fullCommandPath && entersContext && !line.text.empty()) contextLine = line.text;
  rc_line modifyLine = line;
  bool written = false, modifyWritten = false;
  for (unsigned fx = table.nKeys(); fx < table.nFields(); ++fx) {
    const uint32_t flags = table.field(fx).flags;
    if (!(flags & (FIELD_CREATABLE | FIELD_MODIFIABLE | FIELD_REQUIRED))) continue;
    const smdb_type* type = table.getBaseType(fx);
    std::string value;
    // A field left out: the fields after it can no longer go by position.
    if (!field_text(row, fx, type, args, value)) {
      names = true;
      continue;
    }
    const bool toModify = creatable && !(flags & FIELD_CREATABLE);
    rc_line& target = toModify ? modifyLine : line;
    if (names) target.word(table.getFieldDisplayName(fx), args, continuation);
    put_value(target, value, type_named(type, "mlText"), args, continuation);
    written = true;
    modifyWritten |= toModify;
  }

  // A line of keys alone creates the row; a table without keys has its
  // row already, and a line without values would change nothing in it.
  const bool keysCreate = creatable && table.nKeys();
  if (!keysCreate && !written && (args.fullCommandPath || !entersContext)) return false;
  out += line.text + "\n";
  if (modifyWritten) out += modifyLine.text + "\n";
  if (!contextLine.empty() && written) out += contextLine + "\n";
  return true;
}

void externalize::insertBackslashNewline(std::string& line, const rc_args_t& args) {
  const std::string continuation = "\\\n" + args.indentation + "  ";
  const size_t full = size_t(std::max(args.lineWidth, 1));
  size_t width = full;
  for (size_t start = 0; line.size() - start > width + 1;) {
    size_t blank = start + width;
    while (blank > start && line[blank] != ' ') --blank;
    if (blank == start) {
      blank = line.find(' ', start + full);
      if (blank == std::string::npos) return;
    }
    line.insert(blank, continuation);
    start = blank + continuation.size();
    width = size_t(std::max(args.lineWidth - int(continuation.size() - 2), 1));
  }
}

bool externalize::givetesseracmd(std::string& out, rc_args_t& args) {
  const smdb_row& pair = keyPairs_->row();
  const std::string keyId = pair.toString(0);
  int32_t type = 0;
  pair.toBytes(2).convert(type);
  const bool hasPrivateKey = type >= 1 && type <= 3;
  if (hasPrivateKey && !args.exportPassword) {
    args.privateDataLeftOut = true;
    return false;
  }
  const std::string start = args.fullCommandPath ? line_start(args) + " " : args.indentation;
  auto paste = [&](const char* half, const std::string& text) {
    std::string line = start + "tessera import paste " + (args.nameValuePairs ? "keyId " : "") + keyId + " " +
                       (args.nameValuePairs ? "pairHalf " : "") + half + " " + (args.nameValuePairs ? "format " : "") +
                       "internalTessera";
    insertBackslashNewline(line, args);
    out += line + "\n\n" + text + "\n(ctrl-z)\n\n";
  };
  bool written = false;
  std::string text;
  if (hasPrivateKey && exportKey(keyId, "privateKey", args, text)) {
    paste("privateKey", text);
    written = true;
  }
  if (type == 3) return written;
  if (exportKey(keyId, "certificate", args, text)) {
    paste("certificate", text);
    written = true;
  }
  return written;
}

// Has the key manager export one half of a key pair (through a row of its
// export table): its export text, true; false when the export failed.
bool externalize::exportKey(const std::string& keyId, const char* half, rc_args_t& args, std::string& text) {
  smdb_row& row = table_->row();
  row.clearAllFields();
  row.fromString(0, keyId);
  row.fromString(1, half);
  if (args.exportPassword) row.fromString(2, args.exportPassword);
  if (!table_->create() || !row.haveField(3)) return false;
  text = row.toString(3);
  return true;
}

}  // namespace cairn
