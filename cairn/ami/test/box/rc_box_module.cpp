// The running-configuration box test's module: its process "owner" owns
// the interpreter's own tables (the CLI shell service's, until that
// service serves them), its process "shower" works on the sites and hosts
// of its document, which the broker keeps. In a box whose volume holds no
// running configuration yet, the shower writes rows through the broker,
// then the running configuration (/ftl0/usr/home/rcbox.cfg); in a box
// whose volume holds one, it reads that file back with import. Each time
// the rows the broker then holds go to /ftl0/rows.<written|read>, and what
// it did to /ftl0/rcbox.log.

#include <string>
#include <vector>

#include "amitables_tables.h"
#include "ami_rcbox_tables.h"
#include "cairn/ami/batch_tables.h"
#include "cairn/broker/broker_client.h"
#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "loadmod/lmdef.h"
#include "mcli_session.h"
#include "tcl_shell.h"
#include "utils/dispatch.h"

namespace cairn::test::rcbox {
namespace {

constexpr char kFile[] = "/ftl0/usr/home/rcbox.cfg";
constexpr char kLog[] = "/ftl0/rcbox.log";

void note(const std::string& line) { mcli::append(kLog, line + "\n"); }

void owner_main(int, char**) {
  utils::Dispatcher* dispatcher = nullptr;
  utils::dispatch_Init(&dispatcher);
  em_Lib* agent = em_Lib::fromHandle(em_Init(dispatcher, 0, nullptr));
  amidebug_iterator debug(agent);
  batch_config_iterator config(agent);
  batch_stats_iterator stats(agent);
  batch_commands_iterator commands(agent);
  for (em_Table* table : std::vector<em_Table*>{&debug, &config, &stats, &commands}) table->registerRows();
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    uint8_t consumed = 0;
    utils::dispatch_DispatchSignal(dispatcher, sig, &consumed);
    if (!consumed) ose::free_buf(&sig);
  }
}

// A request of the system through the broker: the fields given as texts
// (empty: absent); its result and the present fields as "name=value".
std::string request(smdb_table& table, const char* op, const std::vector<std::string>& fields) {
  refp<cairn_env> env(new cairn_env(false, CAIRN_APP_INTERNAL));
  refp<smdb_iterator> it(table.makeIterator(env.get()));
  for (size_t fx = 0; fx < fields.size(); ++fx)
    if (!fields[fx].empty()) it->row().fromString(unsigned(fx), fields[fx]);
  const bool done = std::string(op) == "create" ? it->create() : std::string(op) == "modify" ? it->modify() : it->get();
  std::string text = table.getName() + std::string(" ") + op + ": " + (done ? "0" : std::to_string(it->result()));
  for (unsigned fx = 0; fx < table.nFields(); ++fx)
    if (it->row().haveField(fx)) text += std::string(" ") + table.getFieldName(fx) + "=" + it->row().toString(fx);
  return text;
}

// Whether the broker knows an owner of `table`: a get is not answered
// "application is currently unavailable".
bool registered(smdb_table& table) {
  refp<cairn_env> env(new cairn_env(false, CAIRN_APP_INTERNAL));
  refp<smdb_iterator> it(table.makeIterator(env.get()));
  it->get();
  return it->result() != CAIRN_APP_UNAVAILABLE;
}

// The rows the broker keeps of both tables, one line each, every field as
// text ("-" when absent).
std::string rows() {
  std::string text;
  refp<cairn_env> env(new cairn_env(false, CAIRN_APP_INTERNAL));
  for (smdb_table* table : {&smdb_table__rcBoxSite, &smdb_table__rcBoxHost}) {
    for (refp<smdb_iterator> it(table->makeIterator(env.get())); it->next();) {
      text += table->getName();
      for (unsigned fx = 0; fx < table->nFields(); ++fx)
        text += " " + (it->row().haveField(fx) ? it->row().toString(fx) : std::string("-"));
      text += "\n";
    }
  }
  return text;
}

// The rows of the first box: sites and their hosts.
void write_rows() {
  const std::vector<std::pair<smdb_table*, std::vector<std::string>>> made{
      {&smdb_table__rcBoxSite, {"s1", "5", "s3cret-pw"}},  // a password, sealed in the file
      {&smdb_table__rcBoxSite, {"s2"}},
      {&smdb_table__rcBoxHost, {"s1", "h1", "80", "two words"}},  // a value in braces
      {&smdb_table__rcBoxHost, {"s1", "h2"}},
      {&smdb_table__rcBoxHost, {"s2", "h3", "443", "x\"y"}},  // a quote
  };
  for (const auto& [table, fields] : made) note(request(*table, "create", fields));
}

// Runs `line` in a script session that evaluates what it reads with Tcl;
// its output goes to /ftl0/<name>.out.
int run(const std::string& name, const std::string& line) {
  tcl_interpreter tcl;
  return mcli::show_into("/ftl0/" + name + ".out", line.c_str(), [&](ami& session) {
    session.env.interactive = false;
    pass_lines_to(session, tcl);
  });
}

void shower_main(int, char**) {
  module::startup("cairn0");
  hunt_broker();
  // The interpreter's tables, served by the owner process once it has
  // registered them.
  const ose::OSTICK start = ose::get_ticks();
  while (!registered(smdb_table__amidebug) && ose::get_ticks() - start < 20000) ose::delay(100);
  note(request(smdb_table__amidebug, "modify", {"3"}));
  note(request(smdb_table__amidebug, "get", {}));
  note(request(smdb_table__batch_stats, "get", {}));
  if (mcli::file_text(kFile).empty()) {
    write_rows();
    mcli::append("/ftl0/rows.written", rows());
    note("written: " + std::to_string(run("written", "show runningConfig saveToFile rcbox.cfg password export-pw")));
  } else {
    // The rows before the note: the test reads them once it sees the note.
    const int read = run("read", std::string("import runningConfig fromFile ") + kFile + " password export-pw");
    mcli::append("/ftl0/rows.read", rows());
    note("read: " + std::to_string(read));
  }
  for (;;) ose::delay(1000);
}

}  // namespace

VAZI_POCDEF(shower_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "shower", "1.0", 0, shower_main, 262144, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");
VAZI_POCDEF(owner_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x60, "owner", "1.0", 0, owner_main, 32768, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");

}  // namespace cairn::test::rcbox
