// The snmp module of snmp_trap_bench: the agent as in the box, the
// notification process "trap" with the box's originator (each link-down
// event selected, built and sent as in the box), which also tells the
// raiser at each batch's end, and the bare sender "bareTrapSender": for each
// event of the bench's own it makes the same broker reads as the
// notification process's target selection and sends one pre-encoded SNMPv2c
// linkDown trap to each target found, from a socket of its own.

#include <cstdio>
#include <string>
#include <vector>

#include "cairn/broker/broker_client.h"
#include "cairn/snmp/snmp/transport.h"
#include "cairn/snmp/trap/originator.h"
#include "cairn/snmp/trap/target_selection.h"
#include "cairn/snmp/trap/traps.h"
#include "kosInetApi/ksl.h"
#include "loadmod/runtime.h"
#include "processes.h"
#include "trap_event_bench.h"
#include "utils/dispatch.h"

namespace snmp {
namespace {

using namespace bench::trap_events;

class TallyingOriginator : public cairn::NotificationOriginator {
 public:
  using NotificationOriginator::NotificationOriginator;
  void handleRfcTrapEvent(uint32_t eventId, const uint32_t (&arguments)[3], uint32_t code) override {
    NotificationOriginator::handleRfcTrapEvent(eventId, arguments, code);
    if (!raiser_) ose::hunt(kRaiser, 0, &raiser_, nullptr);
    tally_.take(arguments[1], raiser_);
  }

 private:
  EventTally tally_;
  ose::PROCESS raiser_ = 0;
};

void trapTask(int argc, char** argv) {
  static TallyingOriginator originator(cairn::trapMod);
  cairn::trapTask(argc, argv, originator);
}

// BER of short values (contents under 128 octets).
std::string tlv(uint8_t tag, const std::string& content) {
  return std::string(1, char(tag)) + char(content.size()) + content;
}
std::string integer(uint8_t value) { return tlv(0x02, std::string(1, char(value))); }
// An identifier under 1.3 (0x2b), the rest of its sub-identifiers under 128.
std::string oid(const std::vector<uint8_t>& rest) { return tlv(0x06, "\x2b" + std::string(rest.begin(), rest.end())); }
std::string binding(const std::string& name, const std::string& value) { return tlv(0x30, name + value); }

// The linkDown trap of the notification process's form (sysUpTime.0,
// snmpTrapOID.0, then ifAdminStatus, ifIndex and ifOperStatus), of
// community "bare" (as long as the box's "c-ro", so that snmptrapd tells
// the sides apart by the community alone).
std::string linkDownTrap() {
  const std::string bindings = binding(oid({6, 1, 2, 1, 1, 3, 0}), tlv(0x43, std::string(1, '\0'))) +
                               binding(oid({6, 1, 6, 3, 1, 1, 4, 1, 0}), oid({6, 1, 6, 3, 1, 1, 5, 3})) +
                               binding(oid({6, 1, 2, 1, 2, 2, 1, 7}), integer(1)) +
                               binding(oid({6, 1, 2, 1, 2, 2, 1, 1}), integer(1)) +
                               binding(oid({6, 1, 2, 1, 2, 2, 1, 8}), integer(2));
  const std::string pdu = tlv(0xa7, integer(0) + integer(0) + integer(0) + tlv(0x30, bindings));
  return tlv(0x30, integer(1) + tlv(0x04, "bare") + pdu);
}

// The names of the trap's interface variables (ifAdminStatus, ifIndex,
// ifOperStatus), as the notification process gives them to the selection.
std::vector<cairn::Oid> interfaceNames() {
  std::vector<cairn::Oid> names;
  for (const unsigned column : {7u, 1u, 8u}) {
    const unsigned subids[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, column};
    names.emplace_back(subids, 10u);
  }
  return names;
}

uint32_t host_address(const cairn::UdpAddress& to) {
  const cairn::IpAddress ip = to.address();
  return uint32_t(ip.octet[0]) << 24 | uint32_t(ip.octet[1]) << 16 | uint32_t(ip.octet[2]) << 8 | ip.octet[3];
}

void bareTrapSender(int, char**) {
  // The broker's answers are taken as the notification process takes them,
  // once it has greeted the broker and defined the notifications.
  static const ose::SIGSELECT kBrokerAnswers[] = {3, 0xa05, 252, 0xa17};
  ose::set_envp(ose::current_process(), "SIG_SEL_OVERRIDE", reinterpret_cast<ose::OSADDRESS>(kBrokerAnswers));
  const cairn::snmpEventDefinition* linkDown = nullptr;
  while (!cairn::broker_pid || !(linkDown = cairn::Traps::lookup("linkDown"))) ose::delay(100);
  utils::Dispatcher* dispatcher = nullptr;
  while (utils::dispatch_Init(&dispatcher) != utils::DISPATCH_DONE) ose::delay(100);
  kosInetApi::ksl_Init(dispatcher, true, loadmod::own_realm(), 0, nullptr, nullptr, -1, nullptr, nullptr, nullptr);
  const int socket = kosInetApi::ksl_socket(kosInetApi::BSD_AF_INET, kosInetApi::BSD_SOCK_DGRAM, 0);
  if (socket < 0)
    std::fprintf(stderr, "[bareTrapSender] no socket (error %d): no trap is sent\n", *kosInetApi::ksl_errno());
  const std::string trap = linkDownTrap();
  const std::vector<cairn::Oid> names = interfaceNames();
  observe(kBareEvent, [&](ose::SIGNAL*) {
    cairn::validateEvent(*linkDown, ~uint64_t(0), names, [&](const cairn::NotificationTarget& target) {
      cairn::snmpUdpTransportMap to(socket, uint32_t(trap.size()), host_address(target.address), target.address.port());
      to.SendTo(reinterpret_cast<const unsigned char*>(trap.data()), uint32_t(trap.size()));
    });
  });
}

}  // namespace

SNMP_MODULE_PROCESSES(trapTask);
VAZI_POCDEF(bareTrapSender, ::loadmod::VAZI_ANCHOR_ADDRESS + 0x90, "bareTrapSender", "1.0", 0, bareTrapSender, 12288,
            20, 0, 16384, ::loadmod::vazi_default_sigsizes, 65536, 0, "%p");

}  // namespace snmp
