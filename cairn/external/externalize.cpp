// The running-configuration writer: the ordered list of commands and the
// walk over their tables.

#include "cairn/external/externalize.h"

#include <cstring>
#include <set>
#include <utility>

#include "cairn/util/message.h"
#include "externalize_parts.h"
#include "ose/files.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_query.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

const externalize_command* (*externalize::findCommandByFullPath)(const char*) = nullptr;
smdb_iterator* (*rc_makeViewIterator)(smdb_table&, cairn_env*, const smdb_iterator&) = nullptr;

std::string externalize_arg::getCommandPath() const {
  return (flags & BOUND) && bound ? bound->getFullPath() : std::string(command);
}

bool externalize_arg::isContext() const { return (flags & BOUND) && bound && bound->isContext(); }

namespace {

// The ordered list: a dummy head whose next is the first command, and its
// last record. Both are constant-initialised, so the generated units may
// append during static initialisation in any order.
externalize_arg externalize_cmds_head{};
externalize_arg* externalize_cmds_tail = &externalize_cmds_head;

struct externalize_arg_less {
  bool operator()(const externalize_arg* a, const externalize_arg* b) const {
    return std::strcmp(a->getCommandPath().c_str(), b->getCommandPath().c_str()) < 0;
  }
};

// Every record, by command path.
std::set<externalize_arg*, externalize_arg_less>& ext_cmd_list() {
  static std::set<externalize_arg*, externalize_arg_less> all;
  return all;
}

void append2List(externalize_arg* record) {
  record->next = nullptr;
  externalize_cmds_tail->next = record;
  externalize_cmds_tail = record;
}

const externalize_command* command_at(const std::string& path) {
  return externalize::findCommandByFullPath ? externalize::findCommandByFullPath(path.c_str()) : nullptr;
}

void bind(externalize_arg* record) {
  const externalize_command* command = command_at(record->command);
  record->bound = command;
  if (command) {
    record->flags |= externalize_arg::BOUND;
    return;
  }
  record->flags &= uint16_t(~externalize_arg::BOUND);
  // A table that is created and never modified has no command at its path
  // (its rows are made by "<path> new"): nothing is missing.
  if (!command_at(std::string(record->command) + " new"))
    message_fmt(3, "externalize command not found", "%s", record->command);
}

void order(externalize_arg* record);

// Orders the commands below `record` (their paths start with its path).
void orderSubCmds(externalize_arg* record) {
  auto& all = ext_cmd_list();
  const std::string path = record->getCommandPath();
  auto at = all.find(record);
  if (at == all.end()) return;
  for (++at; at != all.end() && starts_with((*at)->getCommandPath(), path); ++at) order(*at);
}

// Appends the record after its dependencies and the commands below them.
void order(externalize_arg* record) {
  if (record->flags & externalize_arg::ORDERED) return;
  if (record->flags & externalize_arg::ORDERING) {
    message_fmt(7, "circular dependency in externalize commands", "%s", record->getCommandPath().c_str());
    return;
  }
  record->flags |= externalize_arg::ORDERING;
  for (unsigned i = 0; i < record->nDependencies; ++i) {
    order(record->dependencies[i]);
    orderSubCmds(record->dependencies[i]);
  }
  record->flags |= externalize_arg::ORDERED;
  append2List(record);
}

void unInitList() {
  for (externalize_arg* record : ext_cmd_list())
    record->flags &= uint16_t(~(externalize_arg::ORDERING | externalize_arg::ORDERED));
  externalize_cmds_head.next = nullptr;
  externalize_cmds_tail = &externalize_cmds_head;
}

void rebuild() {
  unInitList();
  for (externalize_arg* record : ext_cmd_list()) order(record);
}

// The contexts of a run that entered none.
class no_contexts final : public externalize_contexts {
 public:
  void getContextCommandString(std::string&, bool) const override {}
  bool keyComesFromContext(const char*, int) const override { return false; }
  unsigned copyKeysFromContext(smdb_iterator&, bool) const override { return 0; }
  std::string getCommandPathOfLastContext() const override { return ""; }
};

}  // namespace

refp<smdb_iterator> broker_iterator(smdb_table& table, cairn_env* env) {
  return smdb_table::defaultMakeIterator ? smdb_table::defaultMakeIterator(env, table) : nullptr;
}

const externalize_contexts& contexts_of(const rc_args_t& args) {
  static const no_contexts none;
  return args.contexts ? *args.contexts : none;
}

// --- The list

void externalize::append(externalize_arg* const* records) {
  for (; *records; ++records) append2List(*records);
}

bool externalize::initList() {
  if (!externalize_cmds_head.next) return false;
  for (externalize_arg* record = externalize_cmds_head.next; record; record = record->next) {
    bind(record);
    ext_cmd_list().insert(record);
  }
  rebuild();
  return true;
}

void externalize::addToList(externalize_arg* record) {
  bind(record);
  ext_cmd_list().insert(record);
  rebuild();
}

externalize_arg* externalize::find(const std::string& path) {
  externalize_arg probe{};
  probe.command = path.c_str();
  auto& all = ext_cmd_list();
  auto at = all.find(&probe);
  return at == all.end() ? nullptr : *at;
}

externalize_arg* externalize::first() { return externalize_cmds_head.next; }

int runningconfig_cmdlist(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  std::string out, context;
  bool inContext = false;
  for (const externalize_arg* record = externalize::first(); record; record = record->next) {
    const std::string path = record->getCommandPath();
    if (!starts_with(path, prefix)) continue;
    if (inContext && !starts_with(path, context)) {
      out += "\n";
      inContext = false;
    }
    if (record->isContext()) {
      out += "\n" + path + " -- context\n";
      context = path;
      inContext = true;
    } else {
      out += path + "\n";
    }
  }
  ose::fputs(out.c_str(), ose::stdout_stream());
  return 0;
}

// --- The walk

externalize::externalize(const externalize* parent, const std::string& filter)
    : cursor_(parent ? parent->cursor_ : &externalize_cmds_head), filter_(filter) {
  if (smdb_table* profile = smdb_table::lookupTableByName("profile")) profiles_ = broker_iterator(*profile, nullptr);
}

externalize::~externalize() = default;

bool externalize::reset() {
  cursor_ = &externalize_cmds_head;
  return !ext_cmd_list().empty();
}

const externalize_arg* externalize::current() const { return cursor_ == &externalize_cmds_head ? nullptr : cursor_; }

bool externalize::nexttable(std::string& description, rc_args_t& args, bool& keysFromContext) {
  return step(description, args, keysFromContext, nullptr);
}

bool externalize::findTableByCmd(std::string& description, rc_args_t& args, bool& keysFromContext,
                                 const std::string& path) {
  return step(description, args, keysFromContext, &path);
}

bool externalize::step(std::string& description, rc_args_t& args, bool& keysFromContext, const std::string* path) {
  keysFromContext = false;
  keyExport_ = false;
  if (!cursor_) return false;
  for (cursor_ = cursor_->next; cursor_; cursor_ = cursor_->next) {
    if (path && cursor_->getCommandPath() != *path) continue;
    if (!accepts(*cursor_, args, path != nullptr)) continue;
    const smdb_table& table = *cursor_->table;
    description = table.props->description;
    const externalize_contexts& contexts = contexts_of(args);
    contexts.copyKeysFromContext(*table_, true);
    // Nested contexts give a key once each: count the keys, not the copies.
    keysFromContext = table.nKeys() != 0;
    for (unsigned fx = 0; fx < table.nKeys(); ++fx)
      keysFromContext = keysFromContext && contexts.keyComesFromContext(table.getFieldDisplayName(fx), -1);
    return true;
  }
  return false;
}

bool externalize::accepts(const externalize_arg& record, rc_args_t& args, bool byPath) {
  const smdb_table& table = *record.table;
  const std::string path = record.getCommandPath();
  if (!(table.props->props & (TABLE_CREATABLE | TABLE_MODIFIABLE))) return false;
  if (!starts_with(path, filter_)) return false;
  if (table.isAction() && path != kExportPath) return false;
  if (!byPath && !args.systemScope && path == "vSwitch") return false;
  if (args.profileName && !intersects(table, args.profileName)) return false;
  return initIterator(record, args);
}

// Whether the profile may access the table: its row of the table "profile"
// exists and does not say "none".
bool externalize::intersects(const smdb_table& table, const char* profile) {
  if (!profiles_) return false;
  smdb_row& row = profiles_->row();
  row.clearAllFields();
  if (!row.fromString(0, profile) || !row.fromString(1, table.getName()) || !profiles_->get()) return false;
  int32_t access = smdb_iterator::none;
  if (row.haveField(2)) row.toBytes(2).convert(access);
  return access != smdb_iterator::none;
}

bool externalize::initIterator(const externalize_arg& record, rc_args_t& args) {
  if (record.getCommandPath() == kExportPath) {
    // Only the administrators export keys.
    const std::string profile = args.env ? args.env->profile : "";
    if (profile != "systemAdmin" && profile != "vSwitchAdmin") return false;
    keyPairs_ = makeTesseraKeypairsIterator(args.env);
    if (!keyPairs_) return false;
    keyExport_ = true;
  }
  table_ = broker_iterator(*record.table, args.env);
  keylessRowRead_ = false;
  if (!table_) keyExport_ = false;
  return bool(table_);
}

refp<smdb_iterator> externalize::makeTesseraKeypairsIterator(cairn_env* env) {
  smdb_table* keyPairs = smdb_table::lookupTableByName("tessera_keypairs");
  if (!keyPairs) return nullptr;
  refp<smdb_iterator> it = broker_iterator(*keyPairs, env);
  // The key pairs worth exporting: their row type (field 2) is neither
  // "empty" nor "malformed".
  if (it && !(it->addQuery(2, "!empty") && it->addQuery(2, "!malformed"))) return nullptr;
  return it;
}

smdb_iterator* externalize::rows() const { return keyExport_ ? keyPairs_.get() : table_.get(); }

bool externalize::getcmd(rc_args_t&) {
  smdb_iterator* it = rows();
  return it && it->get();
}

namespace {

// The row's key values, to tell whether a step moved.
std::string keys_of(const smdb_iterator& it) {
  std::string keys;
  for (unsigned fx = 0; fx < it.nKeys(); ++fx) keys += (it.row().haveField(fx) ? it.row().toString(fx) : "~") + '\0';
  return keys;
}

}  // namespace

bool externalize::nextcmd(rc_args_t&) {
  smdb_iterator* it = rows();
  if (!it) return false;
  // A table without keys has one row, and a step gives no key to pass it
  // by: an iterator that asks the broker for every step gets that row each
  // time. The walk reads it once.
  if (!it->nKeys()) return !std::exchange(keylessRowRead_, true) && it->next();
  for (;;) {
    const std::string before = keys_of(*it);
    if (it->next()) return true;
    // 46 passes over a row. An owner that answers it without moving on
    // would hold the walk for ever: that ends the table.
    if (it->result() != CAIRN_CONTINUE_QUERY || keys_of(*it) == before) return false;
  }
}

}  // namespace cairn
