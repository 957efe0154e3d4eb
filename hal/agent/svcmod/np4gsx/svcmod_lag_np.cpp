// The link-aggregation service module: LAGs created and removed with their
// trunk ids and trunk interfaces, enabled and disabled, their members added
// and removed, the query, the look-ups of the other modules and the
// driver's completions.

#include "hal/agent/svcmod/np4gsx/svcmod_lag_np.h"

#include "hal/agent/anvil_np.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "ose/bytes.h"

namespace hal {
namespace npdd = hw::np4gs3;

namespace {

#define LAG_TRACE(level, ...) HALTRACE(HAL_COMP_SM_LAG, level, __VA_ARGS__)

using Lag = SvcMod_ASO_LagInterface_Object;
using LagState = SvcMod_ASO_LagState_Object;

// The driver's completion types of the trunk and its interface.
constexpr uint16_t kImsEnable = 3, kImsDisable = 4, kImsTrunkConfigure = 8;
// The interface descriptor's kind of a trunk.
constexpr uint8_t kTrunkInterface = 4;

// The driver calls a plain function, so init registers the module as the user pointer and this
// turns it back into a member call. A null user is ignored with 0.
uint32_t svcmod_lag_ims_upcall(void* user, const npdd::np_upcall_s& upcall) {
  return user ? static_cast<SvcMod_LAG_NP*>(user)->ims_upcall(upcall) : 0;
}

// Takes the handler as a template argument, so the dispatch function for it is fixed at compile
// time and the map needs no run-time setup.
template <bool (SvcMod_LAG_NP::*handler)(ose::SIGNAL**)>
constexpr utils::dispatch_map_s entry(ose::SIGSELECT number) {
  return {number, svcmod_dispatch<SvcMod_LAG_NP, handler>};
}

using M = SvcMod_LAG_NP;
// The array has the size that the class declares. An extra entry would not compile, but a missing
// one would leave a zeroed slot, so kDispatchEntries must change together with this list.
const utils::dispatch_map_s svcmod_lag_dispatch_map[SvcMod_LAG_NP::kDispatchEntries] = {
    entry<&M::handleLagAddSig>(HalLagReq::kAdd),           entry<&M::handleLagRmSig>(HalLagReq::kRm),
    entry<&M::handleLagEnableSig>(HalLagReq::kEnable),     entry<&M::handleLagDisableSig>(HalLagReq::kDisable),
    entry<&M::handleLagAddIfSig>(HalLagIfReq::kAdd),       entry<&M::handleLagRmIfSig>(HalLagIfReq::kRm),
    entry<&M::handleLagQuerySig>(HalLagQueryReq::kNumber),
};

// Interface and state objects use the same key in their two tables, which is what pairs them up
// for one LAG.
aso_object_key_t lag_key(uint32_t lagIfIndex) {
  aso_object_key_t k;
  setKey(k, lagIfIndex, 0);
  return k;
}

uint8_t* bytes(ose::SIGNAL* sig) { return reinterpret_cast<uint8_t*>(sig); }

}  // namespace

// The interface table needs four other modules. If one is not registered with the agent yet, the
// table is not made and interfaces stays null: look-ups then find no LAG and adds are answered as
// failed, instead of the constructor failing.
SvcMod_LAG_NP::SvcMod_LAG_NP(AnvilNP* agent) : SvcMod_NP(svcmod_id_t::LAG, agent) {
  bool given = true;
  for (svcmod_id_t needed : {svcmod_id_t::ETH, svcmod_id_t::MID, svcmod_id_t::VLAN, svcmod_id_t::VIPR})
    given = given && agent->getSvcMod(needed);
  // The modules are the agent's members, not all constructed yet: their
  // places are taken, not their objects.
  if (given)
    interfaces =
        std::make_unique<SvcMod_ASO_LagInterface_Object_Table>(&agent->eth, &agent->mid, &agent->vlan, &agent->vipr);
  else
    LAG_TRACE(HAL_LVL_ERR, "MUST CREATE LAG SVCMOD LAST!!!");
}

const utils::dispatch_map_s* SvcMod_LAG_NP::getDispatchMap() const { return svcmod_lag_dispatch_map; }

// Registers for the driver's completions before anything else, because both tables need the handle
// that this yields. If registration fails, neither the tables nor the trunk id pool are set up and
// the base init is not run.
int SvcMod_LAG_NP::init() {
  LAG_TRACE(HAL_LVL_DEBUG, "registering IMS");
  if (const uint32_t rc = npdd::np_ims_rcvCtrl_register(this, svcmod_lag_ims_upcall, &imsHandle)) {
    LAG_TRACE(HAL_LVL_ERR, "np_ims_rcvCtrl_register error: rc = 0x%08X", rc);
    return IMS_RCV_CTRL_REG_FAIL;
  }
  // The table is missing if the constructor found a needed module absent; the state table is a
  // plain member and needs no such test.
  if (interfaces) interfaces->userHandle = imsHandle;
  states.userHandle = imsHandle;
  trunkIds.setPoolSize(kTrunkIds);
  return SvcMod_NP::init();
}

int SvcMod_LAG_NP::cleanup() {
  LAG_TRACE(HAL_LVL_DEBUG, "deregistering IMS");
  // If deregistering fails, the base class cleanup is not reached and the error goes to the
  // caller.
  if (const uint32_t rc = npdd::np_rcvCtrl_deregister(imsHandle)) {
    LAG_TRACE(HAL_LVL_ERR, "np_ims_rcvCtrl_deregister error: rc = 0x%08X", rc);
    return IMS_RCV_CTRL_DEREG_FAIL;
  }
  return SvcMod_NP::cleanup();
}

void SvcMod_LAG_NP::addNp(np_mask_t npMask) {
  // Both tables must learn of the same NPs, since a LAG has an object in each of them.
  if (interfaces) interfaces->addNp(npMask);
  states.addNp(npMask);
}

void SvcMod_LAG_NP::removeNp(np_mask_t npMask) {
  if (interfaces) interfaces->removeNp(npMask);
  states.removeNp(npMask);
}

// Null means either that the LAG is unknown or that the interface table was never made. Callers
// need not tell the two apart.
SvcMod_ASO_LagInterface_Object* SvcMod_LAG_NP::lagOf(uint32_t lagIfIndex) {
  return interfaces ? interfaces->find(lag_key(lagIfIndex), 0) : nullptr;
}

SvcMod_ASO_LagState_Object* SvcMod_LAG_NP::stateOf(uint32_t lagIfIndex) { return states.find(lag_key(lagIfIndex), 0); }

// ---------------------------------------------------------------------------
// Requests

bool SvcMod_LAG_NP::answer(ose::SIGNAL** sig, bool ok) {
  // Sends the request back as its own answer. The result is true for a failure too, so handlers
  // can return it directly.
  returnToSender(sig, ok ? 0 : HalHeader::kStatusFailed, 0, 0);
  return true;
}

// Builds a LAG in steps: both objects, a trunk id, the trunk interface, then the write to the NPs.
// An id or interface that is already there is kept, so adding a LAG again does not use up a second
// one.
bool SvcMod_LAG_NP::handleLagAddSig(ose::SIGNAL** sig) {
  if (!acceptRequest(sig, HalLagReq::kSize, HAL_COMP_SM_LAG)) return true;
  const uint32_t lagIfIndex = ose::get32(*sig, HalLagReq::kLagIfIndex);
  Lag* lag = interfaces ? interfaces->add(lag_key(lagIfIndex), 1) : nullptr;
  // The state is added only if the interface object was, so the one test below covers both
  // failures.
  LagState* state = lag ? states.add(lag_key(lagIfIndex), 1) : nullptr;
  if (!state) {
    LAG_TRACE(HAL_LVL_ERR, "addObject failed");
    return answer(sig, false);
  }
  // Zero stands for "no id yet", which is why the removal and the failure paths set the field back
  // to it.
  if (lag->trunkId == 0) {
    const uint32_t id = trunkIds.allocFromPool();
    if (id == SvcMod_Index_Pool::kNoIndex) {
      LAG_TRACE(HAL_LVL_ERR, "handleLagAddSig - no trunk IDs available");
      lag->remove(kAllNps);
      return answer(sig, false);
    }
    // Has to be set before createTrunkInterface, which puts it into the interface descriptor.
    lag->trunkId = uint8_t(id);
  }
  // On failure createTrunkInterface has already given back the id and removed the LAG object, so
  // only the answer is left to do.
  if (lag->interfaceHandle == 0 && !createTrunkInterface(lag, state)) return answer(sig, false);
  // A LAG starts out disabled; carrying traffic takes a separate enable request, which goes
  // through setEnabled.
  state->enabled = 0;
  if (!lag->add(kAllNps)) {
    LAG_TRACE(HAL_LVL_ERR, "objectAdd failed");
    return answer(sig, false);
  }
  LAG_TRACE(HAL_LVL_DEBUG, "LagAdd successful, ifIndex: 0x%08X", lagIfIndex);
  return answer(sig, true);
}

// Creates the driver's interface for the trunk and registers it. True means both worked. Any
// failure takes the LAG back down, so the caller must not go on using it.
bool SvcMod_LAG_NP::createTrunkInterface(Lag* lag, LagState* state) {
  // The trunk id is the third byte: trunk 5 gives 4, 0, 5 and then five zeros.
  const uint8_t descriptor[8] = {kTrunkInterface, 0, lag->trunkId, 0, 0, 0, 0, 0};
  uint32_t handle = 0;
  if (const uint32_t rc = npdd::np_ims_interface_create(descriptor, &handle)) {
    LAG_TRACE(HAL_LVL_ERR, "np_ims_interface_create rc: 0x%X (%s)", rc, asoRcToText(rc));
  } else {
    // Both objects get the handle, so the failure path below and any later change must keep the
    // two copies in step.
    lag->interfaceHandle = state->interfaceHandle = handle;
    // The interface is registered under the LAG's ifIndex, the same value by which ims_upcall
    // finds the object a completion belongs to.
    const uint32_t registered = npdd::np_ims_interface_register(handle, nullptr, lag->lagIfIndex());
    if (registered == npdd::NP_RC_SUCCESS) return true;
    LAG_TRACE(HAL_LVL_ERR, "np_ims_interface_register rc: 0x%X (%s)", registered, asoRcToText(registered));
    // An interface that never carried the LAG goes again with its handle.
    npdd::np_ims_interface_delete(handle);
    // The handle was just deleted, so the state must not keep it. If the create itself failed, it
    // was never stored.
    state->interfaceHandle = 0;
  }
  // The trunk id goes back with the object that held it, so that a LAG
  // that could not be made keeps no id from the next.
  trunkIds.freeToPool(lag->trunkId);
  // Cleared along with the return to the pool: the id may go to another LAG next, and a look-up by
  // trunk id must not find this object under it.
  lag->trunkId = 0;
  lag->interfaceHandle = 0;
  lag->remove(kAllNps);
  return false;
}

// Undoes createTrunkInterface in reverse order. A failed step is traced but does not stop the next
// one, and the handle is forgotten in any case.
void SvcMod_LAG_NP::deleteTrunkInterface(Lag* lag) {
  if (const uint32_t rc = npdd::np_ims_interface_deregister(lag->interfaceHandle))
    LAG_TRACE(HAL_LVL_ERR, "np_ims_interface_deregister rc: 0x%X (%s)", rc, asoRcToText(rc));
  if (const uint32_t rc = npdd::np_ims_interface_delete(lag->interfaceHandle))
    LAG_TRACE(HAL_LVL_ERR, "np_ims_interface_delete rc: 0x%X (%s)", rc, asoRcToText(rc));
  lag->interfaceHandle = 0;
}

// Removes the state first and then the interface object with all that hangs on it. Missing objects
// are traced only, so removing an unknown LAG is answered as a success and a repeated request does
// no harm.
bool SvcMod_LAG_NP::handleLagRmSig(ose::SIGNAL** sig) {
  if (!acceptRequest(sig, HalLagReq::kSize, HAL_COMP_SM_LAG)) return true;
  const uint32_t lagIfIndex = ose::get32(*sig, HalLagReq::kLagIfIndex);
  if (LagState* state = stateOf(lagIfIndex)) {
    LAG_TRACE(HAL_LVL_DEBUG, "rm lagStateObject = 0x%08X", lagIfIndex);
    state->remove(kAllNps);
  } else {
    LAG_TRACE(HAL_LVL_ERR, "lagStateObject 0x%08X not found???", lagIfIndex);
  }
  Lag* lag = lagOf(lagIfIndex);
  if (!lag) {
    LAG_TRACE(HAL_LVL_ERR, "lagInterfaceObject 0x%08X not found???", lagIfIndex);
    return answer(sig, true);
  }
  // Must come before the object is removed, since the object holds the only handle that
  // deleteTrunkInterface works from.
  if (lag->interfaceHandle) deleteTrunkInterface(lag);
  lag->rmAllIfs();
  // The test keeps 0, the mark for "no id", from being put into the pool as if it were one.
  if (lag->trunkId) trunkIds.freeToPool(lag->trunkId);
  lag->trunkId = 0;
  lag->remove(kAllNps);
  LAG_TRACE(HAL_LVL_DEBUG, "rm lagInterfaceObject = 0x%08X", lagIfIndex);
  return answer(sig, true);
}

// Changes the state object alone; the interface object with its members and trunk id is left as it
// is. The LAG must exist, as a state is made only by the add request.
bool SvcMod_LAG_NP::setEnabled(ose::SIGNAL** sig, uint8_t enabled) {
  if (!acceptRequest(sig, HalLagReq::kSize, HAL_COMP_SM_LAG)) return true;
  const uint32_t lagIfIndex = ose::get32(*sig, HalLagReq::kLagIfIndex);
  LagState* state = stateOf(lagIfIndex);
  if (!state) {
    LAG_TRACE(HAL_LVL_ERR, "LAG 0x%08X not defined??", lagIfIndex);
    return answer(sig, false);
  }
  state->enabled = enabled;
  // Disabling is an add as well, of the same object with the flag at 0. That is why ims_upcall
  // reports completions of both kinds through addUpcall.
  if (!state->add(kAllNps)) {
    LAG_TRACE(HAL_LVL_ERR, "objectAdd failed");
    return answer(sig, false);
  }
  LAG_TRACE(HAL_LVL_DEBUG, enabled ? "LagEnable successful, ifIndex: 0x%08X" : "LagDisable successful, ifIndex: 0x%08X",
            lagIfIndex);
  return answer(sig, true);
}

// Adds or removes the members listed in the request, in order, up to the first failure. If the
// third of four fails, the first two stay changed, the fourth is not tried, the LAG is still
// written to the NPs and the answer is a failure.
bool SvcMod_LAG_NP::changeMembers(ose::SIGNAL** sig, bool add) {
  using R = HalLagIfReq;
  // The header is read for the trace before the request is accepted, so the size is tested here as
  // well. A shorter signal gives zeros and no trace.
  const bool headed = ose::sigsize(sig) >= R::kMember;
  const uint32_t lagIfIndex = headed ? ose::get32(*sig, R::kLagIfIndex) : 0;
  const uint16_t count = headed ? ose::get16(*sig, R::kCount) : 0;
  if (headed && add) LAG_TRACE(HAL_LVL_DEBUG, "handleLagAddIfSig, ifIndex: 0x%08X", lagIfIndex);
  if (headed && !add) LAG_TRACE(HAL_LVL_DEBUG, "handleLagRmIfSig, ifIndex: 0x%08X, portCount: %u", lagIfIndex, count);
  if (!acceptRequest(sig, R::kMember, HAL_COMP_SM_LAG)) return true;
  // The members read are within the signal: a count beyond it is refused
  // before any member is touched.
  if (R::kMember + size_t(count) * hal_lag_if_member_s::kSize > ose::sigsize(sig)) {
    LAG_TRACE(HAL_LVL_ERR, "request %u of %u bytes, %u members", ose::get32(*sig, 0), ose::sigsize(sig), count);
    returnToSender(sig, HalHeader::kStatusFailed, INVALID_ARG, 0);
    return true;
  }
  Lag* lag = lagOf(lagIfIndex);
  if (!lag) {
    LAG_TRACE(HAL_LVL_ERR, add ? "LAG 0x%08X not found???" : "handleLagRmIfSig: LAG 0x%08X not found???", lagIfIndex);
    return answer(sig, false);
  }
  bool ok = true;
  for (uint16_t i = 0; ok && i < count; ++i) {
    // In range because count was checked against the signal's size above.
    const uint8_t* member = bytes(*sig) + R::kMember + i * hal_lag_if_member_s::kSize;
    // addIf and rmIf return 0 for success, so anything else ends the loop through ok.
    ok = (add ? lag->addIf(member) : lag->rmIf(member)) == 0;
  }
  // What the members before a failure changed stands, on the NPs too.
  lag->add(kAllNps);
  return answer(sig, ok);
}

bool SvcMod_LAG_NP::handleLagQuerySig(ose::SIGNAL** sig) {
  using R = HalLagQueryReq;
  if (!acceptRequest(sig, R::kSize, HAL_COMP_SM_LAG)) return true;
  // Read before getLagInfo fills the signal, because the answer is written into the request.
  const uint32_t lagIfIndex = ose::get32(*sig, R::kLagIfIndex);
  // An unknown LAG leaves this at 0, and the answer still carries the success status. A sender has
  // to look at the count, not at the status, to notice it.
  uint16_t count = 0;
  if (const Lag* lag = lagOf(lagIfIndex))
    lag->getLagInfo(bytes(*sig) + R::kInfo, &count, bytes(*sig) + R::kPorts);
  else
    LAG_TRACE(HAL_LVL_ERR, "lagInterfaceObject 0x%08X not found???", lagIfIndex);
  ose::put16(*sig, R::kCount, count);
  return answer(sig, true);
}

// ---------------------------------------------------------------------------
// Look-ups

uint32_t SvcMod_LAG_NP::ifIndexToIfHandle(uint32_t lagIfIndex, uint32_t* handle) {
  const Lag* lag = lagOf(lagIfIndex);
  // The output is left untouched on this path, so callers must test the result before they use the
  // handle.
  if (!lag) return UNEXPECTED_ERROR;
  *handle = lag->interfaceHandle;
  return 0;
}

uint32_t SvcMod_LAG_NP::getNextLagMember(uint32_t lagIfIndex, uint32_t* member) {
  const Lag* lag = lagOf(lagIfIndex);
  return lag ? lag->getNextLagMember(member) : uint32_t(UNEXPECTED_ERROR);
}

// Fails in two cases, both with *floodPort at 0: the LAG is unknown, traced as an error, or it has
// no flood port at the moment, traced only for debugging because that is a normal state.
uint32_t SvcMod_LAG_NP::getLagFloodPort(uint32_t lagIfIndex, uint32_t* floodPort) {
  const Lag* lag = lagOf(lagIfIndex);
  if (!lag) {
    LAG_TRACE(HAL_LVL_ERR, "LAG 0x%08X not defined??", lagIfIndex);
    *floodPort = 0;
    return UNEXPECTED_ERROR;
  }
  *floodPort = lag->floodPort;
  if (*floodPort) return 0;
  LAG_TRACE(HAL_LVL_DEBUG, "LAG 0x%08X has no flood port", lagIfIndex);
  return UNEXPECTED_ERROR;
}

// Here 0 is the success result, not an id; the id comes back through trunkId, which is set to 0
// when the LAG is unknown.
uint32_t SvcMod_LAG_NP::getLagTrunkId(uint32_t lagIfIndex, uint8_t* trunkId) {
  const Lag* lag = lagOf(lagIfIndex);
  *trunkId = lag ? lag->trunkId : 0;
  if (lag) return 0;
  LAG_TRACE(HAL_LVL_ERR, "LAG 0x%08X not defined??", lagIfIndex);
  return UNEXPECTED_ERROR;
}

uint32_t SvcMod_LAG_NP::getLagIfIndex(uint8_t trunkId, uint32_t* lagIfIndex) {
  // Ids outside the pool name no LAG (a LAG being removed holds 0).
  if (!interfaces || trunkId < kFirstTrunkId || trunkId >= kFirstTrunkId + kTrunkIds) return UNEXPECTED_ERROR;
  const Lag* lag = interfaces->getLagByTrunkId(trunkId);
  if (!lag) return UNEXPECTED_ERROR;
  *lagIfIndex = lag->lagIfIndex();
  return 0;
}

// Stores the IP settings on the LAG and then applies them to its member interfaces. Switching IP
// off puts defaults in place of the other arguments: enable 0 with an MTU of 9000 stores 1514.
uint32_t SvcMod_LAG_NP::configIP(uint32_t lagIfIndex, uint8_t enable, uint32_t mtu, uint8_t encapsulation,
                                 uint32_t realm, uint8_t subscriber, uint16_t ingressContext, uint32_t vrrpActiveMask) {
  Lag* lag = lagOf(lagIfIndex);
  if (!lag) {
    LAG_TRACE(HAL_LVL_ERR, "LAG 0x%08X not defined??", lagIfIndex);
    return UNEXPECTED_ERROR;
  }
  lag->ipEnable = enable;
  // Only the value 1 counts as on, although ipEnable keeps whatever was passed.
  const bool on = enable == 1;
  lag->mtu = on ? mtu : 1514;
  lag->encapsulation = on ? encapsulation : 0;
  lag->realm = on ? realm : 0;
  lag->subscriber = on ? subscriber : 0;
  lag->ingressContext = on ? ingressContext : 0;
  lag->vrrpActiveMask = on ? vrrpActiveMask : 0;
  // Has to follow the assignments, so that it works from the new settings.
  lag->configIfs(1, 0);
  return 0;
}

// ---------------------------------------------------------------------------
// Completions

uint32_t SvcMod_LAG_NP::ims_upcall(const npdd::np_upcall_s& upcall) {
  const np_mask_t bit = np_bit(upcall.sourceNp);
  LAG_TRACE(HAL_LVL_DEBUG, "ims_upcall: sourceNp: %u (mask 0x%0X)", upcall.sourceNp, bit);
  // Picks the trace text and tests the type in one go: a null text marks a type that the module
  // does not handle. The three formats take the same arguments, so one trace call serves them all.
  const char* text = upcall.type == kImsEnable    ? "NP_IMS_INTERFACE_ENABLE_CMD upcall ifIndex: 0x%08X; cc: 0x%X (%s)"
                     : upcall.type == kImsDisable ? "NP_IMS_INTERFACE_DISABLE_CMD upcall ifIndex: 0x%08X; cc: 0x%X (%s)"
                     : upcall.type == kImsTrunkConfigure
                         ? "NP_IMS_TRUNK_CONFIG_CMD upcall ifIndex: 0x%08X; cc: 0x%X (%s)"
                         : nullptr;
  if (!text) {
    LAG_TRACE(HAL_LVL_ERR, "unexpected upcall, type = %d", int(upcall.type));
    return 0;
  }
  // {u8 completion code, 3 bytes, u32 ifIndex}.
  if (upcall.bytes < 8) {
    LAG_TRACE(HAL_LVL_ERR, "ims_upcall: short completion of %u bytes", upcall.bytes);
    return 0;
  }
  const uint8_t cc = upcall.data[0];
  const uint32_t lagIfIndex = ose::get32(upcall.data, 4);
  LAG_TRACE(HAL_LVL_DEBUG, text, lagIfIndex, cc, asoCcToText(cc));
  // The base type will do, since both kinds of object take their completion through addUpcall.
  SvcMod_ASO_Persistent_Object* object = nullptr;
  // A trunk configuration completes what was sent for the interface object; enable and disable
  // complete what setEnabled sent for the state object. Mixing them up would leave the sending
  // object without its completion.
  if (upcall.type == kImsTrunkConfigure)
    object = lagOf(lagIfIndex);
  else
    object = stateOf(lagIfIndex);
  if (object)
    object->addUpcall(bit, upcall.correlator, cc);
  else
    LAG_TRACE(HAL_LVL_ERR, "LAG 0x%08X not found???", lagIfIndex);
  return 0;
}

}  // namespace hal
