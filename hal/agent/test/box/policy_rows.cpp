// The access-list client of the agents' policy box test, a management
// application beside the forwarding client: the process "policyRows" says
// "policyRows up" in its log, then takes
// the test's steps ("/ftl0/step.<n>" from 1, hal::test::RowsClientSteps)
// and answers each in "/ftl0/policy_rows.log" as "<n> <answer>":
// - "deny": the management vRouter's list "peer" denies ICMP from host A,
//   10.1.0.2 (rule 10), and permits the rest (rule 20), bound inbound on
//   eth.1.1 through the broker: the rows' codes, then the binding's state
//   once strata's IP layer has downloaded the list to the agent ("active"),
//   or what it is after 120 s;
// - "allow": the binding removed: its code, then the binding's row ("" once
//   it is gone);
// - "ids": the master's policy statistics (4840): the last download every
//   NP completed, the last that failed, the last started and the next id.
#include <string>

#include "agent_requests.h"
#include "cairn/broker/broker_client.h"
#include "cairn/platform/ppc/startup_module.h"
#include "client_log.h"
#include "hal/agent/hal_signals.h"
#include "loadmod/lmdef.h"
#include "mgmt_box.h"
#include "ose/bytes.h"
#include "policy_rows_tables.h"

namespace policy_box {
namespace {

namespace box_test = strata::box_test;

constexpr unsigned kBindingState = 2;  // ip_if_acl_status's field

std::string binding() {
  return box_test::rowText(tables::smdb_table__ip_if_acl_status, box_test::inSubRealm(0).get(), {"eth.1.1", "in"},
                           {kBindingState});
}

std::string deny() {
  const auto env = box_test::inSubRealm(0);
  std::string answer = "rules " +
                       std::to_string(box_test::createRow(tables::smdb_table__ip_acl_rule_cfg, env.get(),
                                                          {"peer", "10", "deny", "icmp", "10.1.0.2"})) +
                       " " +
                       std::to_string(box_test::createRow(tables::smdb_table__ip_acl_rule_cfg, env.get(),
                                                          {"peer", "20", "permit", "any"}));
  answer += " bind " + std::to_string(box_test::createRow(tables::smdb_table__ip_if_acl_cfg, env.get(),
                                                          {"eth.1.1", "in", "peer"}));
  std::string state;
  for (int tries = 0; tries < 1200 && (state = binding()).find("active") == std::string::npos; ++tries) ose::delay(100);
  return answer + " state" + state;
}

std::string allow() {
  const cairn::cairn_err rc =
      box_test::removeRow(tables::smdb_table__ip_if_acl_cfg, box_test::inSubRealm(0).get(), {"eth.1.1", "in"});
  return "unbind " + std::to_string(rc) + " state" + binding();
}

std::string ids() {
  using S = hal::HalPolicyQueryStatsReq;
  const ose::PROCESS agent = anvil_box::masterAgent();
  ose::SIGNAL* sig = anvil_box::request(S::kNumber, S::kSize);
  const ose::SIGSELECT reply[] = {1, S::kNumber + 1};
  ose::send(&sig, agent);
  ose::SIGNAL* got = ose::receive_from(10000, reply, agent);
  if (!got) return "none";
  const std::string text = "status " + std::to_string(ose::get8(got, hal::HalHeader::kStatus)) + " completed " +
                           std::to_string(ose::get32(got, S::kLastCompleted)) + " failed " +
                           std::to_string(ose::get32(got, S::kLastFailed)) + " started " +
                           std::to_string(ose::get32(got, S::kLastStarted)) + " next " +
                           std::to_string(ose::get32(got, S::kNextDownloadId));
  ose::free_buf(&got);
  return text;
}

void policyRows_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  anvil_box::appendLine("/ftl0/policy_rows.log", "policyRows up");
  for (int n = 1;; ++n) {
    const std::string step = anvil_box::awaitStep(n);
    const std::string answer = step == "deny" ? deny() : step == "allow" ? allow() : step == "ids" ? ids() : "?";
    anvil_box::appendLine("/ftl0/policy_rows.log", std::to_string(n) + " " + answer);
  }
}

}  // namespace

VAZI_POCDEF(policyRows_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "policyRows", "1.0", 0, policyRows_main, 32768, 20, 0,
            262144, loadmod::vazi_default_sigsizes, 262144, 0, "%p");

}  // namespace policy_box
