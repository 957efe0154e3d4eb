// The web server's tables at www's start: the management agent, one
// iterator per table bound to it, the observer of the key manager's key
// pairs, their registration and the replay of the stored configuration row
// and of the stored pairs.

#include <algorithm>
#include <iterator>
#include <memory>
#include <new>

#include "allegro/keypairs_table.h"
#include "allegro/web_config.h"
#include "allegro/www_events.h"
#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "cairn/embmgt/transport.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/emlib_shim.h"
#include "loadmod/event.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "utils/dispatch.h"
#include "utils/operator_port.h"
#include "www_schema.h"
#include "www_tables.h"

namespace allegro {
namespace {

// The completion of the tables' replay, which the start waits for.
constexpr ose::SIGSELECT kReplayDone = 0x3a03;
constexpr uint32_t kSubRealm = cairn::kDefaultSubRealm;

struct Table {
  const char* registrationName;
  const cairn::em_TableProps_t* props;
  cairn::smdb_iterator* (*make)(cairn::cairn_env*);
};

// In their order of registration, before the key pairs'.
const Table kTables[] = {
    {"wwwStatusTable", &wwwStatusBaseTable::tableprops_, makeWwwStatusIterator},
    {"wwwLogoutTable", &wwwLogoutBaseTable::tableprops_, makeWwwLogoutIterator},
    {"wwwSessionsTable", &wwwSessionsBaseTable::tableprops_, makeWwwSessionsIterator},
    {"wwwConfigTable", &wwwConfigBaseTable::tableprops_, makeWwwConfigIterator},
};

struct Tables {
  uint32_t agent = 0;
  cairn::refp<cairn::cairn_env> env;
  std::unique_ptr<cairn::smdb_iterator> iterators[std::size(kTables)];
  std::unique_ptr<cairn::emlib_shim_t> shims[std::size(kTables)];
  std::unique_ptr<keypairsTable> keypairs;
};
// The tables live as long as www.
Tables* g_tables = nullptr;

[[noreturn]] void out_of_memory() {
  loadmod::genevent(&www_evt_memory_pool);
  ose::delay(1000);
  for (;;) ose::kill_proc(ose::current_process());
}

// The saved configuration until a stored row says otherwise.
void set_defaults(ServerControlBlock& block) {
  block.adminState = kAdminDisabled;
  block.accessMode = kModeHttp;
  block.sessionTimeout = 10;
  block.httpPort = utils::operator_port("port.http", 80);
  block.httpsPort = utils::operator_port("port.https", 443);
}

// Receives the process's signals until `done` comes, dispatching the others.
void wait_for(utils::Dispatcher* dispatcher, ose::SIGSELECT done) {
  ose::SIGSELECT* known = nullptr;
  if (utils::dispatch_GenerateSigSelectList(dispatcher, &known) != utils::DISPATCH_DONE || !known) out_of_memory();
  const ose::SIGSELECT count = known[0];
  auto* list = static_cast<ose::SIGSELECT*>(loadmod::malloc((count + 2) * sizeof(ose::SIGSELECT)));
  if (!list) {
    loadmod::free(known);
    out_of_memory();
  }
  std::copy(known, known + count + 1, list);
  list[0] = count + 1;
  list[count + 1] = done;
  loadmod::free(known);
  for (;;) {
    ose::SIGNAL* sig = ose::receive(list);
    if (ose::get32(sig, 0) == done) {
      ose::free_buf(&sig);
      break;
    }
    if (!utils::dispatch_Offer(dispatcher, &sig)) ose::free_buf(&sig);
  }
  loadmod::free(list);
}

}  // namespace

int WebConfig::init(utils::Dispatcher* dispatcher, utils::EZNS* ezns) {
  if (ServerControlBlock* block = ktcsDataPtr()) set_defaults(*block);
  auto* tables = new (std::nothrow) Tables;
  if (!tables) out_of_memory();
  g_tables = tables;
  tables->agent = cairn::em_InitWithEzns(dispatcher, ezns, 0, nullptr);
  tables->env = new (std::nothrow) cairn::cairn_env(false, cairn::CAIRN_APP_INTERNAL);
  if (!tables->agent || !tables->env) out_of_memory();
  for (size_t i = 0; i < std::size(kTables); ++i) {
    tables->iterators[i].reset(kTables[i].make(tables->env.get()));
    if (!tables->iterators[i]) out_of_memory();
    tables->shims[i].reset(new (std::nothrow)
                               cairn::emlib_shim_t(tables->agent, kTables[i].props, tables->iterators[i].get()));
    if (!tables->shims[i]) out_of_memory();
  }
  tables->keypairs.reset(new (std::nothrow) keypairsTable(cairn::em_Lib::fromHandle(tables->agent)));
  if (!tables->keypairs) out_of_memory();
  for (size_t i = 0; i < std::size(kTables); ++i) {
    const cairn::cairn_err r = tables->shims[i]->registerRows(kSubRealm, cairn::OWNER, false);
    if (r != cairn::CAIRN_SUCCESS)
      loadmod::genevent(&www_evt_registration_failure, kTables[i].registrationName, int(r));
  }
  const cairn::cairn_err r = tables->keypairs->registerRows();
  if (r != cairn::CAIRN_SUCCESS) loadmod::genevent(&www_evt_registration_failure, "tessera_keypairsTable", int(r));
  // One replay of every table: the configuration's row, whose notify brings
  // the server up or keeps it down, then the stored pairs, which name the
  // configured pair's index. Its completion comes also when the broker
  // refused a table (a box without the key manager's document).
  cairn::cairn_Signal_t* done = cairn::cairn_kalloc(4, kReplayDone);
  if (!done) out_of_memory();
  const cairn::cairn_err replayed = cairn::em_replayTables(tables->agent, &done);
  if (replayed != cairn::CAIRN_SUCCESS) {
    if (done) cairn::cairn_free_buf(&done);
    loadmod::genevent(&www_evt_registration_failure, kTables[std::size(kTables) - 1].registrationName, int(replayed));
    return 0;
  }
  wait_for(dispatcher, kReplayDone);
  return 0;
}

}  // namespace allegro
