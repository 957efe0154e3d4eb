// Keeping a name published in the name server.

#include "appmgr/name_publishing.h"

#include <cstring>

#include "appmgr/signals/name_signals.h"

namespace appmgr {

void hunt_name_server() {
  ose::SIGNAL* hunt = ose::alloc(4, kNameServerFound);
  ose::hunt("ose_ns", 0, nullptr, &hunt);
}

void publish_at(ose::PROCESS server, const std::string& name) {
  ose::SIGNAL* add = ose::alloc(ose::OSBUFSIZE(4 + name.size() + 1), NS_ADD_REQUEST);
  std::memcpy(reinterpret_cast<char*>(add) + 4, name.c_str(), name.size() + 1);
  ose::send(&add, server);
  ose::SIGNAL* died = ose::alloc(4, kNameServerDied);
  ose::attach(&died, server);
}

}  // namespace appmgr
