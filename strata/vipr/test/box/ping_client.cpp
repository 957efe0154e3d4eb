// The client module of the traffic box test, a management application: the
// process "pingClient" greets the broker, has ICMP send parameter problems
// and creates the address 192.0.2.1/24 on the management port through it,
// asking again while the IP layer has not yet registered its tables, and
// writes each new result to /ftl0/ping_client.log. Then it asks the IP layer for the management
// address as the system logger does, with the logger's own request and
// reading of the answer, once a second until the address is usable, and
// writes that answer's first entry there.
#include <cstdio>
#include <string>

#include "cairn/broker/broker_client.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/smdb_row.h"
#include "loadmod/lmdef.h"
#include "ping_tables_tables.h"
#include "sim_box.h"
#include "sysLogger/syslogger.h"

namespace {

// ipIfAddr's fields: the lower layer, the address, the mask.
enum : unsigned { kLoLayer = 0, kIpAddr = 1, kNetMask = 2 };

// The IP layer's answer to the logger's request, null after 2 s.
ose::SIGNAL* loggerAnswer(ose::PROCESS ip) {
  sysLogger::sysLoggerSendViprRqst(ip);
  static const ose::SIGSELECT kAnswer[] = {1, sysLogger::VIPR_ADDR_REPLY};
  return ose::receive_from(2000, kAnswer, ip);
}

void askAsTheLogger() {
  ose::PROCESS ip = 0;
  while (!ose::hunt("ip.0", 0, &ip, nullptr)) ose::delay(100);
  for (;;) {
    ose::SIGNAL* answer = loggerAnswer(ip);
    if (answer && sysLogger::sysLoggerHandleViprRsp(answer)) {
      constexpr size_t kFirst = sysLogger::VIPR_OFF_ENTRIES;
      char line[80];
      std::snprintf(line, sizeof line, "logger: address %08x state %u\n", ose::get32(answer, kFirst + 8),
                    ose::get32(answer, kFirst + 4));
      strata::box_test::log(line, "/ftl0/ping_client.log");
      ose::free_buf(&answer);
      return;
    }
    if (answer) ose::free_buf(&answer);
    ose::delay(1000);
  }
}

// icmp_cfg's sendParamProbs.
constexpr unsigned kSendParamProbs = 3;

cairn::cairn_err sendParamProbs() {
  cairn::sig_iterator it(strata::box_test::smdb_table__icmp_cfg, nullptr);
  it.row().fromString(kSendParamProbs, "True");
  it.modify();
  return it.result();
}

cairn::cairn_err createAddress() {
  cairn::sig_iterator it(strata::box_test::smdb_table__ipIfAddr, nullptr);
  it.row().fromString(kLoLayer, "ethMgmt.1");
  it.row().fromString(kIpAddr, "192.0.2.1");
  it.row().fromString(kNetMask, "255.255.255.0");
  it.create();
  return it.result();
}

void pingClient_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  // Each new result, until the address is there.
  for (std::string last;;) {
    cairn::cairn_err result = sendParamProbs();
    if (result == cairn::CAIRN_SUCCESS) result = createAddress();
    const std::string line = "create " + std::to_string(result) + "\n";
    if (line != last) strata::box_test::log(line, "/ftl0/ping_client.log");
    if (result == cairn::CAIRN_SUCCESS) break;
    last = line;
    ose::delay(100);
  }
  askAsTheLogger();
  strata::box_test::idle();
}

}  // namespace

VAZI_POCDEF(pingClient_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "pingClient", "1.0", 0, pingClient_main, 32768, 20, 0,
            65536, loadmod::vazi_default_sigsizes, 65536, 0, "%p");
