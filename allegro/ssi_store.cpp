/*
 * Keeps two byte records for the kit in one heap block, which is found through a process variable.
 * SsiSecDataStoreInit must run first; without the block, storing and retrieving are refused. Both
 * finish within the call, so the status functions have nothing to wait for. The block remembers
 * the record type last asked for under each request id, and SsiRetrieveStatus finds the length by
 * it.
 */
#include "allegro/ssi_store.h"

#include <openssl/crypto.h>

#include <cstring>

#include "allegro/as_task.h"
#include "loadmod/heap/heap.h"
#include "ose/ose.h"

namespace allegro {
namespace {

constexpr const char* kSsiVariable = "HTTP_SSI_DATA";

// Points into the store and copies nothing, so a write through it changes the store itself.
struct Record {
  uint32_t* length;
  uint8_t* bytes;
  uint32_t capacity;
};

// Record `type` (0 or 1) of the store; none for another type.
bool record_of(SsiStoreData* store, uint32_t type, Record* record) {
  if (type == 0)
    *record = {&store->length0, store->record0, kSsiRecord0Bytes};
  else if (type == 1)
    *record = {&store->length1, store->record1, kSsiRecord1Bytes};
  else
    return false;
  return true;
}

int complete_at_once(bool* complete) {
  if (complete) *complete = true;
  return 0;
}

}  // namespace

SsiStoreData* ssiDataPtr() { return reinterpret_cast<SsiStoreData*>(AsWwwVariable(kSsiVariable)); }

SsiStoreData* SsiSecDataStoreInit() {
  auto* store = static_cast<SsiStoreData*>(loadmod::calloc(1, sizeof(SsiStoreData)));
  // Set even when calloc fails: the variable is then 0, and ssiDataPtr gives null.
  ose::set_envp(ose::current_process(), kSsiVariable, ose::OSADDRESS(store));
  return store;
}

// The block stays allocated; with both lengths zero, the records count as empty.
void SsiSecDataStoreClear() {
  if (SsiStoreData* store = ssiDataPtr()) OPENSSL_cleanse(store, sizeof *store);
}

void SsiSecDataStoreDeInit() {
  SsiStoreData* store = ssiDataPtr();
  if (!store) return;
  OPENSSL_cleanse(store, sizeof *store);
  loadmod::free(store);
  // Cleared so that ssiDataPtr does not hand out the freed block.
  ose::set_envp(ose::current_process(), kSsiVariable, 0);
}

int SsiStore(httpd::RpData*, unsigned request, uint32_t type, const uint8_t* data, uint32_t length) {
  SsiStoreData* store = ssiDataPtr();
  Record record{};
  if (!store || request >= kSsiRequestIds) return kSsiStoreRefused;
  store->selected[request] = type;
  // Length 0 is refused because it marks an empty record, and data beyond the capacity is refused
  // rather than cut. The old record then stays.
  if (!record_of(store, type, &record) || !data || length == 0 || length > record.capacity) return kSsiStoreRefused;
  std::memcpy(record.bytes, data, length);
  *record.length = length;
  return 0;
}

int SsiStoreStatus(httpd::RpData*, unsigned, bool* complete) { return complete_at_once(complete); }

int SsiRetrieve(httpd::RpData*, unsigned request, uint32_t type, uint8_t* buffer, uint32_t size) {
  SsiStoreData* store = ssiDataPtr();
  Record record{};
  if (!store || request >= kSsiRequestIds) return kSsiNothingToRetrieve;
  store->selected[request] = type;
  // All or nothing: a record of 300 bytes is not copied into a buffer of 256.
  if (!record_of(store, type, &record) || *record.length == 0 || !buffer || *record.length > size)
    return kSsiNothingToRetrieve;
  std::memcpy(buffer, record.bytes, *record.length);
  return 0;
}

int SsiRetrieveStatus(httpd::RpData*, unsigned request, bool* complete, uint32_t* length) {
  complete_at_once(complete);
  *length = 0;
  SsiStoreData* store = ssiDataPtr();
  Record record{};
  if (!store || request >= kSsiRequestIds || !record_of(store, store->selected[request], &record) ||
      *record.length == 0)
    return kSsiNothingToRetrieve;
  *length = *record.length;
  return 0;
}

}  // namespace allegro
