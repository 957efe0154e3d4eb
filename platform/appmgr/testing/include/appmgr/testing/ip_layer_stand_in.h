// A stand-in of the IP layer "ip.0" for the routing daemon's tests: the
// layer's side of their exchanges, as the layer keeps it. The interface list
// and the address list go out ten entries to an answer, each next answer
// only on the requester's next request (while it waits the stand-in serves
// address and route requests of the same requester and the daemon's end);
// address requests may name an interface's lower layer, and standby
// addresses and unconnected interfaces are left out; route requests are
// corrected, applied and answered when the reply flag asks for it; the
// wake-up (one POSIX signal 31 until it is acknowledged, at most one more
// wanted), the purge and the route query (500 ms at most) go to
// "gatedCore:0.0", watched through 0xf11 and 0xf12.
//
// The test drives it by signals (kDo...) so that it acts in its own name,
// and reads what it saw from the object between kernel calls.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "appmgr/signals/gated_signals.h"
#include "ose/ose.h"

namespace appmgr::test {

inline constexpr uint32_t kIpLayer = 0x40000000;  // ip.0 itself
inline constexpr uint32_t kUp = 3, kDown = 1;

// The own ifIndex of the downlink with interface id `id`.
constexpr uint32_t downlink_index(unsigned id) { return kIpLayer | 0x1000 | id; }

struct StandInDownlink {
  uint32_t remote = 0;  // the lower layer's ifIndex; 0: not connected
  uint32_t state = kUp;
  std::vector<IpIfAddr> addrs;
};

struct StandInRoute {
  IpRtCfg cfg;
  uint32_t proto = 0;
  uint32_t state = 0;
};

// What a route query of the stand-in brought back.
struct QueryResult {
  bool found = false;
  uint32_t next_hop = 0;
  uint32_t if_index = 0;
  ose::OSTICK waited = 0;  // ticks the stand-in waited for the answer
};

// What the test asks of the stand-in: a wake-up (+4 how many, one after the
// other), a purge (+4 the forwarding setting to configure), a route query
// (+4 the destination; answered to the test by kQueryDone: +4 found, +8 the
// next hop, +12 the ifIndex).
inline constexpr ose::SIGSELECT kDoWakeUp = 0x7E20, kDoPurge = 0x7E21, kDoQuery = 0x7E22, kQueryDone = 0x7E23;

// Asks the stand-in `layer` for `what` (one of the above) with the word `word`.
void tell(ose::PROCESS layer, ose::SIGSELECT what, uint32_t word);

// Has the stand-in ask the daemon for a route, as the layer's send path
// does, and returns what came back.
QueryResult route_to(ose::PROCESS layer, uint32_t destination);

class StandInIpLayer {
 public:
  // Its interfaces, by interface id from 1.
  std::vector<StandInDownlink> downlinks;
  // Its behaviour: a layer that answers no list request, one whose first
  // interface answer claims more entries than it holds, one that asks the
  // daemon for a route to `query_first` before each list answer.
  bool mute = false;
  bool malformed = false;
  uint32_t query_first = 0;

  // What it saw and did: the daemon's requests in order ("ifRqst",
  // "addrRqst", "setRts add <n> reply", "setRts remove <n>", "purgeResp"),
  // the entries of each list answer, its routes by {destination, mask}.
  std::vector<std::string> requests;
  std::vector<unsigned> if_answers, addr_answers;
  std::vector<QueryResult> queries_first;
  std::map<std::pair<uint32_t, uint32_t>, StandInRoute> routes;
  unsigned wake_ups_sent = 0, acknowledgements = 0;
  bool forwarding_configured = false, forwarding_enabled = false;
  ose::PROCESS daemon = 0, query_process = 0;

  // Creates and starts "ip.0" (priority 20, the IP layer's) on the
  // caller's card. The object must outlive the process.
  ose::PROCESS start();

 private:
  void run();
  bool find_daemon();
  void wake_up();
  void purge();
  QueryResult query(uint32_t destination);
  void if_list(ose::SIGNAL* request);
  void addr_list(ose::SIGNAL* request);
  // The entries of the address list that `asked` names, and how many
  // addresses its downlinks hold in all.
  std::vector<AddrListEntry> addr_entries(uint32_t asked, size_t* addresses) const;
  // Sends one answer of a list to `to` (muted: frees it), its `n` entries
  // counted in `counts`; whether it went.
  bool send_list_answer(ose::SIGNAL** answer, ose::PROCESS to, unsigned n, std::vector<unsigned>& counts);
  void set_rts(ose::SIGNAL* request);
  bool serve_while_waiting(ose::SIGSELECT next, ose::PROCESS from, bool routes_only);
  uint32_t apply(IpRtCfg& cfg, uint32_t proto, uint32_t operation);
  const StandInDownlink* by_own(uint32_t if_index) const;
  const StandInDownlink* holding(uint32_t address) const;

  uint32_t wake_state_ = 0;
};

}  // namespace appmgr::test
