// The address client of the packet path's box test, a management
// application: the process "npPathRows" enables forwarding in the
// management vRouter, so that the routes of its interfaces go into the NPs,
// gives a port of each NP an address in it (eth.1.1 on the first NP, eth.1.5
// on the second), which stacks the vRouter's IP layer on each, and enables
// the vRouter's TCP echo responder; when the volume holds
// "/ftl0/mgmt_address" it gives the management port the card's address
// (10.0.0.1). Each time the test leaves
// "/ftl0/counters.<n>" (from 0) in the volume it reads the vRouter's IP
// counters, which the IP layer completes with the agent's, then asks the
// agent itself for the realm's figures (its IP statistics request) and
// logs those that no table shows. It writes each answer to
// "/ftl0/np_path_rows.log".
#include <string>

#include "cairn/broker/broker_client.h"
#include "cairn/platform/ppc/startup_module.h"
#include "client_log.h"
#include "hal/api/hal_vipr_api.h"
#include "hal/api/halapi.h"
#include "loadmod/lmdef.h"
#include "mgmt_box.h"
#include "np_path_rows_tables.h"
#include "ose/bytes.h"
#include "ose/files.h"

namespace np_path_box {
namespace {

namespace box_test = strata::box_test;

void log(const std::string& line) { anvil_box::appendLine("/ftl0/np_path_rows.log", line); }

void address(const char* port, const char* address) {
  const cairn::cairn_err result = box_test::createRow(tables::smdb_table__ipIfAddr, box_test::inSubRealm(0).get(),
                                                      {port, address, "255.255.255.0"});
  log(std::string(port) + " " + std::to_string(result));
}

constexpr unsigned kForwarding = 0, kTcpResponderAdminState = 2;  // ipCfg's fields

// Whether the test has left `path` in the volume.
bool left(const std::string& path) {
  const int fd = ose::open(path.c_str(), ose::EFS_O_RDONLY, 0);
  if (fd < 0) return false;
  ose::close(fd);
  return true;
}

// Waits until the test has left `path` in the volume.
void await(const std::string& path) {
  while (!left(path)) ose::delay(50);
}

// The management vRouter's figures as the agent that its IP layer talks to
// answers its IP statistics request, read without clearing: "status <s>
// [...]" with the realm's 18 counters from +120 (those of fragments, the
// packets sent up and down, the current credit and the drops for lack of
// it), or "none" when no agent answers. A query of the IP layer's own for
// the realm that is still open fails the request: it is asked again, and
// the last failure is logged.
std::string agentFigures() {
  using Req = hal::HalViprGlobalStatsReq;
  constexpr size_t kRealmFigures = 120, kFigures = 18;
  constexpr ose::SIGSELECT kReply[] = {1, Req::kNumber + 1};
  ose::PROCESS agent = 0;
  if (hal::halapi_init(&agent) != 0 || !agent) return "none";
  std::string text = "none";
  for (int tries = 0; tries < 20; ++tries, ose::delay(100)) {
    if (hal::halapi_vipr_get_ip_global_stats(0, 0, hal::HALAPI_TAG, agent) != 0) return "none";
    ose::SIGNAL* reply = ose::receive_w_tmo(5000, kReply);
    if (!reply) return "none";
    const unsigned status = ose::get8(reply, hal::HalHeader::kStatus);
    text = "status " + std::to_string(status) + " [";
    for (size_t k = 0; k < kFigures; ++k)
      text += (k ? " " : "") + std::to_string(ose::get64(reply, kRealmFigures + 8 * k));
    text += "]";
    ose::free_buf(&reply);
    if (status == hal::HalHeader::kStatusOk) break;
  }
  return text;
}

void npPathRows_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  // Before the addresses: the IP layer installs a route in the NPs only
  // while it forwards.
  log("forwarding " + std::to_string(box_test::modifyRow(tables::smdb_table__ipCfg, box_test::inSubRealm(0).get(),
                                                         {{kForwarding, "enabled"}})));
  address("eth.1.1", "192.0.2.1");
  address("eth.1.5", "198.51.100.1");
  log("echo " + std::to_string(box_test::modifyRow(tables::smdb_table__ipCfg, box_test::inSubRealm(0).get(),
                                                   {{kTcpResponderAdminState, "enabled"}})));
  // The management port takes the card's address by itself only now and
  // then in this box; a run that pings it asks for it.
  if (left("/ftl0/mgmt_address")) address("ethMgmt.1", "10.0.0.1");
  for (int n = 0;; ++n) {
    await("/ftl0/counters." + std::to_string(n));
    log("counters " + std::to_string(n) + ": ipCtrs" +
        box_test::rowsText(tables::smdb_table__ipCtrs, box_test::inSubRealm(0).get()) + " ipDosAttackCtrs" +
        box_test::rowsText(tables::smdb_table__ipDosAttackCtrs, box_test::inSubRealm(0).get()));
    log("agent " + std::to_string(n) + ": " + agentFigures());
  }
}

}  // namespace

VAZI_POCDEF(npPathRows_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "npPathRows", "1.0", 0, npPathRows_main, 32768, 20, 0,
            262144, loadmod::vazi_default_sigsizes, 262144, 0, "%p");

}  // namespace np_path_box
