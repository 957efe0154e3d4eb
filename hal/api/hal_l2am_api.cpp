// The layer-2 address requests.

#include "hal/api/hal_l2am_api.h"

#include <cstring>

#include "hal/api/halapi.h"
#include "ose/bytes.h"
#include "request.h"
#include "utils/kalloc.h"

namespace hal {
namespace {

// An address add or remove of `count` entries, built and waited for; with
// `makeStatic` every copied entry's static flag is set to 1.
uint32_t address_request(const char* function, ose::SIGSELECT number, uint16_t count,
                         const hal_l2am_mac_entry_s* entries, bool makeStatic, ose::PROCESS pid,
                         ose::SIGSELECT abortSig, uint8_t* abortFlag) {
  request::Wait wait(abortSig, abortFlag);
  const ose::OSBUFSIZE size = HalL2AmAddrReq::size(count);
  if ((count && !entries) || !utils::kalloc_fits(size)) return 1;
  ose::SIGNAL* sig = request::make(number, size, HALAPI_TAG, pid);
  if (!sig) return 1;
  ose::put16(sig, HalL2AmAddrReq::kCount, count);
  for (uint16_t i = 0; i < count; ++i) {
    const size_t at = HalL2AmAddrReq::kEntries + i * hal_l2am_mac_entry_s::kSize;
    std::memcpy(reinterpret_cast<uint8_t*>(sig) + at, entries[i].bytes, hal_l2am_mac_entry_s::kSize);
    if (makeStatic) ose::put32(sig, at + hal_l2am_mac_entry_s::kStatic, 1);
  }
  return wait.send(function, &sig, pid);
}

uint32_t query_request(ose::SIGSELECT number, uint8_t first, uint8_t next, const hal_l2am_mac_entry_s* key,
                       uint32_t tag, ose::PROCESS pid, uint32_t context) {
  if (!key) return 1;
  ose::SIGNAL* sig = request::make(number, HalL2AmQueryReq::kSize, tag, pid);
  if (!sig) return 1;
  ose::put8(sig, HalL2AmQueryReq::kFirst, first);
  ose::put8(sig, HalL2AmQueryReq::kNext, next);
  std::memcpy(reinterpret_cast<uint8_t*>(sig) + HalL2AmQueryReq::kEntry, key->bytes, hal_l2am_mac_entry_s::kSize);
  ose::put32(sig, HalL2AmQueryReq::kContext, context);
  return request::send(&sig, pid);
}

uint32_t bridge_request(const char* function, ose::SIGSELECT number, uint32_t bridgeIfIndex, ose::PROCESS pid,
                        ose::SIGSELECT abortSig, uint8_t* abortFlag) {
  request::Wait wait(abortSig, abortFlag);
  ose::SIGNAL* sig = request::make(number, HalL2AmBridgeReq::kSize, HALAPI_TAG, pid);
  if (!sig) return 1;
  ose::put32(sig, HalL2AmBridgeReq::kIfIndex, bridgeIfIndex);
  return wait.send(function, &sig, pid);
}

}  // namespace

uint32_t halapi_umac_add_req(uint32_t, uint16_t count, const hal_l2am_mac_entry_s* entries, ose::PROCESS pid,
                             ose::SIGSELECT abortSig, uint8_t* abortFlag) {
  return address_request(__func__, HalL2AmAddrReq::kUcAdd, count, entries, true, pid, abortSig, abortFlag);
}

uint32_t halapi_umac_remove_req(uint32_t, uint16_t count, const hal_l2am_mac_entry_s* entries, ose::PROCESS pid,
                                ose::SIGSELECT abortSig, uint8_t* abortFlag) {
  return address_request(__func__, HalL2AmAddrReq::kUcRm, count, entries, false, pid, abortSig, abortFlag);
}

uint32_t halapi_mmac_add_req(uint32_t, uint16_t count, const hal_l2am_mac_entry_s* entries, ose::PROCESS pid,
                             ose::SIGSELECT abortSig, uint8_t* abortFlag) {
  return address_request(__func__, HalL2AmAddrReq::kMcAdd, count, entries, false, pid, abortSig, abortFlag);
}

uint32_t halapi_mmac_remove_req(uint32_t, uint16_t count, const hal_l2am_mac_entry_s* entries, ose::PROCESS pid,
                                ose::SIGSELECT abortSig, uint8_t* abortFlag) {
  return address_request(__func__, HalL2AmAddrReq::kMcRm, count, entries, false, pid, abortSig, abortFlag);
}

uint32_t halapi_umac_query_req(uint32_t, uint8_t first, uint8_t next, const hal_l2am_mac_entry_s* key, uint32_t tag,
                               ose::PROCESS pid, uint32_t context) {
  return query_request(HalL2AmQueryReq::kUc, first, next, key, tag, pid, context);
}

uint32_t halapi_mmac_query_req(uint32_t, uint8_t first, uint8_t next, const hal_l2am_mac_entry_s* key, uint32_t tag,
                               ose::PROCESS pid, uint32_t context) {
  return query_request(HalL2AmQueryReq::kMc, first, next, key, tag, pid, context);
}

uint32_t halapi_umac_purge_req(uint32_t vlanId, uint32_t ifIndex, ose::PROCESS pid, ose::SIGSELECT abortSig,
                               uint8_t* abortFlag) {
  request::Wait wait(abortSig, abortFlag);
  ose::SIGNAL* sig = request::make(HalL2AmUcPurgeReq::kNumber, HalL2AmUcPurgeReq::kSize, HALAPI_TAG, pid);
  if (!sig) return 1;
  ose::put32(sig, HalL2AmUcPurgeReq::kVlanId, vlanId);
  ose::put32(sig, HalL2AmUcPurgeReq::kIfIndex, ifIndex);
  return wait.send(__func__, &sig, pid);
}

uint32_t halapi_bridge_add_req(uint32_t, uint32_t bridgeIfIndex, ose::PROCESS pid, ose::SIGSELECT abortSig,
                               uint8_t* abortFlag) {
  return bridge_request(__func__, HalL2AmBridgeReq::kAdd, bridgeIfIndex, pid, abortSig, abortFlag);
}

uint32_t halapi_bridge_remove_req(uint32_t, uint32_t bridgeIfIndex, ose::PROCESS pid, ose::SIGSELECT abortSig,
                                  uint8_t* abortFlag) {
  return bridge_request(__func__, HalL2AmBridgeReq::kRm, bridgeIfIndex, pid, abortSig, abortFlag);
}

uint32_t halapi_l2am_send_credit(uint32_t credit, ose::PROCESS pid) {
  return request::send_word(HalL2AmPduCreditReq::kNumber, HalL2AmPduCreditReq::kSize, HALAPI_TAG,
                            HalL2AmPduCreditReq::kCredit, credit, pid);
}

}  // namespace hal
