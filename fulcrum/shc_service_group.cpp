// The health checker's service groups (see shc_service_group.h).
#include "fulcrum/shc_service_group.h"

#include <cstring>

#include "fulcrum/shc_group_record.h"
#include "fulcrum/shc_utility.h"
#include "hal/agent/hal_signals.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/kalloc.h"

namespace fulcrum {

namespace {

using hal::hal_real_service_s;
using hal::HalCorralRealServiceAddSig;
using hal::HalCorralRealServiceDeleteSig;
using hal::HalCorralServiceGroupAddSig;
using hal::HalCorralServiceGroupDeleteSig;

constexpr uint32_t kMaxRecords = HalCorralServiceGroupAddSig::kMaxRecords;

uint8_t* at(uint32_t word) { return ose::fromWord32<uint8_t>(word); }
uint32_t word(const uint8_t* p) { return ose::toWord32(p); }

uint8_t* zeroed(size_t bytes) { return static_cast<uint8_t*>(shc_bmalloc(bytes)); }

// The real services a request carries, checked against its size: the count,
// or -1 (with an Error trace) when it is above 25 or the records do not fit.
int64_t record_count(ose::SIGNAL* signal, size_t count_at, size_t records_at, const char* what) {
  ose::OSBUFSIZE size = ose::sigsize(&signal);
  if (size < records_at) {
    shcTrace(kShcDbgError, "ServiceGroupConfig: %s of %u bytes is too short\n", what, unsigned(size));
    return -1;
  }
  uint32_t n = ose::get32(signal, count_at);
  if (n > kMaxRecords || records_at + uint64_t(n) * hal_real_service_s::kSize > size) {
    shcTrace(kShcDbgError, "ServiceGroupConfig: %s of %u bytes claims %u real services\n", what, unsigned(size), n);
    return -1;
  }
  return n;
}

// Copies a text field of the signal, cut to the record's width.
void copy_text(uint8_t* to, size_t to_at, size_t width, const void* from, size_t from_at, size_t from_width) {
  size_t length = std::min(ose::text_length(from, from_at, from_width), width - 1);
  std::memcpy(to + to_at, static_cast<const uint8_t*>(from) + from_at, length);
}

// Fills the record's entries from n hal_real_service_s records.
void copy_real_services(uint8_t* group, const uint8_t* records, uint32_t n) {
  ose::put32(group, kShcGroupNumEntries, n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* rs = records + size_t(i) * hal_real_service_s::kSize;
    uint8_t* e = group + kShcGroupEntries + size_t(i) * kShcRealServiceSize;
    uint32_t address = ose::get32(rs, hal_real_service_s::kHostAddress);
    ose::put32(e, kShcRealServiceId, ose::get32(rs, hal_real_service_s::kRsId));
    ose::put32(e, kShcRealServiceAddress, address);
    ose::put8(e, kShcRealServiceRealm, ose::get8(rs, hal_real_service_s::kHostVrouter + 3));
    ose::put16(e, kShcRealServicePort, ose::get16(rs, hal_real_service_s::kPort));
    ose::put32(e, kShcRealServiceWeight, ose::get32(rs, hal_real_service_s::kWeight));
    copy_text(e, kShcRealServiceName, kShcRealServiceNameWidth, rs, hal_real_service_s::kName,
              hal_real_service_s::kNameSize);
    ose::put32(e, kShcRealServiceFarEnd, shcEnv.farEndOffset != 0 ? address + shcEnv.farEndOffset : 0);
    ose::put32(e, kShcRealServiceRole,
               ose::get8(rs, hal_real_service_s::kBackup) != 0 ? kShcRoleBackup : kShcRolePrimary);
  }
}

void free_chain(uint8_t* group) {
  for (uint8_t* c = at(ose::get32(group, kShcGroupChain)); c != nullptr;) {
    uint8_t* next = at(ose::get32(c, kShcGroupChain));
    utils::bfree(c);
    c = next;
  }
  ose::put32(group, kShcGroupChain, 0);
}

// Removes the real services of `ids` from a record's entries.
void remove_real_services(uint8_t* group, const uint8_t* ids, uint32_t n) {
  uint32_t count = ose::get32(group, kShcGroupNumEntries);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* e = group + kShcGroupEntries + size_t(i) * kShcRealServiceSize;
    bool listed = false;
    for (uint32_t j = 0; j < n && !listed; ++j) listed = ose::get32(ids, 4 * j) == ose::get32(e, kShcRealServiceId);
    if (listed) continue;
    if (kept != i) std::memcpy(group + kShcGroupEntries + size_t(kept) * kShcRealServiceSize, e, kShcRealServiceSize);
    ++kept;
  }
  std::memset(group + kShcGroupEntries + size_t(kept) * kShcRealServiceSize, 0,
              size_t(count - kept) * kShcRealServiceSize);
  ose::put32(group, kShcGroupNumEntries, kept);
}

}  // namespace

uint8_t* shcRawGroupNext(const uint8_t* entry) { return at(ose::get32(entry, kShcRawNext)); }
uint8_t* shcGroupChain(const uint8_t* group) { return at(ose::get32(group, kShcGroupChain)); }

ServiceGroupConfig::~ServiceGroupConfig() {
  ClearList();
  while (serviceGroupListHead != nullptr) {
    uint8_t* entry = serviceGroupListHead;
    unlink(entry);
    free_chain(shcRawGroup(entry));
    utils::bfree(entry);
  }
}

bool ServiceGroupConfig::ServiceGroupCreateReqHandler(ose::SIGNAL* signal) {
  using T = HalCorralServiceGroupAddSig;
  int64_t n = record_count(signal, T::kCount, T::kRecords, "service-group add");
  if (n < 0) return false;
  uint8_t* group = zeroed(shcRealServiceGroupSize(uint32_t(n)));
  if (group == nullptr) return false;
  ose::put32(group, kShcGroupServiceType, ose::get8(signal, T::kServiceType));
  ose::put32(group, kShcGroupId, ose::get32(signal, T::kSgId));
  ose::put32(group, kShcGroupTargetTable, ose::get32(signal, T::kTargetTable));
  copy_text(group, kShcGroupName, kShcGroupNameWidth, signal, T::kSgName, T::kNameSize);
  copy_text(group, kShcGroupProfileName, kShcGroupNameWidth, signal, T::kHealthName, T::kNameSize);
  ose::put8(group, kShcGroupSpare, ose::get8(signal, T::kSpare));
  ose::put8(group, kShcGroupDefaultVrouter, ose::get8(signal, T::kDefaultVrouter + 3));
  copy_real_services(group, reinterpret_cast<const uint8_t*>(signal) + T::kRecords, uint32_t(n));
  AddGroupListEntry(group, kShcOperCreate);
  utils::bfree(group);
  return true;
}

bool ServiceGroupConfig::ServiceGroupDeleteReqHandler(ose::SIGNAL* signal) {
  using T = HalCorralServiceGroupDeleteSig;
  if (ose::sigsize(&signal) < T::kSize) {
    shcTrace(kShcDbgError, "ServiceGroupConfig: service-group delete of %u bytes is too short\n",
             unsigned(ose::sigsize(&signal)));
    return false;
  }
  uint8_t group[shcRealServiceGroupSize(0)] = {};
  ose::put32(group, kShcGroupId, ose::get32(signal, T::kSgId));
  AddGroupListEntry(group, kShcOperDelete);
  return true;
}

bool ServiceGroupConfig::RealServiceAddReqHandler(ose::SIGNAL* signal) {
  using T = HalCorralRealServiceAddSig;
  int64_t n = record_count(signal, T::kCount, T::kRecords, "real-service add");
  if (n < 0) return false;
  uint32_t id = ose::get32(signal, T::kSgId);
  if (SearchForServiceGroup(id) == nullptr) {
    shcTrace(kShcDbgError, "ServiceGroupConfig: real-service add for unknown service group %u dropped\n", id);
    return false;
  }
  uint8_t* group = zeroed(shcRealServiceGroupSize(uint32_t(n)));
  if (group == nullptr) return false;
  ose::put32(group, kShcGroupId, id);
  ose::put8(group, kShcGroupDefaultVrouter, ose::get8(signal, T::kDefaultVrouter + 3));
  copy_real_services(group, reinterpret_cast<const uint8_t*>(signal) + T::kRecords, uint32_t(n));
  AddGroupListEntry(group, kShcOperAddRs);
  utils::bfree(group);
  return true;
}

bool ServiceGroupConfig::RealServiceDeleteReqHandler(ose::SIGNAL* signal) {
  using T = HalCorralRealServiceDeleteSig;
  ose::OSBUFSIZE size = ose::sigsize(&signal);
  uint32_t n = size >= T::kBase ? ose::get32(signal, T::kCount) : 0;
  if (size < T::kBase || n > kMaxRecords || T::size(n) > size) {
    shcTrace(kShcDbgError, "ServiceGroupConfig: real-service delete of %u bytes claims %u real services\n",
             unsigned(size), n);
    return false;
  }
  uint32_t id = ose::get32(signal, T::kSgId);
  uint8_t* entry = SearchForServiceGroup(id);
  if (entry == nullptr) {
    shcTrace(kShcDbgError, "ServiceGroupConfig: real-service delete for unknown service group %u dropped\n", id);
    return false;
  }
  const uint8_t* ids = reinterpret_cast<const uint8_t*>(signal) + T::kRsIds;
  for (uint8_t* g = shcRawGroup(entry); g != nullptr; g = shcGroupChain(g)) remove_real_services(g, ids, n);
  ose::put32(entry, kShcRawAction, kShcOperDelRs);
  changed_ = entry;
  return true;
}

void ServiceGroupConfig::AddGroupListEntry(const uint8_t* group, uint32_t operation) {
  if (operation == kShcOperAddRs) {
    apply_add_rs(group);
    return;
  }
  uint32_t n = operation == kShcOperDelete ? 0 : ose::get32(group, kShcGroupNumEntries);
  uint8_t* entry = zeroed(shcRawGroupEntrySize(n));
  if (entry == nullptr) return;
  uint8_t* copy = shcRawGroup(entry);
  if (operation != kShcOperDelete) {
    std::memcpy(copy + kShcGroupEntries, group + kShcGroupEntries, size_t(n) * kShcRealServiceSize);
  }
  DeleteGroupListEntry(group);
  if (operation != kShcOperDelete) append(entry);
  ose::put32(entry, kShcRawAction, operation);
  ose::put32(copy, kShcGroupNumEntries, n);
  for (size_t field : {kShcGroupId, kShcGroupTargetTable, kShcGroupServiceType}) {
    ose::put32(copy, field, ose::get32(group, field));
  }
  ose::put8(copy, kShcGroupDefaultVrouter, ose::get8(group, kShcGroupDefaultVrouter));
  std::memcpy(copy + kShcGroupName, group + kShcGroupName, 2 * kShcGroupNameWidth);
  changed_ = entry;
}

void ServiceGroupConfig::apply_add_rs(const uint8_t* group) {
  uint8_t* entry = SearchForServiceGroup(ose::get32(group, kShcGroupId));
  if (entry == nullptr) return;
  uint32_t n = ose::get32(group, kShcGroupNumEntries);
  uint8_t* record = zeroed(shcRealServiceGroupSize(n));
  if (record == nullptr) return;
  std::memcpy(record, group, shcRealServiceGroupSize(n));
  std::memcpy(record + kShcGroupName, shcRawGroup(entry) + kShcGroupName, 2 * kShcGroupNameWidth);
  ose::put8(record, kShcGroupSpare, 0);
  ose::put32(record, kShcGroupChain, ose::get32(shcRawGroup(entry), kShcGroupChain));
  ose::put32(shcRawGroup(entry), kShcGroupChain, word(record));
  ose::put32(entry, kShcRawAction, kShcOperAddRs);
  changed_ = entry;
}

void ServiceGroupConfig::DeleteGroupListEntry(const uint8_t* group) {
  uint8_t* entry = SearchForServiceGroup(ose::get32(group, kShcGroupId));
  if (entry == nullptr) return;
  unlink(entry);
  free_chain(shcRawGroup(entry));
  if (changed_ == entry) changed_ = nullptr;
  utils::bfree(entry);
}

uint8_t* ServiceGroupConfig::SearchForServiceGroup(uint32_t id) const {
  for (uint8_t* e = serviceGroupListHead; e != nullptr; e = shcRawGroupNext(e)) {
    if (ose::get32(shcRawGroup(e), kShcGroupId) == id) return e;
  }
  return nullptr;
}

uint8_t* ServiceGroupConfig::SearchForServiceGroup(const char* name) const {
  if (name == nullptr) return nullptr;
  for (uint8_t* e = serviceGroupListHead; e != nullptr; e = shcRawGroupNext(e)) {
    if (std::strncmp(reinterpret_cast<const char*>(shcRawGroup(e) + kShcGroupName), name, kShcGroupNameWidth) == 0) {
      return e;
    }
  }
  return nullptr;
}

uint8_t* ServiceGroupConfig::SearchForServiceGroup(const uint8_t* entry, const char* profile) const {
  if (profile == nullptr) return nullptr;
  uint8_t* e = entry != nullptr ? shcRawGroupNext(entry) : serviceGroupListHead;
  for (; e != nullptr; e = shcRawGroupNext(e)) {
    const char* name = reinterpret_cast<const char*>(shcRawGroup(e) + kShcGroupProfileName);
    if (std::strncmp(name, profile, kShcGroupNameWidth) == 0) return e;
  }
  return nullptr;
}

void ServiceGroupConfig::ClearList() {
  if (changed_ == nullptr) return;
  free_chain(shcRawGroup(changed_));
  if (ose::get32(changed_, kShcRawAction) == kShcOperDelete) utils::bfree(changed_);
  changed_ = nullptr;
}

void ServiceGroupConfig::append(uint8_t* entry) {
  ose::put32(entry, kShcRawNext, 0);
  ose::put32(entry, kShcRawPrev, word(serviceGroupListTail));
  if (serviceGroupListTail != nullptr) {
    ose::put32(serviceGroupListTail, kShcRawNext, word(entry));
  } else {
    serviceGroupListHead = entry;
  }
  serviceGroupListTail = entry;
}

void ServiceGroupConfig::unlink(uint8_t* entry) {
  uint8_t* next = at(ose::get32(entry, kShcRawNext));
  uint8_t* prev = at(ose::get32(entry, kShcRawPrev));
  if (prev != nullptr) {
    ose::put32(prev, kShcRawNext, word(next));
  } else {
    serviceGroupListHead = next;
  }
  if (next != nullptr) {
    ose::put32(next, kShcRawPrev, word(prev));
  } else {
    serviceGroupListTail = prev;
  }
}

}  // namespace fulcrum
