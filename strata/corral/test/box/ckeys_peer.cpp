// The key manager's side of corral's box test, a test module in tessera's
// place on the default box, which offers the document of the key pairs'
// table (schema/tessera_keypairs.ktc) until the key manager's own comes.
// The process "keysRows" starts the key manager's stand-in
// ("tesseraService", tessera_testing) with the key pair of row index 1 to 4
// (a key of 600 bytes, a certificate of 900), makes the vSwitch "k1"
// through the broker ("created <result>"), then in it: the key pair "kp1"
// (rsa, a certified pair; "keypair <result>"), a share of function card 1
// ("engine <result>"), the host "web" (10.1.1.1), its real service "rs1"
// on port 443, the group "sg" over it ("rows <results>") and the
// L4FULCRUM_SSL service "secure" (10.1.1.60, TCP 443) over it with the key
// pair "kp1" ("service <result>"), all in "/ftl0/keys.log". Then it notes
// the stand-in's fetches of a key and certificate: "fetch <count>
// vSwitch <n> pair <row index> flag <n> formats <key's> <certificate's>"
// from the last. When the flash holds "/ftl0/keysOnly", the process only
// runs the stand-in, for a box test whose own application makes the rows.
#include <string>
#include <utility>

#include "cairn/broker/broker_client.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/platform/ppc/startup_module.h"
#include "ckeys_tables_tables.h"
#include "loadmod/lmdef.h"
#include "ose/files.h"
#include "mgmt_box.h"
#include "sim_box.h"
#include "tessera/fake_tessera.h"
#include "tessera/tessera_signals.h"

namespace corral_box {
namespace {

namespace box_test = strata::box_test;

void log(const std::string& line) { box_test::log(line + "\n", "/ftl0/keys.log"); }

constexpr uint32_t kVSwitch = 1;  // the first vSwitch of a fresh box

tessera::test::FakeTessera& keyManager() {
  static tessera::test::FakeTessera fake;
  return fake;
}

// The stand-in with one key pair under the first row indexes the broker
// hands out, started before corral looks for it.
void startKeyManager() {
  tessera::test::FakeKeyPair pair;
  pair.key.assign(600, 0x4B);
  pair.cert.assign(900, 0x43);
  for (uint16_t index = 1; index <= 4; ++index) keyManager().keyPairs[index] = pair;
  keyManager().start();
}

std::string code(cairn::cairn_err result) { return " " + std::to_string(result); }

// The host, real service and group the service balances over.
std::string makeGroup(cairn::cairn_env* inVSwitch) {
  return code(box_test::createRow(tables::smdb_table__Host_Table, inVSwitch, {"web", "10.1.1.1"})) +
         code(box_test::createRow(tables::smdb_table__Real_Svc_Table, inVSwitch, {"rs1", "web", "443"})) +
         code(box_test::createRow(tables::smdb_table__SG_Table, inVSwitch, {"sg", "roundRobin", "rs1"}));
}

// CORRAL's fields: name, type, vRouter, address, protocol, port, group and
// the key pair.
constexpr unsigned kName = 0, kType = 1, kVRouter = 2, kAddress = 3, kProtocol = 5, kPort = 6, kGroup = 9,
                   kKeyName = 31;

cairn::cairn_err makeService(cairn::cairn_env* inVSwitch) {
  cairn::cairn_err result = cairn::CAIRN_NO_TABLE;
  for (int tries = 0; tries < 300; ++tries, ose::delay(200)) {
    cairn::sig_iterator it(tables::smdb_table__CORRAL, inVSwitch);
    for (const auto& [field, text] : {std::pair<unsigned, const char*>{kName, "secure"},
                                      {kType, "L4FULCRUM_SSL"},
                                      {kVRouter, "k1:default"},
                                      {kAddress, "10.1.1.60"},
                                      {kProtocol, "TCP"},
                                      {kPort, "443"},
                                      {kGroup, "sg"},
                                      {kKeyName, "kp1"}})
      it.row().fromString(field, text);
    it.create();
    result = it.result();
    if (result != cairn::CAIRN_NO_TABLE && result != cairn::CAIRN_APP_UNAVAILABLE) break;
  }
  return result;
}

// The stand-in's fetches so far, and the last one's fields. The fetch is
// made within corral's create, so it is recorded before the create is
// answered.
std::string fetches() {
  using R = tessera::TesseraRequest;
  using F = tessera::TesseraGetKeyAndCert;
  const ose::test::SeenSignal* last = keyManager().last(tessera::tessera_GetKeyAndCertSig);
  std::string line = "fetch " + std::to_string(keyManager().count(tessera::tessera_GetKeyAndCertSig));
  if (!last) return line;
  return line + " size " + std::to_string(last->size()) + " vSwitch " + std::to_string(last->u8(R::kVSwitch)) +
         " pair " + std::to_string(last->u16(R::kIndex)) + " flag " + std::to_string(last->u8(F::kFlag)) + " formats " +
         std::to_string(last->u32(F::kKeyFormat)) + " " + std::to_string(last->u32(F::kCertFormat));
}

bool keysOnly() {
  const int fd = ose::open("/ftl0/keysOnly", ose::EFS_O_RDONLY);
  if (fd >= 0) ose::close(fd);
  return fd >= 0;
}

void keysRows_main(int, char**) {
  startKeyManager();
  if (keysOnly()) box_test::idle();
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  log("created" + code(box_test::createRow(tables::smdb_table__subscriberConfig, nullptr, {"k1"})));
  const cairn::refp<cairn::cairn_env> inVSwitch = box_test::inSubRealm(kVSwitch << 8);
  log("keypair" + code(box_test::createRow(tables::smdb_table__tessera_keypairs, inVSwitch.get(),
                                           {"kp1", "rsa", "certifiedPair"})));
  log("engine" + code(box_test::createRow(tables::smdb_table__serviceEngineBandwidthResource, inVSwitch.get(),
                                          {"functionCard1"})));
  log("rows" + makeGroup(inVSwitch.get()));
  log("service" + code(makeService(inVSwitch.get())));
  log(fetches());
  box_test::idle();
}

}  // namespace

VAZI_POCDEF(keysRows_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "keysRows", "1.0", 0, keysRows_main, 32768, 20, 0,
            65536, loadmod::vazi_default_sigsizes, 65536, 0, "%p");

}  // namespace corral_box
