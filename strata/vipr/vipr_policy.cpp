// The IP layer's policy routes: the table, its buckets of host sources and
// destinations, the best match for a packet and the routes' states.

#include "strata/vipr/vipr_policy.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "ose/bytes.h"
#include "strata/vipr/vipr.h"

namespace strata {
namespace {

constexpr uint32_t kHostMask = 0xFFFFFFFF;
constexpr uint32_t kInactive = 2, kActive = 4;
// The IPv4 header's fields read here.
constexpr size_t kIpMinHeader = 20, kIpProtocol = 9, kIpSource = 12, kIpDestination = 16;

std::string dotted(uint32_t a) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// A policy route

ViprPolRt::ViprPolRt(ViprPolRtTbl& table, const char* name, const IpPolRtSel& sel, const IpPolRtDst& dst, bool dynamic)
    : v_table(table), v_name(name), v_sel(sel), v_dst(dst), v_dynamic(dynamic) {}

bool ViprPolRt::matches(const uint8_t* header, size_t length) const {
  const uint32_t source = ose::get32(header, kIpSource), destination = ose::get32(header, kIpDestination);
  if ((destination & v_sel.dstMask) != v_sel.dstAddr || (source & v_sel.srcMask) != v_sel.srcAddr) return false;
  if (header[kIpProtocol] != v_sel.protocol) return false;
  if (!v_sel.srcPort && !v_sel.dstPort) return true;
  const size_t ports = size_t(header[0] & 0x0F) * 4;
  if (ports + 4 > length) return false;
  return (!v_sel.dstPort || ose::get16(header, ports + 2) == v_sel.dstPort) &&
         (!v_sel.srcPort || ose::get16(header, ports) == v_sel.srcPort);
}

const ViprPolRt& ViprPolRt::moreSpec(const ViprPolRt& other) const {
  const IpPolRtSel& a = v_sel;
  const IpPolRtSel& b = other.v_sel;
  const uint32_t mine[] = {a.srcMask, a.dstMask, a.protocol, a.srcPort, a.dstPort};
  const uint32_t theirs[] = {b.srcMask, b.dstMask, b.protocol, b.srcPort, b.dstPort};
  for (size_t i = 0; i < std::size(mine); ++i)
    if (mine[i] != theirs[i]) return mine[i] > theirs[i] ? *this : other;
  return other;
}

std::string ViprPolRt::allocDescr() const {
  std::string nextHop = "<internal>";
  if (v_dst.nextHop) {
    nextHop = dotted(v_dst.nextHop);
  } else if (v_dst.outIfId) {
    const LayerIf* out = v_table.layer().l_findIf(makeLayerIfId(kDownlink, v_dst.outIfId));
    nextHop = out ? out->lif_nameStr() : "";
  }
  char text[512];
  std::snprintf(text, sizeof text, "%s inIf:%d %s src:%s/%u dst:%s/%u\nproto:%d srcPort:%d dstPort:%d nexthop:%s",
                v_name.c_str(), int(v_sel.inIfIndex), v_dynamic ? "dynamic" : "static", dotted(v_sel.srcAddr).c_str(),
                ipMaskLen(v_sel.srcMask), dotted(v_sel.dstAddr).c_str(), ipMaskLen(v_sel.dstMask), v_sel.protocol,
                v_sel.srcPort, v_sel.dstPort, nextHop.c_str());
  return text;
}

// ---------------------------------------------------------------------------
// The table

ViprPolRtTbl::ViprPolRtTbl(Vipr& layer) : v_layer(layer) {
  layer.LOGEVT(6, "%s Policy Route Table created", layer.l_nameStr());
}

ViprPolRtTbl::~ViprPolRtTbl() {
  v_bySource.clear();
  v_byDestination.clear();
  v_routes.clear();
  v_layer.LOGEVT(6, "%s Policy Route Table nuked", v_layer.l_nameStr());
}

ViprPolRt* ViprPolRtTbl::findPolRt(const char* name) const {
  for (auto& rt : v_routes)
    if (rt->name() == name) return rt.get();
  return nullptr;
}

uint32_t ViprPolRtTbl::addPolRt(const char* name, const IpPolRtSel& sel, const IpPolRtDst& dst, bool dynamic,
                                bool checkOnly) {
  if (findPolRt(name)) return kViprPresent;
  if (checkOnly) return kViprOk;
  IpPolRtSel masked = sel;
  masked.srcAddr &= sel.srcMask;
  masked.dstAddr &= sel.dstMask;
  if (masked.srcAddr == 0 && masked.dstAddr == 0) return kViprInvalid;
  std::unique_ptr<ViprPolRt> rt(new (std::nothrow) ViprPolRt(*this, name, masked, dst, dynamic));
  if (!rt) return kViprRefused;
  ViprPolRt& added = *rt;
  auto before = std::find_if(v_routes.begin(), v_routes.end(), [&](auto& r) { return r->name() > added.name(); });
  v_routes.insert(before, std::move(rt));
  if (masked.srcMask == kHostMask) v_bySource[masked.srcAddr].push_back(&added);
  if (masked.dstMask == kHostMask) v_byDestination[masked.dstAddr].push_back(&added);
  v_layer.LOGEVT(7, "%s added policy rt: \n     %s", v_layer.l_nameStr(), added.allocDescr().c_str());
  return kViprOk;
}

void ViprPolRtTbl::unfile(std::map<uint32_t, Bucket>& buckets, uint32_t address, const ViprPolRt* rt) {
  auto bucket = buckets.find(address);
  if (bucket == buckets.end()) return;
  bucket->second.remove(const_cast<ViprPolRt*>(rt));
  if (bucket->second.empty()) buckets.erase(bucket);
}

uint32_t ViprPolRtTbl::rmPolRt(const char* name) {
  auto it = std::find_if(v_routes.begin(), v_routes.end(), [&](auto& r) { return r->name() == name; });
  if (it == v_routes.end()) return kViprNotFound;
  unfile(v_bySource, (*it)->sel().srcAddr, it->get());
  unfile(v_byDestination, (*it)->sel().dstAddr, it->get());
  v_routes.erase(it);
  return kViprOk;
}

bool ViprPolRtTbl::getPolRt(const char* name, IpPolRtSel& sel) const {
  const ViprPolRt* rt = findPolRt(name);
  if (!rt) return false;
  sel = rt->sel();
  return true;
}

const ViprPolRt* ViprPolRtTbl::bestPolRt(const uint8_t* header, size_t length) const {
  if (!header || length < kIpMinHeader || v_routes.empty()) return nullptr;
  const ViprPolRt* best = nullptr;
  const auto consider = [&](const ViprPolRt& rt) {
    if (rt.matches(header, length)) best = best ? &best->moreSpec(rt) : &rt;
  };
  for (auto [buckets, at] : {std::pair{&v_bySource, kIpSource}, std::pair{&v_byDestination, kIpDestination}}) {
    auto bucket = buckets->find(ose::get32(header, at));
    if (bucket == buckets->end()) continue;
    for (const ViprPolRt* rt : bucket->second) consider(*rt);
  }
  if (best) return best;
  for (auto& rt : v_routes) consider(*rt);
  return best;
}

bool ViprPolRtTbl::interfaceUp(uint16_t id) const {
  const LayerIf* lif = v_layer.l_findIf(makeLayerIfId(kDownlink, id));
  return lif && lif->lif_getState() == kUp;
}

uint32_t ViprPolRtTbl::rehash() {
  uint32_t changed = 0;
  const bool layerUp = v_layer.l_getState() == kUp;
  for (auto& rt : v_routes) {
    const uint16_t in = uint16_t(rt->sel().inIfIndex & 0xFFF), out = rt->dst().outIfId;
    const bool active = layerUp && (in == 0 || interfaceUp(in)) && (out == 0 || interfaceUp(out));
    const uint32_t state = active ? kActive : kInactive;
    if (state == rt->v_state) continue;
    rt->v_state = state;
    ++changed;
  }
  return changed;
}

}  // namespace strata
