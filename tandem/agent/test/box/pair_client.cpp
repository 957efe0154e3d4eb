// The client module of the two-box test of the redundancy process. Its
// process "pairClient", a management application, waits for "/ftl0/pair"
// ("<node> <peer> <peer's address> [<redirect address>]"), configures the
// node, its peer and a session in vRouter "management" through the broker,
// then starts "vsClient:1.0", a process of vSwitch 1, which registers
// service 7 through the client library and asks for the peer's redirect
// addresses at every activation, deactivation and change of them. Once the
// service is active it writes the redirect address, when there is one, as
// the IP layer of vRouter "management" would (the module carries the IP
// layer's document, so that the broker knows its tables). Every step, every activation or
// deactivation of the service and every answer of redirect addresses is a
// line of "/ftl0/tandem_pair.log".
#include <cstdio>
#include <string>

#include "box_rows.h"
#include "cairn/broker/broker_client.h"
#include "cairn/platform/ppc/startup_module.h"
#include "kosInet/kosInet.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "tandem/tandem_api.h"
#include "tandem/tandem_signals.h"
#include "tandem_pair_rows_tables.h"

namespace tandem_box {
namespace {

void log(const std::string& line) { append_line("/ftl0/tandem_pair.log", line); }

struct Pair {
  std::string node, peer, address, redirect;
};

// The test's "/ftl0/pair", once it holds its three words.
Pair awaitPair() {
  for (;; ose::delay(200)) {
    const int fd = ose::open("/ftl0/pair", ose::EFS_O_RDONLY);
    if (fd < 0) continue;
    char text[80] = {};
    const long n = ose::read(fd, text, sizeof text - 1);
    ose::close(fd);
    unsigned node = 0, peer = 0;
    char address[20] = {}, redirect[20] = {};
    if (n > 0 && std::sscanf(text, "%u %u %19s %19s", &node, &peer, address, redirect) >= 3)
      return {std::to_string(node), std::to_string(peer), address, redirect};
  }
}

// The socket service of vRouter "management" (vSwitch 0, vRouter 0) over
// Linux's sockets in the box's namespace.
void sockLayer_main() {
  kosInet::kosInetInitSockLayer(0, 0, nullptr);
  idle();
}

std::string dotted(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xff) + "." +
         std::to_string(address >> 8 & 0xff) + "." + std::to_string(address & 0xff);
}

tandem::tandem_handle* vsHandle = nullptr;
bool activated = false;

void askRedirects(void* = nullptr) { tandem::tandem_requestRedirectAddresses(vsHandle, askRedirects, nullptr); }

// "redirects <count>:" and " <vSwitch>.<vRouter> <address>" for each.
void logRedirects(ose::SIGNAL* answer) {
  tandem::TandemRedirectAddress entries[tandem::TandemRedirectSig::kMaxEntries];
  uint16_t count = 0;
  if (tandem::tandem_readRedirectAddresses(vsHandle, answer, entries, &count) != tandem::TANDEM_RC_OK) return;
  std::string line = "redirects " + std::to_string(count) + ":";
  for (uint16_t i = 0; i < count; ++i)
    line += " " + std::to_string(entries[i].vSwitch) + "." + std::to_string(entries[i].vrouter) + " " +
            dotted(entries[i].address);
  log(line);
}

void vsClient_main() {
  service_client client(1);
  vsHandle = client.handle();
  client.serve(
      7,
      [](void*, uint32_t service) {
        log("activate " + std::to_string(service));
        activated = true;
        askRedirects();
      },
      [](void*, uint32_t service) {
        log("deactivate " + std::to_string(service));
        askRedirects();
      },
      [](ose::SIGNAL* sig) {
        if (ose::get32(sig, 0) == tandem::TANDEM_REDIRECT_ADDRESSES_RESP) logRedirects(sig);
      });
}

// The IP layer's redirect-traffic address of vRouter "management" (the
// system's context: vSwitch 0, vRouter 0): its row made, then announced
// with a modify, as the IP layer does; the two results.
std::string setRedirect(const std::string& address) {
  const auto fill = [&](cairn::smdb_row& row) { return row.fromString(0, address.c_str()); };
  const std::string created = request(tables::smdb_table__ipRedirectTraffic, true, fill);
  return created + " " + request(tables::smdb_table__ipRedirectTraffic, false, fill);
}

void pairClient_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  const Pair pair = awaitPair();
  log("node " + create(tables::smdb_table__TANDEMNode, {pair.node.c_str()}));
  log("peer " + create(tables::smdb_table__TANDEMPeer, {pair.node.c_str(), pair.peer.c_str()}));
  log("session " + create_session(tables::smdb_table__TANDEMSession,
                                  {pair.node.c_str(), pair.peer.c_str(), "management", pair.address.c_str()}));
  ose::start(ose::create_process(ose::OS_PRI_PROC, "sockLayer", sockLayer_main, 16384, 20, 0, 0, nullptr, 0, 0));
  const ose::PROCESS vs =
      ose::create_process(ose::OS_PRI_PROC, "vsClient:1.0", vsClient_main, 16384, 20, 0, 0, nullptr, 0, 0);
  ose::start(vs);
  if (!pair.redirect.empty()) {
    while (!activated) ose::delay(100);
    log("redirect " + setRedirect(pair.redirect));
  }
  idle();
}

}  // namespace

VAZI_POCDEF(pairClient_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "pairClient", "1.0", 0, pairClient_main, 32768, 20, 0,
            262144, loadmod::vazi_default_sigsizes, 262144, 0, "%p");

}  // namespace tandem_box
