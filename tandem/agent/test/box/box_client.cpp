// The client module of the redundancy process's box test. Its process
// "tandemClient", a management application, configures node 1 through the
// broker (then a second node, and values their types refuse), a peer, and a
// session in vRouter "management", whose name the broker resolves through
// provisioning's vRouters once they are made; then
// "vsClient:1.0", a process of vSwitch 1, registers service 7 through the
// client library and sends a registration of service 8 that names vSwitch
// 2; once the service was answered, the node's hello time changes, which
// elects the node alone. Every step and answer is a line of
// "/ftl0/tandem_box.log".
#include <string>

#include "box_rows.h"
#include "cairn/broker/broker_client.h"
#include "cairn/platform/ppc/startup_module.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "tandem/tandem_api.h"
#include "tandem/tandem_signals.h"
#include "tandem_rows_tables.h"
#include "utils/kalloc.h"

namespace tandem_box {
namespace {

void log(const std::string& line) { append_line("/ftl0/tandem_box.log", line); }

bool answered = false;

std::string node(bool create, uint32_t id, int field = -1, const char* value = nullptr) {
  return request(tables::smdb_table__TANDEMNode, create, [&](cairn::smdb_row& row) {
    row.fromString(0, std::to_string(id).c_str());
    return field < 0 || row.fromString(unsigned(field), value);
  });
}

void state(void*, uint32_t service, const char* what) {
  log(std::string(what) + " " + std::to_string(service));
  answered = true;
}

void vsClient_main() {
  service_client client(1);
  tandem::tandem_handle* h = client.handle();
  bool stranger_sent = false;
  ose::OSTICK sent_at = 0;
  client.serve(
      7, [](void* a, uint32_t s) { state(a, s, "activate"); }, [](void* a, uint32_t s) { state(a, s, "deactivate"); },
      [](ose::SIGNAL* sig) {
        const ose::SIGSELECT number = ose::get32(sig, 0);
        if ((number == tandem::TANDEM_ACTIVATE_SERVICE || number == tandem::TANDEM_DEACTIVATE_SERVICE) &&
            ose::get32(sig, tandem::TandemServiceSig::kService) == 8)
          log("answered 8");
      },
      [&] {
        if (!stranger_sent && h->pid) {
          ose::SIGNAL* other = utils::kalloc(tandem::TandemServiceSig::kSize, tandem::TANDEM_REGISTER_SERVICE);
          ose::put32(other, tandem::TandemHeader::kZero, 0);
          ose::put32(other, tandem::TandemHeader::kTag, tandem::TandemHeader::kClientTag);
          ose::put32(other, tandem::TandemHeader::kWord, 0);
          ose::put32(other, tandem::TandemHeader::kVSwitch, 2u << 24);
          ose::put32(other, tandem::TandemServiceSig::kService, 8);
          ose::send(&other, h->pid);
          stranger_sent = true;
          sent_at = ose::get_ticks();
        }
        if (stranger_sent && sent_at && ose::get_ticks() - sent_at > 2000) {
          log("waited 8");
          sent_at = 0;
        }
      });
}

void tandemClient_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  log("node " + node(true, 1));
  log("second " + node(true, 2));
  log("port 0 " + node(false, 1, 1, "0"));
  log("port 65536 " + node(false, 1, 1, "65536"));
  log("missing count 11 " + node(false, 1, 6, "11"));
  log("peer " + create(tables::smdb_table__TANDEMPeer, {"1", "2"}));
  log("session " + create_session(tables::smdb_table__TANDEMSession, {"1", "2", "management", "10.99.0.2"}));
  const ose::PROCESS vs =
      ose::create_process(ose::OS_PRI_PROC, "vsClient:1.0", vsClient_main, 16384, 20, 0, 0, nullptr, 0, 0);
  ose::start(vs);
  while (!answered) ose::delay(100);
  log("hello time " + node(false, 1, 4, "2"));
  idle();
}

}  // namespace

VAZI_POCDEF(tandemClient_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "tandemClient", "1.0", 0, tandemClient_main, 32768,
            20, 0, 262144, loadmod::vazi_default_sigsizes, 262144, 0, "%p");

}  // namespace tandem_box
