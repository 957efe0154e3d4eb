// Stand-ins of the CLI, the broker and the key manager for the writer's
// tests.
#include "rc_fakes.h"

#include <strings.h>

#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_query.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn::test {

namespace {

std::map<std::string, std::unique_ptr<fake_command>>& command_tree() {
  static std::map<std::string, std::unique_ptr<fake_command>> tree;
  return tree;
}

const externalize_command* find_command(const char* path) {
  auto at = command_tree().find(path);
  return at == command_tree().end() ? nullptr : at->second.get();
}

// "exit;" and one " exit;" more per path level of `command` below the
// level after `context`.
std::string exits_below(const std::string& context, const std::string& command) {
  std::string exits = "exit;";
  if (command.size() <= context.size()) return exits;
  bool blank = false;
  for (char c : command.substr(context.size() + 1)) {
    if (c == ' ' && !blank) exits += " exit;";
    blank = c == ' ';
  }
  return exits;
}

void output_context(rc_args_t& args, fake_contexts& contexts, const externalize* parent, std::string& out) {
  externalize walk(parent, parent ? contexts.getCommandPathOfLastContext() : "");
  std::string description, lastContext;
  bool keysFromContext, rowWritten = false, inContext = false;
  while (walk.nexttable(description, args, keysFromContext)) {
    const std::string path = walk.current()->getCommandPath();
    if (inContext && path.find(lastContext) != std::string::npos) continue;
    inContext = false;
    if (rowWritten) {
      out += "\n";
      rowWritten = false;
    }
    while (walk.nextcmd(args)) {
      std::string lines;
      if (!walk.givecmd(lines, args)) continue;
      rowWritten = true;
      out += lines;
      if (!walk.current()->isContext()) continue;
      const std::string exits = exits_below(contexts.getCommandPathOfLastContext(), path);
      inContext = true;
      contexts.push(path, walk.iterator()->row());
      args.indentation += "    ";
      output_context(args, contexts, &walk, out);
      args.indentation.resize(args.indentation.size() - 4);
      if (!args.fullCommandPath) out += args.indentation + exits + "\n";
      out += "\n";
      rowWritten = false;
      contexts.pop();
      lastContext = path;
    }
  }
}

// The key manager's export table: the export text of a key pair's half.
class export_iterator : public smdb_iterator {
 public:
  export_iterator(smdb_table& table, cairn_env* env, fake_broker& broker)
      : smdb_iterator(table, env), broker_(broker) {}

 protected:
  cairn_err create_imp() override {
    const bool sealed = row().haveField(2);
    const std::string half = row().toString(1);
    if (half == "privateKey" && !sealed) return CAIRN_CMD_FAILED;
    if (sealed) {
      const smdb_bytes password = row().toBytes(2);
      broker_.passwordsExported.emplace_back(reinterpret_cast<const char*>(password.data), password.length);
    }
    row().fromString(3, "BLOCK " + row().toString(0) + " " + half + (sealed ? " SEALED" : ""));
    return CAIRN_SUCCESS;
  }

 private:
  fake_broker& broker_;
};

fake_broker* the_broker = nullptr;
smdb_table* export_table = nullptr;

smdb_iterator* make_iterator(cairn_env* env, smdb_table& table) {
  if (&table == export_table) return new export_iterator(table, env, *the_broker);
  memory_store* store = memory_store::of(table);
  return store ? new memory_iterator(table, env, *store) : nullptr;
}

}  // namespace

void install_command_tree(const std::vector<std::pair<std::string, bool>>& commands) {
  for (const auto& [path, context] : commands) command_tree()[path] = std::make_unique<fake_command>(path, context);
  externalize::findCommandByFullPath = find_command;
}

void fake_contexts::push(const std::string& path, const smdb_row& row) {
  stack_.push_back({path, std::unique_ptr<smdb_row>(smdb_row::newInstance(row))});
}

void fake_contexts::getContextCommandString(std::string& out, bool full) const {
  size_t first = 0;
  std::string previous;
  if (!full && !stack_.empty() && stack_[0].path == "vSwitch") {
    first = 1;
    previous = "vSwitch ";
  }
  for (size_t i = first; i < stack_.size(); ++i) {
    const context& c = stack_[i];
    out += i == first ? c.path.substr(previous.size()) : c.path.substr(stack_[i - 1].path.size());
    const smdb_table& table = c.row->table();
    for (unsigned fx = 0; fx < table.nKeys(); ++fx)
      if (!keyComesFromContext(table.getFieldDisplayName(fx), int(i))) out += " " + c.row->toString(fx);
  }
}

bool fake_contexts::keyComesFromContext(const char* displayName, int depth) const {
  const size_t n = depth < 0 ? stack_.size() : std::min(stack_.size(), size_t(depth));
  for (size_t i = 0; i < n; ++i) {
    const smdb_table& table = stack_[i].row->table();
    for (unsigned fx = 0; fx < table.nKeys(); ++fx)
      if (std::string(table.getFieldDisplayName(fx)) == displayName) return true;
  }
  return false;
}

unsigned fake_contexts::copyKeysFromContext(smdb_iterator& it, bool asQueries) const {
  unsigned copied = 0;
  for (const context& c : stack_) copied += it.copySameNamedKeyFields(*c.row, asQueries);
  return copied;
}

std::string fake_contexts::getCommandPathOfLastContext() const { return stack_.empty() ? "" : stack_.back().path; }

std::string write_config(rc_args_t& args, fake_contexts& contexts) {
  std::string out;
  output_context(args, contexts, nullptr, out);
  return out;
}

fake_broker::fake_broker(smdb_table& exportTable) {
  the_broker = this;
  export_table = &exportTable;
  smdb_table::defaultMakeIterator = make_iterator;
}

fake_broker::~fake_broker() {
  smdb_table::defaultMakeIterator = nullptr;
  the_broker = nullptr;
}

memory_store& fake_broker::store(smdb_table& table) {
  std::unique_ptr<memory_store>& s = stores_[&table];
  if (!s) s = std::make_unique<memory_store>(table);
  smdb_table::defaultMakeIterator = make_iterator;
  return *s;
}

}  // namespace cairn::test
