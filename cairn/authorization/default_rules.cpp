// The built-in access rules of the built-in profiles.
//
// At start (the applications' group "cairn1", order 1) every management
// process enters them into the command interpreter's access-control table
// "aclview", as rows {profile, command or directory path, kind, access},
// and derives the rights of the stored entries again. The rules stand
// as the system has always had them, the broad ones too: systemOperator may
// run every action under "debug aclhack actions", vSwitchAdmin may save the
// configuration ("debug aclhack actions cdb_save_cmd"), and redundancy may
// export key pairs ("vSwitch tessera export"). A load module without the
// command interpreter has no "aclview": the rules then go nowhere.

#include <cstring>
#include <string>

#include "cairn/authorization/aclview.h"
#include "cairn/cairn/cairn_module.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/util/refp.h"

namespace cairn {
namespace {

enum : unsigned { kProfileName = 0, kPath = 1, kKind = 2, kAccess = 3 };

// After the table ids (-1) and before the applications' own modules.
constexpr int kAuthOrder = 1;

struct rule {
  const char* path;  // null ends a profile's rules
  const char* kind;  // "command" or "directory"
  const char* access;
};

struct profile_rules {
  const char* profile;
  const rule* rules;
};

constexpr rule kSystemAdmin[] = {{"DEFAULT", "directory", "all"}, {}};
constexpr rule kSystemOperator[] = {
    {"DEFAULT", "directory", "readonly"},
    {"vSwitch vRouter ping", "command", "all"},
    {"vSwitch vRouter traceroute", "command", "all"},
    {"debug aclhack actions", "directory", "all"},
    {"vSwitch debug aclhack actions", "directory", "all"},
    {"debug aclhack actions cdb_save_cmd", "command", "none"},
    {},
};
constexpr rule kVSwitchAdmin[] = {
    {"vSwitch", "directory", "all"},
    {"vSwitch", "command", "readonly"},
    {"vSwitch resource portBandwidth", "command", "readonly"},
    {"vSwitch resource serviceBandwidth", "command", "readonly"},
    {"debug aclhack actions cdb_save_cmd", "command", "all"},
    {},
};
constexpr rule kVSwitchOperator[] = {
    {"vSwitch", "directory", "readonly"},
    {"vSwitch", "command", "readonly"},
    {"vSwitch vRouter ping", "command", "all"},
    {"vSwitch vRouter traceroute", "command", "all"},
    {"vSwitch debug aclhack actions", "directory", "all"},
    {},
};
constexpr rule kRedundancy[] = {
    {"vSwitch", "command", "readonly"},
    {"vSwitch loadBalance", "directory", "readonly"},
    {"vSwitch resource serviceBandwidth", "command", "readonly"},
    {"vSwitch tessera", "directory", "readonly"},
    {"vSwitch tessera export", "command", "all"},
    {"vSwitch vRouter", "command", "readonly"},
    {},
};

constexpr profile_rules kBuiltIn[] = {
    {"systemAdmin", kSystemAdmin},         {"systemOperator", kSystemOperator}, {"vSwitchAdmin", kVSwitchAdmin},
    {"vSwitchOperator", kVSwitchOperator}, {"redundancy", kRedundancy},
};

// Enters every rule whose path the tree has; a rule the table refuses (one
// entered before) is passed over. A rule whose command has not come yet
// waits without a word for a later run: the view would report its path as
// an error.
void enter_default_rules(smdb_iterator& rows) {
  for (const profile_rules& p : kBuiltIn) {
    for (const rule* r = p.rules; r->path; ++r) {
      if (std::strcmp(r->path, "DEFAULT") != 0 && !inCommandTree(r->path, std::strcmp(r->kind, "directory") == 0))
        continue;
      smdb_row& row = rows.row();
      row.clearAllFields();
      if (row.fromString(kProfileName, p.profile) && row.fromString(kKind, r->kind) && row.fromString(kPath, r->path) &&
          row.fromString(kAccess, r->access))
        rows.create();
    }
  }
}

// The rules at start. The broker keeps the rights only while it runs and
// knows its own commands only: a management process that carries the whole
// tree gives the entries of the other commands their rights again.
class cairn_auth_module final : public cairn_app_module {
 public:
  cairn_auth_module() : cairn_app_module(kAuthOrder) {}
  void module_init() override { enterBuiltInAccessRules(); }
};

cairn_auth_module the_auth_module;

}  // namespace

void enterBuiltInAccessRules() {
  smdb_table* aclview = smdb_registry::lookup("aclview");
  refp<smdb_iterator> rows = aclview ? aclview->makeIterator(nullptr) : nullptr;
  if (!rows) return;
  enter_default_rules(*rows);
  if (auto* view = dynamic_cast<aclview_iterator*>(rows.get())) view->initialize();
}
}  // namespace cairn
