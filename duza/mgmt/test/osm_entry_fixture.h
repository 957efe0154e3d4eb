// What the entity-entry tests share: a registry of test slices with the
// entity tables and doubles of the children, corral's requests as the test
// builds them, the work each slice received since it was made, and the
// closure signals and answers that come back to the test, and a run with a
// fresh subscriber.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "duza/mgmt/osm_child_doubles.h"
#include "duza/mgmt/osm.h"
#include "duza/mgmt/osm_global_data.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/mgmt/osm_slices.h"
#include "duza/mgmt/osmcairntable_pp.h"
#include "duza/mgmt/osmcairntable_qp.h"
#include "duza/mgmt/osmcairntable_rs.h"
#include "duza/mgmt/osmcairntable_sg.h"
#include "duza/mgmt/osmcairntable_vs.h"
#include "duza/osmapi/osm_signals.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "osm_test_support.h"

namespace duza::test {

inline constexpr osm_sliceId kSliceA{3, 1}, kSliceB{4, 0};

// Segment AS4 + `space` of an address-space record, in the compiler's byte
// order.
inline void set_segment(uint8_t* record, uint32_t space, uint32_t handle, uint32_t length) {
  std::memcpy(record + 4 + 8 * space, &handle, sizeof handle);
  std::memcpy(record + 8 + 8 * space, &length, sizeof length);
}

// A request as it reaches the manager: sent, here by the test to itself,
// so that its answer comes back to the test.
inline ose::SIGNAL* arrived(ose::SIGNAL* sig) {
  const ose::SIGSELECT number[] = {1, ose::get32(sig, 0)};
  ose::send(&sig, ose::current_process());
  return ose::receive_w_tmo(1000, number);
}

// An OA_VSAD as corral sends it.
struct VsAdd {
  uint32_t id = 7;
  uint32_t type = 1;
  std::vector<osm_sliceId> ttes;
  std::vector<uint32_t> policies, groups;
  uint32_t tteGroup = 30;
  std::string key, cert;
  uint8_t tcbFirstByte = 0;
  osmVsListenPlace_t place{};

  ose::SIGNAL* build() const {
    using T = OsmVsAdd;
    const uint32_t size = T::kSize + uint32_t(key.size() + cert.size());
    ose::SIGNAL* sig = ose::alloc(size, OA_VSAD);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
    ose::put32(sig, T::kIndex, id);
    ose::put32(sig, T::kServiceType, type);
    ose::put32(sig, T::kPolicyCount, uint32_t(policies.size()));
    for (size_t i = 0; i < policies.size(); ++i) ose::put32(sig, T::kPolicies + 4 * i, policies[i]);
    ose::put32(sig, T::kGroupCount, uint32_t(groups.size()));
    for (size_t i = 0; i < groups.size(); ++i) ose::put32(sig, T::kGroups + 4 * i, groups[i]);
    ose::put32(sig, T::kIndexAgain, tteGroup);
    ose::put32(sig, T::kEngineCount, uint32_t(ttes.size()));
    for (size_t i = 0; i < ttes.size(); ++i) {
      ose::put16(sig, T::kEngines + 4 * i, uint16_t(ttes[i].slot));
      ose::put16(sig, T::kEngines + 4 * i + 2, uint16_t(ttes[i].engineIndex));
    }
    ose::put8(sig, T::kTcb, tcbFirstByte);
    ose::put32(sig, T::kListenAddress, place.address);
    ose::put16(sig, T::kListenPort, place.port);
    ose::put8(sig, T::kListenRealm, place.realm);
    ose::put16(sig, T::kKeyBits, key.empty() ? 0 : 1024);
    ose::put32(sig, T::kKeyLength, uint32_t(key.size()));
    ose::put32(sig, T::kCertLength, uint32_t(cert.size()));
    std::memcpy(reinterpret_cast<uint8_t*>(sig) + T::kKeyMaterial, key.data(), key.size());
    std::memcpy(reinterpret_cast<uint8_t*>(sig) + T::kKeyMaterial + key.size(), cert.data(), cert.size());
    return arrived(sig);
  }
};

// An add of service 7 placed on `ttes`.
inline VsAdd vs_on(std::vector<osm_sliceId> ttes) {
  VsAdd add;
  add.ttes = std::move(ttes);
  return add;
}

// A delete or deactivate of `id`.
inline ose::SIGNAL* vs_request(ose::SIGSELECT number, uint32_t id) {
  ose::SIGNAL* sig = ose::alloc(kOaIndexSize, number);
  ose::put32(sig, 4, 0);
  ose::put32(sig, 8, id);
  return arrived(sig);
}

// An OA_QPAD as corral sends it.
struct QpAdd {
  uint32_t id = 5, action = 0, group = 12, sorryType = 1;
  std::string sorry = "http://sorry";
  uint8_t pooled = 1;
  uint32_t persist = 3, mask = 0xFFFFFF00;

  ose::SIGNAL* build() const {
    using T = OsmQpAdd;
    ose::SIGNAL* sig = ose::alloc(T::kSize, OA_QPAD);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, T::kSize - 4);
    ose::put32(sig, T::kIndex, id);
    ose::put32(sig, T::kAction, action);
    ose::put32(sig, T::kGroup, group);
    ose::put32(sig, T::kSorryType, sorryType);
    std::memcpy(reinterpret_cast<uint8_t*>(sig) + T::kSorryText, sorry.data(), std::min<size_t>(sorry.size(), 516));
    ose::put8(sig, T::kPooled, pooled);
    ose::put32(sig, T::kSticky, persist);
    ose::put32(sig, T::kSourceMask, mask);
    return arrived(sig);
  }
};

// An OA_PPAD as corral sends it.
struct PpAdd {
  uint32_t id = 21, action = 1, sorryType = 2;
  std::string sorry = "<html>busy</html>";
  uint8_t cookie = 1, inlineFailure = 0;

  ose::SIGNAL* build() const {
    using T = OsmPpAdd;
    ose::SIGNAL* sig = ose::alloc(T::kSize, OA_PPAD);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, T::kSize - 4);
    ose::put32(sig, T::kIndex, id);
    ose::put32(sig, T::kAction, action);
    ose::put32(sig, T::kSorryType, sorryType);
    std::memcpy(reinterpret_cast<uint8_t*>(sig) + T::kSorryText, sorry.data(), std::min<size_t>(sorry.size(), 516));
    ose::put8(sig, T::kCookie, cookie);
    ose::put8(sig, T::kInline, inlineFailure);
    return arrived(sig);
  }
};

// An OA_SGAD as corral sends it; `policyCount` says more policies than
// listed when set.
struct SgAdd {
  uint32_t id = 12, lbType = 1;
  std::vector<uint32_t> policies;
  std::vector<uint16_t> services;
  uint8_t addrSpace[36] = {};
  uint8_t inlineCheck = 1, retry = 2;
  uint32_t policyCount = 0;

  ose::SIGNAL* build() const {
    using T = OsmSgAdd;
    const auto size = ose::OSBUFSIZE(T::size(uint32_t(services.size())));
    ose::SIGNAL* sig = ose::alloc(size, OA_SGAD);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
    ose::put32(sig, T::kIndex, id);
    ose::put32(sig, T::kLbType, lbType);
    ose::put32(sig, T::kPolicyCount, policyCount != 0 ? policyCount : uint32_t(policies.size()));
    for (size_t i = 0; i < policies.size() && i < T::kMaxPolicies; ++i)
      ose::put32(sig, T::kPolicies + 4 * i, policies[i]);
    std::memcpy(reinterpret_cast<uint8_t*>(sig) + T::kPolicyAddr, addrSpace, sizeof addrSpace);
    ose::put8(sig, T::kInline, inlineCheck);
    ose::put8(sig, T::kRetry, retry);
    ose::put32(sig, T::kRsCount, uint32_t(services.size()));
    for (size_t i = 0; i < services.size(); ++i) ose::put16(sig, T::kRealServices + 2 * i, services[i]);
    return arrived(sig);
  }
};

// An OA_RSAD as corral sends it: server 10.0.0.<id>:80 in realm 2, its
// certificate and then its key after the record.
struct RsAdd {
  uint16_t id = 30;
  uint32_t cookieKey = 0x1234, persistKey = 0, pool = 4;
  uint8_t quiesce = 0, tcbFirstByte = 7;
  uint32_t verification = 1;
  std::string cert, key;

  ose::SIGNAL* build() const {
    using T = OsmRsAdd;
    const auto size = ose::OSBUFSIZE(T::kSize + cert.size() + key.size());
    ose::SIGNAL* sig = ose::alloc(size, OA_RSAD);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
    ose::put16(sig, T::kIndex, id);
    ose::put16(sig, T::kIndex + 2, 0xFFFF);
    ose::put32(sig, T::kHostAddress, 0x0a000000u | id);
    ose::put16(sig, T::kPort, 80);
    ose::put32(sig, T::kHostRealm, 2);
    ose::put32(sig, T::kServiceType, 5);
    ose::put32(sig, T::kHandle, 0x99);
    ose::put32(sig, T::kNameKey, cookieKey);
    ose::put32(sig, T::kPersistKey, persistKey);
    ose::put32(sig, T::kTranslationMask, 0xFFFF0000);
    ose::put32(sig, T::kPool, pool);
    ose::put32(sig, T::kInlineThreshold, 50);
    ose::put8(sig, T::kQuiescing, quiesce);
    ose::put8(sig, T::kTcb, tcbFirstByte);
    ose::put16(sig, T::kSslProtocols, 0x0301);
    ose::put16(sig, T::kSslCiphers, 0x2f);
    ose::put8(sig, T::kReneg, 1);
    ose::put32(sig, T::kStatsGroup, 3);
    ose::put32(sig, T::kPublicKeyLength, uint32_t(key.size()));
    ose::put32(sig, T::kVerification, verification);
    ose::put32(sig, T::kCertLength, uint32_t(cert.size()));
    std::memcpy(reinterpret_cast<uint8_t*>(sig) + T::kCertMaterial, cert.data(), cert.size());
    std::memcpy(reinterpret_cast<uint8_t*>(sig) + T::kCertMaterial + cert.size(), key.data(), key.size());
    return arrived(sig);
  }
};

// A delete or deactivate of real service `id`: 16 bits, the next two bytes
// all ones.
inline ose::SIGNAL* rs_request(ose::SIGSELECT number, uint16_t id) {
  ose::SIGNAL* sig = ose::alloc(kOaIndexSize, number);
  ose::put32(sig, 4, 0);
  ose::put16(sig, 8, id);
  ose::put16(sig, 10, 0xFFFF);
  return arrived(sig);
}

// The closure signal `number` a slice sends back for `id`.
inline ose::SIGNAL* closure_of(ose::SIGSELECT number, osm_sliceId slice, uint32_t id, uint32_t epoch) {
  ose::SIGNAL* sig = ose::alloc(kOoClosureSize, number);
  ose::put32(sig, 4, 0);
  ose::put32(sig, kScpiSlot, slice.slot);
  ose::put32(sig, kScpiEngineIndex, slice.engineIndex);
  ose::put32(sig, kOoClosureId, id);
  ose::put32(sig, kOoClosureEpoch, epoch);
  return sig;
}

// The closure signal `number` for entity `id` from each slice given,
// through the entry's closure handler `closure`.
template <class E>
void close_all(E& entry, bool (E::*closure)(ose::SIGNAL**), ose::SIGSELECT number, uint32_t id,
               const std::vector<osm_sliceId>& slices) {
  for (const osm_sliceId& slice : slices) {
    ose::SIGNAL* sig = closure_of(number, slice, id, entry.closureEpoch);
    (entry.*closure)(&sig);
    ose::free_buf(&sig);
  }
}

// The closure signal a slice sends back for service `id`.
inline ose::SIGNAL* vs_closure(osm_sliceId slice, uint32_t id, uint32_t epoch) {
  return closure_of(OO_VSCL, slice, id, epoch);
}

// The answer numbered `number` that reached the test within `ms`; 0 when none.
inline ose::SIGSELECT answer_received(ose::SIGSELECT number, ose::OSTIME ms = 50) {
  const ose::SIGSELECT sel[] = {1, number};
  ose::SIGNAL* sig = ose::receive_w_tmo(ms, sel);
  if (sig == nullptr) return 0;
  const ose::SIGSELECT got = ose::get32(sig, 0);
  ose::free_buf(&sig);
  return got;
}

// The work that a subscriber's slices received, for the slices a test
// makes in `registry`.
class SliceWork {
 public:
  SliceWork(osmscpisl& registry, Timer& wheel) : registry_(registry), wheel_(wheel) {}

  void slice(osm_sliceId id) {
    registry_.createSlice(id, 0, 0, &wheel_);
    resetItems[id] = registry_.getSlice(id)->workQueueLength();
  }

  // The items a slice received since it was made (the reset work left
  // out), in queue order.
  std::vector<ose::SIGNAL*> items(osm_sliceId id) const {
    std::vector<ose::SIGNAL*> out;
    const osmscpisl_SliceInfo* s = registry_.getSlice(id);
    for (size_t i = resetItems.at(id); i < s->workQueueLength(); ++i) out.push_back(s->workQueueItem(i));
    return out;
  }
  std::vector<uint32_t> codes(osm_sliceId id) const {
    std::vector<uint32_t> out;
    for (ose::SIGNAL* item : items(id)) out.push_back(ose::get32(item, 0));
    return out;
  }
  // Forgets the items received so far.
  void mark(osm_sliceId id) { resetItems[id] = registry_.getSlice(id)->workQueueLength(); }

  std::map<osm_sliceId, size_t> resetItems;

 private:
  osmscpisl& registry_;
  Timer& wheel_;
};

// The registry, the tables and the wheel of one subscriber.
// The global data of one subscriber on the module heap, where a handler's
// user word can name it.
struct SubscriberData {
  SubscriberData() : g(new (loadmod::malloc(sizeof(osm_GlobalData))) osm_GlobalData()) {}
  ~SubscriberData() {
    g->~osm_GlobalData();
    loadmod::free(g);
  }
  osm_GlobalData* g;
};

// One subscriber: its registry, tables and wheel, and its table layer's
// handlers called as the dispatcher calls them.
struct Subscriber : SubscriberData, SliceWork {
  osmscpisl& registry;
  osmcairntable_t& tables;
  Timer& wheel;

  Subscriber() : SliceWork(g->slices, g->timer), registry(g->slices), tables(g->tables), wheel(g->timer) {}

  ~Subscriber() {
    tables.virtualServices.clear();
    tables.requestPolicies.clear();
    tables.serviceGroups.clear();
    tables.responsePolicies.clear();
    tables.realServices.clear();
    if (g->purgeRequest != nullptr) ose::free_buf(&g->purgeRequest);
  }

  uint32_t user() const { return ose::toWord32(g); }

  // Hands `sig` to `handler`; frees it when the handler leaves it.
  int call(int (*handler)(ose::SIGNAL*, uint32_t), ose::SIGNAL* sig) const {
    const int taken = handler(sig, user());
    if (taken == 0) ose::free_buf(&sig);
    return taken;
  }
  int closure(int (*handler)(ose::SIGNAL*, uint32_t), ose::SIGSELECT number, osm_sliceId slice, uint32_t id,
              uint32_t epoch = 1) const {
    return call(handler, closure_of(number, slice, id, epoch));
  }
  // The signal to the process's handler of its number; the pointer is
  // cleared when the handler took the signal, else left to the caller.
  void route(ose::SIGNAL** sig) const {
    const ose::SIGSELECT number = ose::get32(*sig, 0);
    for (uint32_t i = 0; i < kOsmDispatchPairs; ++i) {
      if (osm_defaultDispatch[i].number != number) continue;
      if (osm_defaultDispatch[i].handler(*sig, user()) != 0) *sig = nullptr;
      return;
    }
  }

  osmcairntable_VirtualServiceEntry& service(uint32_t id = 7, uint16_t epoch = 1) {
    auto* entry = tables.virtualServices.add(id);
    ose::SIGNAL* creating = vs_request(OA_VSAD, id);
    entry->initTableEntryData(&creating, &registry, &tables, 5, epoch);
    ose::free_buf(&creating);
    return *entry;
  }

  // Service `id` active on `slices`, configured.
  osmcairntable_VirtualServiceEntry& active_service(uint32_t id, const std::vector<osm_sliceId>& slices) {
    auto& vs = service(id);
    for (const osm_sliceId& slice : slices) vs.parents.emplace(slice, slice);
    vs.virtSvcConfigured = 1;
    vs.adminState = ADMINSTATE_ACTIVE;
    return vs;
  }

  // Real entries of the child kinds, initialized with closure epoch 1.
  template <class E>
  E& entry(osmcairntable_Map<osmcairntable_BaseTableEntry<unsigned int>>& map, uint32_t id, ose::SIGSELECT add) {
    auto* e = map.add<E>(id);
    ose::SIGNAL* creating = vs_request(add, id);
    e->initTableEntryData(&creating, &registry, &tables, 5, 1);
    ose::free_buf(&creating);
    return *e;
  }
  osmcairntable_RequestPolicyEntry& request_policy(uint32_t id) {
    return entry<osmcairntable_RequestPolicyEntry>(tables.requestPolicies, id, OA_QPAD);
  }
  osmcairntable_ResponsePolicyEntry& response_policy(uint32_t id) {
    return entry<osmcairntable_ResponsePolicyEntry>(tables.responsePolicies, id, OA_PPAD);
  }
  osmcairntable_ServiceGroupEntry& service_group(uint32_t id) {
    return entry<osmcairntable_ServiceGroupEntry>(tables.serviceGroups, id, OA_SGAD);
  }
  // A real-service entry, unconfigured, and one as its first add leaves it.
  osmcairntable_RealServiceEntry& real_service_entry(uint16_t id) {
    auto* e = tables.realServices.add<osmcairntable_RealServiceEntry>(id);
    ose::SIGNAL* creating = rs_request(OA_RSAD, id);
    e->initTableEntryData(&creating, &registry, &tables, 5, 1);
    ose::free_buf(&creating);
    return *e;
  }
  osmcairntable_RealServiceEntry& real_service(uint16_t id) {
    osmcairntable_RealServiceEntry& e = real_service_entry(id);
    e.realSvcConfigured = 1;
    return e;
  }

  ChildDouble& policy(uint32_t id) { return add_child(tables, ChildDouble::kRequestPolicy, id, &registry); }
  ChildDouble& group(uint32_t id) { return add_child(tables, ChildDouble::kServiceGroup, id, &registry); }

  std::vector<std::string> policy_calls(uint32_t id) const {
    return static_cast<ChildDouble*>(tables.requestPolicies.find(id))->calls;
  }
  std::vector<std::string> group_calls(uint32_t id) const {
    return static_cast<ChildDouble*>(tables.serviceGroups.find(id))->calls;
  }
};

// The key records virtual-service entries released, and whether their key
// and certificate were wiped first; the hook notes them while it lives.
inline std::vector<bool>& released_wiped() {
  static std::vector<bool> wiped;
  return wiped;
}
inline void release_and_note(void* record) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  const uint32_t n = ose::get32(bytes, 4) + ose::get32(bytes, 12);
  released_wiped().push_back(std::all_of(bytes + 20, bytes + 20 + n, [](uint8_t b) { return b == 0; }));
  loadmod::free(record);
}
struct ReleaseHook {
  ReleaseHook() {
    released_wiped().clear();
    osmcairntable_VirtualServiceEntry::releaseKeyAndCert = release_and_note;
  }
  ~ReleaseHook() {
    osmcairntable_VirtualServiceEntry::releaseKeyAndCert = [](void* r) { loadmod::free(r); };
  }
};

// The TLV `tag` of a work item; empty when absent.
inline Bytes tlv(ose::SIGNAL* item, uint16_t tag) {
  uint16_t length = 0;
  const uint8_t* value = nullptr;
  const auto* bytes = reinterpret_cast<const uint8_t*>(item);
  if (scpitlv_GetTLV(bytes, osmscpisl_workItemBytes(item), tag, &length, &value) != SCPITLV_OK) return {};
  return Bytes(value, value + length);
}
inline bool has_tlv(ose::SIGNAL* item, uint16_t tag) {
  uint16_t length = 0;
  const uint8_t* value = nullptr;
  return scpitlv_GetTLV(reinterpret_cast<const uint8_t*>(item), osmscpisl_workItemBytes(item), tag, &length, &value) ==
         SCPITLV_OK;
}
inline std::vector<uint16_t> item_tags(ose::SIGNAL* item) {
  return tags_of(reinterpret_cast<const uint8_t*>(item), osmscpisl_workItemBytes(item));
}
// The changed-field list of a configure item.
inline std::vector<uint16_t> changed_list(ose::SIGNAL* item) {
  const Bytes list = tlv(item, kOsmTlvChangedFields);
  std::vector<uint16_t> ids;
  for (size_t at = 4; at + 1 < list.size(); at += 2) ids.push_back(uint16_t(list[at] << 8 | list[at + 1]));
  return ids;
}

// Drops every signal still queued to the test (closures of slices that
// went with their queues).
inline void drain_signals() {
  const ose::SIGSELECT any[] = {0};
  for (ose::SIGNAL* sig = ose::receive_w_tmo(0, any); sig != nullptr; sig = ose::receive_w_tmo(0, any))
    ose::free_buf(&sig);
}

// Runs `body` on the runtime with a fresh subscriber, then drops what its
// slices left queued to the test.
inline void with_subscriber(const std::function<void(Subscriber&)>& body) {
  on_runtime([&] {
    {
      Subscriber s;
      body(s);
    }
    drain_signals();
  });
}

}  // namespace duza::test
