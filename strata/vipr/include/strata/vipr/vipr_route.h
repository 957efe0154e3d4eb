// ViprRtTbl: the route table of one IP layer, created with the layer. It
// holds the routes the routing daemon configures (addIpRt, rmIpRt) and the
// routes of the layer's own addresses: the host route of every interface
// and router address and the subnet route of every interface address
// (addIntRt, rmIntRt). It answers the longest-prefix lookup of the
// forwarding and send paths (findBestRt).
//
// A route (ViprRt) is active while it leaves by an interface that is up;
// while active, its forwarding entry (and, for a subnet, the entries of the
// subnet's two broadcast addresses) is installed in the network-processor
// agent, and withdrawn when it goes inactive or is destroyed. The agent
// gets the route's handle in the table as its cookie, never a pointer.
//
// Results: kViprOk, kViprNotFound, kViprPresent, kViprInvalid
// (vipr_dnlink.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "appmgr/signals/gated_signals.h"
#include "strata/vipr/vipr_route_index.h"

namespace strata {

class Vipr;
class ViprDnlink;
struct IpIfAddr;

// The key of a route: its destination (already masked) and mask.
struct IpRtKey {
  uint32_t destination = 0;
  uint32_t mask = 0;
};

// The order of the table: by destination, then mask (unsigned).
struct ltrt {
  bool operator()(const IpRtKey& a, const IpRtKey& b) const {
    return a.destination < b.destination || (a.destination == b.destination && a.mask < b.mask);
  }
};

// The origin of a route. The forwarding path takes a host route of origin
// kIpRtProtoOther as a proxy address (one another layer owns). The values
// are those of the routing daemon's route signal.
enum IpRtProto : uint32_t {
  kIpRtProtoOther = appmgr::VIPR_LCM_setRts::kProtoOther,
  kIpRtProtoLocal = appmgr::VIPR_LCM_setRts::kProtoLocal,
};

enum IpRtState : uint32_t {
  kIpRtInactive = appmgr::VIPR_LCM_setRts::kInactive,
  kIpRtActive = appmgr::VIPR_LCM_setRts::kActive,
};

// A route's configuration as the routing daemon's route signal carries it,
// with its types (kInternal, kReject, kLocal, any other remote). Here
// `if_index` is the IP interface's own ifIndex (0: none).
using IpRtCfg = appmgr::IpRtCfg;

// "internal" (type 1), "local" (type 3), "normal" (every other type).
const char* rtTypeStr(uint32_t type);
// The number of leading one bits of `mask` (a non-contiguous mask counts up
// to its first zero bit).
uint32_t ipMaskLen(uint32_t mask);

class ViprRtTbl;

class ViprRt {
 public:
  ViprRt(ViprRtTbl& table, const IpRtCfg& cfg, IpRtProto proto, ViprDnlink* lif, uint32_t handle);
  // Detaches the route and re-evaluates it: its agent entries go first.
  ~ViprRt();
  ViprRt(const ViprRt&) = delete;
  ViprRt& operator=(const ViprRt&) = delete;

  // The order of configurations: destination, mask, reserved word, next
  // hop (unsigned); <0, 0, >0 as this route's is below, equal, above.
  int cmp(const IpRtCfg& other) const;

  // Active when the route has an interface that is up. A change installs
  // (halReg) or withdraws (halDereg) the agent entries.
  void updateState();
  // Installs the route's entry and its broadcast entries: 0, or the
  // agent's failure.
  uint32_t halReg();
  // Withdraws what halReg installed (nothing of an entry filtered while
  // forwarding is disabled): 0, or the agent's failure.
  uint32_t halDereg();

  const IpRtCfg& cfg() const { return v_cfg; }
  IpRtKey key() const { return {v_cfg.destination & v_cfg.mask, v_cfg.mask}; }
  ViprDnlink* lif() const { return v_lif; }
  IpRtState state() const { return v_state; }
  bool active() const { return v_state == kIpRtActive; }
  IpRtProto proto() const { return v_proto; }
  uint32_t type() const { return v_cfg.type; }
  // The route's handle in its table (never 0).
  uint32_t handle() const { return v_handle; }

 private:
  friend class ViprRtTbl;

  // Moves to `state`; `namedOn` is the interface the events name.
  void setState(IpRtState state, ViprDnlink* namedOn);
  // The interface handle of the route's agent entry.
  uint32_t entryHandle() const;
  // The two broadcast entries of a subnet route (none for other routes or
  // over the loopback layer); on a failure the entries added before, the
  // route's own included when `ownAdded`, are removed again.
  uint32_t viprRt_addBcastRts(bool ownAdded);
  uint32_t addEntry(uint32_t destination, uint32_t prefixLength, uint32_t nextHop, uint32_t ifHandle);
  uint32_t rmEntry(uint32_t destination, uint32_t prefixLength);

  ViprRtTbl& v_table;
  IpRtCfg v_cfg;
  ViprDnlink* v_lif;
  IpRtState v_state = kIpRtInactive;
  IpRtProto v_proto;
  uint32_t v_handle;
  // What the agent holds of the route: its entry (sent with that interface
  // handle) and the broadcast entries of its subnet.
  uint32_t v_installedHandle = 0;
  bool v_ownInstalled = false;
  bool v_bcastInstalled = false;
};

class ViprRtTbl {
 public:
  explicit ViprRtTbl(Vipr& layer);
  // Destroys every route, each withdrawing its agent entries.
  ~ViprRtTbl();
  ViprRtTbl(const ViprRtTbl&) = delete;
  ViprRtTbl& operator=(const ViprRtTbl&) = delete;

  // The routes of an address: its host route and, with an interface, the
  // route of its subnet. kViprPresent when either key exists (a host route
  // added before stays); else kViprOk.
  uint32_t addIntRt(ViprDnlink* lif, const IpIfAddr& record);
  // Removes the host route and the subnet route of `record` when present,
  // the subnet's unless another address of its interface lies in it (the
  // interface no longer lists `record`): kViprOk.
  uint32_t rmIntRt(const IpIfAddr& record);
  // A configured route of origin `proto`. `cfg` is checked and corrected in
  // place: any correction gives kViprInvalid; an existing key kViprPresent;
  // `checkOnly` then stops with kViprOk before adding.
  uint32_t addIpRt(IpRtCfg& cfg, IpRtProto proto, bool checkOnly);
  // Removes the route equal to `cfg` (getRt): kViprOk, or kViprNotFound.
  uint32_t rmIpRt(const IpRtCfg& cfg);
  // The route whose destination, mask, reserved word and next hop are
  // those of `cfg`, or null.
  ViprRt* getRt(const IpRtCfg& cfg) const;
  // The smallest route above `cfg` in the order of ViprRt::cmp, or null.
  ViprRt* nextRt(const IpRtCfg& cfg) const;
  // The active route with the greatest mask value whose destination holds
  // `destination` (a default route holds every one), or null. Inactive
  // routes never match.
  ViprRt* findBestRt(uint32_t destination) const;
  // An interface came up: the routes without an interface that leave by it
  // attach, and every route on it re-evaluates its state.
  void rtIfUp(ViprDnlink& lif);
  // An interface went down or goes away: every route on it detaches and
  // goes inactive.
  void rtIfDown(ViprDnlink& lif);

  // The route of exactly `key`, or null.
  ViprRt* findRt(const IpRtKey& key) const;
  // The route of a handle the agent was given, or null.
  ViprRt* rtOfHandle(uint32_t handle) const;
  size_t size() const { return v_rts.size(); }
  // Every route, in key order.
  template <class Visit>
  void forEachRt(Visit visit) const {
    for (auto& [key, rt] : v_rts) visit(static_cast<const ViprRt&>(*rt));
  }

  Vipr& layer() const { return v_layer; }

 private:
  friend class ViprRt;
  using Routes = std::map<IpRtKey, std::unique_ptr<ViprRt>, ltrt>;

  // Inserts a new route of `cfg` and evaluates its state.
  void insert(const IpRtCfg& cfg, IpRtProto proto, ViprDnlink* lif);
  // Destroys the route of `key`: whether there was one.
  bool erase(IpRtKey key);
  // Whether a route without interface leaves by `lif`.
  bool leavesBy(const ViprRt& rt, const ViprDnlink& lif) const;
  // The layer's downlink of that own ifIndex, or null.
  ViprDnlink* dnlinkOf(uint32_t ifIndex) const;
  // The route's state changed: the lookup follows.
  void activeChanged(ViprRt& rt);

  Vipr& v_layer;
  Routes v_rts;
  std::map<uint32_t, ViprRt*> v_byHandle;
  uint32_t v_lastHandle = 0;
  IpRtMaskIndex<ViprRt> v_active;  // the lookup of the active routes
};

}  // namespace strata
