// The test load module of the routing daemon's box test: it runs the
// stand-in IP layer "ip.0" with one interface, 192.0.2.1/24 on a port, lets
// the box's daemon "gatedCore:0.0" read it and install its routes, asks it
// for routes and wakes it, and writes what it saw to /ftl0/iplayer.log.

#include "iplayer_peer.h"

#include <cstdio>
#include <string>

#include "appmgr/testing/ip_layer_stand_in.h"
#include "ose/files.h"
#include "ose/ose.h"

namespace {

using namespace appmgr;
using namespace appmgr::test;

void log(const std::string& line) {
  int fd = ose::open("/ftl0/iplayer.log", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  std::string text = line + "\n";
  ose::write(fd, text.data(), text.size());
  ose::close(fd);
}

std::string dotted(uint32_t a) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, a >> 16 & 0xFF, a >> 8 & 0xFF, a & 0xFF);
  return text;
}

void log_route(ose::PROCESS layer, uint32_t destination) {
  const QueryResult r = route_to(layer, destination);
  char text[96];
  std::snprintf(text, sizeof text, "route to %s: %s next hop %s ifIndex 0x%x", dotted(destination).c_str(),
                r.found ? "found" : "none", dotted(r.next_hop).c_str(), unsigned(r.if_index));
  log(text);
}

// Waits up to 10 s (of the box's clock) for the daemon to have done `done`.
template <class Done>
bool wait_for(Done done) {
  for (int i = 0; i < 500 && !done(); ++i) ose::delay(20);
  return done();
}

}  // namespace

void iplayer_main(int, char**) {
  static StandInIpLayer layer;  // lives as long as the module
  IpIfAddr address;
  address.address = 0xC0000201;
  address.mask = 0xFFFFFF00;
  layer.downlinks = {{0x70000001, kUp, {address}}};
  const ose::PROCESS pid = layer.start();
  if (!wait_for([] { return !layer.routes.empty(); })) log("no routes installed");
  std::string requests = "requests:";
  for (const std::string& r : layer.requests) requests += " " + r;
  log(requests);
  log_route(pid, 0xC6336407);  // 198.51.100.7, by the default route
  log_route(pid, 0xC000024D);  // 192.0.2.77, on the subnet
  tell(pid, kDoWakeUp, 1);
  wait_for([] { return layer.acknowledgements == 1; });
  log("wake-ups " + std::to_string(layer.wake_ups_sent) + " acknowledged " + std::to_string(layer.acknowledgements));
  log("done");
  const ose::SIGSELECT end[] = {1, 0x1811};
  ose::SIGNAL* sig = ose::receive(end);
  ose::free_buf(&sig);
}
