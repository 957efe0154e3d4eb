// The front-panel port numbers the switch view shows, from interface names:
// an Ethernet interface's port, a list's ports, a LAG's members' ports.

#include <memory>
#include <string>
#include <vector>

#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/ifname/ifname.h"
#include "cairn/util/token.h"
#include "cairn/webbroker/web_common.h"

namespace cairn {

namespace {

constexpr char kListSeparators[] = "; ";

// The pieces of `list`, each mapped by `port` ("" adds nothing), joined by
// ","; a piece after the first puts its "," before its port.
template <typename Port>
std::string join_ports(const std::string& list, Port port) {
  std::vector<std::string> names;
  tokenize(list, names, kListSeparators);
  std::string ports;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string p = port(names[i]);
    if (p.empty()) continue;
    if (i != 0) ports += ',';
    ports += p;
  }
  return ports;
}

}  // namespace

std::string WebCommon::portNumFromEthIndex(const std::string& name) {
  const LayerIfIndex index = parseIfName(name.c_str());
  if (index.word == 0xFFFFFFFF || index.layerType() != LayerIfIndex::eth) return "";
  return std::to_string(index.port());
}

std::string WebCommon::portNumFromEthList(const std::string& list) { return join_ports(list, portNumFromEthIndex); }

std::string WebCommon::EthListFromLagId(unsigned lag) { return EthListFromLagIfIndex("lag." + std::to_string(lag)); }

std::string WebCommon::EthListFromLagIfIndex(const std::string& lagName) {
  smdb_table* downlinks = nullptr;
  if (!LookupSmdbTable("www_boxView_downlinks", &downlinks)) return "";
  // The LAG's members as the system sees them.
  const refp<cairn_env> env = new cairn_env(false, CAIRN_APP_HTTP);
  env->set_profile("cairn", "http", "password", "", "systemAdmin");
  const std::unique_ptr<smdb_iterator> it(downlinks->makeIterator(env.get()));
  if (!it || !it->addQuery(0, lagName) || !it->next()) return "";
  return it->row().haveField(1) ? it->row().toString(1) : "";
}

std::string WebCommon::portNumFromVlanList(const std::string& list) {
  return join_ports(list, [](const std::string& name) {
    const std::string port = portNumFromEthIndex(name);
    return port.empty() ? portNumFromEthList(EthListFromLagIfIndex(name)) : port;
  });
}

}  // namespace cairn
