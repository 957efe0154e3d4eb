// ViprPolRtTbl: the policy routes of one IP layer, created empty with the
// layer. A policy route (ViprPolRt) selects packets by source and
// destination prefix, protocol and ports and sends them to a fixed next hop
// or out of a fixed interface, ahead of the route table: the forwarding
// decision asks bestPolRt first.
//
// Nothing configures policy routes yet: the table stays empty, and
// bestPolRt then answers none for every packet.
//
// Results: kViprOk, kViprNotFound, kViprPresent, kViprInvalid, kViprRefused
// (vipr_dnlink.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace strata {

class Vipr;
class ViprPolRtTbl;

// What a policy route selects. The input interface's low 12 bits name an
// interface id (0: any); ports 0 are any.
struct IpPolRtSel {
  uint32_t inIfIndex = 0;
  uint32_t srcAddr = 0, srcMask = 0;
  uint32_t dstAddr = 0, dstMask = 0;
  uint16_t protocol = 0, srcPort = 0, dstPort = 0;
};

// Where a policy route sends: a next hop (0: none) or an outgoing
// interface id (0: none).
struct IpPolRtDst {
  uint32_t nextHop = 0;
  uint16_t outIfId = 0;
};

class ViprPolRt {
 public:
  // `sel` with its addresses already masked.
  ViprPolRt(ViprPolRtTbl& table, const char* name, const IpPolRtSel& sel, const IpPolRtDst& dst, bool dynamic);

  // Whether the IPv4 header `header` (with `length` bytes of the packet
  // from it) is selected. The input interface and the state are not
  // examined; a port the packet is too short to hold does not match.
  bool matches(const uint8_t* header, size_t length) const;
  // The more specific of this route and `other`: the greater source mask,
  // then destination mask, protocol, source port, destination port; on a
  // tie `other`.
  const ViprPolRt& moreSpec(const ViprPolRt& other) const;
  // A text describing the route.
  std::string allocDescr() const;

  const std::string& name() const { return v_name; }
  const IpPolRtSel& sel() const { return v_sel; }
  const IpPolRtDst& dst() const { return v_dst; }
  bool dynamic() const { return v_dynamic; }
  // 2 inactive (initial), 4 active.
  uint32_t state() const { return v_state; }

 private:
  friend class ViprPolRtTbl;
  ViprPolRtTbl& v_table;
  std::string v_name;
  IpPolRtSel v_sel;
  IpPolRtDst v_dst;
  bool v_dynamic;
  uint32_t v_state = 2;
};

class ViprPolRtTbl {
 public:
  explicit ViprPolRtTbl(Vipr& layer);
  ~ViprPolRtTbl();
  ViprPolRtTbl(const ViprPolRtTbl&) = delete;
  ViprPolRtTbl& operator=(const ViprPolRtTbl&) = delete;

  ViprPolRt* findPolRt(const char* name) const;
  // Adds a route: kViprPresent (the name exists), kViprOk when checking
  // only, kViprInvalid (masked source and destination both 0), kViprOk.
  uint32_t addPolRt(const char* name, const IpPolRtSel& sel, const IpPolRtDst& dst, bool dynamic, bool checkOnly);
  // kViprOk, or kViprNotFound.
  uint32_t rmPolRt(const char* name);
  // Copies the selector of the route of that name: false when unknown.
  bool getPolRt(const char* name, IpPolRtSel& sel) const;
  // The route of that name, or null.
  ViprPolRt* nextPolRt(const char* name) const { return findPolRt(name); }
  // The most specific route selecting the IPv4 header `header` (`length`
  // bytes from it): among the host-source and host-destination buckets of
  // its addresses when any of their routes match, else among all routes;
  // null when none does.
  const ViprPolRt* bestPolRt(const uint8_t* header, size_t length) const;
  // Re-evaluates every route's state from its interfaces and the layer's:
  // the number of routes whose state changed.
  uint32_t rehash();

  size_t size() const { return v_routes.size(); }
  // Every route, in name order.
  template <class Visit>
  void forEachPolRt(Visit visit) const {
    for (auto& rt : v_routes) visit(static_cast<const ViprPolRt&>(*rt));
  }
  Vipr& layer() const { return v_layer; }

 private:
  using Bucket = std::list<ViprPolRt*>;
  static void unfile(std::map<uint32_t, Bucket>& buckets, uint32_t address, const ViprPolRt* rt);
  bool interfaceUp(uint16_t id) const;

  Vipr& v_layer;
  std::list<std::unique_ptr<ViprPolRt>> v_routes;  // by name
  std::map<uint32_t, Bucket> v_bySource;           // the routes of a host source
  std::map<uint32_t, Bucket> v_byDestination;      // the routes of a host destination
};

}  // namespace strata
