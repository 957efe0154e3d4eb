// The port service module's requests: the interface query, registration,
// enable and disable, media change, counters, state, the debug query and
// the configuration request. Each answers in the request's buffer under the
// request's number + 1 (the query in a new one; the media change never).

#include <cstring>

#include "hal/agent/anvil_np.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/hw/np4gsx/npport/npport.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_tim.h"
#include "hal/agent/svcmod/np4gsx/svcmod_eth_np.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "ose/bytes.h"
#include "utils/kalloc.h"

namespace hal {
namespace {

#define ETH_TRACE(level, ...) HALTRACE(HAL_COMP_SM_ETH, level, __VA_ARGS__)

constexpr uint8_t kFailed = HalHeader::kStatusFailed;
// The counter blocks of a receive read (Ethernet, POS) and their counts.
constexpr uint32_t kRxBlockEth = 1, kRxBlockPos = 3, kRxCounters = 21, kTxCounters = 24;

uint8_t* bytes(ose::SIGNAL* sig) { return reinterpret_cast<uint8_t*>(sig); }

// The timer service hands back only the module as context, so the timer pointer itself is what
// tells statsTimeout() which waiting request ran out of time.
void npEth_stats_timeout(_np_timer_s* timer, void* context) {
  static_cast<SvcMod_ETH_NP*>(context)->statsTimeout(timer);
}

}  // namespace

// A false result means there is nothing left for the handler to do. The handlers below then return
// true at once and do not touch the signal again. The size passed in must cover every byte a
// handler reads or writes in the buffer, since the accesses that follow are not checked one by
// one.
bool SvcMod_ETH_NP::accepted(ose::SIGNAL** sig, ose::OSBUFSIZE size, bool reply) {
  return acceptRequest(sig, size, HAL_COMP_SM_ETH, reply);
}

// Looks up the port of the interface index at offset `at`. When the lookup fails, the failed
// answer is sent from here, with the lookup's code and the index as detail, and null comes back. A
// caller that gets null must return without answering again. This relies on a failed lookup
// leaving `port` null.
NPPort* SvcMod_ETH_NP::requestPort(ose::SIGNAL** sig, size_t at) {
  const uint32_t ifIndex = ose::get32(*sig, at);
  NPPort* port = nullptr;
  if (const uint32_t rc = ifIndexToNPPort(ifIndex, &port)) returnToSender(sig, kFailed, rc, ifIndex);
  return port;
}

bool SvcMod_ETH_NP::handleIfQuerySig(ose::SIGNAL** sig) {
  using Q = HalEthIfQuerySig;
  if (!accepted(sig, Q::kEntries)) return true;
  // The count is cleared before anything can fail, because the failure answers below go back in
  // this same buffer and must not name any entries.
  ose::put32(*sig, Q::kCount, 0);
  NP& np = npAgent->np;
  const uint32_t n = np.expectedPorts();
  if (!n) {
    ETH_TRACE(HAL_LVL_ERR, "Error: NP has no ports??");
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  // The reply is sized from the expected number of ports, not from the ports found. The walk below
  // therefore also stops at `size`, so that finding more ports than expected cannot write past the
  // end of the buffer.
  const ose::OSBUFSIZE size = ose::OSBUFSIZE(Q::kEntries + Q::kEntrySize * n);
  ose::SIGNAL* reply = utils::bkalloc(size, Q::kNumber);
  if (!reply) {
    ETH_TRACE(HAL_LVL_ERR, "Error: can't get buffer");
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  // The reply starts as a copy of the request's header, so what the client put there comes back to
  // it. The copy has to come before returnToSender(), which completes the answer.
  std::memcpy(bytes(reply), bytes(*sig), HalHeader::kSize);
  ose::put32(reply, Q::kCount, n);
  size_t at = Q::kEntries;
  for (NPDMU* dmu = np.getNextDMU(nullptr); dmu && at < size; dmu = np.getNextDMU(dmu))
    for (NPPort* port = dmu->getNextPort(nullptr); port && at < size; port = dmu->getNextPort(port), at += 12) {
      // One entry takes 12 bytes: the port id at 0, the type at 4 and the interface index at 8.
      // The second entry's interface index is thus 20 bytes after kEntries.
      ose::put32(reply, at, port->getPortId());
      ose::put32(reply, at + 4, port->getPortType());
      ose::put32(reply, at + 8, port->getIfIndex());
    }
  // The new buffer never came from the client, so the address is read from the request. That is
  // why the request can be freed only after this call.
  returnToSender(&reply, 0, 0, 0, ose::sender(sig));
  ose::free_buf(sig);
  // Reached only when a query has been answered in full. The early returns above leave the poller
  // as it was.
  startLinkPoller();
  return true;
}

// Binds a port, named by its port id, to the interface index the client chose. From then on the
// other requests find the port by that index. The port is registered first and the interface table
// entry made second, so an index that the port refuses never enters the table.
bool SvcMod_ETH_NP::handleIfRegSig(ose::SIGNAL** sig) {
  using R = HalEthIfRegReq;
  if (!accepted(sig, R::kSize)) return true;
  const uint32_t portId = ose::get32(*sig, R::kPortId);
  const uint32_t ifIndex = ose::get32(*sig, R::kIfIndex);
  NPPort* port = npAgent->np.getPort(portId);
  if (!port) {
    ETH_TRACE(HAL_LVL_ERR, "invalid port id: %u", portId);
    returnToSender(sig, kFailed, PORT_INVALID_ID, portId);
    return true;
  }
  // The client is set before reg() is given the data upcall, so the port already has its client by
  // the time the upcall is in place.
  port->setClientPid(ose::sender(sig));
  if (const uint32_t rc = port->reg(ifIndex, svcmod_eth_if_data_upcall)) {
    ETH_TRACE(HAL_LVL_ERR, "pPort->reg() failed 0x%08X", rc);
    returnToSender(sig, kFailed, rc, 0);
    return true;
  }
  IfIndexTableEntry* entry = ifIndexTableAdd(ifIndex);
  if (!entry) {
    ETH_TRACE(HAL_LVL_ERR, "couldn't add ifEntry");
    returnToSender(sig, kFailed, UNEXPECTED_ERROR, 0);
    return true;
  }
  // The entry repeats what the port knows at this moment and does not follow it by itself. Code
  // that later changes one of these values on the port has to write the entry too, as the two MAC
  // address items of the configuration request do.
  entry->targetBlade = port->getTB();
  entry->targetPort = portId;
  entry->owner = creator;
  port->getPortMacAddress(entry->portMac);
  port->getRouterMacAddress(entry->routerMac);
  port->getTrunkId(entry->trunkFlag, entry->trunkId);
  entry->ifHandle = port->getIfHandle();
  ETH_TRACE(HAL_LVL_DEBUG, "IfReg Port: %u, ifIndex: 0x%08X successful", portId, ifIndex);
  returnToSender(sig, 0, 0, 0);
  return true;
}

// Undoes a registration. The port goes first: if dereg() fails, the table entry stays and the
// interface can still be found for another try. Once the port is deregistered there is no way
// back, so trouble with the table is only traced and the client still gets a good answer.
bool SvcMod_ETH_NP::handleIfDeregSig(ose::SIGNAL** sig) {
  using D = HalEthIfDeregReq;
  if (!accepted(sig, D::kIfIndex + 4)) return true;
  NPPort* port = requestPort(sig, D::kIfIndex);
  if (!port) return true;
  // Read into a local because the index is still needed for the table, the advert and the traces,
  // while the signal is given away with the answer.
  const uint32_t ifIndex = ose::get32(*sig, D::kIfIndex);
  if (const uint32_t rc = port->dereg()) {
    ETH_TRACE(HAL_LVL_ERR, "NPPort::dereg() for ifindex 0x%08X failed 0x%08X", ifIndex, rc);
    returnToSender(sig, kFailed, rc, 0);
    return true;
  }
  if (const uint32_t rc = ifIndexTableRem(ifIndex))
    ETH_TRACE(HAL_LVL_ERR, "error removing ifindex from table: ifindex: 0x%08X, rc: 0x%08X", ifIndex, rc);
  // Sent only after the port has been deregistered. A failed dereg() returns earlier and announces
  // nothing.
  sendPortRmAdvert(ifIndex);
  ETH_TRACE(HAL_LVL_DEBUG, "IfDereg Port: %u, ifIndex: 0x%08X successful", port->getPortId(), ifIndex);
  returnToSender(sig, 0, 0, 0);
  return true;
}

bool SvcMod_ETH_NP::handleIfEnableSig(ose::SIGNAL** sig) { return enableOrDisable(sig, true); }
bool SvcMod_ETH_NP::handleIfDisableSig(ose::SIGNAL** sig) { return enableOrDisable(sig, false); }

// Enable and disable share one layout, so both are read with the enable request's offsets. A port
// error goes back as the code with detail 0.
bool SvcMod_ETH_NP::enableOrDisable(ose::SIGNAL** sig, bool enable) {
  using E = HalEthIfEnableReq;
  if (!accepted(sig, E::kSize)) return true;
  NPPort* port = requestPort(sig, E::kIfIndex);
  if (!port) return true;
  const uint32_t ifIndex = ose::get32(*sig, E::kIfIndex);
  if (const uint32_t rc = enable ? port->enable() : port->disable()) {
    ETH_TRACE(HAL_LVL_ERR,
              enable ? "pPort->enable() for ifindex 0x%08X failed: 0x%08X"
                     : "pPort->disable() for ifindex 0x%08X failed: 0x%08X",
              ifIndex, rc);
    returnToSender(sig, kFailed, rc, 0);
    return true;
  }
  ETH_TRACE(HAL_LVL_DEBUG,
            enable ? "IfEnable Port: %u, ifIndex: 0x%08X successful" : "IfDisable Port: %u, ifIndex: 0x%08X successful",
            port->getPortId(), ifIndex);
  returnToSender(sig, 0, 0, 0);
  return true;
}

// Nothing is answered here, so the signal is not given away and the result is false, where the
// answering handlers return true. For the same reason the lookup is made directly: requestPort()
// would send a failure to a client that expects none.
bool SvcMod_ETH_NP::handleIfMediaChangeSig(ose::SIGNAL** sig) {
  using M = HalEthIfMediaChangeReq;
  // The media type is the last byte read, so a signal that ends right after it is long enough.
  if (!accepted(sig, M::kMediaType + 1, false)) return true;
  const uint32_t ifIndex = ose::get32(*sig, M::kIfIndex);
  NPPort* port = nullptr;
  // An unknown interface is dropped without a trace or an answer.
  if (ifIndexToNPPort(ifIndex, &port)) return false;
  port->mediaChange(ose::get8(*sig, M::kMediaType));
  ETH_TRACE(HAL_LVL_DEBUG, "IfMediaChange Port: %u, ifIndex: 0x%08X", port->getPortId(), ifIndex);
  return false;
}

// ---------------------------------------------------------------------------
// Counters: the request waits, under a handle of its own, for the driver's
// counter-block upcall, at most kStatsWaitMs.

bool SvcMod_ETH_NP::handleIfQueryRxStatsSig(ose::SIGNAL** sig) { return queryStats(sig, true); }
bool SvcMod_ETH_NP::handleIfQueryTxStatsSig(ose::SIGNAL** sig) { return queryStats(sig, false); }

// Starts a counter read and leaves the client waiting. The request is kept in waitingStats_ under
// a fresh handle, which the driver gives back with the block. Either answerStats() or
// statsTimeout() then takes it out and answers it, whichever comes first. Errors before that point
// are answered at once.
bool SvcMod_ETH_NP::queryStats(ose::SIGNAL** sig, bool receive) {
  const ose::OSBUFSIZE size = receive ? HalEthIfQueryRxStatsReq::kSize : HalEthIfQueryTxStatsReq::kSize;
  if (!accepted(sig, size)) return true;
  // The receive request's offset serves both directions, so the interface index must stay at the
  // same place in the two layouts.
  NPPort* port = requestPort(sig, HalEthIfQueryRxStatsReq::kIfIndex);
  if (!port) return true;
  _np_timer_s* timer = nullptr;
  // The timer is made before the driver is asked. If none can be had, the request fails while no
  // counter block is on its way, and no request ever waits without a limit.
  if (const uint32_t rc = np_ss_create_timer(&timer)) {
    ETH_TRACE(HAL_LVL_ERR, "stats timer error: 0x%08X (%s)", rc, asoRcToText(rc));
    returnToSender(sig, kFailed, IMS_GET_COUNTER_BLOCK_FAIL, 0);
    return true;
  }
  while (!nextStatsHandle_ || waitingStats_.count(nextStatsHandle_)) ++nextStatsHandle_;
  // The loop above passes over 0 and over handles still waiting, which matters once the 32-bit
  // counter wraps. After 0xFFFFFFFF has been given out the counter stands at 0, so the next
  // request gets 1, or 2 if 1 is still waiting.
  const uint32_t handle = nextStatsHandle_++;
  const uint32_t rc = receive ? port->queryRxCounters(handle) : port->queryTxCounters(handle);
  // The driver refused, so no block will come for this handle. The timer, not yet started, is
  // dropped and the client is answered here.
  if (rc) {
    np_ss_delete_timer(timer);
    returnToSender(sig, kFailed, rc, 0);
    return true;
  }
  np_ss_start_timer(timer, kStatsWaitMs, npEth_stats_timeout, this);
  // The table now owns the signal. The caller's pointer is cleared next, so that the buffer is not
  // freed or answered while the request waits.
  waitingStats_[handle] = {*sig, timer};
  *sig = nullptr;
  return true;
}

// Ends the wait for one handle. The request leaves the table and its timer is deleted before
// anything is answered, so a request gets one answer only, whether the block is good, failed or
// too short.
void SvcMod_ETH_NP::answerStats(uint32_t handle, uint8_t completion, const uint8_t* data, uint32_t length) {
  auto it = waitingStats_.find(handle);
  // This happens when the block arrives after statsTimeout() has already answered the request. Its
  // buffer is gone by then, so the block is dropped.
  if (it == waitingStats_.end()) {
    ETH_TRACE(HAL_LVL_ERR, "counter block for no waiting request (0x%08X) ignored", handle);
    return;
  }
  ose::SIGNAL* request = it->second.request;
  np_ss_delete_timer(it->second.timer);
  waitingStats_.erase(it);
  if (completion) {
    ETH_TRACE(HAL_LVL_ERR, "Get Counter Block cc: 0x%0X (%s)", completion, asoCcToText(completion));
    returnToSender(&request, kFailed, IF_QUERY_STATS_FAIL, completion);
    return;
  }
  // Word 1 the interface, word 2 the block, the counters from word 3.
  const uint32_t block = length >= 12 ? ose::get32(data, 8) : 0;
  // Blocks 1 and 3 are receive blocks with 21 counters, 84 bytes. Any other number counts as a
  // transmit block with 24 counters, 96 bytes.
  const uint32_t count = block == kRxBlockEth || block == kRxBlockPos ? kRxCounters : kTxCounters;
  const size_t end = HalEthIfQueryRxStatsSig::kCounters + 4 * count;
  // Both ends of the copy are checked. A receive block needs 12 + 84 = 96 bytes and a transmit
  // block 12 + 96 = 108. Data shorter than 12 bytes gave block 0, so it is measured against 108
  // and fails here. The request must also have room for the counters, because the answer is
  // written into the buffer the client sent.
  if (length < 12 + 4 * count || ose::sigsize(&request) < end) {
    ETH_TRACE(HAL_LVL_ERR, "counter block %u of %u bytes for a request of %u", block, length, ose::sigsize(&request));
    returnToSender(&request, kFailed, INVALID_ARG, 0);
    return;
  }
  ose::put32(request, HalEthIfQueryRxStatsReq::kIfIndex, ose::get32(data, 4));
  // The counters are copied as they stand, in the block's own order and without conversion.
  std::memcpy(bytes(request) + HalEthIfQueryRxStatsSig::kCounters, data + 12, 4 * count);
  returnToSender(&request, 0, 0, 0);
}

// Finds the request by its timer, since the callback knows no handle. If no request has this
// timer, the call does nothing.
void SvcMod_ETH_NP::statsTimeout(_np_timer_s* timer) {
  for (auto it = waitingStats_.begin(); it != waitingStats_.end(); ++it)
    if (it->second.timer == timer) {
      // The pointer is taken out before the erase, which destroys the table's record. The trace
      // below reads the handle from the record, so it too has to come before the erase.
      ose::SIGNAL* request = it->second.request;
      ETH_TRACE(HAL_LVL_ERR, "no counter block for request 0x%08X within %u ms", it->first, unsigned(kStatsWaitMs));
      waitingStats_.erase(it);
      np_ss_delete_timer(timer);
      // The code is the same as for a failed counter block. The detail tells the two apart: a
      // fixed value here, the driver's completion code there.
      returnToSender(&request, kFailed, IF_QUERY_STATS_FAIL, kStatsTimeoutDetail);
      return;
    }
}

bool SvcMod_ETH_NP::handleIfQueryPortStateSig(ose::SIGNAL** sig) {
  using P = HalEthIfQueryPortStateReq;
  // The size asked for is that of the reply, not of the request. queryPortState() writes into this
  // buffer and is told no length, so the room has to be assured here.
  if (!accepted(sig, NPPort::kPortStateReplyBytes)) return true;
  NPPort* port = requestPort(sig, P::kIfIndex);
  if (!port) return true;
  port->queryPortState(bytes(*sig));
  returnToSender(sig, 0, 0, 0);
  return true;
}

namespace {

// One settings block of the debug query.
void put_settings(ose::SIGNAL* sig, size_t base, const npport_settings_s& s) {
  using D = HalEthIfDebugQueryReq;
  // The offsets in this function count from `base`, the start of the block, so one routine fills
  // both the requested and the applied block. The observing and mirroring fields are not part of
  // the port's settings; the handler adds them afterwards.
  ose::put8(sig, base + D::kDuplex, s.duplex);
  std::memcpy(bytes(sig) + base + D::kPortMac, s.portMacAddress.addr, 6);
  std::memcpy(bytes(sig) + base + D::kRouterMac, s.routerMacAddress.addr, 6);
  ose::put8(sig, base + D::kHonorPause, s.honorPause);
  ose::put8(sig, base + D::kJumbo, s.jumboFrames);
  ose::put8(sig, base + D::kAutoneg, s.autoneg);
  ose::put8(sig, base + D::kSpeed, s.speed);
  ose::put8(sig, base + D::kMode, s.mode);
  ose::put16(sig, base + D::kIngressContext, s.ingressContext);
  ose::put32(sig, base + D::kUnicastQBase, s.unicastQBase);
  ose::put32(sig, base + D::kUnicastMaxQ, s.unicastMaxQIndex);
  ose::put32(sig, base + D::kMulticastQBase, s.multicastQBase);
  ose::put32(sig, base + D::kMulticastMaxQ, s.multicastMaxQIndex);
  ose::put8(sig, base + D::kIpEnable, s.ipIfEnable);
  ose::put32(sig, base + D::kIpMtu, s.ipIfMTU);
  ose::put8(sig, base + D::kIpEncaps, s.ipIfEncaps);
  ose::put32(sig, base + D::kIpRealm, s.ipIfRealm);
  ose::put8(sig, base + D::kIpSubscriber, s.ipIfSubscriber);
  ose::put32(sig, base + D::kVrrpMask, s.ipVrrpActiveMask);
  ose::put8(sig, base + D::kBrouter, s.brouterEnable);
  ose::put8(sig, base + D::kSaLookup, s.saLookupEnable);
  ose::put8(sig, base + D::kSaLookupFilter, s.saLookupFailFilterEnable);
  ose::put8(sig, base + D::kIngressFilter, s.ingressFilterEnable);
  ose::put8(sig, base + D::kUntaggedPriority, s.untaggedPriority);
  ose::put32(sig, base + D::kDefaultVlan, s.defaultVlan);
  ose::put8(sig, base + D::kIgnoreVlanTag, s.ignoreVlanTagEnable);
}

}  // namespace

bool SvcMod_ETH_NP::handleIfDebugQuerySig(ose::SIGNAL** sig) {
  using D = HalEthIfDebugQueryReq;
  // The client has to send a buffer of the full reply size, because the answer is built in place.
  if (!accepted(sig, D::kSize)) return true;
  NPPort* port = requestPort(sig, D::kIfIndex);
  if (!port) return true;
  ose::SIGNAL* reply = *sig;
  ose::put32(reply, D::kPortType, port->getPortType());
  ose::put32(reply, D::kPortId, port->getPortId());
  ose::put32(reply, D::kQueryIfIndex, ose::get32(reply, D::kIfIndex));
  ose::put32(reply, D::kIfState, uint32_t(port->getIfState()));
  ose::put32(reply, D::kIfHandle, port->getIfHandle());
  ose::put32(reply, D::kTargetBlade, port->getTB());
  ose::put32(reply, D::kDmuId, uint32_t(port->getDMU().getId()));
  ose::put32(reply, D::kPortNumber, port->getPortNumber());
  put_settings(reply, D::kRequested, port->requested());
  put_settings(reply, D::kApplied, port->applied());
  aso_object_key_t key;
  // The tables hold one observing and one mirrored object per NP, keyed by the NP's own target
  // blade. An object found here may therefore belong to a different port, which is why its port id
  // is compared before it counts.
  setKey(key, npAgent->np.getMyTB(), 0);
  const ASO_PM_Observing_Port_Object* observing = observing_->find(key, 0);
  const ASO_PM_Mirrored_Port_Object* mirrored = mirrored_->find(key, 0);
  const bool isMirrored = mirrored && mirrored->mirroredPort == port->getPortId();
  // Stays 0 for a port that is not mirrored.
  uint32_t observingIfIndex = 0;
  if (isMirrored) tbTpToIfIndex(mirrored->observingBlade, mirrored->observingPort, &observingIfIndex);
  // The mirroring state comes from the object tables, which know no difference between requested
  // and applied, so both blocks get the same values.
  for (const size_t base : {D::kRequested, D::kApplied}) {
    ose::put8(reply, base + D::kObserving, observing && observing->observingPort == port->getPortId());
    ose::put8(reply, base + D::kMirrorTx, isMirrored ? mirrored->outbound : 0);
    ose::put8(reply, base + D::kMirrorRx, isMirrored ? mirrored->inbound : 0);
    ose::put32(reply, base + D::kObservingIfIndex, observingIfIndex);
  }
  returnToSender(sig, 0, 0, 0);
  return true;
}

// ---------------------------------------------------------------------------
// The configuration request

namespace {

using C = HalEthIfConfigReq;

// What an item's step gives besides a port code and the module's
// kItemFailed (failed, no port code: rc 0).
constexpr uint32_t kItemSkipped = 0xFFFFFFFE;  // not applied: its bit stays as sent

// What an item's step works on. It borrows the module, the port and the signal and owns none of
// them, so it must not be used to read the signal once that has been returned to the client.
struct ItemContext {
  SvcMod_ETH_NP& module;
  NPPort& port;
  ose::SIGNAL* sig;
  uint32_t ifIndex;
  uint8_t u8(size_t at) const { return ose::get8(sig, at); }
  hal_mac_addr_s mac(size_t at) const {
    hal_mac_addr_s m;
    std::memcpy(m.addr, bytes(sig) + at, 6);
    return m;
  }
  // Asks the port, not the request. The autonegotiation item is applied first, so when one request
  // turns autonegotiation off and sets the speed, the speed step already sees the new state and is
  // not skipped.
  bool autonegOff() const {
    uint8_t autoneg = 0;
    port.getAutoneg(autoneg);
    return autoneg == 0;
  }
};

struct ConfigItem {
  uint32_t bit;
  // Null for the steps that trace their own failures. Otherwise the format must take exactly two
  // unsigned values, the interface index and then the code.
  const char* failure;  // the port code's trace (ifIndex, code)
  // Gives 0 when applied, kItemSkipped, kItemFailed, or the port's own error code.
  uint32_t (*apply)(ItemContext& c);
};

// The value decides only which trace is written. It goes to the port in any case, and the port's
// answer decides whether the item fails.
uint32_t jumbo(ItemContext& c) {
  const uint8_t value = c.u8(C::kJumbo);
  if (value == 1)
    ETH_TRACE(HAL_LVL_DEBUG, "Enabling jumbo frames for ifindex 0x%08X", c.ifIndex);
  else if (value == 0)
    ETH_TRACE(HAL_LVL_DEBUG, "Disabling jumbo frames for ifindex 0x%08X", c.ifIndex);
  else
    ETH_TRACE(HAL_LVL_ERR, "Invalid jumbo frame config for ifindex 0x%08X, val: %u", c.ifIndex, value);
  return c.port.setJumboFrames(value);
}

}  // namespace

// The items in the order they are applied.
const ConfigItem kConfigItems[] = {
    {C::kAutonegItem, "pPort->setAutoneg() for ifindex 0x%08X failed: 0x%08X",
     [](ItemContext& c) {
       return c.port.setAutoneg(c.u8(C::kAutoneg), c.u8(C::kAutonegP2), c.u8(C::kAutonegP3), c.u8(C::kRemoteFault));
     }},
    {C::kSpeedItem, "pPort->setSpeed() for ifindex 0x%08X failed: 0x%08X",
     [](ItemContext& c) { return c.autonegOff() ? c.port.setSpeed(c.u8(C::kSpeed), c.u8(C::kDuplex)) : kItemSkipped; }},
    {C::kDuplexItem, "pPort->setDuplex() for ifindex 0x%08X failed: 0x%08X",
     [](ItemContext& c) {
       // The arguments stand the other way round than in setSpeed(): the value being set comes
       // first and its partner second. Both are read from the request, so a client that sets one
       // has to fill in the other too.
       return c.autonegOff() ? c.port.setDuplex(c.u8(C::kDuplex), c.u8(C::kSpeed)) : kItemSkipped;
     }},
    {C::kPortMacItem, "pPort->setPortMacAddress() for ifindex 0x%08X failed: 0x%08X",
     [](ItemContext& c) {
       const uint32_t rc = c.port.setPortMacAddress(c.mac(C::kPortMac));
       // The interface table's copy changes only after the port has taken the address, so a
       // refused address leaves both as they were.
       if (!rc) c.module.ifIndexTableGet(c.ifIndex)->portMac = c.mac(C::kPortMac);
       return rc;
     }},
    {C::kRouterMacItem, "pPort->setRouterMacAddress() for ifindex 0x%08X failed: 0x%08X",
     [](ItemContext& c) {
       const uint32_t rc = c.port.setRouterMacAddress(c.mac(C::kRouterMac));
       if (!rc) c.module.ifIndexTableGet(c.ifIndex)->routerMac = c.mac(C::kRouterMac);
       return rc;
     }},
    {C::kPauseItem, "pPort->setHonorPause() for ifindex 0x%08X failed: 0x%08X",
     [](ItemContext& c) { return c.port.setHonorPause(c.u8(C::kHonorPause)); }},
    {C::kJumboItem, "pPort->setJumboFrames() for ifindex 0x%08X failed: 0x%08X", jumbo},
    {C::kModeItem, "pPort->setMode() for ifindex 0x%08X failed: 0x%08X",
     [](ItemContext& c) { return c.port.setMode(c.u8(C::kMode)); }},
    {C::kBrouterItem, "pPort->setBrouterEnable() for ifindex 0x%08X failed: 0x%08X",
     [](ItemContext& c) { return c.port.setBrouterEnable(c.u8(C::kBrouter)); }},
    {C::kSaLookupItem, "pPort->setSaLookupEnable() for ifindex 0x%08X failed: 0x%08X",
     [](ItemContext& c) { return c.port.setSaLookupEnable(c.u8(C::kSaLookup)); }},
    {C::kSaLookupFilterItem, "pPort->setSaLookupFailFilterEnable() for ifindex 0x%08X failed: 0x%08X",
     [](ItemContext& c) { return c.port.setSaLookupFailFilterEnable(c.u8(C::kSaLookupFilter)); }},
    {C::kIngressFilterItem, "pPort->setIngressFilterEnable() for ifindex 0x%08X failed: 0x%08X",
     [](ItemContext& c) { return c.port.setIngressFilterEnable(c.u8(C::kIngressFilter)); }},
    {C::kPriorityItem, "pPort->setUntaggedPriority() for ifindex 0x%08X failed: 0x%08X",
     [](ItemContext& c) { return c.port.setUntaggedPriority(c.u8(C::kUntaggedPriority)); }},
    {C::kDefaultVlanItem, "pPort->setDefaultVlan() for ifindex 0x%08X failed: 0x%08X",
     [](ItemContext& c) { return c.port.setDefaultVlan(ose::get32(c.sig, C::kDefaultVlan)); }},
    {C::kIgnoreItem, "pPort->setIgnoreVlanTag() for ifindex 0x%08X failed: 0x%08X",
     [](ItemContext& c) { return c.port.setIgnoreVlanTagEnable(c.u8(C::kIgnoreVlanTag)); }},
    {C::kEthTteItem, "pPort->setIPIfEncaps() for ifindex 0x%08X failed: 0x%08X",
     [](ItemContext& c) { return c.port.setIPIfEncaps(3); }},
    {C::kObservingItem, nullptr,
     [](ItemContext& c) { return c.module.configObserving(c.port, c.ifIndex, c.u8(C::kObserving) != 0); }},
    {C::kMirroredItem, nullptr, [](ItemContext& c) { return c.module.configMirrored(c.port, c.ifIndex, c.sig); }},
};

// Applies the items whose bits are set, in table order, and stops at the first failure. Items
// applied before it stay applied, and those after it are not tried. The advert and writeTlvs()
// come only when no item failed.
bool SvcMod_ETH_NP::handleIfConfigSig(ose::SIGNAL** sig) {
  if (!accepted(sig, C::kSize)) return true;
  NPPort* port = requestPort(sig, C::kIfIndex);
  if (!port) return true;
  ItemContext context{*this, *port, *sig, ose::get32(*sig, C::kIfIndex)};
  const uint32_t items = ose::get32(*sig, C::kItems);
  // Starts from the mask the client sent, and each applied item clears its own bit. Say three
  // items are asked for with all three bits set here: the first is applied, the second skipped,
  // the third fails. The reply then shows the second and third.
  uint32_t failed = ose::get32(*sig, C::kFailedItems);
  for (const ConfigItem& item : kConfigItems) {
    if (!(items & item.bit)) continue;
    const uint32_t rc = item.apply(context);
    if (rc == kItemSkipped) continue;
    if (rc) {
      if (item.failure) ETH_TRACE(HAL_LVL_ERR, item.failure, context.ifIndex, rc);
      // Must be written before the signal is returned. The failing bit is set even if the client
      // did not send it.
      ose::put32(*sig, C::kFailedItems, failed | item.bit);
      // kItemFailed is private to the module, so the client sees a failed status with code 0
      // instead.
      returnToSender(sig, kFailed, rc == kItemFailed ? 0 : rc, 0);
      return true;
    }
    failed &= ~item.bit;
  }
  ose::put32(*sig, C::kFailedItems, failed);
  port->writeTlvs();
  sendPortAddAdvert(port);
  ETH_TRACE(HAL_LVL_DEBUG, "IfConfig Port: %u, ifIndex: 0x%08X successful", port->getPortId(), context.ifIndex);
  returnToSender(sig, 0, 0, 0);
  return true;
}

// Makes the port the observing port of this NP or ends that role. An NP has room for one, so
// enabling is refused while an object exists, even one for this same port. Disabling when there is
// none is a failure too.
uint32_t SvcMod_ETH_NP::configObserving(NPPort& port, uint32_t ifIndex, bool enable) {
  const uint16_t np = npAgent->np.getMyTB();
  aso_object_key_t key;
  setKey(key, np, 0);
  if (!enable) {
    ASO_PM_Observing_Port_Object* o = observing_->find(key, 1);
    if (!o) {
      ETH_TRACE(HAL_LVL_ERR, "observing not enabled on port 0x%08X?", ifIndex);
      return kItemFailed;
    }
    o->remove(kAllNps);
    return 0;
  }
  if (const ASO_PM_Observing_Port_Object* o = observing_->find(key, 0)) {
    ETH_TRACE(HAL_LVL_ERR, "Port mirroring is already enabled on port %u for np %u", o->observingPort, np);
    return kItemFailed;
  }
  ASO_PM_Observing_Port_Object* o = observing_->add(key, 1);
  if (!o) {
    ETH_TRACE(HAL_LVL_ERR, "couldn't get object for observing port 0x%08X", ifIndex);
    return kItemFailed;
  }
  o->observingPort = port.getPortId();
  // The port id has to be in the object before this call, which passes the object on to the NPs.
  o->add(kAllNps);
  return 0;
}

// Mirrors the port to an observing port in the directions asked for; no direction at all means
// stop. There is one mirrored port per NP: a second port is refused, while the same port may be
// set up again with new values.
uint32_t SvcMod_ETH_NP::configMirrored(NPPort& port, uint32_t ifIndex, const ose::SIGNAL* sig) {
  const uint16_t np = npAgent->np.getMyTB();
  aso_object_key_t key;
  setKey(key, np, 0);
  const uint8_t tx = ose::get8(sig, C::kMirrorTx), rx = ose::get8(sig, C::kMirrorRx);
  if (!tx && !rx) {
    ASO_PM_Mirrored_Port_Object* m = mirrored_->find(key, 1);
    // Only this port's own mirroring is ended. If there is none, or it belongs to another port,
    // nothing changes and the item still succeeds, so a client may switch mirroring off without
    // knowing its state.
    if (m && m->mirroredPort == port.getPortId()) {
      m->inbound = m->outbound = 0;
      m->remove(kAllNps);
    }
    return 0;
  }
  const uint32_t observingIfIndex = ose::get32(sig, C::kObservingIfIndex);
  uint16_t observingBlade = 0;
  uint32_t observingPort = 0;
  // Resolved before any object is touched, so a bad observing interface leaves the mirroring in
  // force as it was.
  if (ifIndexToTbTp(observingIfIndex, &observingBlade, &observingPort)) {
    ETH_TRACE(HAL_LVL_ERR, "couldn't get tb/tp for observing port 0x%08X", observingIfIndex);
    return kItemFailed;
  }
  if (ASO_PM_Mirrored_Port_Object* m = mirrored_->find(key, 0)) {
    if (m->mirroredPort != port.getPortId()) {
      ETH_TRACE(HAL_LVL_ERR, "Port mirroring is already enabled on port %u for np %u", m->mirroredPort, np);
      return kItemFailed;
    }
    m->remove(kAllNps);  // set up again below
  }
  ASO_PM_Mirrored_Port_Object* m = mirrored_->add(key, 1);
  if (!m) {
    ETH_TRACE(HAL_LVL_ERR, "couldn't get object for mirrored port 0x%08X", ifIndex);
    return kItemFailed;
  }
  m->mirroredPort = port.getPortId();
  m->observingBlade = observingBlade;
  m->observingPort = uint8_t(observingPort);
  // Receive on the port is inbound and transmit is outbound. The debug query maps them back the
  // same way.
  m->inbound = rx;
  m->outbound = tx;
  ETH_TRACE(HAL_LVL_DEBUG, "Mirroring port %u to port %u on np %u", m->mirroredPort, m->observingPort, observingBlade);
  m->add(kAllNps);
  return 0;
}

}  // namespace hal
