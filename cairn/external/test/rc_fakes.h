// Stand-ins for what the running-configuration writer meets in a
// management load module, for its tests: the CLI interpreter's command tree
// and context stack, its running-configuration command that drives the
// walk, the broker (rows kept in memory) and the key manager's export.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cairn/external/externalize.h"
#include "memory_store.h"

namespace cairn::test {

// A command of the CLI's tree.
class fake_command final : public externalize_command {
 public:
  fake_command(std::string path, bool context) : path_(std::move(path)), context_(context) {}
  std::string getFullPath() const override { return path_; }
  bool isContext() const override { return context_; }

 private:
  std::string path_;
  bool context_;
};

// The command tree: paths and whether each enters a context. Installed as
// the writer's command lookup.
void install_command_tree(const std::vector<std::pair<std::string, bool>>& commands);

// The entered contexts of a session, outermost first, each a row of a
// table entered by a context command.
class fake_contexts : public externalize_contexts {
 public:
  void push(const std::string& path, const smdb_row& row);
  void pop() { stack_.pop_back(); }

  void getContextCommandString(std::string& out, bool full) const override;
  bool keyComesFromContext(const char* displayName, int depth) const override;
  unsigned copyKeysFromContext(smdb_iterator& it, bool asQueries) const override;
  std::string getCommandPathOfLastContext() const override;

 private:
  struct context {
    std::string path;
    std::unique_ptr<smdb_row> row;
  };
  std::vector<context> stack_;
};

// The CLI's running-configuration command: the script of every context
// level, each context command's rows followed by their nested commands and
// the "exit;" line that leaves the context.
std::string write_config(rc_args_t& args, fake_contexts& contexts);

// The broker: the rows of every table with a store, and the key manager's
// export table `exportTable` (its create answers the export text in field
// 3: "BLOCK <key> <half>", and " SEALED" when a password came with it).
// Installed as the load module's default factory while it lives.
class fake_broker {
 public:
  explicit fake_broker(smdb_table& exportTable);
  ~fake_broker();
  memory_store& store(smdb_table& table);
  std::vector<std::string> passwordsExported;

 private:
  std::map<smdb_table*, std::unique_ptr<memory_store>> stores_;
};

}  // namespace cairn::test
