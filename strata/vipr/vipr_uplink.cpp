// The IP layer's interface toward the socket layer: packets both ways, the
// protocol registration and the address notices.

#include "strata/vipr/vipr_uplink.h"

#include <cstdarg>
#include <cstring>

#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_evt.h"
#include "strata/vipr/vipr_path_evt.h"
#include "vipr_pdu.h"

namespace strata {

using Sig = ViprUplinkSignals;

ViprUplink::ViprUplink(Vipr& layer, uint16_t id) : LayerIf(layer, kUplink, id), v_ipLayer(layer) {}

void ViprUplink::LOGEVT(EvtPri priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  raiseText(kViprTextEvents, priority, lif_printLevel, lif_pktTrace != 0, format, args);
  va_end(args);
}

bool ViprUplink::lif_rxPdu(ose::SIGNAL** pdu) {
  const bool routerAdvert =
      ipdu::holds(*pdu, ipdu::kHeader) && ipdu::protocol(*pdu) == ipdu::kIcmp && ipdu::after8(*pdu, 0) == 9;
  if (!v_ipLayer.vipr_sendPdu(pdu)) {
    if (*pdu) ose::free_buf(pdu);
  } else if (routerAdvert) {
    v_ipLayer.icmp().countOutRouterAdvert();
  }
  return true;
}

bool ViprUplink::lif_txPdu(ose::SIGNAL** pdu) {
  if (!LayerIf::lif_txPdu(pdu)) return false;
  if (idOf(lif_ifId) == 1) v_ipLayer.vipr_countUp();
  return true;
}

void ViprUplink::lif_connRqst(ose::SIGNAL* req, ose::PROCESS sender) {
  LayerIf::lif_connRqst(req, sender);
  if (lif_conn != kConnected) return;
  // Addresses of the virtual-services layer's interfaces are never
  // announced.
  v_ipLayer.forEachDnlink([this](ViprDnlink& lif) {
    if (lif.vdl_lowerType() == kCorral) return;
    for (const IpIfAddr& a : lif.vdl_addresses()) vul_addAddr(a.address);
  });
}

uint32_t ViprUplink::vul_protoReg(ose::SIGNAL* sig) {
  const uint32_t from = ose::sigsize(&sig) >= Sig::kSender + 4 ? ose::get32(sig, Sig::kSender) : 0;
  if (lif_conn != kConnected || from != lif_remIfIndex().word) {
    if (lif_printLevel >= 4) loadmod::genevent(&vipr_evt_rcvd_bad_protoreg_lcm, lif_nameStr(), from);
    return 0;
  }
  if (lif_printLevel >= 7) loadmod::genevent(&vipr_evt_uplink_rcv_protoreg, lif_nameStr(), lif_remName.c_str());
  vul_send(Sig::kProtoReged, Sig::kProtoRegedSize, 0);
  return 0;
}

uint32_t ViprUplink::vul_addAddr(uint32_t address) { return vul_addrNotice(Sig::kAddAddr, address); }
uint32_t ViprUplink::vul_remAddr(uint32_t address) { return vul_addrNotice(Sig::kRemAddr, address); }

uint32_t ViprUplink::vul_addrNotice(ose::SIGSELECT number, uint32_t address) {
  if (lif_conn != kConnected) {
    if (lif_printLevel >= 4)
      loadmod::genevent(lif_remPid ? &vipr_evt_uplink_not_connected : &vipr_evt_uplink_not_connected_debug,
                        lif_nameStr(), uint32_t(lif_conn));
    return 0;
  }
  if (lif_printLevel >= 7)
    loadmod::genevent(number == Sig::kAddAddr ? &vipr_evt_uplink_add_addr : &vipr_evt_uplink_rm_addr, lif_nameStr(),
                      lif_remName.c_str());
  vul_send(number, Sig::kAddrSize, address);
  return 0;
}

void ViprUplink::vul_send(ose::SIGSELECT number, ose::OSBUFSIZE size, uint32_t address) {
  if (!lif_remPid) return;
  ose::SIGNAL* sig = ose::alloc(size, number);
  if (!sig) return;
  std::memset(ipdu::bytes(sig) + 4, 0, size - 4);
  ose::put32(sig, Sig::kRemote, lif_remIfIndex().word);
  ose::put32(sig, Sig::kOwn, lif_index.word);
  ose::put32(sig, Sig::kOne, 1);
  if (size >= Sig::kAddrSize) ose::put32(sig, Sig::kAddress, address);
  ose::send(&sig, lif_remPid);
}

}  // namespace strata
