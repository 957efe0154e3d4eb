// The SSL services of corral's key box test, a test module beside the
// default box's own (its key manager among them). The process "keysRows"
// makes the vSwitch "k1" through the broker ("created <result>"), then,
// once the test writes /ftl0/pairs (the operator has imported the key
// pairs by then), in it: a share of function card 1 ("engine <result>"),
// the host "web" (10.1.1.1), its real service "rs1" on port 443 and the
// group "sg" over it ("rows <results>"), and one L4FULCRUM_SSL service on
// TCP 443 over the group for each of the pairs of kServices ("service
// <name> <result>"); then the state of each service as the front ends read
// it once it is no longer pending ("oper <name> [<status> <message>]"),
// all in "/ftl0/keys.log", and "keys done".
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

namespace corral_box {
namespace {

namespace box_test = strata::box_test;

void log(const std::string& line) { box_test::log(line + "\n", "/ftl0/keys.log"); }

constexpr uint32_t kVSwitch = 1;  // the first vSwitch of a fresh box

// Each service's name, address and key pair: "kp1" a certified pair, "bare"
// a key without certificate, "ca" a certificate without key, "absent" no
// pair at all.
constexpr struct {
  const char* name;
  const char* address;
  const char* pair;
} kServices[] = {{"secure", "10.1.1.60", "kp1"},
                 {"keyOnly", "10.1.1.61", "bare"},
                 {"certOnly", "10.1.1.62", "ca"},
                 {"unknown", "10.1.1.63", "absent"}};

std::string code(cairn::cairn_err result) { return " " + std::to_string(result); }

// The host, real service and group the services balance over.
std::string makeGroup(cairn::cairn_env* inVSwitch) {
  return code(box_test::createRow(tables::smdb_table__Host_Table, inVSwitch, {"web", "10.1.1.1"})) +
         code(box_test::createRow(tables::smdb_table__Real_Svc_Table, inVSwitch, {"rs1", "web", "443"})) +
         code(box_test::createRow(tables::smdb_table__SG_Table, inVSwitch, {"sg", "roundRobin", "rs1"}));
}

// CORRAL's fields: name, type, vRouter, address, protocol, port, group and
// the key pair.
constexpr unsigned kName = 0, kType = 1, kVRouter = 2, kAddress = 3, kProtocol = 5, kPort = 6, kGroup = 9,
                   kKeyName = 31;

// Tried again while the vSwitch's corral has not registered its tables.
cairn::cairn_err makeService(cairn::cairn_env* inVSwitch, const char* name, const char* address, const char* pair) {
  cairn::cairn_err result = cairn::CAIRN_NO_TABLE;
  for (int tries = 0; tries < 300; ++tries, ose::delay(200)) {
    cairn::sig_iterator it(tables::smdb_table__CORRAL, inVSwitch);
    for (const auto& [field, text] : {std::pair<unsigned, const char*>{kName, name},
                                      {kType, "L4FULCRUM_SSL"},
                                      {kVRouter, "k1:default"},
                                      {kAddress, address},
                                      {kProtocol, "TCP"},
                                      {kPort, "443"},
                                      {kGroup, "sg"},
                                      {kKeyName, pair}})
      it.row().fromString(field, text);
    it.create();
    result = it.result();
    if (result != cairn::CAIRN_NO_TABLE && result != cairn::CAIRN_APP_UNAVAILABLE) break;
  }
  return result;
}

// The service's status and message once it is no longer pending (60 s at
// most).
std::string settledOper(cairn::cairn_env* inVSwitch, const char* service) {
  std::string text;
  for (int tries = 0; tries < 120; ++tries, ose::delay(500)) {
    text = box_test::rowText(tables::smdb_table__CORRAL_oper, inVSwitch, {service}, {3, 4});
    if (text.find("[pending") == std::string::npos) break;
  }
  return text;
}

void awaitPairs() {
  for (;; ose::delay(100)) {
    const int fd = ose::open("/ftl0/pairs", ose::EFS_O_RDONLY);
    if (fd >= 0) {
      ose::close(fd);
      return;
    }
  }
}

void keysRows_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  log("created" + code(box_test::createRow(tables::smdb_table__subscriberConfig, nullptr, {"k1"})));
  awaitPairs();
  const cairn::refp<cairn::cairn_env> inVSwitch = box_test::inSubRealm(kVSwitch << 8);
  log("engine" + code(box_test::createFields(tables::smdb_table__serviceEngineBandwidthResource, inVSwitch.get(),
                                             {{0, "functionCard1"}, {2, "10"}, {3, "100"}})));
  log("rows" + makeGroup(inVSwitch.get()));
  for (const auto& service : kServices)
    log(std::string("service ") + service.name +
        code(makeService(inVSwitch.get(), service.name, service.address, service.pair)));
  for (const auto& service : kServices)
    log(std::string("oper ") + service.name + settledOper(inVSwitch.get(), service.name));
  log("keys done");
  box_test::idle();
}

}  // namespace

VAZI_POCDEF(keysRows_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "keysRows", "1.0", 0, keysRows_main, 32768, 20, 0,
            65536, loadmod::vazi_default_sigsizes, 65536, 0, "%p");

}  // namespace corral_box
