// The port's rows: its counters and status asked of the HAL agent and
// answered from its replies, its configuration and router MAC checked and
// applied.

#include <cstring>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "eth_rows.h"
#include "hal/agent/hal_signals.h"
#include "hal/api/hal_eth_api.h"
#include "hal/api/hal_tm_api.h"
#include "hal/api/hal_vipr_api.h"
#include "strata/eth/eth.h"
#include "strata/eth/eth_evt.h"
#include "strata/eth/eth_mod.h"
#include "strata/eth/eth_tables.h"
#include "strata/layer/if_tables.h"

namespace strata {
namespace {

using cairn::cairn_err;
using hal::HalHeader;
using Req = EthStatsReq;

// Values of the rows' enumerations.
constexpr uint32_t kANegComplete = 0, kANegInProgress = 1, kANegDisabled = 2;
// Values of linkStatus. fillInPortState takes them from the agent's reply, and the two link test
// methods from the tested state.
constexpr uint32_t kLinkFail = 0, kLinkPass = 1;
constexpr uint32_t kGigEthernet = 0, kFastEthernet = 1, kCopperGig = 2;
// Accepted in physpeed as a request to negotiate. It is not stored as a speed: modifyPortConfig
// turns it into kAutoNeg = 1 and leaves kSpeed as it was.
constexpr uint32_t kAutoSpeed = 3;
// The messages of dot3PortConfig.
constexpr uint8_t kMsgPortInLag = 1, kMsgNotGigSpeed = 3, kMsgNotCopperGigSpeed = 4, kMsgNotFastSpeed = 5,
                  kMsgNotGigDuplex = 6, kMsgNoGigAdv = 7;
// The settings whose change takes the port down and up again.
constexpr uint32_t kSpeedGroup = EthConfig::kDuplexBit | EthConfig::kAutoNegBit | EthConfig::kSpeedBit;

// The reply of each kind, and the bytes it must hold to be read.
bool answers(uint8_t kind, ose::SIGSELECT number) {
  // A dot3 request is owed two replies, so both numbers pass here. Whether a given half is still
  // due is decided in fillInDot3Stats.
  switch (kind) {
    case Req::kDot3Stats:
      return number == hal::HalEthIfQueryRxStatsSig::kNumber || number == hal::HalEthIfQueryTxStatsSig::kNumber;
    case Req::kRxStats: return number == hal::HalEthIfQueryRxStatsSig::kNumber;
    case Req::kTxStats: return number == hal::HalEthIfQueryTxStatsSig::kNumber;
    case Req::kPortState: return number == hal::HalEthIfQueryPortStateSig::kNumber;
    case Req::kTmStats:
    case Req::kSysTmStats: return number == hal::HalTmPolicerStatsSig::kNumber;
    case Req::kIpIntfStats: return number == hal::HalViprQueryIpIntfStatsSig::kNumber;
    default: return false;
  }
}

// statsReply compares this with the size of the signal before any counter is read. It has already
// passed the number through answers(), so the default case there means the IP interface reply.
ose::OSBUFSIZE needed(ose::SIGSELECT number) {
  switch (number) {
    case hal::HalEthIfQueryRxStatsSig::kNumber: return hal::HalEthIfQueryRxStatsReq::kSize;
    case hal::HalEthIfQueryTxStatsSig::kNumber: return hal::HalEthIfQueryTxStatsReq::kSize;
    case hal::HalEthIfQueryPortStateSig::kNumber: return hal::HalEthIfQueryPortStateSig::kLink + 1;
    case hal::HalTmPolicerStatsSig::kNumber: return hal::HalTmPolicerStatsSig::kDiscarded + 4;
    default: return hal::HalViprQueryIpIntfStatsSig::kCounters + 8 * hal::HalViprQueryIpIntfStatsSig::kCount;
  }
}

// Counter k of a reply: 32-bit words from +32; 64-bit ones from +56, high
// word first.
uint32_t counter(ose::SIGNAL* sig, size_t k) { return ose::get32(sig, 32 + 4 * k); }
uint64_t counter64(ose::SIGNAL* sig, size_t k) {
  const size_t at = hal::HalViprQueryIpIntfStatsSig::kCounters + 8 * k;
  // The cast comes before the shift, as a 32-bit word would lose its bits. High word 1 and low
  // word 2 give 4294967298.
  return uint64_t(ose::get32(sig, at)) << 32 | ose::get32(sig, at + 4);
}

// The agent asks for the query again.
bool tryAgain(ose::SIGNAL* sig) {
  // The return code counts only when the status is not OK, so a good reply does not cause a second
  // query.
  return ose::get8(sig, HalHeader::kStatus) != HalHeader::kStatusOk &&
         ose::get32(sig, HalHeader::kReturnCode) == HalHeader::kTryAgain;
}

// A policer's counters in a bandwidth row.
template <class Row>
void putPolicer(Row& row, ose::SIGNAL* sig, bool ok) {
  using S = hal::HalTmPolicerStatsSig;
  // A failed reply leaves the row with the keys its caller has set, and both counters absent.
  if (!ok) return;
  row.set_discard(ose::get32(sig, S::kDiscarded));
  row.set_forward(ose::get32(sig, S::kForwarded1) + ose::get32(sig, S::kForwarded2));
}

}  // namespace

// Expects the layer's fields to be in the row already. fillIfStat calls it after
// Layer::l_getIfStats, so the values set here win.
void fillPortIfStat(if_statTable& row, const EthMac& mac, uint32_t speed, uint32_t type) {
  row.set_physAddress(toCairn(mac));
  row.set_connPresent(1);
  row.set_speed(speed);
  row.set_type(type);
  // The counters below are assigned as plain members, so their presence is marked here by field
  // number. The fields from outQueLen to name lie inside the range but are not counters zeroed
  // here, so they are passed over.
  for (unsigned fx = if_statTable::inOctets_fx; fx <= if_statTable::outBcastPkts64_fx; ++fx)
    if (fx < if_statTable::outQueLen_fx || fx > if_statTable::name_fx) row.setPresent(fx);
  // These zeros are what the manager sees for a counter nobody fills. fillInIpIntfStats later
  // overwrites six of the 64-bit ones, and the rest stay 0.
  row.inOctets = row.inUcastPkts = row.inNucastPkts = row.inDiscards = row.inErrors = row.inUnknownProtos = 0;
  row.outOctets = row.outUcastPkts = row.outNucastPkts = row.outDiscards = row.outErrors = 0;
  row.inMcastPkts = row.inBcastPkts = row.outMcastPkts = row.outBcastPkts = 0;
  row.inOctets64 = row.inUcastPkts64 = row.inMcastPkts64 = row.inBcastPkts64 = 0;
  row.outOctets64 = row.outUcastPkts64 = row.outMcastPkts64 = row.outBcastPkts64 = 0;
}

// ---------------------------------------------------------------------------
// Statistics requests

bool Eth::ownRow(uint32_t ifIndex, bool next) const { return next ? ifIndex < l_index.word : ifIndex == l_index.word; }

// CAIRN_PENDING_RESPONSE means the request now belongs to e_pending and the caller's pointer is
// null. With CAIRN_SUCCESS the caller keeps the request and answers with the row as it stands. The
// table is kept by address, so it must outlive the reply, and its type must fit the kind, because
// the fill methods cast it back.
cairn_err Eth::statsQuery(uint8_t kind, cairn::em_Table& table, ose::SIGNAL*& request, uint8_t vSwitch) {
  if (!l_halPid || !request) return cairn::CAIRN_SUCCESS;
  // The manager's request id is also the tag of the HAL query. The reply brings it back, and
  // statsReply finds the entry by it.
  const uint32_t id = ose::get32(request, cairn::kRequestId);
  // One request per id: a second one under a waiting id gets the keys.
  if (e_pending.count(id)) return cairn::CAIRN_SUCCESS;
  Req req;
  req.kind = kind;
  req.table = &table;
  req.vSwitch = vSwitch;
  // Both flags are set for a dot3 request, which waits for two replies, and both are clear for the
  // other kinds.
  req.rxOutstanding = req.txOutstanding = kind == Req::kDot3Stats;
  // The request is taken over after the query has gone out, so a failed send leaves it with the
  // caller.
  if (!sendStatsQuery(req, id)) return cairn::CAIRN_SUCCESS;
  req.request = request;
  request = nullptr;
  e_pending[id] = req;
  return cairn::CAIRN_PENDING_RESPONSE;
}

// Serves the first query and the repeats after a try-again reply. A repeat goes out under the same
// id, so its reply finds the entry that is still waiting.
bool Eth::sendStatsQuery(const EthStatsReq& req, uint32_t id) {
  const uint32_t port = l_index.word;
  switch (req.kind) {
    case Req::kDot3Stats:
      // The transmit query is sent only if the receive query was accepted, and both carry the same
      // id.
      return hal::halapi_eth_query_rx_stats(port, l_halPid, id) == 0 &&
             hal::halapi_eth_query_tx_stats(port, l_halPid, id) == 0;
    case Req::kRxStats: return hal::halapi_eth_query_rx_stats(port, l_halPid, id) == 0;
    case Req::kTxStats: return hal::halapi_eth_query_tx_stats(port, l_halPid, id) == 0;
    case Req::kPortState: return hal::halapi_eth_query_portState(port, l_halPid, id) == 0;
    case Req::kTmStats:
    // Both policer kinds send the same query. They differ in the row that is filled from the
    // reply.
    case Req::kSysTmStats: return hal::halapi_tm_policer_stats(req.vSwitch, port, 0, l_halPid, id) == 0;
    case Req::kIpIntfStats: return hal::halapi_vipr_get_intf_stats(port, 0, id, l_halPid) == 0;
    default: return false;
  }
}

// Matches a reply to its waiting request, has the row filled, and ends the request once nothing
// more is due. The signal is read here but not freed.
void Eth::statsReply(ose::SIGNAL* sig) {
  const ose::SIGSELECT number = ose::get32(sig, 0);
  const uint32_t id = ose::get32(sig, HalHeader::kTag);
  auto it = e_pending.find(id);
  // A reply with an unknown id, or of a number that does not suit the request's kind, is dropped.
  // In the second case the entry stays and goes on waiting.
  if (it == e_pending.end() || !answers(it->second.kind, number)) {
    if (l_printLevel >= 4) loadmod::genevent(&eth_evt_bad_hal_rqstid, l_nameStr(), id, number);
    return;
  }
  Req& req = it->second;
  // A reply that is too short counts as failed, just like one with a bad status. The fill methods
  // must test ok before they read counters.
  const bool ok = ose::get8(sig, HalHeader::kStatus) == HalHeader::kStatusOk && ose::sigsize(&sig) >= needed(number);
  bool complete = true;
  switch (req.kind) {
    case Req::kDot3Stats: complete = fillInDot3Stats(req, sig, ok); break;
    case Req::kRxStats: fillInRxStats(sig, ok); break;
    case Req::kTxStats: fillInTxStats(sig, ok); break;
    case Req::kPortState: fillInPortState(sig, ok); break;
    case Req::kTmStats: complete = fillInTmStats(req, id, sig, ok); break;
    case Req::kSysTmStats: complete = fillInSysTmStats(req, id, sig, ok); break;
    case Req::kIpIntfStats: complete = fillInIpIntfStats(req, id, sig, ok); break;
    default: break;
  }
  // Not complete means that the other dot3 half is due or that a query was sent again. The entry
  // and its request have to stay for that reply.
  if (!complete) return;
  // Relies on the order of the kinds: the fill methods from kRxStats to kPortState fill the row
  // without answering, while the others send the response themselves. A new kind outside this
  // range must answer in its own fill method, or its request is freed unanswered.
  if (req.kind >= Req::kRxStats && req.kind <= Req::kPortState)
    req.table->sendResponse(&req.request, cairn::CAIRN_SUCCESS);
  // Whatever sendResponse has left in the pointer is released before the entry goes. After the
  // erase, req refers to nothing and must not be used.
  if (req.request) ose::free_buf(&req.request);
  e_pending.erase(it);
}

// Gathers the receive and transmit counters in the request, in whichever order they come, and
// answers from both with the second one.
bool Eth::fillInDot3Stats(EthStatsReq& req, ose::SIGNAL* sig, bool ok) {
  const bool receive = ose::get32(sig, 0) == hal::HalEthIfQueryRxStatsSig::kNumber;
  bool& outstanding = receive ? req.rxOutstanding : req.txOutstanding;
  // A repeat of a half already taken is ignored, so it neither overwrites counters nor completes
  // the request.
  if (!outstanding) return false;
  outstanding = false;
  if (receive) {
    // A failed half counts as zeros, so the request is still answered once the other half is in.
    for (size_t k = 0; k < req.rx.size(); ++k) req.rx[k] = ok ? counter(sig, k) : 0;
  } else {
    for (size_t k = 0; k < req.tx.size(); ++k) req.tx[k] = ok ? counter(sig, k) : 0;
  }
  // If the receive half comes first, txOutstanding is still true and the method stops here. The
  // transmit half then clears the last flag and goes on.
  if (req.rxOutstanding || req.txOutstanding) return false;
  const auto& R = req.rx;
  const auto& T = req.tx;
  dot3StatsTable& row = *e_dot3Stats;
  row.clearValues();
  row.set_ifindex(l_index.word);
  // The indices are positions in the replies, the same ones fillInRxStats and fillInTxStats use:
  // T[12] is what x_coll_single gets, T[17] what x_coll_excess gets, R[20] what r_jumbo gets.
  row.set_alignmenterrors(R[10]);
  row.set_fcserrors(T[16]);
  row.set_singlecollisionframes(T[12]);
  row.set_multiplecollisionframes(T[13]);
  row.set_deferredtransmissions(T[14]);
  row.set_latecollisions(T[10]);
  row.set_excessivecollisions(T[17]);
  row.set_internalmactransmiterrors(T[23]);
  row.set_frametoolongs(R[8]);
  row.set_internalmacreceiveerrors(R[15]);
  row.set_shortframes(R[0] + T[0]);
  row.set_fragrunt(R[0] + T[0]);
  row.set_RXframes(R[14]);
  // Counters 2 to 7 are the size classes shown as x_s64 to x_s1518. Short, runt, long, jabber and
  // jumbo frames are not in this sum.
  row.set_TXframes(T[2] + T[3] + T[4] + T[5] + T[6] + T[7]);
  row.set_jabber(R[9] + T[9]);
  row.set_jumbo(R[20] + T[22]);
  if (!(e_config.u32(EthConfig::kAppliedMask) & EthConfig::kDuplexBit))
    row.set_duplexstatus(e_config.u8(EthConfig::kDuplex));
  row.sendResponse(&req.request, cairn::CAIRN_SUCCESS);
  return true;
}

void Eth::fillInRxStats(ose::SIGNAL* sig, bool ok) {
  using T = etherRXStatsTable;
  // Fields 1-16 are the reply's counters 0-15, fields 17-19 its 18-20.
  static uint32_t T::*const kFields[] = {&T::r_short,   &T::r_fragment, &T::r_s64,       &T::r_s127,      &T::r_s255,
                                         &T::r_s511,    &T::r_s1023,    &T::r_s1518,     &T::r_long,      &T::r_jabber,
                                         &T::r_bad_crc, &T::r_unicast,  &T::r_broadcast, &T::r_multicast, &T::r_total,
                                         &T::r_error,   &T::r_octet,    &T::r_overrun,   &T::r_jumbo};
  T& row = *e_rxStats;
  row.clearValues();
  row.set_ifindex(l_index.word);
  if (!ok) return;
  for (unsigned f = 0; f < std::size(kFields); ++f) {
    // The reply's counters 16 and 17 have no field here. So f = 15 reads counter 15 into field 16,
    // and f = 16 reads counter 18 into field 17.
    row.*kFields[f] = counter(sig, f < 16 ? f : f + 2);
    // Writing through the member pointer does not mark the field, so it is done by number. The
    // order of kFields must therefore follow the table's field numbers.
    row.setPresent(f + 1);
  }
}

void Eth::fillInTxStats(ose::SIGNAL* sig, bool ok) {
  using T = etherTXStatsTable;
  // The order is that of the reply's counters and of the table's fields at once: entry 0 is
  // counter 0 and field 1, entry 23 is counter 23 and field 24.
  static uint32_t T::*const kFields[] = {
      &T::x_short,       &T::x_runt,       &T::x_s64,       &T::x_s127,     &T::x_s255,      &T::x_s511,
      &T::x_s1023,       &T::x_s1518,      &T::x_long,      &T::x_jabber,   &T::x_coll_late, &T::x_coll_total,
      &T::x_coll_single, &T::x_coll_multi, &T::x_deferral,  &T::x_underrun, &T::x_bad_crc,   &T::x_coll_excess,
      &T::x_unicast,     &T::x_broadcast,  &T::x_multicast, &T::x_octet,    &T::x_jumbo,     &T::x_abort};
  T& row = *e_txStats;
  row.clearValues();
  row.set_ifindex(l_index.word);
  if (!ok) return;
  for (unsigned f = 0; f < std::size(kFields); ++f) {
    row.*kFields[f] = counter(sig, f);
    row.setPresent(f + 1);
  }
}

void Eth::fillInPortState(ose::SIGNAL* sig, bool ok) {
  using S = hal::HalEthIfQueryPortStateSig;
  portConfigOperTable& row = *e_configOper;
  row.clearValues();
  // What the port knows by itself goes in first. If the reply failed, the row is answered with
  // just that, without link or negotiation status.
  fillInPortConfigOper(row);
  if (!ok) return;
  if (e_config.u8(EthConfig::kAutoNeg)) {
    const bool done = ose::get8(sig, S::kAutoNegComplete) != 0;
    row.set_aNegStatus(done ? kANegComplete : kANegInProgress);
    // The reply's duplex and speed are read for a fast port only; a gigabit port that has finished
    // can only be at 1000 and full. While negotiation runs, both fields stay absent.
    if (done && e_portType == kFast) {
      row.set_aNegDuplex(ose::get8(sig, S::kDuplex) ? EthConfig::kFull : EthConfig::kHalf);
      row.set_aNegSpeed(ose::get8(sig, S::kSpeed) ? EthConfig::kSpeed100 : EthConfig::kSpeed10);
    } else if (done) {
      row.set_aNegDuplex(EthConfig::kFull);
      row.set_aNegSpeed(EthConfig::kSpeed1000);
    }
  } else {
    row.set_aNegStatus(kANegDisabled);
  }
  const bool link = ose::get8(sig, S::kLink) != 0;
  row.set_linkStatus(link ? kLinkPass : kLinkFail);
  // Replaces the value from fillInPortConfigOper, using the link just reported instead of
  // e_linkUp. An enabled port whose reply shows no link gets 0, even if e_linkUp is still true.
  row.set_operStatus(link && (e_enabled || (l_adminMode && isObserver())) ? 1 : 0);
}

bool Eth::fillInTmStats(EthStatsReq& req, uint32_t id, ose::SIGNAL* sig, bool ok) {
  // On try-again the query goes out once more and the request keeps waiting. If it can't be sent,
  // the row is answered with its key alone.
  if (tryAgain(sig) && sendStatsQuery(req, id)) return false;
  portBandwidthDynamicTable& row = *e_bandwidthDynamic;
  row.clearValues();
  row.set_ifIndex(l_index.word);
  putPolicer(row, sig, ok);
  row.sendResponse(&req.request, cairn::CAIRN_SUCCESS);
  return true;
}

bool Eth::fillInSysTmStats(EthStatsReq& req, uint32_t id, ose::SIGNAL* sig, bool ok) {
  if (tryAgain(sig) && sendStatsQuery(req, id)) return false;
  // The cast rests on the kind: a kSysTmStats request must have been made with this table. The row
  // is the caller's own, whereas fillInTmStats fills the port's e_bandwidthDynamic.
  auto& row = static_cast<systemPortBandwidthDynamicTable&>(*req.table);
  row.clearValues();
  row.set_subscriberID(req.vSwitch);
  row.set_ifIndex(l_index.word);
  putPolicer(row, sig, ok);
  row.sendResponse(&req.request, cairn::CAIRN_SUCCESS);
  return true;
}

bool Eth::fillInIpIntfStats(EthStatsReq& req, uint32_t id, ose::SIGNAL* sig, bool ok) {
  auto& row = static_cast<if_statTable&>(*req.table);
  if (!ok) {
    // A reply that is merely too short has an OK status, so it is not asked for again. It ends in
    // CAIRN_NO_ENTRY, where the other kinds answer success with fewer fields.
    if (tryAgain(sig) && sendStatsQuery(req, id)) return false;
    row.sendResponse(&req.request, cairn::CAIRN_NO_ENTRY);
    return true;
  }
  row.clearValues();
  // The row is built anew, since it may have changed while the reply was under way. It must be
  // fillIfStat and not l_getIfStats, which would start another query.
  fillIfStat(row);
  // Octets come as two counters per direction and are added: 1000 in counter 1 and 200 in counter
  // 5 give an inOctets64 of 1200.
  row.inOctets64 = counter64(sig, 1) + counter64(sig, 5);
  row.inUcastPkts64 = counter64(sig, 0);
  row.inBcastPkts64 = counter64(sig, 4);
  row.outOctets64 = counter64(sig, 3) + counter64(sig, 7);
  row.outUcastPkts64 = counter64(sig, 2);
  row.outBcastPkts64 = counter64(sig, 6);
  row.sendResponse(&req.request, cairn::CAIRN_SUCCESS);
  return true;
}

void Eth::fillIfStat(if_statTable& row) {
  Layer::l_getIfStats(row);
  // The speed is in kb/s, so 100000 is 100 Mb/s and 1000000 is 1 Gb/s.
  fillPortIfStat(row, e_operMac, e_portType == kFast ? 100000 : 1000000, e_portType == kFast ? 62 : 117);
}

uint32_t Eth::l_getIfStats(if_statTable& row) {
  // The row is filled before the query, so that it is complete, with zero counters, if statsQuery
  // returns success without asking the agent.
  fillIfStat(row);
  return statsQuery(Req::kIpIntfStats, row, row.request());
}

// ---------------------------------------------------------------------------
// Status

void Eth::fillInPortConfigOper(portConfigOperTable& row) {
  row.set_ifindex(l_index.word);
  row.set_ifindexNum(l_index.word);
  // The medium matters for a gigabit port only; a fast port is reported as kFastEthernet whatever
  // its medium.
  row.set_portType(e_portType == kFast ? kFastEthernet : e_mediaType == kCopper ? kCopperGig : kGigEthernet);
  row.set_operStatus((e_enabled && e_linkUp) || (l_adminMode && isObserver()) ? 1 : 0);
  row.set_portMac(toCairn(e_operMac));
  // In loopback, or without a LAG above the port, the three LAG fields stay absent.
  if (loopback() || !e_lagUplink) return;
  row.set_lagMembership(instanceOf(e_lagUplink->lif_peerIndex().layerId()));
  row.set_lagDefvlanSetting(cairn::cairn_NamedIndex_t(cairn::cairn_NamedIndex_t::kNoIndex, e_lagDefVlanName.c_str()));
  // Taken from the LAG's settings, not from the port's own e_config.
  row.set_lagJumboSetting(e_lagConfig.u8(EthConfig::kJumbo) != 0);
}

// Derives the result of negotiation from the configuration, as no agent reply is at hand in the
// link tests.
void Eth::fillInTestedLink(portConfigOperTable& row) {
  if (!e_config.u8(EthConfig::kAutoNeg)) {
    row.set_aNegStatus(kANegDisabled);
    return;
  }
  row.set_aNegStatus(kANegComplete);
  if (e_portType == kGigabit) {
    row.set_aNegSpeed(EthConfig::kSpeed1000);
    row.set_aNegDuplex(EthConfig::kFull);
    return;
  }
  // Anything but 10 gives 100, so a port that advertises both speeds shows the faster one. The
  // duplex below works likewise: both gives full.
  row.set_aNegSpeed(e_config.u8(EthConfig::kAdvSpeed) != EthConfig::kSpeed10 ? EthConfig::kSpeed100
                                                                             : EthConfig::kSpeed10);
  row.set_aNegDuplex(e_config.u8(EthConfig::kAdvDuplex) != EthConfig::kHalf ? EthConfig::kFull : EthConfig::kHalf);
}

void Eth::zodLinkTesting(portConfigOperTable& row) {
  // The link state under test is an environment variable of the current process, named after the
  // layer. That it exists means up; its value is not looked at.
  char* flag = ose::get_env(ose::current_process(), l_nameStr());
  const bool up = flag != nullptr;
  // The string is a buffer owned by the caller. The result was noted in up beforehand, because
  // free_buf is given the pointer itself and clears it.
  if (flag) ose::free_buf(&flag);
  if (up) {
    // Called on a change only, so asking for the row repeatedly doesn't raise the link again.
    if (!e_linkUp) linkUp();
    row.set_linkStatus(kLinkPass);
    fillInTestedLink(row);
    return;
  }
  if (e_linkUp) linkDown();
  row.set_linkStatus(kLinkFail);
}

void Eth::loopLinkTesting(portConfigOperTable& row) {
  row.set_linkStatus(kLinkPass);
  fillInTestedLink(row);
}

// ---------------------------------------------------------------------------
// Configuration

void Eth::reconfigure(uint32_t mask) {
  // Remembered before disablePort, so that a port that was down is not brought up by a mere change
  // of settings. e_config must already hold the new values, as it is what gets sent.
  const bool wasEnabled = e_enabled;
  if (wasEnabled) disablePort();
  sendConfig(e_config, mask);
  if (wasEnabled) enablePort();
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one case per field of the port's configuration
cairn_err Eth::modifyPortConfig(dot3PortConfigTable& row) {
  using R = dot3PortConfigTable;
  if (!ownRow(row.ifIndex, false)) return cairn::CAIRN_NO_ENTRY;
  const bool gigabit = e_portType == kGigabit;
  const bool copper = gigabit && e_mediaType == kCopper;
  const bool lagMember = e_lagUplink != nullptr;
  // Message 0 stands for none: the field is flagged without a text. The code it returns is passed
  // straight on by the checks below.
  const auto refuse = [&row](uint8_t message, unsigned fx) {
    if (message) row.message(message);
    row.flagField(fx);
    return cairn::CAIRN_INVALID_FIELD;
  };
  // The new record, taken only when every field passes.
  EthConfig next = e_config;
  uint32_t mask = 0;
  const auto take = [&](size_t off, uint32_t value, uint32_t bits) {
    // An unchanged value sets no bit, so writing the same configuration again doesn't disturb the
    // port.
    if (next.u8(off) == value) return;
    next.set8(off, uint8_t(value));
    mask |= bits;
  };
  if (row.isPresent(R::phymode_fx)) {
    if (row.phymode > EthConfig::kLoopback) return refuse(0, R::phymode_fx);
    take(EthConfig::kMode, row.phymode, EthConfig::kModeBit);
  }
  if (row.isPresent(R::physpeed_fx)) {
    const uint32_t speed = row.physpeed;
    if (speed > kAutoSpeed) return refuse(0, R::physpeed_fx);
    // One field carries both the speed and the choice to negotiate. A fixed speed turns
    // negotiation off, and kAutoSpeed turns it on.
    if (speed == kAutoSpeed) {
      if (copper) return refuse(kMsgNotCopperGigSpeed, R::physpeed_fx);
      take(EthConfig::kAutoNeg, 1, kSpeedGroup);
    } else {
      if (!gigabit && speed == EthConfig::kSpeed1000) return refuse(kMsgNotFastSpeed, R::physpeed_fx);
      if (gigabit && speed != EthConfig::kSpeed1000) return refuse(kMsgNotGigSpeed, R::physpeed_fx);
      take(EthConfig::kAutoNeg, 0, kSpeedGroup);
      take(EthConfig::kSpeed, speed, kSpeedGroup);
    }
  }
  if (row.isPresent(R::phyduplex_fx)) {
    if (row.phyduplex > EthConfig::kFull) return refuse(0, R::phyduplex_fx);
    if (gigabit && row.phyduplex != EthConfig::kFull) return refuse(kMsgNotGigDuplex, R::phyduplex_fx);
    take(EthConfig::kDuplex, row.phyduplex, kSpeedGroup);
  }
  if (row.isPresent(R::jumboframes_fx)) {
    // A LAG member's jumbo setting is left alone with a message, not refused, so the other fields
    // of the row still apply. The default VLAN below is treated the same way.
    if (lagMember)
      row.message(kMsgPortInLag);
    else
      take(EthConfig::kJumbo, row.jumboframes ? 1 : 0, EthConfig::kJumboBit);
  }
  if (row.isPresent(R::advspeed_fx)) {
    if (row.advspeed > EthConfig::kBothSpeeds) return refuse(0, R::advspeed_fx);
    // A gigabit port can't change what it advertises, but the value it already has passes, so a
    // full row can be written back.
    if (gigabit && row.advspeed != next.u8(EthConfig::kAdvSpeed)) return refuse(kMsgNoGigAdv, R::advspeed_fx);
    if (!gigabit && row.advspeed == EthConfig::kSpeed1000) return refuse(kMsgNotFastSpeed, R::advspeed_fx);
    take(EthConfig::kAdvSpeed, row.advspeed, kSpeedGroup);
  }
  if (row.isPresent(R::advduplex_fx)) {
    if (row.advduplex > EthConfig::kBothDuplex) return refuse(0, R::advduplex_fx);
    if (gigabit && row.advduplex != next.u8(EthConfig::kAdvDuplex)) return refuse(kMsgNoGigAdv, R::advduplex_fx);
    take(EthConfig::kAdvDuplex, row.advduplex, kSpeedGroup);
  }
  std::string vlanName = e_defVlanName;
  if (row.isPresent(R::defVlan_fx)) {
    const uint32_t index = row.defVlan.index;
    // No index is stored as kNoVlan, which is also the highest value accepted. 0 is refused.
    const uint32_t vid = index == cairn::cairn_NamedIndex_t::kNoIndex ? EthConfig::kNoVlan : index;
    if (vid == 0 || vid > EthConfig::kNoVlan) return refuse(0, R::defVlan_fx);
    if (lagMember) {
      row.message(kMsgPortInLag);
    } else {
      // A null name becomes an empty one, and a long one is cut to 64 characters. A new name with
      // the same VLAN is kept but sets no mask bit, so nothing is sent for it.
      vlanName = std::string(row.defVlan.name() ? row.defVlan.name() : "").substr(0, 64);
      if (next.u32(EthConfig::kDefVlan) != vid) {
        next.set32(EthConfig::kDefVlan, vid);
        mask |= EthConfig::kDefVlanBit;
      }
    }
  }
  // Both flags are false when the mode has not changed, so setting loopback again does not
  // overwrite e_loopLink.
  const bool toLoopback = (mask & EthConfig::kModeBit) && next.u8(EthConfig::kMode) == EthConfig::kLoopback;
  const bool fromLoopback = (mask & EthConfig::kModeBit) && !toLoopback;
  // No field is refused from here on. The record has to be in place before sendConfig or
  // reconfigure, which send e_config.
  e_config = next;
  e_defVlanName = vlanName;
  // Loopback holds the link up; leaving it restores the agent's.
  if (toLoopback) {
    // Keeps the link state from before loopback. A port that was down is raised here and lowered
    // on leaving; one that was up stays up both ways.
    e_loopLink = e_linkUp;
    if (!e_linkUp) linkUp();
  } else if (fromLoopback && !e_loopLink && e_linkUp) {
    linkDown();
  }
  // Without a registered agent the change stays in e_config, and the caller still gets success.
  if (!mask || !l_halPid || !e_halRegistered) return cairn::CAIRN_SUCCESS;
  // A change of the default VLAN alone is sent with the port running. Together with any other bit,
  // say jumbo, the port goes down and up.
  if (mask == EthConfig::kDefVlanBit)
    sendConfig(e_config, mask);
  else
    reconfigure(mask);
  return cairn::CAIRN_SUCCESS;
}

cairn_err Eth::modifyRtrMac(PortRtrMACConfigTable& row) {
  if (!ownRow(row.ifIndex, false)) return cairn::CAIRN_NO_ENTRY;
  if (!row.isPresent(PortRtrMACConfigTable::rtrMac_fx)) return cairn::CAIRN_SUCCESS;
  EthMac mac(row.rtrMac.octets);
  // The lowest bit of the first octet marks a group address, which a router can't have as its own:
  // 01 is refused, 02 passes.
  if (!mac.isZero() && (row.rtrMac.octets[0] & 1)) {
    row.flagField(PortRtrMACConfigTable::rtrMac_fx);
    return cairn::CAIRN_INVALID_FIELD;
  }
  // All zeros asks for the module's base address. It is put in before the comparison, so writing
  // zeros while the base address is in use changes nothing.
  if (mac.isZero()) mac = e_module.baseMac();
  EthMac current;
  current.assign(e_config.bytes + EthConfig::kRouterMac);
  if (mac == current) return cairn::CAIRN_SUCCESS;
  // Written straight into e_config, because reconfigure sends the address from there.
  mac.toBytes(e_config.bytes + EthConfig::kRouterMac);
  // Done whether or not the agent is registered; only the reconfiguration below depends on that.
  update_rtrMac(&mac);
  if (e_halRegistered) reconfigure(EthConfig::kRouterMacBit);
  return cairn::CAIRN_SUCCESS;
}

}  // namespace strata
