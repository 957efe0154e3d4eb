// The management module of the access box test. Its command tree holds a
// table command the broker's own tree lacks, "vSwitch cliDefaults" on the
// stored CLI defaults. At every start the process "mgmt" writes to
// /ftl0/access.log the rights of the profile "systemOperator" that the
// broker holds and whether a user of that profile may read the defaults
// ("before"), starts the applications' modules (the built-in entries, with
// the profile's DEFAULT readonly, and the rights of every stored entry
// derived again over this tree), enters the command for the profile with
// access none, saves the configuration and writes the same again
// ("after").

#include <string>

#include "cairn/ami/amicmd.h"
#include "aclbx_tables_tables.h"
#include "cairn/broker/broker_client.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cli_settings_tables.h"
#include "loadmod/lmdef.h"
#include "ose/files.h"
#include "profile_tables.h"

namespace cairn::test {
namespace {

constexpr char kUser[] = "systemOperator";
constexpr char kCommand[] = "vSwitch cliDefaults";

// A table command of this module alone.
class defaults_command final : public amicmd {
 public:
  defaults_command() : amicmd(kCommand, "The stored CLI defaults", true, false) {}
  cmdtype type() const override { return smdbmodify; }
  smdb_table* table() const override { return &smdb_table__amicfgdefault; }
  cmdState execute(ami_words&, ami*) const override { return done; }
};
const defaults_command the_command;

void log(const std::string& line) {
  const int fd = ose::open("/ftl0/access.log", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  const std::string text = line + "\n";
  ose::write(fd, text.c_str(), text.size());
  ose::close(fd);
}

// The broker's rows of "profile" for the profile: "table access;" each, in
// the broker's order.
std::string rights() {
  refp<smdb_iterator> it = smdb_table__profile.makeIterator(nullptr);
  std::string rows;
  while (it->next())
    if (it->row().toString(0) == kUser) rows += " " + it->row().toString(1) + " " + it->row().toString(2) + ";";
  return rows;
}

// A read of the stored defaults by a user of the profile on the web pages
// (a front end whose requests wait without a session): its result.
cairn_err read_as_user() {
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_HTTP);
  env->set_profile("box", "http", "local", "localhost", kUser);
  refp<smdb_iterator> it = smdb_table__amicfgdefault.makeIterator(env.get());
  it->get();
  return it->result();
}

cairn_err enter(const char* path, const char* kind, const char* access) {
  refp<smdb_iterator> it = smdb_table__aclview.makeIterator(nullptr);
  smdb_row& row = it->row();
  row.fromString(0, kUser);
  row.fromString(1, path);
  row.fromString(2, kind);
  row.fromString(3, access);
  it->create();
  return it->result();
}

// Saves the configuration: the broker's file then holds the entries, and
// its journal nothing.
cairn_err save() {
  sig_iterator it(smdb_table__cdb_save_cmd, nullptr);
  it.create();
  return it.result();
}

void mgmt_main(int, char**) {
  module::startup("cairn0");
  hunt_broker();
  // The broker answers once its own start is done.
  for (refp<smdb_iterator> it = smdb_table__amicfgdefault.makeIterator(nullptr); !it->get();) ose::delay(50);
  log("before" + rights() + " read " + std::to_string(read_as_user()));
  module::startup("cairn1");
  const cairn_err entered = enter(kCommand, "command", "none");
  log("entered " + std::to_string(entered) + " save " + std::to_string(save()));
  log("after" + rights() + " read " + std::to_string(read_as_user()));
  for (;;) ose::delay(1000);
}

}  // namespace
}  // namespace cairn::test

VAZI_POCDEF(mgmt_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "mgmt", "1.0", 0, cairn::test::mgmt_main, 262144, 20, 0,
            65536, loadmod::vazi_default_sigsizes, 65536, 0, "%p");
