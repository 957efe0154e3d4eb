// The TCP and UDP tables of the realm's stack.

#include "strata/sock/sock_tables.h"

#include <algorithm>
#include <tuple>

#include "bsdsocket/init/bsd_stats.h"
#include "sock_schema.h"
#include "strata/sock/sock.h"

namespace strata {
namespace {

using bsdsocket::BsdConn;
using cairn::cairn_err;

// Answers management requests for TCP and UDP figures from the running Linux stack, asking it
// again on each request. The two statistics tables copy the kernel's counters into their fields
// and add what the socket layer dropped itself. The two connection tables find rows by binary
// search in the stack's sorted lists, an exact match for a get and the next higher key for a walk.
// sock_makeTables() builds the four tables for one layer and registers their rows.
constexpr uint32_t kDeleteTcb = 12;

// Linux's counter `name` of `counters`, 0 where it has none.
uint32_t counter(const std::map<std::string, int64_t>& counters, const char* name) {
  const auto found = counters.find(name);
  // The cast keeps the low 32 bits: a counter past 2^32 wraps, and a MaxConn of -1, Linux's "no
  // fixed limit", becomes 0xFFFFFFFF.
  return found == counters.end() ? 0 : uint32_t(found->second);
}

template <class Codec>
class SockTable : public Codec {
 public:
  // Only a reference to the layer is kept, so the layer must outlive its tables.
  explicit SockTable(Sock& sock) : Codec(sock.l_agent(), cairn::OWNER, cairn::kDefaultSubRealm), sock_(sock) {}

 protected:
  Sock& sock_;
};

class tcpTable : public SockTable<tcpBaseTable> {
 public:
  using SockTable::SockTable;

 protected:
  cairn_err get_imp() override {
    const auto tcp = bsdsocket::bsd_counters("snmp", "Tcp");
    // Without this check a failed read would look like a row of zeros, since counter() gives 0 for
    // a missing name.
    if (tcp.empty()) return cairn::CAIRN_CMD_FAILED;
    const uint32_t algorithm = counter(tcp, "RtoAlgorithm");
    // A value outside 1 to 4 leaves the field unset instead of reporting a number the check does
    // not know.
    if (algorithm >= 1 && algorithm <= 4) set_rtoAlgorithm(algorithm);
    set_rtoMin(counter(tcp, "RtoMin"));
    set_rtoMax(counter(tcp, "RtoMax"));
    set_maxConn(counter(tcp, "MaxConn"));
    set_activeOpens(counter(tcp, "ActiveOpens"));
    set_passiveOpens(counter(tcp, "PassiveOpens"));
    set_attemptFails(counter(tcp, "AttemptFails"));
    set_estabResets(counter(tcp, "EstabResets"));
    set_currEstab(counter(tcp, "CurrEstab"));  // established and close-wait, as MIB-II counts
    set_inSegs(counter(tcp, "InSegs"));
    set_outSegs(counter(tcp, "OutSegs"));
    set_retransSegs(counter(tcp, "RetransSegs"));
    // What the socket layer dropped for bad checksums never reached the
    // kernel.
    set_inErrs(counter(tcp, "InErrs") + sock_.sock_counters().tcpBadCksum);
    set_outRsts(counter(tcp, "OutRsts"));
    set_noPorts(0);  // Linux counts no such segments apart
    return cairn::CAIRN_SUCCESS;
  }
};

class udpTable : public SockTable<udpBaseTable> {
 public:
  using SockTable::SockTable;

 protected:
  cairn_err get_imp() override {
    const auto udp = bsdsocket::bsd_counters("snmp", "Udp");
    if (udp.empty()) return cairn::CAIRN_CMD_FAILED;
    set_inDatagrams(counter(udp, "InDatagrams"));
    set_noPorts(counter(udp, "NoPorts"));
    // Datagrams dropped for a bad checksum are missing from the kernel's own count, so they are
    // added here.
    set_inErrors(counter(udp, "InErrors") + sock_.sock_counters().udpBadCksum);
    set_outDatagrams(counter(udp, "OutDatagrams"));
    return cairn::CAIRN_SUCCESS;
  }
};

class tcpConnTable : public SockTable<tcpConnBaseTable> {
 public:
  using SockTable::SockTable;

 protected:
  cairn_err get_imp() override { return answer(sock_findConn(bsdsocket::bsd_tcp_conns(), key(), false)); }
  cairn_err next_imp() override { return answer(sock_findConn(bsdsocket::bsd_tcp_conns(), key(), true)); }
  // deleteTCB ends the connection; no other state can be set.
  cairn_err modify_imp() override {
    // Both tests are needed: the state must have been given in the request, and it must be
    // deleteTCB.
    if (!isPresent(state_fx) || state != kDeleteTcb) return cairn::CAIRN_INVALID_FIELD;
    const BsdConn* c = sock_findConn(bsdsocket::bsd_tcp_conns(), key(), false);
    if (!c) return cairn::CAIRN_NO_ENTRY;
    return bsdsocket::bsd_tcp_destroy(*c) == 0 ? cairn::CAIRN_SUCCESS : cairn::CAIRN_CMD_FAILED;
  }

 private:
  // The last member is 0 because keyOf() leaves it out of the comparison.
  BsdConn key() const { return {localAddress, localPort, remoteAddress, remotePort, 0}; }
  cairn_err answer(const BsdConn* c) {
    if (!c) return cairn::CAIRN_NO_ENTRY;
    set_localAddress(c->local);
    set_localPort(c->local_port);
    set_remoteAddress(c->remote);
    set_remotePort(c->remote_port);
    // A state without a mapping gives 0, and the row then goes out without its state field.
    if (const uint32_t s = sock_tcpState(c->state)) set_state(s);
    return cairn::CAIRN_SUCCESS;
  }
};

// An endpoint's row is its local name: an endpoint connected to a peer is
// listed by it too, and found by it.
class udpConnTable : public SockTable<udpConnBaseTable> {
 public:
  using SockTable::SockTable;

 protected:
  cairn_err get_imp() override {
    // A key with remote 0 and port 0 matches an unconnected endpoint exactly.
    const BsdConn* c = sock_findConn(bsdsocket::bsd_udp_conns(), {localAddress, localPort, 0, 0, 0}, false);
    if (!c && !(c = sock_findConn(bsdsocket::bsd_udp_conns(), {localAddress, localPort, 0, 0, 0}, true)))
      return answer(nullptr);
    return answer(c->local == localAddress && c->local_port == localPort ? c : nullptr);
  }
  // The highest possible remote skips the other endpoints of the same local name, so several
  // sharing one name make a single row and the walk cannot stand still.
  cairn_err next_imp() override {
    // Past every endpoint of the local name asked for.
    return answer(
        sock_findConn(bsdsocket::bsd_udp_conns(), {localAddress, localPort, 0xFFFFFFFF, 0xFFFFFFFF, 0}, true));
  }

 private:
  cairn_err answer(const BsdConn* c) {
    if (!c) return cairn::CAIRN_NO_ENTRY;
    set_localAddress(c->local);
    set_localPort(c->local_port);
    return cairn::CAIRN_SUCCESS;
  }
};

// The tuple compares local address, local port, remote address, remote port in that order. It
// holds references into `c`, not copies.
auto keyOf(const BsdConn& c) { return std::tie(c.local, c.local_port, c.remote, c.remote_port); }

}  // namespace

// `all` must be sorted by keyOf(). With `above` the result is the first entry strictly greater
// than the key, otherwise the entry equal to it; null when there is none. The pointer leads into
// `all` and is good only as long as that vector is.
const BsdConn* sock_findConn(const std::vector<BsdConn>& all, const BsdConn& key, bool above) {
  const auto less = [](const BsdConn& a, const BsdConn& b) { return keyOf(a) < keyOf(b); };
  const auto it =
      above ? std::upper_bound(all.begin(), all.end(), key, less) : std::lower_bound(all.begin(), all.end(), key, less);
  // lower_bound stops at the first entry not below the key, which may be a different one: with
  // local ports 80 and 443, a search for 100 stops at 443.
  if (it == all.end() || (!above && keyOf(*it) != keyOf(key))) return nullptr;
  return &*it;
}

uint32_t sock_tcpState(int linuxState) {
  // Linux's 1 established, 2 SYN sent, 3 SYN received, 4 FIN wait 1,
  // 5 FIN wait 2, 6 time wait, 7 closed, 8 close wait, 9 last ACK,
  // 10 listen, 11 closing.
  static constexpr uint32_t kMap[] = {0, 5, 3, 4, 6, 7, 11, 1, 8, 9, 2, 10};
  // State 10 gives 2 and state 1 gives 5; 0, negative numbers and those from 12 up give 0.
  return linuxState > 0 && linuxState < int(std::size(kMap)) ? kMap[linuxState] : 0;
}

std::vector<std::unique_ptr<cairn::em_Table>> sock_makeTables(Sock& sock) {
  std::vector<std::unique_ptr<cairn::em_Table>> tables;
  tables.push_back(std::make_unique<tcpTable>(sock));
  tables.push_back(std::make_unique<tcpConnTable>(sock));
  tables.push_back(std::make_unique<udpTable>(sock));
  tables.push_back(std::make_unique<udpConnTable>(sock));
  // The tables live on the heap, so their addresses stay the same when the vector is moved to the
  // caller, who owns them.
  for (auto& t : tables) t->registerRows();
  return tables;
}

}  // namespace strata
