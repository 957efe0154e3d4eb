// The key manager's process: start-up, the replay, the request loop and the
// random service's tracking.

#include "tessera/tessera.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "loadmod/event.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "tessera/tessera_evt.h"
#include "tessera/tessera_genKeys.h"
#include "tessera/tessera_kestranePem.h"
#include "tessera/tessera_keypairs.h"
#include "tessera/tessera_mgt.h"
#include "tessera/tessera_sigHandlers.h"
#include "tessera/tessera_signals.h"
#include "utils/dbg.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/kalloc.h"
#include "utils/platinfo.h"

namespace tessera {
namespace {

using namespace cairn;

constexpr ose::OSADDRESS kErrorHandlerStack = 1024;
constexpr uint32_t kAgentSubRealm = 0xFE00;
constexpr uint32_t kZodPlatform = 3;
constexpr int kKallocFailedExit = 3;

// The process-wide state.
struct Process {
  uint32_t cairnHandle = 0;
  ose::PROCESS rndPid = 0;
  tessera_keypairsTable* cairnTable = nullptr;
  bool insecure = false;
  utils::Dispatcher* dispatcher = nullptr;
  utils::EZNS* ezns = nullptr;
} gProcess;

// The modules whose processes use keys: the virtual services, the web
// server and the SSH server.
constexpr const char* kClientModules[] = {"corral", "portico", "kiosk"};

void stray(ose::SIGNAL* sig) {
  loadmod::genevent(&tessera_StraySignalWarning, unsigned(ose::get32(sig, 0)), unsigned(ose::sender(&sig)));
}

// One request of the key service: its smallest size and its handler.
struct Service {
  ose::SIGSELECT number;
  ose::OSBUFSIZE size;
  ose::SIGNAL* (*handler)(ose::SIGNAL*);
};

ose::SIGNAL* genKey(ose::SIGNAL* request) { return tessera_handleGenKey(request, 0); }
ose::SIGNAL* deleteKeyPair(ose::SIGNAL* request) { return tessera_handleDeleteKeyPair(request, false); }

constexpr Service kServices[] = {
    {tessera_GenKeySig, TesseraGenKey::kSize, genKey},
    {tessera_GenIpsecCsrSig, TesseraGenCsr::kIpsecSize, tessera_handleGenIpsecCsr},
    {tessera_GenSslCsrSig, TesseraGenCsr::kSslSize, tessera_handleGenSslCsr},
    {tessera_SetKeySig, TesseraSetKey::kSize, tessera_handleSetKey},
    {tessera_GetKeySig, TesseraGetKey::kSize, tessera_handleGetKey},
    {tessera_SetCertSig, TesseraSetKey::kSize, tessera_handleSetCert},
    {tessera_GetCertSig, TesseraGetCert::kSize, tessera_handleGetCert},
    {tessera_SetKeyPairSig, TesseraSetKey::kSize, tessera_handleSetKeyPair},
    {tessera_DeleteKeyPairSig, TesseraRequest::kSize, deleteKeyPair},
    {tessera_GetKeyAndCertSig, TesseraGetKeyAndCert::kSize, tessera_handleGetKeyAndCert},
};

// A signal no dispatcher handler took: a request of a client answered to
// its sender, the random service's end noted, anything else a stray.
void serve(ose::SIGNAL* sig) {
  const ose::SIGSELECT number = ose::get32(sig, 0);
  const ose::PROCESS from = ose::sender(&sig);
  if (number == kTesseraRndGone) {
    if (gProcess.rndPid != 0 && from == gProcess.rndPid)
      gProcess.rndPid = 0;
    else
      utils::dbgprintf("[TESSERA] departure notice 0x%x from 0x%x is not the random service's\n", unsigned(number),
                       unsigned(from));
    return;
  }
  for (const Service& service : kServices) {
    if (service.number != number) continue;
    // A request shorter than its record, or from a module that does not
    // use keys, gets no answer.
    if (ose::sigsize(&sig) < service.size || !tessera_isClient(from)) break;
    ose::SIGNAL* reply = service.handler(sig);
    ose::send(&reply, from);
    return;
  }
  stray(sig);
}

[[noreturn]] void requestLoop() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    uint8_t consumed = 0;
    if (utils::dispatch_DispatchSignal(gProcess.dispatcher, sig, &consumed) == utils::DISPATCH_NO_HANDLER) serve(sig);
    if (!consumed) ose::free_buf(&sig);
    ERR_clear_error();
  }
}

// Serves the agent and the name-service client until the replay's
// completion comes back from the process itself; every other signal is
// dropped unserved.
void replayLoop() {
  for (bool complete = false; !complete;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    uint8_t consumed = 0;
    utils::dispatch_DispatchSignal(gProcess.dispatcher, sig, &consumed);
    if (consumed) continue;
    if (ose::get32(sig, 0) == CAIRN_INIT_COMPLETE) {
      if (ose::sender(&sig) == ose::current_process())
        complete = true;
      else
        stray(sig);
    }
    ose::free_buf(&sig);
  }
}

// The tables in their registration order, each with its label.
struct Registration {
  const char* label;
  em_Table* table;
};

// The tables of the process. A start after the process ended (its agent and
// heap went with it) forgets the ones before.
struct Tables {
  tessera_keypairsTable* keypairs = nullptr;
  TESSERA_saltTable* salt = nullptr;
  TESSERA_genkeypairTable* genkeypair = nullptr;
  TESSERA_importpasteTable* importpaste = nullptr;
  TESSERA_importurlTable* importurl = nullptr;
  TESSERA_exportTable* exportKeys = nullptr;
  TESSERA_sslcsrTable* sslcsr = nullptr;
  TESSERA_showTable* show = nullptr;
  TESSERA_showverboseTable* showverbose = nullptr;
} gTables;

template <class T>
void renew(T*& table, em_Lib* agent) {
  if (table) table->abandon();
  delete table;
  table = new T(agent);
}

// The registrations in their order; no salt table in insecure mode.
std::vector<Registration> registrations() {
  std::vector<Registration> all = {{"keypairsTable", gTables.keypairs}};
  if (!gProcess.insecure) all.push_back({"saltTable", gTables.salt});
  all.insert(all.end(), {{"genkeypairTable", gTables.genkeypair},
                         {"importpasteTable", gTables.importpaste},
                         {"importurlTable", gTables.importurl},
                         {"exportTable", gTables.exportKeys},
                         {"sslcsrTable", gTables.sslcsr},
                         {"showTable", gTables.show},
                         {"showverboseTable", gTables.showverbose}});
  return all;
}

bool registrationFailed(const Registration& r, cairn_err result) {
  if (result == CAIRN_SUCCESS) return false;
  loadmod::genevent(&tessera_TableRegFailure, unsigned(result), r.label);
  return true;
}

bool registerTables(em_Lib* agent) {
  renew(gTables.keypairs, agent);
  if (gProcess.insecure) {
    if (gTables.salt) gTables.salt->abandon();
    delete gTables.salt;
    gTables.salt = nullptr;
  } else {
    renew(gTables.salt, agent);
  }
  renew(gTables.genkeypair, agent);
  renew(gTables.importpaste, agent);
  renew(gTables.importurl, agent);
  renew(gTables.exportKeys, agent);
  renew(gTables.sslcsr, agent);
  renew(gTables.show, agent);
  renew(gTables.showverbose, agent);
  for (const Registration& r : registrations()) {
    if (registrationFailed(r, r.table->registerRows())) return false;
    if (r.table == gTables.keypairs) tessera_setCairnTable(gTables.keypairs);
  }
  return true;
}

// The broker answers the registrations while the replay goes on, and its
// refusals come to light once the replay ended: a table the broker refused
// ends the start as one the agent refused.
bool registrationsTaken() {
  for (const Registration& r : registrations())
    if (registrationFailed(r, r.table->registrationRefusal())) return false;
  return true;
}

// Steps 4 and 5 of the start: the export key, the box secret, the salt and
// the box key. False when the start must end.
bool loadKeys() {
  if (tessera_loadExportKey(gProcess.insecure) != TESSERA_OK || tessera_loadBoxSecret() != TESSERA_OK) {
    loadmod::genevent(&tessera_InternalFailure);
    return false;
  }
  uint8_t salt[kTesseraSaltBytes];
  tessera_rc rc = tessera_getSalt(gProcess.insecure, salt);
  if (rc == TESSERA_OK) {
    rc = tessera_loadBoxKey(gProcess.insecure, salt);
    OPENSSL_cleanse(salt, sizeof salt);
  }
  if (rc == TESSERA_OK || rc == TESSERA_NO_USER_SALT) return true;
  loadmod::genevent(&tessera_InternalFailure);
  return false;
}

}  // namespace

uint32_t tessera_getEmHandle() { return gProcess.cairnHandle; }
void tessera_setCairnTable(tessera_keypairsTable* table) { gProcess.cairnTable = table; }
tessera_keypairsTable* tessera_getCairnTable() { return gProcess.cairnTable; }
ose::PROCESS tessera_rndPid() { return gProcess.rndPid; }
bool tessera_insecure() { return gProcess.insecure; }

bool tessera_isClient(ose::PROCESS sender) {
  const std::string module = ose::module_name(ose::slot_of(sender));
  for (const char* client : kClientModules)
    if (module == client) return true;
  return false;
}

ose::OSADDRESS tessera_errHandler(bool user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra) {
  utils::dbgprintf("tessera error handler!\n");
  utils::dbgprintf("user_called: %s\necode: 0x%x\nextra: 0x%x\n", user_called ? "true" : "false", unsigned(ecode),
                   unsigned(extra));
  if (!user_called) {
    if ((ecode & 0xFFFF) == 2) utils::dbgprintf("Need bigger stack size (OSE_ENO_USER_STACKSPACE)\n");
    if ((ecode & 0xFFFF) == 32) utils::dbgprintf("Need bigger user signal pool (OSE_ENO_USER_SIGSPACE)\n");
  }
  return 0;
}

void tessera_kalloc_failed() {
  utils::dbgprintf("[TESSERA] >> kalloc failed! Exiting.\n");
  ose::exit(kKallocFailedExit);
}

ose::SIGNAL* tessera_kalloc(ose::OSBUFSIZE size, ose::SIGSELECT number) {
  ose::SIGNAL* sig = utils::kalloc(size, number);
  if (!sig) tessera_kalloc_failed();
  return sig;
}

void tessera_rndServiceAdded(const char*, const char* path, uint32_t) {
  gProcess.rndPid = 0;
  ose::SIGNAL* found = tessera_kalloc(4, kTesseraRndHunt);
  ose::PROCESS pid = 0;
  // Only the hunted process's answer counts, and it is awaited a while at
  // most: a service that never answers leaves the random service unknown.
  if (!ose::hunt(path, 0, &pid, &found)) return;
  static const ose::SIGSELECT kHunt[] = {1, kTesseraRndHunt};
  ose::SIGNAL* answer = ose::receive_from(kTesseraRndHuntMs, kHunt, pid);
  if (!answer) return;
  gProcess.rndPid = ose::sender(&answer);
  ose::free_buf(&answer);
  ose::SIGNAL* gone = tessera_kalloc(4, kTesseraRndGone);
  ose::attach(&gone, gProcess.rndPid);
}

void tessera_rndServiceDeleted(const char*, const char*, uint32_t) { gProcess.rndPid = 0; }

int tessera_main(int, char**) {
  tessera_clearStore();
  tessera_resetProtection();
  tessera_eraseExportKey();
  gProcess = {};
  ose::create_error_handler(ose::current_process(), tessera_errHandler, kErrorHandlerStack);
  const uint8_t* platform = utils::platGetInfo();
  if (!platform) {
    loadmod::genevent(&tessera_PlatformFailure, "platGetInfo()");
    return 0;
  }
  gProcess.insecure = utils::platGetPlatType(platform) == kZodPlatform;
  if (gProcess.insecure) loadmod::genevent(&tessera_ZodWarning);
  if (!loadKeys()) return 0;
  if (const uint32_t rc = utils::dispatch_Init(&gProcess.dispatcher); rc != utils::DISPATCH_DONE) {
    loadmod::genevent(&tessera_DispatchFailure, unsigned(rc));
    return 0;
  }
  // Where code that waits inside the process finds its dispatcher.
  ose::set_envp(ose::current_process(), utils::DISPATCH_HANDLE, reinterpret_cast<ose::OSADDRESS>(gProcess.dispatcher));
  if (const uint32_t rc = utils::ezns_Init(&gProcess.ezns, gProcess.dispatcher); rc != utils::EZNS_DONE) {
    loadmod::genevent(&tessera_EznsFailure, "ezns_Init()", unsigned(rc));
    return 0;
  }
  utils::ezns_SubscribeName(gProcess.ezns, kRandomServiceName, tessera_rndServiceAdded, tessera_rndServiceDeleted, 0);
  gProcess.cairnHandle = em_Init(gProcess.dispatcher, kAgentSubRealm, nullptr);
  if (!registerTables(em_Lib::fromHandle(gProcess.cairnHandle))) return 0;
  ose::SIGNAL* complete = tessera_kalloc(4, CAIRN_INIT_COMPLETE);
  em_replayTables(gProcess.cairnHandle, &complete);
  replayLoop();
  if (!registrationsTaken()) return 0;
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS,
                      nullptr);
  if (tessera_seedPrng(gProcess.insecure) != TESSERA_OK) return 0;
  if (const uint32_t rc = utils::ezns_RegisterName(gProcess.ezns, kTesseraServiceName); rc != utils::EZNS_DONE) {
    loadmod::genevent(&tessera_EznsFailure, "ezns_RegisterName()", unsigned(rc));
    return 0;
  }
  requestLoop();
}

}  // namespace tessera
