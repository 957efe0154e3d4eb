// The IP requests.

#include "hal/api/hal_vipr_api.h"

#include <cstring>
#include <optional>

#include "hal/api/halapi.h"
#include "ose/bytes.h"
#include "request.h"

namespace hal {
namespace {

// A waited request R of the realm carrying one record of the caller's (none:
// 1, nothing sent) at `at` behind a count of 1, with the byte `cleared` of
// the copy, when given, set to 0.
template <class R>
uint32_t one_record(const char* function, uint32_t tag, uint32_t realm, size_t at, const uint8_t* record, size_t size,
                    ose::PROCESS pid, ose::SIGSELECT abortSig, uint8_t* abortFlag,
                    std::optional<size_t> cleared = std::nullopt) {
  request::Wait wait(abortSig, abortFlag);
  if (!record) return 1;
  ose::SIGNAL* sig = request::make(R::kNumber, R::kSize, tag, pid);
  if (!sig) return 1;
  ose::put32(sig, R::kRealm, realm);
  ose::put16(sig, R::kCount, 1);
  std::memcpy(reinterpret_cast<uint8_t*>(sig) + at, record, size);
  if (cleared) ose::put8(sig, at + *cleared, 0);
  return wait.send(function, &sig, pid);
}

}  // namespace

uint32_t halapi_vipr_add_realm(uint8_t subscriber, uint32_t realm, uint32_t ipIfIndex, uint32_t credit,
                               ose::PROCESS pid) {
  ose::SIGNAL* sig = request::make(HalViprRealmAddReq::kNumber, HalViprRealmAddReq::kSize, HALAPI_TAG, pid);
  if (!sig) return 1;
  ose::put32(sig, HalViprRealmAddReq::kRealm, realm);
  ose::put8(sig, HalViprRealmAddReq::kSubscriber, subscriber);
  ose::put32(sig, HalViprRealmAddReq::kIpIfIndex, ipIfIndex);
  ose::put8(sig, HalViprRealmAddReq::kAttach, 1);
  ose::put32(sig, HalViprRealmAddReq::kCredit, credit);
  return request::send(&sig, pid);
}

uint32_t halapi_vipr_rm_realm(uint32_t realm, ose::PROCESS pid) {
  return request::send_word(HalViprRealmRmReq::kNumber, HalViprRealmRmReq::kSize, HALAPI_TAG, HalViprRealmRmReq::kRealm,
                            realm, pid);
}

uint32_t halapi_vipr_add_if(uint32_t realm, uint32_t ifIndex, uint32_t reserved, uint32_t mtu, uint8_t encapsulation,
                            uint32_t ipIfId, ose::PROCESS pid) {
  ose::SIGNAL* sig = request::make(HalViprIfAddReq::kNumber, HalViprIfAddReq::kSize, ipIfId, pid);
  if (!sig) return 1;
  ose::put32(sig, HalViprIfAddReq::kRealm, realm);
  ose::put32(sig, HalViprIfAddReq::kIfIndex, ifIndex);
  ose::put32(sig, HalViprIfAddReq::kReserved, reserved);
  ose::put32(sig, HalViprIfAddReq::kMtu, mtu);
  ose::put8(sig, HalViprIfAddReq::kEncapsulation, encapsulation);
  ose::put32(sig, HalViprIfAddReq::kIpIfId, ipIfId);
  return request::send(&sig, pid);
}

uint32_t halapi_vipr_rm_if(uint32_t realm, uint32_t ifIndex, ose::PROCESS pid) {
  ose::SIGNAL* sig = request::make(HalViprIfRmReq::kNumber, HalViprIfRmReq::kSize, HALAPI_TAG, pid);
  if (!sig) return 1;
  ose::put32(sig, HalViprIfRmReq::kRealm, realm);
  ose::put32(sig, HalViprIfRmReq::kIfIndex, ifIndex);
  return request::send(&sig, pid);
}

uint32_t halapi_vipr_add_fwd(uint32_t realm, const hal_vipr_fwd_entry_add_s* entry, ose::PROCESS pid, uint32_t tag,
                             ose::SIGSELECT abortSig, uint8_t* abortFlag) {
  using R = HalViprFwdAddReq;
  using E = hal_vipr_fwd_entry_add_s;
  return one_record<R>(__func__, tag, realm, R::kEntry, entry ? entry->bytes : nullptr, E::kSize, pid, abortSig,
                       abortFlag, E::kFlag);
}

uint32_t halapi_vipr_rm_fwd(uint32_t realm, const hal_vipr_fwd_entry_rm_s* entry, ose::PROCESS pid, uint32_t tag,
                            ose::SIGSELECT abortSig, uint8_t* abortFlag) {
  using R = HalViprFwdRmReq;
  return one_record<R>(__func__, tag, realm, R::kEntry, entry ? entry->bytes : nullptr, hal_vipr_fwd_entry_rm_s::kSize,
                       pid, abortSig, abortFlag);
}

uint32_t halapi_vipr_query_fwd(uint32_t realm, uint32_t address, uint16_t prefixLength, ose::SIGNAL** reply,
                               uint8_t flag, ose::PROCESS pid, ose::SIGSELECT abortSig, uint8_t* abortFlag) {
  using R = HalViprFwdQueryReq;
  request::Wait wait(abortSig, abortFlag);
  ose::SIGNAL* sig = request::make(R::kNumber, R::kSize, HALAPI_TAG, pid);
  if (!sig) return 1;
  ose::put32(sig, R::kRealm, realm);
  ose::put8(sig, R::kFlag, flag ? 1 : 0);
  ose::put32(sig, R::kAddress, address);
  ose::put16(sig, R::kPrefixLength, prefixLength);
  if (!reply) return request::send(&sig, pid);
  return wait.send(__func__, &sig, pid, R::kIfIndex + 4, reply);
}

uint32_t halapi_vipr_add_arp(uint32_t realm, const uint8_t* record, ose::PROCESS pid, ose::SIGSELECT abortSig,
                             uint8_t* abortFlag) {
  using R = HalViprArpAddReq;
  return one_record<R>(__func__, HALAPI_TAG, realm, R::kRecord, record, R::kRecordSize, pid, abortSig, abortFlag);
}

uint32_t halapi_vipr_rm_arp(uint32_t realm, const uint8_t* record, ose::PROCESS pid, ose::SIGSELECT abortSig,
                            uint8_t* abortFlag) {
  using R = HalViprArpRmReq;
  return one_record<R>(__func__, HALAPI_TAG, realm, R::kRecord, record, R::kRecordSize, pid, abortSig, abortFlag);
}

uint32_t halapi_vipr_get_ip_global_stats(uint32_t realm, uint8_t flag, uint32_t tag, ose::PROCESS pid) {
  ose::SIGNAL* sig = request::make(HalViprGlobalStatsReq::kNumber, HalViprGlobalStatsReq::kSize, tag, pid);
  if (!sig) return 1;
  ose::put32(sig, HalViprGlobalStatsReq::kRealm, realm);
  ose::put8(sig, HalViprGlobalStatsReq::kFlag, flag);
  return request::send(&sig, pid);
}

uint32_t halapi_vipr_get_intf_stats(uint32_t ifIndex, uint8_t flag, uint32_t tag, ose::PROCESS pid) {
  ose::SIGNAL* sig = request::make(HalViprIntfStatsReq::kNumber, HalViprIntfStatsReq::kSize, tag, pid);
  if (!sig) return 1;
  ose::put32(sig, HalViprIntfStatsReq::kIfIndex, ifIndex);
  ose::put8(sig, HalViprIntfStatsReq::kFlag, flag);
  return request::send(&sig, pid);
}

uint32_t halapi_vrid_update_state(uint32_t realm, uint32_t ifIndex, uint8_t vrid, uint8_t state, ose::PROCESS pid,
                                  ose::SIGSELECT abortSig, uint8_t* abortFlag) {
  request::Wait wait(abortSig, abortFlag);
  ose::SIGNAL* sig = request::make(HalViprVrrpStateReq::kNumber, HalViprVrrpStateReq::kSize, HALAPI_TAG, pid);
  if (!sig) return 1;
  ose::put32(sig, HalViprVrrpStateReq::kRealm, realm);
  ose::put32(sig, HalViprVrrpStateReq::kIfIndex, ifIndex);
  ose::put8(sig, HalViprVrrpStateReq::kState, state);
  ose::put8(sig, HalViprVrrpStateReq::kVrid, vrid);
  return wait.send(__func__, &sig, pid);
}

uint32_t halapi_vipr_send_packet(ose::SIGNAL** packet, ose::PROCESS pid) {
  if (!pid || !packet || !*packet) return 1;
  return request::send(packet, pid);
}

uint32_t halapi_vipr_send_credit(uint32_t realm, uint32_t credit, ose::PROCESS pid) {
  ose::SIGNAL* sig = request::make(HalViprPduCreditReq::kNumber, HalViprPduCreditReq::kSize, HALAPI_TAG, pid);
  if (!sig) return 1;
  ose::put32(sig, HalViprPduCreditReq::kRealm, realm);
  ose::put32(sig, HalViprPduCreditReq::kCredit, credit);
  return request::send(&sig, pid);
}

}  // namespace hal
