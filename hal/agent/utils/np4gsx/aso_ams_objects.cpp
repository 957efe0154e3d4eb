// The address-management kinds: parameters, ageing and MAC entries.

#include "hal/agent/utils/np4gsx/aso_ams_objects.h"

#include "hal/agent/haltrace.h"
#include "hal/agent/utils/np4gsx/aso_request.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "ose/bytes.h"

// Sends a parameter block, an ageing block and MAC table entries to the NPs through the driver's
// address-management calls. The two block kinds pass their stored bytes unchanged, while a MAC
// object builds its entry anew from its flags, address, VLAN and target for each request. Its add,
// modify and remove meet in request(), which picks the driver call by entry kind and request
// number. Both paths end in send_block, whose result tells whether the driver took the request.
#define L2AM_TRACE(level, ...) HALTRACE(HAL_COMP_SM_L2AM, level, __VA_ARGS__)

namespace hal {
namespace {

namespace npdd = hw::np4gs3;

using MacCall = uint32_t (*)(const npdd::np_req_header_s&, uint32_t, const uint8_t*);

// The driver's call per entry kind (learning, unicast, multicast) and
// request (add, modify, remove), with the texts of its traces.
struct MacKind {
  const char* name;
  // Indexed by the numeric value of Request, so the order add, modify, remove has to match that
  // enum, as it has to in the two text tables below.
  MacCall calls[3];
};
constexpr MacKind kLearningCalls{
    "lrn", {npdd::np_ams_add_lrn_ucMACEntry, npdd::np_ams_update_lrn_ucMACEntry, npdd::np_ams_delete_lrn_ucMACEntry}};
constexpr MacKind kUnicastCalls{
    "uc", {npdd::np_ams_add_fwd_ucMACEntry, npdd::np_ams_update_fwd_ucMACEntry, npdd::np_ams_delete_fwd_ucMACEntry}};
constexpr MacKind kMulticastCalls{
    "mc", {npdd::np_ams_add_mcMACEntry, npdd::np_ams_update_mcMACEntry, npdd::np_ams_delete_mcMACEntry}};
constexpr const char* kRequestText[3] = {"asoAdd", "asoMod", "asoRm"};
constexpr const char* kRcText[3] = {"np_ams_add_xxMACEntry rc: 0x%X (%s)", "np_ams_update_xxMACEntry rc: 0x%X (%s)",
                                    "np_ams_delete_xxMACEntry rc: 0x%X (%s)"};

// The parameter kinds' one request: their block as it stands.
bool send_block(const SvcMod_ASO_Object& object, np_mask_t npMask, MacCall call, const uint8_t* block,
                const char* rcText) {
  const uint32_t rc = call(asoRequestHeader(object, npMask), 1, block);
  if (rc == npdd::NP_RC_SUCCESS) return true;
  L2AM_TRACE(HAL_LVL_ERR, rcText, rc, asoRcToText(rc));
  return false;
}

}  // namespace

bool SvcMod_ASO_AmsParms_Object::asoAdd(np_mask_t npMask) {
  L2AM_TRACE(HAL_LVL_DEBUG, "AmsParms asoAdd");
  return send_block(*this, npMask, npdd::np_ams_configure_parms, parms, "np_ams_configure_Parms, rc: 0x%X (%s)");
}

bool SvcMod_ASO_Aging_Object::asoAdd(np_mask_t npMask) {
  L2AM_TRACE(HAL_LVL_DEBUG, "Aging asoAdd");
  return send_block(*this, npMask, npdd::np_ams_start_aging, aging, "np_ams_start_aging, rc: 0x%X (%s)");
}

bool SvcMod_ASO_Mac_Object::asoAdd(np_mask_t npMask) { return request(Request::Add, npMask); }
bool SvcMod_ASO_Mac_Object::asoModify(np_mask_t npMask) { return request(Request::Modify, npMask); }
bool SvcMod_ASO_Mac_Object::asoRemove(np_mask_t npMask) { return request(Request::Remove, npMask); }

// Expects a zeroed block, since fields that do not apply are left untouched. A remove stops after
// MAC and VLAN, which are enough to name the entry.
void SvcMod_ASO_Mac_Object::fill(Request what, uint8_t* block) const {
  const hal_mac_addr_s mac = getMacAddress();
  for (uint32_t i = 0; i < sizeof mac.addr; ++i) block[kMac + i] = mac.addr[i];
  ose::put16(block, kVlan, vlanId());
  if (what == Request::Remove) return;
  if (flags & kLearning) {
    ose::put16(block, kEntryFlags, flags & kStatic ? kLearningEntry | kStaticOrPermanent : kLearningEntry);
  } else if (flags & kUnicast) {
    const bool permanent = flags & kPermanent;
    // A static entry is marked as the learn table marks it, so that a purge
    // on the NP (which takes the unmarked, learned ones) leaves it.
    ose::put16(block, kEntryFlags, flags & (kStatic | kPermanent) ? kStaticOrPermanent : 0);
    ose::put8(block, kTargetType, permanent ? 1 : 0);
    // A permanent entry names blade and port separately under target type 1; the others give a
    // 32-bit forwarding target under type 0. A static entry that is not permanent therefore
    // carries the mark but keeps type 0.
    if (permanent) {
      ose::put16(block, kTargetBlade, targetBlade());
      ose::put8(block, kTargetPort, targetPort());
    } else {
      ose::put32(block, kTarget, forwardingTarget);
    }
  } else {
    ose::put32(block, kTarget, multicastId());
  }
}

bool SvcMod_ASO_Mac_Object::request(Request what, np_mask_t npMask) {
  // Learning wins over unicast, and multicast is what remains. fill() tests the flags in the same
  // order; if the two differed, a block laid out for one kind would go to another kind's call.
  const MacKind& kind = flags & kLearning ? kLearningCalls : flags & kUnicast ? kUnicastCalls : kMulticastCalls;
  const auto n = static_cast<uint32_t>(what);
  uint8_t block[kEntryBytes] = {};
  fill(what, block);
  const hal_mac_addr_s mac = getMacAddress();
  L2AM_TRACE(HAL_LVL_DEBUG, "%s mac %s vlan %u, mac = %02x:%02x:%02x:%02x:%02x:%02x", kind.name, kRequestText[n],
             vlanId(), mac.addr[0], mac.addr[1], mac.addr[2], mac.addr[3], mac.addr[4], mac.addr[5]);
  return send_block(*this, npMask, kind.calls[n], block, kRcText[n]);
}

}  // namespace hal
