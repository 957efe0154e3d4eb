// The IP layer's send path: locally originated packets (their header, route
// and source address), the last step of every packet onto an interface
// (link header, ARP, toward the agent or the lower layer's process), and
// the source-address lookup of the socket layer.

#include <cstring>

#include "hal/api/hal_vipr_api.h"
#include "strata/layer/layer_util.h"
#include "strata/layer/lcm.h"
#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_path_evt.h"
#include "vipr_pdu.h"

namespace strata {

using namespace ipdu;

namespace {

// The source-address lookup: 0x1001 asks, 0x1002 answers (the request's
// buffer); +12 the destination, +16 the source, +20 the request id.
constexpr ose::SIGSELECT kSaAnswer = 0x1002;
constexpr ose::OSBUFSIZE kSaSize = 24;
constexpr size_t kSaDestination = 12, kSaSource = 16;

constexpr uint8_t kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// 01:00:5E and the low 23 bits of a group address.
void multicastMac(uint32_t group, uint8_t* mac) {
  mac[0] = 0x01;
  mac[1] = 0x00;
  mac[2] = 0x5E;
  mac[3] = uint8_t((group >> 16) & 0x7F);
  mac[4] = uint8_t(group >> 8);
  mac[5] = uint8_t(group);
}

SockTcpCksum gTcpCksum = nullptr;

}  // namespace

void viprInstallTcpCksum(SockTcpCksum checksum) { gTcpCksum = checksum; }

// ---------------------------------------------------------------------------
// Locally originated packets

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the send procedure's steps in their order, in one place
bool Vipr::vipr_sendPdu(ose::SIGNAL** pdu) {
  ++v_ctrs.software[ViprCtr::outRequests];
  const bool whole = holds(*pdu, kHeader);
  const uint32_t dst = whole ? ipdu::dst(*pdu) : 0;
  const uint16_t total = whole ? totalLength(*pdu) : 0;
  const uint8_t proto = whole ? protocol(*pdu) : 0;
  // The checksums run over the total length: a packet the frame does not
  // hold whole is refused too.
  if (dst == 0 || total <= kHeader || proto == 0 || !holds(*pdu, total)) {
    ++v_ctrs.software[ViprCtr::outDiscards];
    if (l_printLevel >= 4) loadmod::genevent(&vipr_evt_bad_sendpdu, VIPR_IP(dst), int(proto), int(total));
    return false;
  }
  const uint32_t requested = ose::get32(*pdu, PduSig::kNextHop);
  ose::put32(*pdu, PduSig::kDest, 0);
  ose::put32(*pdu, PduSig::kNextHop, 0);
  ose::put32(*pdu, PduSig::kSource, l_index.word);
  ose::put32(*pdu, PduSig::kReason, 0);
  ose::put8(*pdu, PduSig::kVRouter, l_vr);
  ose::put8(*pdu, PduSig::kVRouter2, l_vr);
  if (ose::get8(*pdu, PduSig::kLinkLength) == 0) {
    ose::put8(*pdu, PduSig::kLinkOffset, 0);
    ose::put32(*pdu, PduSig::kFlags, 0);
    ose::put32(*pdu, PduSig::kPort, 0);
  }
  uint8_t* header = ip(*pdu);
  header[kVerIhl] = 0x45;
  if (ose::get16(header, kIdent) == 0) ose::put16(header, kIdent, v_ipIdent++);
  if (header[kTtl] == 0) header[kTtl] = uint8_t(v_defaultTtl);
  ose::put16(header, kChecksum, 0);

  const uint32_t found = vipr_fwdLookup(*pdu, requested);
  ose::put32(*pdu, PduSig::kIpFlags, 0);
  ose::put32(*pdu, PduSig::kIpIfIndex, 0);
  if (found != 0) {
    ++v_ctrs.software[ViprCtr::outNoRoutes];
    if (l_pktTrace) LOGEVT(8, "sendPdu FAILED fwd entry lookup for %d.%d.%d.%d", VIPR_IP(dst));
    return false;
  }
  const uint32_t outIndex = ose::get32(*pdu, PduSig::kDest);
  LayerIf* outIf = l_findIf(LayerIfIndex{outIndex});
  auto* out = outIf && outIf->lif_dir() == kDownlink ? static_cast<ViprDnlink*>(outIf) : nullptr;
  if (!out) {
    if (l_printLevel >= 4)
      loadmod::genevent(&vipr_evt_invalid_fwd_entry, VIPR_IP(dst), VIPR_IP(ose::get32(*pdu, PduSig::kNextHop)),
                        outIndex);
    return false;
  }
  uint32_t src = ose::get32(header, kSrc);
  if (src == 0) {
    if (out->vdl_lowerType() == kCorral) {
      forEachDnlink([&](ViprDnlink& lif) {
        if (!src && lif.lif_getState() == kUp && lif.vdl_lowerType() != kCorral && !lif.vdl_addresses().empty())
          src = lif.vdl_addresses().front().address;
      });
    } else {
      if (ose::get32(*pdu, PduSig::kNextHop) == 0) ose::put32(*pdu, PduSig::kNextHop, dst);
      const uint32_t nextHop = ose::get32(*pdu, PduSig::kNextHop);
      src = out->vdl_locSubnet(nextHop);
      if (!src) {
        if (l_printLevel >= 4)
          loadmod::genevent(&vipr_evt_can_not_determine_sa_from_nh, VIPR_IP(dst), out->lif_nameStr(), VIPR_IP(nextHop));
        return false;
      }
    }
    ose::put32(header, kSrc, src);
  }
  if (proto == kTcp && gTcpCksum) {
    uint8_t* tcp = header + kHeader;
    ose::put16(tcp, kTcpChecksum, 0);
    ose::put16(tcp, kTcpChecksum, gTcpCksum(header));
  }
  ose::put16(header, kChecksum, vipr_cksum(header, kHeader / 2));

  const uint32_t nextHop = ose::get32(*pdu, PduSig::kNextHop);
  if (out->vdl_halHandle() && out->vdl_lowerType() != kIp && l_halRegistered) {
    if (v_fwdEnabled) {
      ose::put32(*pdu, PduSig::kDest, 0);
      if (requested == 0) ose::put32(*pdu, PduSig::kNextHop, 0);
    } else {
      ose::put32(*pdu, PduSig::kDest, out->vdl_myIfAddr(dst) ? 0 : out->vdl_halHandle());
    }
    if (proto == kIcmp) ose::put32(*pdu, PduSig::kSource, out->lif_ifIndex().word);
    const uint32_t length = total;
    if (out->vdl_sendHalPdu(pdu, dst)) {
      if (l_pktTrace)
        LOGEVT(8, "Sent locally originated IP pkt thru HAL SA %d.%d.%d.%d DA %d.%d.%d.%d NH %d.%d.%d.%d, len= %d \n",
               VIPR_IP(src), VIPR_IP(dst), VIPR_IP(nextHop), int(length));
      return true;
    }
    if (l_pktTrace)
      LOGEVT(8, "Hal FAILED to send locally originated IP pkt SA %d.%d.%d.%d DA %d.%d.%d.%d NH %d.%d.%d.%d ",
             VIPR_IP(src), VIPR_IP(dst), VIPR_IP(nextHop));
  } else if (vipr_ownRoute(dst)) {
    // To an address of this layer: back into the process, as if received
    // on the interface.
    ose::put32(*pdu, PduSig::kSource, out->lif_peerIndex().word);
    ose::put8(*pdu, PduSig::kLinkLength, 0);
    ose::put32(*pdu, PduSig::kFlags, PduSig::kIpFrame);
    ose::send(pdu, ose::current_process());
    return true;
  } else if (out->vdl_sendPdu(pdu, src, dst, nextHop)) {
    if (l_pktTrace)
      LOGEVT(8, "%s Sending locally originated IP pkt protocol %d from %d.%d.%d.%d to %d.%d.%d.%d nexthop %d.%d.%d.%d",
             l_nameStr(), int(proto), VIPR_IP(src), VIPR_IP(dst), VIPR_IP(nextHop));
    return true;
  } else if (l_pktTrace) {
    LOGEVT(8, "%s FAILED to soft send locally originated IP pkt SA %d.%d.%d.%d DA %d.%d.%d.%d NH %d.%d.%d.%d ",
           l_nameStr(), VIPR_IP(src), VIPR_IP(dst), VIPR_IP(nextHop));
  }
  ++v_ctrs.software[ViprCtr::outDiscards];
  if (l_pktTrace)
    LOGEVT(8, "%s dropped locally originated pkt to %d.%d.%d.%d. Interface is <%s>", out->lif_nameStr(), VIPR_IP(dst),
           layerStateStr(out->lif_getState()));
  return false;
}

// ---------------------------------------------------------------------------
// Routes of locally originated packets

bool Vipr::vipr_routesByHal() const { return l_halRegistered && v_fwdEnabled && v_mgmtIntfs == 0 && v_irIntfs == 0; }

bool Vipr::vipr_halQuery(uint32_t key, uint32_t& nextHop, uint32_t& ifIndex) {
  ose::SIGNAL* reply = nullptr;
  uint8_t aborted = 0;
  if (hal::halapi_vipr_query_fwd(l_vr, key, 32, &reply, 0, l_halPid, LCM_detach::kHalNumber, &aborted) != 0) {
    // A wait that only timed out is a failed lookup, not the agent's end.
    if (aborted) vipr_halDied();
    return false;
  }
  nextHop = ose::get32(reply, hal::HalViprFwdQueryReq::kNextHop);
  ifIndex = ose::get32(reply, hal::HalViprFwdQueryReq::kIfIndex);
  ose::free_buf(&reply);
  return true;
}

ViprDnlink* Vipr::vipr_localTarget(uint32_t key) const {
  ViprDnlink* lif = vipr_findIfAddr(key);
  if (!lif) lif = vipr_locDirBcast(key);
  return lif && lif->lif_getState() == kUp ? lif : nullptr;
}

uint32_t Vipr::vipr_fwdLookup(ose::SIGNAL* pdu, uint32_t requestedNextHop) {
  constexpr uint32_t kFound = 0, kNoRoute = 2;
  const uint32_t flags = ose::get32(pdu, PduSig::kIpFlags);
  const uint32_t dst = ipdu::dst(pdu);
  const auto found = [&](uint32_t nextHop, uint32_t ifIndex) {
    ose::put32(pdu, PduSig::kNextHop, nextHop);
    ose::put32(pdu, PduSig::kDest, ifIndex);
    return kFound;
  };
  if (flags & kBySourceSubnet)
    if (ViprDnlink* lif = vipr_matchIfAddr(ipdu::src(pdu))) return found(dst, lif->lif_ifIndex().word);
  const bool bySender = flags & kBySenderNextHop;
  const uint32_t key = bySender ? requestedNextHop : dst;
  uint32_t nextHop = 0, ifIndex = 0;
  if (vipr_routesByHal()) {
    if (!vipr_halQuery(key, nextHop, ifIndex)) return kNoRoute;
    if (ifIndex == 0) {
      ViprDnlink* lif = vipr_localTarget(key);
      return lif ? found(key, lif->lif_ifIndex().word) : kNoRoute;
    }
    return found(bySender && nextHop == 0 ? requestedNextHop : nextHop, ifIndex);
  }
  if (!vipr_gatedQueryRt(key, nextHop, ifIndex)) return kNoRoute;
  // The daemon names the lower layer, and no next hop for a connected
  // subnet: there the key itself is resolved.
  if (LayerIf* lif = l_findIfConn(LayerIfIndex{ifIndex})) ifIndex = lif->lif_ifIndex().word;
  return found(nextHop ? nextHop : key, ifIndex);
}

// ---------------------------------------------------------------------------
// Source addresses

uint32_t Vipr::vipr_saLookup(uint32_t dst) {
  uint32_t nextHop = 0, ifIndex = 0;
  ViprDnlink* lif = nullptr;
  if (vipr_routesByHal()) {
    if (!vipr_halQuery(dst, nextHop, ifIndex)) {
      if (l_pktTrace) LOGEVT(8, "FAILED hal route lookup for DA %d.%d.%d.%d no route to host", VIPR_IP(dst));
      return 0;
    }
    if (ifIndex == 0) {
      lif = vipr_localTarget(dst);
      nextHop = dst;
    } else {
      LayerIf* found = l_findIf(LayerIfIndex{ifIndex});
      lif = found && found->lif_dir() == kDownlink ? static_cast<ViprDnlink*>(found) : nullptr;
    }
  } else {
    if (!vipr_gatedQueryRt(dst, nextHop, ifIndex)) {
      if (l_pktTrace) LOGEVT(8, "FAILED gated route lookup for DA %d.%d.%d.%d no route to host", VIPR_IP(dst));
      return 0;
    }
    lif = static_cast<ViprDnlink*>(l_findIfConn(LayerIfIndex{ifIndex}));
  }
  // No next hop: the destination is on a connected subnet.
  if (nextHop == 0) nextHop = dst;
  if (!lif) {
    if (l_pktTrace)
      LOGEVT(8, "FAILED route lookup for DA %d.%d.%d.%d invalid ip interface 0x%x", VIPR_IP(dst), ifIndex);
    return 0;
  }
  const uint32_t src = lif->vdl_locSubnet(nextHop);
  if (!src && l_pktTrace)
    LOGEVT(8, "FAILED route lookup for DA %d.%d.%d.%d invalid NextHop %d.%d.%d.%d", VIPR_IP(dst), VIPR_IP(nextHop));
  return src;
}

bool Vipr::vipr_rxSaLookup(ose::SIGNAL** request, ose::PROCESS sender) {
  if (ose::sigsize(request) < kSaSize) return false;
  const uint32_t src = vipr_saLookup(ose::get32(*request, kSaDestination));
  ose::put32(*request, 0, kSaAnswer);
  ose::put32(*request, kSaSource, src);
  ose::send(request, sender);
  return true;
}

// ---------------------------------------------------------------------------
// Onto an interface

bool ViprDnlink::vdl_buildLinkHeader(ose::SIGNAL* pdu, const uint8_t* dstMac) {
  const uint32_t room = PduSig::room(pdu);
  if (room < kEthHeader) return false;
  const uint32_t offset = room - kEthHeader;
  uint8_t* link = bytes(pdu) + PduSig::kData + offset;
  if (dstMac) std::memcpy(link, dstMac, 6);
  std::memcpy(link + kEthSource, vdl_sourceMac().octets, 6);
  ose::put16(link, kEthType, kIpType);
  ose::put8(pdu, PduSig::kLinkLength, kEthHeader);
  ose::put8(pdu, PduSig::kLinkOffset, uint8_t(offset));
  return true;
}

bool ViprDnlink::vdl_sendPdu(ose::SIGNAL** pdu, uint32_t src, uint32_t dst, uint32_t nextHop) {
  if (!vdl_etherLower()) {
    ose::put8(*pdu, PduSig::kLinkLength, 0);
    ose::put32(*pdu, PduSig::kFlags, PduSig::kIpFrame);
    return lif_txPdu(pdu);
  }
  if (vdl_isMgmtPort() && vdl_filterPdu(*pdu, src, dst, false)) return false;
  if (!vdl_buildLinkHeader(*pdu, nullptr)) return false;
  ose::put32(*pdu, PduSig::kNextHop, nextHop);
  uint8_t* link = bytes(*pdu) + PduSig::kData + ose::get8(*pdu, PduSig::kLinkOffset);
  // A virtual service's address leaves under its virtual router's MAC, or
  // not at all from a backup.
  if (ViprDnlink* owner = v_ipLayer.vipr_findIfAddr(src); owner && owner->vdl_lowerType() == kCorral) {
    const IpIfAddr* subnet = nullptr;
    if (v_ipLayer.vipr_matchIfAddr(v_ipLayer.vipr_saLookup(dst), &subnet) && subnet) {
      const IpVrrpEntry* router = nullptr;
      const uint8_t* mac = vdl_findVrrpEntry(src, subnet->mask, &router);
      if (router && router->state == IpVrrpEntry::kBackup) {
        ose::free_buf(pdu);
        return true;
      }
      if (router && router->state == IpVrrpEntry::kMaster) std::memcpy(link + kEthSource, mac, 6);
    }
  }
  if (classD(dst)) {
    multicastMac(dst, link);
    return lif_txPdu(pdu);
  }
  const int resolved = v_arp->arp_resolve(pdu, nextHop, false);
  if (resolved == ArpCache::kResolved) return lif_txPdu(pdu);
  if (resolved == ArpCache::kQueued) {
    if (lif_pktTrace)
      LOGEVT(8, "%s sendPdu to %d.%d.%d.%d queued awaiting arp resolution to %d.%d.%d.%d", lif_nameStr(), VIPR_IP(dst),
             VIPR_IP(nextHop));
    return true;
  }
  if (lif_pktTrace)
    LOGEVT(8, "%s sendPdu to %d.%d.%d.%d failed. No arp resolution to nexthop %d.%d.%d.%d", lif_nameStr(), VIPR_IP(dst),
           VIPR_IP(nextHop));
  if (*pdu) ose::free_buf(pdu);
  return true;
}

bool ViprDnlink::lif_txPdu(ose::SIGNAL** pdu) {
  if (lif_state != kUp || lif_remLinkState != kUp) return false;
  const LayerType lower = vdl_lowerType();
  if (lower == kEthMgmt || lower == kIp) return LayerIf::lif_txPdu(pdu);
  ose::put32(*pdu, PduSig::kSource, lif_index.word);
  ose::put32(*pdu, PduSig::kDest, v_handle);
  ose::put8(*pdu, PduSig::kVRouter, v_ipLayer.l_vRouter());
  if (lif_pktTrace)
    LOGEVT(8, "sending pkt out %s via HAL, eth payload len %d", lif_nameStr(),
           int(PduSig::end(*pdu) - PduSig::room(*pdu)));
  if (!v_ipLayer.halRegistered()) {
    if (lif_pktTrace) LOGEVT(8, "trying to send out %s but HAL not present", lif_nameStr());
    return false;
  }
  if (hal::halapi_vipr_send_packet(pdu, v_ipLayer.halPid()) != 0) return false;
  if (lif_pktTrace) LOGEVT(8, "sent pkt out %s via HAL", lif_nameStr());
  return true;
}

bool ViprDnlink::vdl_sendHalPdu(ose::SIGNAL** pdu, uint32_t dst) {
  uint8_t group[6];
  const uint8_t* mac = nullptr;
  if (dst == 0xFFFFFFFF || vdl_locDirBcast(dst)) {
    mac = kBroadcastMac;
  } else if (localMulticast(dst)) {
    multicastMac(dst, group);
    mac = group;
  }
  if (mac) {
    ose::put32(*pdu, PduSig::kSource, lif_index.word);
    ose::put32(*pdu, PduSig::kDest, v_handle);
    ose::put8(*pdu, PduSig::kVRouter, v_ipLayer.l_vRouter());
    if (ose::get8(*pdu, PduSig::kLinkLength) == 0 && !vdl_buildLinkHeader(*pdu, mac)) return false;
  }
  return hal::halapi_vipr_send_packet(pdu, v_ipLayer.halPid()) == 0;
}

}  // namespace strata
