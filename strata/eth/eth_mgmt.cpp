// The management port: its frames, its credits, its link and its tables.

#include "strata/eth/eth_mgmt.h"

#include <cstdarg>
#include <cstring>

#include "appmgr/signals/eth_mgmt_signals.h"
#include "eth_rows.h"
#include "cairn/snmp/rfc_traps.h"
#include "strata/eth/eth_evt.h"
#include "strata/eth/eth_signals.h"
#include "strata/eth/eth_tables.h"
#include "strata/layer/ifTableMib.h"
#include "strata/layer/if_tables.h"
#include "strata/layer/lcm.h"
#include "utils/kalloc.h"
#include "utils/platinfo.h"

namespace strata {

using appmgr::EthMgmtSetMac;
using appmgr::EthMgmtSetSpeed;
using appmgr::EthMgmtStatus;
using appmgr::EthMgmtToken;
using cairn::cairn_err;

namespace {

constexpr uint32_t kPlatformZod = 3;
constexpr uint16_t kVlanTag = 0x8100;
constexpr uint16_t kIpType = 0x0800, kArpType = 0x0806;
constexpr uint32_t kEthHeader = 14, kTaggedHeader = 18, kSnapEnd = 22;
// Values of the management-port tables.
constexpr uint32_t kAuto = 3;
constexpr uint32_t kFastEthernet = 1, kOperUp = 1;
constexpr uint32_t kANegComplete = 0, kANegInProgress = 1;
constexpr uint32_t kLinkFail = 0, kLinkPass = 1;
constexpr uint8_t kMsgNotUnicast = 1;

uint32_t platformType() {
  const uint8_t* rec = utils::platGetInfo();
  return rec ? utils::platGetPlatType(rec) : 0;
}

const uint8_t* bytesOf(ose::SIGNAL* sig) { return reinterpret_cast<const uint8_t*>(sig); }
uint8_t* bytesOf(ose::SIGNAL** sig) { return reinterpret_cast<uint8_t*>(*sig); }

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

}  // namespace

// ---------------------------------------------------------------------------
// The tables

// The port's configuration (one row): its MAC and speed settings.
class ethMgmtConfigTable : public EthTable<ethMgmtConfigBaseTable> {
 public:
  ethMgmtConfigTable(cairn::em_Lib* agent, EthMgmt& port) : EthTable(agent, cairn::OWNER, 0xFF00), port_(port) {}

 protected:
  cairn_err modify_imp() override;

 private:
  EthMgmt& port_;
};

// The port's status (one row), asked of the device.
class ethMgmtOperTable : public EthTable<ethMgmtOperBaseTable> {
 public:
  ethMgmtOperTable(cairn::em_Lib* agent, EthMgmt& port) : EthTable(agent, cairn::OWNER, 0xFF00), port_(port) {}

  // Takes over the request being served, to answer it later.
  ose::SIGNAL* takeRequest() {
    ose::SIGNAL* request = currentRequest_;
    currentRequest_ = nullptr;
    return request;
  }

 protected:
  cairn_err get_imp() override;

 private:
  EthMgmt& port_;
};

cairn_err ethMgmtConfigTable::modify_imp() {
  if (isPresent(adminMac_fx)) {
    const EthMac mac(adminMac.octets);
    if (!mac.isZero() && (adminMac.octets[0] & 1)) {
      message(kMsgNotUnicast);
      flagField(adminMac_fx);
      return cairn::CAIRN_INVALID_FIELD;
    }
    port_.setOperMac(mac);
  }
  if (isPresent(physpeed_fx)) {
    port_.setAutoNeg(physpeed == kAuto);
    if (physpeed != kAuto) port_.setSpeed(uint8_t(physpeed));
  }
  if (isPresent(phyduplex_fx)) port_.setDuplex(uint8_t(phyduplex));
  if ((isPresent(physpeed_fx) || isPresent(phyduplex_fx)) && platformType() != kPlatformZod) port_.sendSpeedSettings();
  return cairn::CAIRN_SUCCESS;
}

cairn_err ethMgmtOperTable::get_imp() {
  set_ifIndex(port_.l_ifIndex().word);
  set_ifindexNum(port_.l_ifIndex().word);
  if (platformType() == kPlatformZod) {
    port_.zodLinkTesting(*this);
    return cairn::CAIRN_SUCCESS;
  }
  ose::SIGNAL* request = currentRequest_;
  if (!request || !port_.devicePid()) return cairn::CAIRN_SUCCESS;
  const uint32_t id = ose::get32(request, 12);
  ose::SIGNAL* held = takeRequest();
  if (!port_.queryStatus(&held, id)) {
    currentRequest_ = held;
    return cairn::CAIRN_SUCCESS;
  }
  return cairn::CAIRN_PENDING_RESPONSE;
}

// ---------------------------------------------------------------------------
// The layer

EthMgmt::EthMgmt(LayerId id, uint8_t vSwitch, uint8_t vRouter, const EthMac& mac)
    : Layer(LayerDescr::ld_find(kEthMgmt), instanceOf(id), vSwitch, vRouter), e_operMac(mac), e_defaultMac(mac) {
  auto uplink = std::make_unique<EthMgmtUplink>(*this);
  e_uplink = uplink.get();
  l_ups[1] = std::move(uplink);
  ose::hunt(appmgr::kEthMgmtLinkName, 0, &e_ctlPid, nullptr);
  ose::hunt(appmgr::kEthMgmtLinkName, 0, &e_framePid, nullptr);
  l_allocatePdus(40);
}

EthMgmt::~EthMgmt() {
  for (ose::SIGNAL* frame : e_waiting) ose::free_buf(&frame);
  for (auto& [id, request] : e_held) e_oper->sendResponse(&request, cairn::CAIRN_NO_ENTRY);
  e_held.clear();
  e_config.reset();
  e_oper.reset();
}

void EthMgmt::LOGEVT(EvtPri priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  raiseText(kEthTextEvents, priority, l_printLevel, l_pktTrace != 0, format, args);
  va_end(args);
}

void EthMgmt::l_initMgt() {
  Layer::l_initMgt();
  e_config = std::make_unique<ethMgmtConfigTable>(l_agent(), *this);
  if (e_config->registerRows() != cairn::CAIRN_SUCCESS)
    LOGEVT(7, "%s registering with CAIRN for ethMgmtConfig, handle 0x%x ", l_nameStr(), l_em);
  e_oper = std::make_unique<ethMgmtOperTable>(l_agent(), *this);
  if (e_oper->registerRows() != cairn::CAIRN_SUCCESS)
    LOGEVT(7, "%s registering with CAIRN for ethMgmtOper, handle 0x%x ", l_nameStr(), l_em);
  ose::SIGNAL* done = LCM_cairnInited::make(l_index, e_config->tableIndex());
  e_config->replay(&done);
}

int EthMgmt::l_cairnInited(ose::SIGNAL* sig, ose::PROCESS sender) {
  if (LCM_SIGNAL::dest(sig).word != l_index.word || ose::get32(sig, LCM_cairnInited::kHandle) != e_config->tableIndex())
    return Layer::l_cairnInited(sig, sender);
  if (!e_operMac.isZero()) {
    uint8_t m[6];
    e_operMac.toBytes(m);
    LOGEVT(7, "EthMgmt using MAC %02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    e_uplink->setMac1(e_operMac);
    sendMac();
  } else if (l_printLevel >= 4) {
    loadmod::genevent(&eth_evt_mac_not_set, l_nameStr());
  }
  e_inited = 1;
  l_updateState(kUp);
  return 0;
}

LayerState EthMgmt::l_selfTest() {
  if (!e_ctlPid || !e_framePid) {
    LOGEVT(7, "%s State Uninitialized: driver not found", l_nameStr());
    return kUninitialized;
  }
  if (!e_inited) {
    LOGEVT(7, "%s State Uninitialized: ethernet management port not inited", l_nameStr());
    return kUninitialized;
  }
  if (!e_link) return kDown;
  const LayerState state = Layer::l_selfTest();
  if (state == kUp) sendEthMgmtPktToken();
  return state;
}

void EthMgmt::l_connStateChanged(LayerIf* lif) {
  if (lif != e_uplink || lif->lif_connState() != kConnected) return;
  e_upCredit = kFirstUpCredit;
  passWaiting();
}

uint32_t EthMgmt::l_getIfStats(if_statTable& row) {
  Layer::l_getIfStats(row);
  fillPortIfStat(row, e_operMac, 100000, 62);
  return 0;
}

// ---------------------------------------------------------------------------
// Control signals

bool EthMgmt::fromIpLayer(ose::PROCESS sender) const {
  return e_uplink->lif_connState() == kConnected && sender == e_uplink->lif_peerPid();
}

int EthMgmt::l_rxCtl(ose::SIGNAL** sig) {
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  if (!ETH_LCM::isEth(number)) return Layer::l_rxCtl(sig);
  const ose::OSBUFSIZE size = ose::sigsize(sig);
  const ose::PROCESS sender = ose::sender(sig);
  const uint32_t dest = size >= 12 ? ose::get32(*sig, LCM_SIGNAL::kDest) : 0;
  const uint32_t source = size >= 16 ? ose::get32(*sig, LCM_SIGNAL::kSource) : 0;
  const auto event = [&](const loadmod::EventRecord& record) {
    if (l_printLevel >= 4) loadmod::genevent(&record, l_nameStr(), number, dest, source);
  };
  // The device's status and the IP layer's tokens are taken whatever their
  // destination, but only from them and whole.
  if (number == EthMgmtStatus::kNumber && sender == e_ctlPid && size >= EthMgmtStatus::kSize) {
    if (ose::get32(*sig, EthMgmtStatus::kRequestId) != 0)
      fillInPortConfigOper(*sig);
    else
      handleLinkChange(*sig);
  } else if (number == EthMgmtToken::kNumber && fromIpLayer(sender) && size >= EthMgmtToken::kSize) {
    e_upCredit += int32_t(ose::get32(*sig, EthMgmtToken::kCredit));
    passWaiting();
  } else if (number == EthMgmtStatus::kNumber || number == EthMgmtToken::kNumber ||
             LayerIfIndex{dest}.layerId() != l_id) {
    event(eth_evt_bad_lcm);
  } else {
    event(eth_evt_unknown_lcm);
  }
  ose::free_buf(sig);
  return kHandled;
}

void EthMgmt::sendMac() {
  if (!e_ctlPid) return;
  ose::SIGNAL* sig = utils::kalloc(EthMgmtSetMac::kSize, EthMgmtSetMac::kNumber);
  std::memset(bytesOf(&sig) + 4, 0, EthMgmtSetMac::kSize - 4);
  e_operMac.toBytes(bytesOf(&sig) + EthMgmtSetMac::kMac);
  ose::send(&sig, e_ctlPid);
}

void EthMgmt::sendSpeedSettings() {
  if (!e_ctlPid) return;
  ose::SIGNAL* sig = utils::kalloc(EthMgmtSetSpeed::kSize, EthMgmtSetSpeed::kNumber);
  std::memset(bytesOf(&sig) + 4, 0, EthMgmtSetSpeed::kSize - 4);
  ose::put8(sig, EthMgmtSetSpeed::kAutoNeg, e_autoNeg);
  ose::put8(sig, EthMgmtSetSpeed::kSpeed, e_speed);
  ose::put8(sig, EthMgmtSetSpeed::kDuplex, e_duplex);
  ose::put8(sig, EthMgmtSetSpeed::kAdvDuplex, e_advDuplex);
  ose::put8(sig, EthMgmtSetSpeed::kAdvSpeed, e_advSpeed);
  ose::send(&sig, e_ctlPid);
}

void EthMgmt::sendEthMgmtPktToken() {
  if (!e_framePid) return;
  ose::SIGNAL* sig = utils::kalloc(EthMgmtToken::kSize, EthMgmtToken::kNumber);
  ose::put32(sig, 4, 0);
  ose::put32(sig, EthMgmtToken::kCredit, kTokenBatch);
  ose::send(&sig, e_framePid);
  e_rxSinceToken = 0;
}

void EthMgmt::setOperMac(const EthMac& mac) {
  e_operMac = mac.isZero() ? e_defaultMac : mac;
  e_uplink->setMac1(e_operMac);
  l_updateState(kDown);
  l_updateState(l_selfTest());
  sendMac();
}

// ---------------------------------------------------------------------------
// Link and status

void EthMgmt::handleLinkChange(ose::SIGNAL* sig) {
  e_link = ose::get8(sig, EthMgmtStatus::kLinkNotice);
  if (e_link)
    linkUp();
  else
    linkDown();
}

void EthMgmt::linkUp() {
  l_updateState(l_selfTest());
  if (l_linkTrap)
    loadmod::genevent(&cairn::rfc_trap_link_up, l_index.word, uint32_t(l_adminMode), layerStateToMib(l_state));
  if (l_printLevel >= 6) loadmod::genevent(&eth_evt_link_up, l_nameStr(), l_index.word);
}

void EthMgmt::linkDown() {
  l_updateState(kDown);
  if (l_linkTrap)
    loadmod::genevent(&cairn::rfc_trap_link_down, l_index.word, uint32_t(l_adminMode), layerStateToMib(l_state));
  if (l_printLevel >= 6) loadmod::genevent(&eth_evt_link_down, l_nameStr(), l_index.word);
}

bool EthMgmt::queryStatus(ose::SIGNAL** request, uint32_t requestId) {
  if (!e_ctlPid) return false;
  ose::SIGNAL* sig = utils::kalloc(EthMgmtStatus::kSize, EthMgmtStatus::kNumber);
  std::memset(bytesOf(&sig) + 4, 0, EthMgmtStatus::kSize - 4);
  ose::put16(sig, EthMgmtStatus::kLayer, l_id);
  ose::put16(sig, EthMgmtStatus::kLayer2, l_id);
  ose::put32(sig, EthMgmtStatus::kRequestId, requestId);
  ose::send(&sig, e_ctlPid);
  ose::SIGNAL*& held = e_held[requestId];
  if (held) e_oper->sendResponse(&held, cairn::CAIRN_NO_ENTRY);
  held = *request;
  *request = nullptr;
  return true;
}

void EthMgmt::fillInPortConfigOper(ose::SIGNAL* reply) {
  const auto it = e_held.find(ose::get32(reply, EthMgmtStatus::kRequestId));
  if (it == e_held.end()) return;
  ethMgmtOperTable& row = *e_oper;
  const auto word = [&](size_t off) { return ose::get32(reply, off); };
  row.clearValues();
  row.set_ifIndex(l_index.word);
  row.set_ifindexNum(l_index.word);
  if (e_autoNeg) {
    if (word(EthMgmtStatus::kANegDone)) {
      row.set_aNegStatus(kANegComplete);
      row.set_aNegDuplex(word(EthMgmtStatus::kDuplex) ? 1 : 0);
      row.set_aNegSpeed(word(EthMgmtStatus::kSpeed) ? 1 : 0);
    } else {
      row.set_aNegStatus(kANegInProgress);
    }
  }
  row.set_linkStatus(word(EthMgmtStatus::kLink) ? kLinkPass : kLinkFail);
  row.set_portType(kFastEthernet);
  row.set_operStatus(kOperUp);
  row.set_operMac(toCairn(e_operMac));
  row.set_RXframes(word(EthMgmtStatus::kRxFrames));
  row.set_TXframes(word(EthMgmtStatus::kTxFrames));
  row.set_excessColl(word(EthMgmtStatus::kExcessColl));
  row.set_lateColl(word(EthMgmtStatus::kLateColl));
  row.set_lostCarrier(word(EthMgmtStatus::kLostCarrier));
  row.set_txDeferred(word(EthMgmtStatus::kDeferred));
  row.set_txSingleCollision(word(EthMgmtStatus::kSingleColl));
  row.set_txMultipleCollision(word(EthMgmtStatus::kMultiColl));
  row.set_fcsError(word(EthMgmtStatus::kFcsErrors));
  row.set_alignErrors(word(EthMgmtStatus::kAlignErrors));
  row.sendResponse(&it->second, cairn::CAIRN_SUCCESS);
  e_held.erase(it);
}

void EthMgmt::zodLinkTesting(ethMgmtOperTable& row) const {
  char* flag = ose::get_env(ose::current_process(), "ethMgmt.1");
  const bool up = flag != nullptr;
  if (flag) ose::free_buf(&flag);
  if (e_autoNeg) {
    row.set_aNegStatus(up ? kANegComplete : kANegInProgress);
    if (up) {
      row.set_aNegDuplex(e_advDuplex != 0 ? 1 : 0);
      row.set_aNegSpeed(e_advSpeed != 0 ? 1 : 0);
    }
  }
  row.set_linkStatus(up ? kLinkPass : kLinkFail);
  row.set_portType(kFastEthernet);
  row.set_operStatus(kOperUp);
}

// ---------------------------------------------------------------------------
// Frames

bool EthMgmt::l_rxPdu(ose::SIGNAL** pdu) {
  if (ose::get32(*pdu, 0) != PduSig::kNumber) return false;
  const bool wellFormed = PduSig::wellFormed(*pdu);
  if (!wellFormed || PduSig::source(*pdu).word >> 16 != appmgr::kEthMgmtDeviceSource) return Layer::l_rxPdu(pdu);
  if (ose::sender(pdu) != e_framePid) {
    if (l_printLevel >= 4)
      loadmod::genevent(&eth_evt_bad_lcm, l_nameStr(), PduSig::kNumber, PduSig::dest(*pdu).word,
                        PduSig::source(*pdu).word);
    ose::free_buf(pdu);
    return true;
  }
  if (e_rxSinceToken >= kTokenBatch) sendEthMgmtPktToken();
  if (!e_waiting.empty() || e_upCredit <= 0) {
    holdFrame(pdu);
    return true;
  }
  ++e_rxSinceToken;
  rxPduFromDrv(pdu);
  return true;
}

void EthMgmt::holdFrame(ose::SIGNAL** pdu) {
  if (e_waiting.size() < kMostWaiting) {
    e_waiting.push_back(*pdu);
    *pdu = nullptr;
    return;
  }
  ++e_rxSinceToken;
  ++e_dropped;
  ose::free_buf(pdu);
}

void EthMgmt::passWaiting() {
  while (e_upCredit > 0 && !e_waiting.empty()) {
    ose::SIGNAL* frame = e_waiting.front();
    e_waiting.pop_front();
    ++e_rxSinceToken;
    rxPduFromDrv(&frame);
  }
  // The device may wait for this token with nothing more to send.
  if (e_rxSinceToken >= kTokenBatch) sendEthMgmtPktToken();
}

int32_t EthMgmt::frameProtocol(const uint8_t* frame, uint32_t length) {
  if (length < kEthHeader) return -1;
  uint16_t type = get16(frame + 12);
  const bool tagged = type == kVlanTag;
  if (tagged) {
    if (length < kTaggedHeader) return -1;
    type = get16(frame + 16);
  }
  if (type > 1500) return type;
  if (tagged) return 0;
  if (length < kSnapEnd) return -1;
  return frame[14] == 0xAA && frame[15] == 0xAA && frame[16] == 3 ? get16(frame + 20) : 0;
}

void EthMgmt::takeQueuedToken() {
  ose::set_pri(ose::get_pri(ose::current_process()));
  static const ose::SIGSELECT kToken[] = {1, EthMgmtToken::kNumber};
  ose::SIGNAL* token = ose::receive_w_tmo(0, kToken);
  if (!token) return;
  if (fromIpLayer(ose::sender(&token)) && ose::sigsize(&token) >= EthMgmtToken::kSize)
    e_upCredit += int32_t(ose::get32(token, EthMgmtToken::kCredit));
  else if (l_printLevel >= 4)
    loadmod::genevent(&eth_evt_bad_lcm, l_nameStr(), EthMgmtToken::kNumber, 0, 0);
  ose::free_buf(&token);
}

void EthMgmt::rxPduFromDrv(ose::SIGNAL** pdu) {
  if (e_upCredit == 1) takeQueuedToken();
  const uint32_t linkOffset = ose::get8(*pdu, PduSig::kLinkOffset);
  const uint32_t end = PduSig::end(*pdu);
  const uint8_t* frame = bytesOf(*pdu) + PduSig::kData + linkOffset;
  const uint32_t length = end > linkOffset ? end - linkOffset : 0;
  const int32_t protocol = frameProtocol(frame, length);
  if (protocol < 0) {
    ++e_badFrames;
    LOGEVT(8, "%s dropping rx pkt, %u bytes too short", l_nameStr(), length);
    ose::free_buf(pdu);
    return;
  }
  ose::put32(*pdu, PduSig::kPort, l_index.word);
  uint32_t flags = 0;
  const EthMac dest(frame);
  if (dest.hi == 0xFFFFFFFF && dest.lo == 0xFFFF)
    flags = PduSig::kBroadcast;
  else if (frame[0] & 1)
    flags = PduSig::kMulticast;
  else if (dest != e_operMac) {
    ose::free_buf(pdu);
    return;
  }
  if (protocol == kIpType)
    passUp(pdu, flags | PduSig::kIpFrame, "IP");
  else if (protocol == kArpType)
    passUp(pdu, flags | PduSig::kArpFrame, "ARP");
  else {
    LOGEVT(8, "%s dropping rx pkt, unknown proto %d", l_nameStr(), protocol);
    ose::free_buf(pdu);
  }
}

bool EthMgmt::passUp(ose::SIGNAL** pdu, uint32_t kind, const char* what) {
  ose::put32(*pdu, PduSig::kFlags, kind);
  if (!e_uplink->lif_txPdu(pdu)) {
    LOGEVT(8, "%s unable to send %s pkt up to %s Interface not UP", l_nameStr(), what, e_uplink->lif_nameStr());
    ose::free_buf(pdu);
    return false;
  }
  --e_upCredit;
  return true;
}

bool EthMgmt::l_rxUplinkPdu(LayerIf*, ose::SIGNAL** pdu) {
  LOGEVT(8, "%s sending PDU out driver ", l_nameStr());
  const uint32_t linkOffset = ose::get8(*pdu, PduSig::kLinkOffset);
  const uint32_t end = PduSig::end(*pdu);
  uint8_t* frame = bytesOf(pdu) + PduSig::kData + linkOffset;
  if (end >= linkOffset + 12 && EthMac(frame + 6).isZero()) e_operMac.toBytes(frame + 6);
  if (!e_framePid) {
    ose::free_buf(pdu);
    return true;
  }
  ose::send(pdu, e_framePid);
  return true;
}

// ---------------------------------------------------------------------------
// The process

void ethMgmt_main(int, char**) {
  uint8_t standalone = 0, vSwitch = 0, vRouter = 0, slot = 0;
  if (!Layer::l_getEnv(standalone, vSwitch, vRouter, slot)) ose::stop(ose::current_process());
  EthMac mac;
  const uint8_t* rec = utils::platGetInfo();
  if (rec) mac.assign(utils::platGetMacAddress(rec));
  if (mac.isZero()) {
    const uint8_t t = uint8_t(ose::get_ticks());
    const uint8_t bytes[6] = {0x02, 0x1B, 0xBB, 0x00, t, uint8_t(~t)};
    mac.assign(bytes);
  }
  EthMgmt port(makeLayerId(kEthMgmt, uint16_t((slot << 8) & 0xF00)), vSwitch, vRouter, mac);
  port.l_main();
}

}  // namespace strata
