// The row operations of a LAG's tables.

#include "strata/ethLag/ethLag_tables.h"

#include "strata/ethLag/ethLag.h"
#include "strata/layer/layer_types.h"

namespace strata {

// Connects the row operations of the CAIRN tables to one LAG. Operations on rows keyed by lagName
// first ask owned() and answer CAIRN_NO_ENTRY for another LAG's row; the system VLAN table checks
// only the layer type. Accepted work goes to EthLag or to the member found by port, and numeric
// results are returned as cairn_err. lagAddPortTable can also give up its request and answer it
// later, turning a stack result into a message and a flagged field.
template <class Codec>
bool LagTable<Codec>::owned() const {
  // Only the index of the name is compared; the text plays no part.
  return lag_.l_descr()->ld_type == kLag && this->lagName.index == lag_.name().index;
}

// ---------------------------------------------------------------------------
// lagId, lagCfg, lagStatus

cairn::cairn_err lagIdTable::remove_imp() {
  if (!owned()) return cairn::CAIRN_NO_ENTRY;
  return cairn::cairn_err(lag_.lag_removeCfg(*this));
}

cairn::cairn_err lagCfgTable::create_imp() {
  if (!owned()) return cairn::CAIRN_NO_ENTRY;
  return cairn::cairn_err(lag_.lag_setCfg(*this));
}

// Removing an owned row is accepted but changes nothing in the LAG; the configuration is taken
// down through lagIdTable.
cairn::cairn_err lagCfgTable::remove_imp() { return owned() ? cairn::CAIRN_SUCCESS : cairn::CAIRN_NO_ENTRY; }

cairn::cairn_err lagStatusTable::get_imp() {
  if (!owned()) return cairn::CAIRN_NO_ENTRY;
  lag_.lag_getStatus(*this);
  return cairn::CAIRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// lagIfCfg, lagIfStatus

cairn::cairn_err lagIfCfgTable::modify_imp() {
  if (!owned()) return cairn::CAIRN_NO_ENTRY;
  EthLagDnlink* member = lag_.findMember(port);
  if (!member) return cairn::CAIRN_NO_ENTRY;
  return cairn::cairn_err(member->edl_setCfg(*this));
}

cairn::cairn_err lagIfCfgTable::remove_imp() {
  if (!owned()) return cairn::CAIRN_NO_ENTRY;
  // The row lives as long as its member: deleting it is refused while the member exists.
  return lag_.findMember(port) ? cairn::CAIRN_CMD_FAILED : cairn::CAIRN_NO_ENTRY;
}

cairn::cairn_err lagIfStatusTable::get_imp() {
  if (!owned()) return cairn::CAIRN_NO_ENTRY;
  EthLagDnlink* member = lag_.findMember(port);
  if (!member) return cairn::CAIRN_NO_ENTRY;
  member->edl_getStatus(*this);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err lagIfStatusTable::next_imp() {
  if (!owned()) return cairn::CAIRN_NO_ENTRY;
  EthLagDnlink* member = lag_.nextMember(port);
  if (!member) return cairn::CAIRN_NO_ENTRY;
  // This also writes the found member's port into the row, so a following call continues from
  // there until no member is left.
  member->edl_getStatus(*this);
  return cairn::CAIRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// lagAddPort

cairn::cairn_err lagAddPortTable::create_imp() {
  if (!owned()) return cairn::CAIRN_NO_ENTRY;
  return cairn::cairn_err(lag_.lag_addPort(*this));
}

cairn::cairn_err lagAddPortTable::remove_imp() {
  if (!owned()) return cairn::CAIRN_NO_ENTRY;
  return cairn::cairn_err(lag_.lag_removePort(port));
}

// Hands the request to the caller and forgets it, so the caller becomes responsible for answering
// it.
ose::SIGNAL* lagAddPortTable::takeRequest() {
  ose::SIGNAL* request = currentRequest_;
  currentRequest_ = nullptr;
  return request;
}

uint32_t lagAddPortTable::stackConnectResp(uint32_t result) {
  if (result == kStackDone || stackClass(result) == 1) return cairn::CAIRN_SUCCESS;
  const uint32_t reason = stackReason(result);
  // Other failures become a message and usually a flagged port. Class 2 with reason 12 gives
  // kLoInVlan, flags the port and returns CAIRN_INVALID_FIELD; reason 6 has no message but still
  // flags the port, while reason 14 has a message and no flag.
  if (stackClass(result) == 2 && reason == 0) return cairn::CAIRN_NO_ENTRY;
  uint8_t number = 0;
  switch (reason) {
    case 5: number = kAddIf; break;
    case 7: number = kConnDisallowed; break;
    case 9: number = kHiAlreadyConnected; break;
    case 10: number = kLoConnected; break;
    case 11: number = kLoInLag; break;
    case 12: number = kLoInVlan; break;
    case 13: number = kLoInVipr; break;
    case 14: number = kLoMirrorObserver; break;
    default: break;
  }
  if (number) message(number);
  if (reason != 14) flagField(port_fx);
  return cairn::CAIRN_INVALID_FIELD;
}

void lagAddPortTable::answer(ose::SIGNAL** request, uint32_t code, uint32_t result) {
  // The answer carries the row it was asked for; the request being served
  // now, if any, stays this object's.
  ose::SIGNAL* serving = currentRequest_;
  if (!unmarshall(*request)) clearValues();
  // Called for its message and field flag only; the code passed in, not the returned one, is sent.
  if (code != cairn::CAIRN_SUCCESS) stackConnectResp(result);
  sendResponse(request, cairn::cairn_err(code));
  currentRequest_ = serving;
}

// ---------------------------------------------------------------------------
// The system VLANs

cairn::cairn_err lagSystemVlanTable::create_imp() {
  // The VLAN id is the low 16 bits of the index: 0x0001000A gives 10.
  if (lag_.l_descr()->ld_type == kLag) lag_.updateVlanId(vlanName.name(), vlanName.index & 0xFFFF);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err lagSystemVlanTable::remove_imp() {
  // The id 4095 tells the LAG that the named VLAN is gone.
  if (lag_.l_descr()->ld_type == kLag) lag_.updateVlanId(vlanName.name(), 4095);
  return cairn::CAIRN_SUCCESS;
}

}  // namespace strata
