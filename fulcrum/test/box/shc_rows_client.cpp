// The client module of the health checker's box test, a management
// application that holds the schema of the health-check tables but none of
// their rows: the process "client" greets the broker, then asks it for the
// first row of each table every second until the broker knows them all,
// writing each answer's code to /ftl0/client.log as "<table> <code>", and
// "known" once it does. Then, as an operator's session in vSwitch 1, it
// deletes a profile that a used LIST holds, answering the question it is
// asked first with "n", then with "y", logs each step and then reads it.
// It reads the statistics tables of vSwitch 1 and runs the dump commands of
// the shell. Once roster has made vSwitch 1 (the box test's peer logs
// "created 0 id 1" to /ftl0/roster.log) it asks an on-demand test of a
// profile there.

#include <string>
#include <string_view>

#include "box_calls.h"
#include "cairn/broker/broker_client.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/platform/ppc/startup_module.h"
#include "loadmod/lmdef.h"
#include "ose/files.h"
#include "shc_rows_tables.h"
#include "volume_text.h"

namespace {

void log(const std::string& line) {
  int fd = ose::open("/ftl0/client.log", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  const std::string text = line + "\n";
  ose::write(fd, text.c_str(), text.size());
  ose::close(fd);
}

constexpr uint32_t kSubRealm = 0x0100;  // vSwitch 1

cairn::smdb_table& profiles() { return shc_box::tables::smdb_table__ServerHealthCheckType; }

// Creates the profile `name` of `type` (its list `list` when not empty),
// retrying while the profiles' owner is not yet served: the answer's code.
cairn::cairn_err createProfile(cairn::cairn_env* env, const char* name, const char* type, const char* list) {
  cairn::cairn_err code = cairn::CAIRN_NO_TABLE;
  for (int tries = 0; tries < 300; ++tries, ose::delay(200)) {
    cairn::sig_iterator it(profiles(), env);
    it.row().fromString(0, name);
    it.row().fromString(1, type);
    if (std::string_view(type) == "HTTP") it.row().fromString(8, "GET /index.html");
    if (*list) it.row().fromString(14, list);
    it.create();
    code = it.result();
    if (code != cairn::CAIRN_NO_TABLE && code != cairn::CAIRN_APP_UNAVAILABLE) break;
  }
  return code;
}

// A delete of `name` in `env`: its code, and " question <n>" for each
// question the answer holds.
std::string deleteProfile(cairn::cairn_env* env, const char* name) {
  cairn::sig_iterator it(profiles(), env);
  it.row().fromString(0, name);
  it.remove();
  std::string text = std::to_string(it.result());
  for (const auto& q : env->questions()) text += " question " + std::to_string(q->questionMsg());
  return text;
}

// Answers every question of `env` with `answer` ("y" or "n").
void answer(cairn::cairn_env* env, const char* answer) {
  for (const auto& q : env->questions()) {
    q->answer = answer;
    q->setFlag(cairn::qrelem::ANSWERED, true);
  }
}

// Waits (at most 90 s) until the profiles' owner serves vSwitch 1: the
// broker alone stores a profile that the owner's rules refuse (interval and
// timeout equal), and takes it out again.
void awaitOwner(cairn::cairn_env* env) {
  for (int tries = 0; tries < 450; ++tries, ose::delay(200)) {
    cairn::sig_iterator it(profiles(), env);
    it.row().fromString(0, "probe");
    it.row().fromString(1, "TCP");
    it.row().fromString(2, "5");
    it.row().fromString(5, "5");
    it.create();
    if (it.result() == cairn::CAIRN_INVALID_FIELD) return;
    if (it.result() == cairn::CAIRN_SUCCESS) it.remove();
  }
}

void deleteAnActiveProfile() {
  cairn::refp<cairn::cairn_env> env = new cairn::cairn_env(true, cairn::CAIRN_APP_INTERNAL);
  env->subRealm = kSubRealm;
  awaitOwner(env.get());
  log("owner serves");
  log("create web1 " + std::to_string(createProfile(env.get(), "web1", "HTTP", "")));
  log("create lst " + std::to_string(createProfile(env.get(), "lst", "LIST", "web1")));
  log("delete web1 " + deleteProfile(env.get(), "web1"));
  answer(env.get(), "n");
  log("answered n " + deleteProfile(env.get(), "web1"));
  answer(env.get(), "y");
  log("answered y " + deleteProfile(env.get(), "web1"));
  cairn::sig_iterator it(profiles(), env.get());
  it.row().fromString(0, "web1");
  it.get();
  log("get web1 " + std::to_string(it.result()));
}

// The statistics of vSwitch 1, served by its results process once it runs
// (at most 10 s): the first row of each table, which no group gives yet, and
// a write, which the tables refuse. Then the developers' dumps of the results
// database and the realm master through the shell daemon.
void readTheStatistics() {
  cairn::refp<cairn::cairn_env> env = new cairn::cairn_env(true, cairn::CAIRN_APP_INTERNAL);
  env->subRealm = kSubRealm;
  int tries = 50;  // for both tables together
  for (cairn::smdb_table* table : {&shc_box::tables::smdb_table__ServerHealthCheckStatsForRS,
                                   &shc_box::tables::smdb_table__ServerHealthCheckStatsForSG}) {
    cairn::cairn_err code = cairn::CAIRN_NO_TABLE;
    for (; tries > 0; --tries, ose::delay(200)) {
      cairn::sig_iterator it(*table, env.get());
      it.row().fromString(0, "");
      it.row().fromString(1, "");
      it.next();
      code = it.result();
      if (code != cairn::CAIRN_NO_TABLE && code != cairn::CAIRN_APP_UNAVAILABLE) break;
    }
    log(std::string("stats ") + table->getName() + " next " + std::to_string(code));
  }
  cairn::sig_iterator it(shc_box::tables::smdb_table__ServerHealthCheckStatsForRS, env.get());
  it.row().fromString(0, "rs1");
  it.row().fromString(1, "sg1");
  it.create();
  log("stats create " + std::to_string(it.result()));
  for (const char* line : {"shc-pRslt.1", "shc-pRm.1"}) {
    log(std::string("shell ") + line + " " + std::to_string(cairn::box_test::run_shell_command(line)));
  }
}

void askATest() {
  shc_box::awaitVolumeText("/ftl0/roster.log", "created 0 id 1\n", 120000);
  cairn::refp<cairn::cairn_env> env = new cairn::cairn_env(true, cairn::CAIRN_APP_INTERNAL);
  env->subRealm = kSubRealm;
  log("create tcp1 " + std::to_string(createProfile(env.get(), "tcp1", "TCP", "")));
  cairn::sig_iterator it(shc_box::tables::smdb_table__ShcTest, env.get());
  it.row().fromString(0, "tcp1");
  it.row().fromString(1, "10.1.1.1");
  it.row().fromString(2, "80");
  it.create();
  log("test tcp1 " + std::to_string(it.result()));
}

void client_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  cairn::smdb_table* const tables[] = {
      &shc_box::tables::smdb_table__ServerHealthCheckType, &shc_box::tables::smdb_table__ServerHealthCheckStatsForRS,
      &shc_box::tables::smdb_table__ServerHealthCheckStatsForSG, &shc_box::tables::smdb_table__ShcTest};
  for (bool known = false; !known; ose::delay(1000)) {
    known = true;
    for (cairn::smdb_table* table : tables) {
      const cairn::cairn_err code = cairn::box_test::first_row(*table);
      log(std::string(table->getName()) + " " + std::to_string(code));
      known = known && code != cairn::CAIRN_NO_TABLE;
    }
  }
  log("known");
  deleteAnActiveProfile();
  readTheStatistics();
  askATest();
  log("done");
  for (;;) ose::delay(1000);
}

}  // namespace

VAZI_POCDEF(client_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "client", "1.0", 0, client_main, 32768, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");
