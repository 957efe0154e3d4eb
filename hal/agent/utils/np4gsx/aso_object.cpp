// The object layer: keys, the object classes, the object table.

#include "hal/agent/utils/np4gsx/aso_object.h"

#include <iterator>
#include <new>

#include "hal/agent/hal_evt.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "utils/fmt.h"

// An object as traces name it: "<type>{0x<first>:0x<second>}".
#define ASO_KEY "%s{0x%08X:0x%08X}"
#define ASO_KEY_OF(o) (o)->type(), (o)->key.first, (o)->key.second
#define ASO_TRACE(level, ...) HALTRACE(HAL_COMP_UTIL, level, __VA_ARGS__)

namespace hal {
namespace {

constexpr uint32_t kRetries = 3;

void on_retry_timer(_np_timer_s*, void* context) { static_cast<SvcMod_ASO_Object*>(context)->timeout(); }

const char* action_text(uint32_t action) {
  switch (action) {
    case SvcMod_ASO_Persistent_Object::ACTION_ADD: return "Add";
    case SvcMod_ASO_Persistent_Object::ACTION_MODIFY: return "Modify";
    case SvcMod_ASO_Persistent_Object::ACTION_REMOVE: return "Remove";
    case SvcMod_ASO_Persistent_Object::ACTION_START: return "Start";
  }
  return "Unknown";
}

// The number of the NP of a one-NP mask.
uint32_t np_of(np_mask_t bit) {
  uint32_t np = 0;
  while (np < 15 && !(bit & np_bit(np))) ++np;
  return np;
}

}  // namespace

// ---------------------------------------------------------------------------
// Keys

void setKey(aso_object_key_t& key, uint32_t first, uint32_t second) {
  key.first = first;
  key.second = second;
}

void setMacKey(aso_object_key_t& key, uint16_t prefix, const hal_mac_addr_s& mac) {
  key.first = uint32_t(prefix) << 16 | ose::get16(mac.addr, 0);
  key.second = ose::get32(mac.addr, 2);
}

hal_mac_addr_s getMacFromKey(const aso_object_key_t& key) {
  hal_mac_addr_s mac;
  ose::put16(mac.addr, 0, uint16_t(key.first));
  ose::put32(mac.addr, 2, key.second);
  return mac;
}

// ---------------------------------------------------------------------------
// The base

SvcMod_ASO_Object::SvcMod_ASO_Object(SvcMod_ASO_Object_Table* table, const aso_object_key_t& key)
    : table(table), key(key) {
  if (np_ss_mgr_init_timer(&retryTimer)) ASO_TRACE(HAL_LVL_ERR, "failed to init timer, " ASO_KEY, ASO_KEY_OF(this));
}

SvcMod_ASO_Object::~SvcMod_ASO_Object() { np_ss_mgr_stop_timer(&retryTimer); }

const char* SvcMod_ASO_Object::type() const { return table->getObjectType(); }

void SvcMod_ASO_Object::startTimer() {
  if (np_ss_mgr_start_timer(&retryTimer, timeoutSeconds * 1000, on_retry_timer, this))
    ASO_TRACE(HAL_LVL_ERR, "failed to start timer, " ASO_KEY, ASO_KEY_OF(this));
}

void SvcMod_ASO_Object::stopTimer() {
  np_ss_mgr_stop_timer(&retryTimer);
  retryCount = 0;
}

void SvcMod_ASO_Object::raiseRspMissing(np_mask_t silent, const char* action) const {
  loadmod::genevent(&hal_np_rsp_missing, uint32_t(silent), type(), key.first, key.second, action);
}

// ---------------------------------------------------------------------------
// Persistent objects

bool SvcMod_ASO_Persistent_Object::add(np_mask_t npMask) {
  pendingRemove &= ~npMask;
  pendingAdd |= npMask & ~pendingModify;
  refused &= ~npMask;
  nextAction();
  return true;
}

bool SvcMod_ASO_Persistent_Object::modify(np_mask_t npMask) {
  const np_mask_t again = npMask & refused & ~pendingAdd;
  const np_mask_t m = npMask & ~pendingAdd & ~again;
  pendingAdd |= again;
  refused &= ~again;
  pendingRemove &= ~m;
  pendingModify |= m;
  nextAction();
  return true;
}

bool SvcMod_ASO_Persistent_Object::remove(np_mask_t npMask) {
  pendingAdd &= ~npMask;
  pendingModify &= ~npMask;
  refused &= ~npMask;
  pendingRemove |= npMask & installed;
  if (!pendingRemove && !installed) action = ACTION_REMOVE;
  nextAction();
  return true;
}

void SvcMod_ASO_Persistent_Object::removedFromNp(np_mask_t npMask) {
  pendingAdd &= ~npMask;
  pendingModify &= ~npMask;
  pendingRemove &= ~npMask;
  installed &= ~npMask;
  refused &= ~npMask;
  if (!pendingRemove && !installed) action = ACTION_REMOVE;
  nextAction();
}

void SvcMod_ASO_Persistent_Object::addNp(np_mask_t) { nextAction(); }

void SvcMod_ASO_Persistent_Object::removeNp(np_mask_t npMask) {
  outstanding &= ~npMask;
  if (!outstanding) stopTimer();
  // Their tables are gone: what was there is owed again, and nothing is
  // left to remove there; an object owed only such removes is done with.
  const bool removing = pendingRemove & npMask;
  pendingAdd |= (installed | refused) & npMask & ~pendingRemove;
  pendingRemove &= ~npMask;
  installed &= ~npMask;
  refused &= ~npMask;
  if (removing && !pendingRemove && !installed) action = ACTION_REMOVE;
  nextAction();
}

bool SvcMod_ASO_Persistent_Object::issue(uint32_t actionCode, np_mask_t npMask) {
  ++correlator;
  action = actionCode;
  switch (actionCode) {
    case ACTION_ADD: return asoAdd(npMask);
    case ACTION_MODIFY: return asoModify(npMask);
    case ACTION_REMOVE: return asoRemove(npMask);
  }
  return false;
}

void SvcMod_ASO_Persistent_Object::issuePending(uint32_t actionCode, np_mask_t& pendingMask) {
  const np_mask_t due = pendingMask & table->npMask;
  if (!due || outstanding) return;
  if (issue(actionCode, due)) {
    outstanding = due;
    if (actionCode != ACTION_REMOVE) installed |= due;
    startTimer();
  }
  pendingMask &= ~due;
  if (actionCode == ACTION_REMOVE) installed &= ~due;
}

void SvcMod_ASO_Persistent_Object::nextAction() {
  issuePending(ACTION_ADD, pendingAdd);
  issuePending(ACTION_MODIFY, pendingModify);
  issuePending(ACTION_REMOVE, pendingRemove);
  deleteIfDone();
}

bool SvcMod_ASO_Persistent_Object::deleteIfDone() {
  if (outstanding || action != ACTION_REMOVE || installed) return false;
  ASO_TRACE(HAL_LVL_DEBUG, "deleting object, " ASO_KEY, ASO_KEY_OF(this));
  table->rmObject(key);
  return true;
}

void SvcMod_ASO_Persistent_Object::timeout() { timeoutPersistent(); }

void SvcMod_ASO_Persistent_Object::timeoutPersistent() {
  if (!outstanding) return;
  if (++retryCount < kRetries) {
    switch (action) {
      case ACTION_ADD:
        ASO_TRACE(HAL_LVL_DEBUG, "add timeout, " ASO_KEY, ASO_KEY_OF(this));
        pendingAdd |= outstanding & ~pendingRemove & ~pendingModify;
        break;
      case ACTION_MODIFY:
        ASO_TRACE(HAL_LVL_DEBUG, "mod timeout, " ASO_KEY, ASO_KEY_OF(this));
        pendingModify |= outstanding & ~pendingAdd & ~pendingRemove;
        break;
      case ACTION_REMOVE:
        ASO_TRACE(HAL_LVL_DEBUG, "rm timeout, " ASO_KEY, ASO_KEY_OF(this));
        pendingRemove |= outstanding & ~pendingAdd & ~pendingModify;
        break;
      default: ASO_TRACE(HAL_LVL_ERR, "timeout but no action, " ASO_KEY, ASO_KEY_OF(this)); break;
    }
  } else {
    retryCount = 0;
    switch (action) {
      case ACTION_ADD:
        ASO_TRACE(HAL_LVL_ERR, "giving up on add operation, " ASO_KEY ", awaiting responses from 0x%04X",
                  ASO_KEY_OF(this), outstanding);
        break;
      case ACTION_MODIFY:
        ASO_TRACE(HAL_LVL_ERR, "giving up on modify operation, " ASO_KEY ", awaiting responses from 0x%04X",
                  ASO_KEY_OF(this), outstanding);
        break;
      case ACTION_REMOVE:
        ASO_TRACE(HAL_LVL_ERR, "giving up on remove operation, " ASO_KEY ", awaiting responses from 0x%04X",
                  ASO_KEY_OF(this), outstanding);
        break;
      default:
        ASO_TRACE(HAL_LVL_ERR, "timeout but no action, " ASO_KEY ", awaiting responses from 0x%04X", ASO_KEY_OF(this),
                  outstanding);
        break;
    }
    raiseRspMissing(outstanding, action_text(action <= ACTION_REMOVE ? action : ACTION_NONE));
  }
  outstanding = 0;
  action = ACTION_NONE;
  nextAction();
}

bool SvcMod_ASO_Persistent_Object::answers(uint32_t expected, np_mask_t npBit, uint32_t corr) {
  if (action == expected && corr == correlator && (outstanding & npBit)) return true;
  ASO_TRACE(HAL_LVL_ERR, "stray response from 0x%04X (expected %u, got %u), object " ASO_KEY, npBit, correlator, corr,
            ASO_KEY_OF(this));
  return false;
}

void SvcMod_ASO_Persistent_Object::answered(np_mask_t npBit, uint8_t completionCode, const char* what) {
  // An NP that refused the entry does not hold it: it is owed the entry
  // when it rejoins or when the module asks again.
  if (completionCode && action != ACTION_REMOVE) {
    const uint32_t np = np_of(npBit);
    ASO_TRACE(HAL_LVL_ERR, "%s refused by NP %u, cc: 0x%X (%s), object " ASO_KEY, what, np, completionCode,
              asoCcToText(completionCode), ASO_KEY_OF(this));
    char text[kHalEvtTextBytes];
    utils::snprintf(text, sizeof text, ASO_KEY ": NP %u refused %s, cc 0x%X (%s)", ASO_KEY_OF(this), np, what,
                    completionCode, asoCcToText(completionCode));
    loadmod::genevent(&hal_generic_info, text);
    installed &= ~npBit;
    refused |= npBit;
  }
  outstanding &= ~npBit;
  if (outstanding) return;
  stopTimer();
  nextAction();
}

void SvcMod_ASO_Persistent_Object::upcall(np_mask_t npBit, uint32_t corr, uint8_t completionCode) {
  switch (action) {
    case ACTION_ADD: addUpcall(npBit, corr, completionCode); break;
    case ACTION_MODIFY: modifyUpcall(npBit, corr, completionCode); break;
    case ACTION_REMOVE: removeUpcall(npBit, corr, completionCode); break;
    default: break;
  }
}

void SvcMod_ASO_Persistent_Object::addUpcall(np_mask_t npBit, uint32_t corr, uint8_t completionCode) {
  if (answers(ACTION_ADD, npBit, corr)) answered(npBit, completionCode, "add");
}

void SvcMod_ASO_Persistent_Object::modifyUpcall(np_mask_t npBit, uint32_t corr, uint8_t completionCode) {
  if (answers(ACTION_MODIFY, npBit, corr)) answered(npBit, completionCode, "modify");
}

void SvcMod_ASO_Persistent_Object::removeUpcall(np_mask_t npBit, uint32_t corr, uint8_t completionCode) {
  if (answers(ACTION_REMOVE, npBit, corr)) answered(npBit, completionCode, "remove");
}

// ---------------------------------------------------------------------------
// Started objects

bool SvcMod_ASO_Started_Object::start(np_mask_t npMask) {
  pendingStart |= npMask;
  started |= npMask;
  nextAction();
  return true;
}

bool SvcMod_ASO_Started_Object::remove(np_mask_t npMask) {
  pendingStart &= ~npMask;
  started &= ~npMask;
  return SvcMod_ASO_Persistent_Object::remove(npMask);
}

void SvcMod_ASO_Started_Object::removeNp(np_mask_t npMask) {
  // A rejoining NP gets the entry again, and then its start.
  pendingStart |= started & npMask;
  SvcMod_ASO_Persistent_Object::removeNp(npMask);
}

void SvcMod_ASO_Started_Object::nextAction() {
  if (const np_mask_t s = pendingStart & installed; s && !outstanding) {
    ++correlator;
    action = ACTION_START;
    if (asoStart(s)) {
      outstanding = s;
      startTimer();
    }
    pendingStart &= ~s;
  }
  SvcMod_ASO_Persistent_Object::nextAction();
}

void SvcMod_ASO_Started_Object::timeout() {
  if (!outstanding) return;
  if (action != ACTION_START) {
    timeoutPersistent();
    return;
  }
  if (++retryCount < kRetries) {
    ASO_TRACE(HAL_LVL_DEBUG, "start timeout, " ASO_KEY, ASO_KEY_OF(this));
    pendingStart |= outstanding & ~pendingRemove;
  } else {
    retryCount = 0;
    ASO_TRACE(HAL_LVL_ERR, "giving up on operation, " ASO_KEY ", awaiting responses from 0x%04X", ASO_KEY_OF(this),
              outstanding);
    raiseRspMissing(outstanding, action_text(ACTION_START));
  }
  outstanding = 0;
  action = ACTION_NONE;
  nextAction();
}

void SvcMod_ASO_Started_Object::startUpcall(np_mask_t npBit, uint32_t corr, uint8_t completionCode) {
  if (answers(ACTION_START, npBit, corr)) answered(npBit, completionCode, "start");
}

// ---------------------------------------------------------------------------
// Query objects

SvcMod_ASO_Query_Object::~SvcMod_ASO_Query_Object() {
  if (requestSig) ose::free_buf(&requestSig);
  if (replySig) ose::free_buf(&replySig);
}

bool SvcMod_ASO_Query_Object::query(np_mask_t npMask) {
  pending = npMask & table->npMask;
  nextAction();
  return true;
}

bool SvcMod_ASO_Query_Object::issuePending() {
  ++correlator;
  if (asoQuery(pending)) {
    outstanding = pending;
    pending = 0;
    startTimer();
    return true;
  }
  ASO_TRACE(HAL_LVL_ERR, "query failed, " ASO_KEY, ASO_KEY_OF(this));
  pending = 0;
  queryDone(kQueryFailed);
  return false;
}

void SvcMod_ASO_Query_Object::nextAction() {
  if (outstanding) return;
  if (pending)
    issuePending();
  else
    queryDone(0);
}

void SvcMod_ASO_Query_Object::queryUpcall(np_mask_t npBit, uint32_t corr, uint8_t completionCode, uint32_t length,
                                          const uint8_t* data) {
  if (corr != correlator || !(outstanding & npBit)) {
    ASO_TRACE(HAL_LVL_ERR, "stray response from 0x%04X (expected %u, got %u), object " ASO_KEY, npBit, correlator, corr,
              ASO_KEY_OF(this));
    return;
  }
  if (completionCode) {
    ASO_TRACE(HAL_LVL_ERR, "query Upcall failed, " ASO_KEY, ASO_KEY_OF(this));
    outstanding = 0;
    stopTimer();
    queryDone(completionCode);
    return;
  }
  outstanding &= ~npBit;
  if (data && length) queryResults(length, data);
  if (outstanding) return;
  stopTimer();
  nextAction();
}

void SvcMod_ASO_Query_Object::removeNp(np_mask_t npMask) {
  outstanding &= ~npMask;
  pending &= ~npMask;
  if (!outstanding) stopTimer();
  nextAction();
}

void SvcMod_ASO_Query_Object::timeout() {
  if (!outstanding) return;
  if (++retryCount < kRetries) {
    pending = outstanding;
    outstanding = 0;
    nextAction();
    return;
  }
  ASO_TRACE(HAL_LVL_ERR, "timing-out query, " ASO_KEY ", awaiting responses from 0x%04X", ASO_KEY_OF(this),
            outstanding);
  raiseRspMissing(outstanding, "Query");
  outstanding = 0;
  queryDone(kQueryFailed);
}

void SvcMod_ASO_Query_Object::queryDone(uint8_t completionCode) {
  ose::SIGNAL* reply = replySig ? replySig : requestSig;
  if (reply && ose::sigsize(&reply) >= HalHeader::kSize) {
    ose::put8(reply, HalHeader::kStatus, completionCode ? HalHeader::kStatusFailed : HalHeader::kStatusOk);
    ose::put32(reply, HalHeader::kReturnCode, completionCode);
    ose::put32(reply, HalHeader::kDetail, 0);
  }
  if (requestSig) {
    const ose::PROCESS to = ose::sender(&requestSig);
    if (replySig) {
      ose::free_buf(&requestSig);
      ose::send(&replySig, to);
    } else {
      ose::send(&requestSig, to);
    }
  }
  // A reply without its request has no one to go to; the destructor frees it.
  table->rmObject(key);
}

// ---------------------------------------------------------------------------
// Tables

SvcMod_ASO_Object_Table::~SvcMod_ASO_Object_Table() { freeAll(); }

void SvcMod_ASO_Object_Table::freeObject(SvcMod_ASO_Object* object) { delete object; }

void SvcMod_ASO_Object_Table::freeAll() {
  while (!objects.empty()) {
    SvcMod_ASO_Object* object = objects.begin()->second;
    objects.erase(objects.begin());
    --objectCount;
    ++changes_;
    freeObject(object);
  }
}

SvcMod_ASO_Object* SvcMod_ASO_Object_Table::addObject(const aso_object_key_t& key, uint8_t returnExisting) {
  const char* kind = getObjectType();
  ASO_TRACE(HAL_LVL_DEBUG, "addobject, " ASO_KEY, kind, key.first, key.second);
  if (auto it = objects.find(key); it != objects.end()) {
    if (returnExisting) return it->second;
    ASO_TRACE(HAL_LVL_ERR, "Object already found, " ASO_KEY, kind, key.first, key.second);
    return nullptr;
  }
  if (objectCount >= maxObjectCount) {
    ASO_TRACE(HAL_LVL_ERR, "Max objects for table exceeded (%u), cannot add obj " ASO_KEY, maxObjectCount, kind,
              key.first, key.second);
    return nullptr;
  }
  SvcMod_ASO_Object* object = allocateObject(key);
  if (!object) return nullptr;
  try {
    objects.emplace(key, object);
  } catch (const std::bad_alloc&) {
    freeObject(object);
    return nullptr;
  }
  ++objectCount;
  ++changes_;
  return object;
}

void SvcMod_ASO_Object_Table::rmObject(const aso_object_key_t& key) {
  const char* kind = getObjectType();
  ASO_TRACE(HAL_LVL_DEBUG, "rmObject, " ASO_KEY, kind, key.first, key.second);
  auto it = objects.find(key);
  if (it == objects.end()) {
    ASO_TRACE(HAL_LVL_ERR, "rmObject ENTRY NOT FOUND??, " ASO_KEY, kind, key.first, key.second);
    return;
  }
  SvcMod_ASO_Object* object = it->second;
  objects.erase(it);
  --objectCount;
  ++changes_;
  freeObject(object);
}

SvcMod_ASO_Object* SvcMod_ASO_Object_Table::findObject(const aso_object_key_t& key, uint8_t traceMiss) {
  auto it = objects.find(key);
  if (it != objects.end()) {
    ASO_TRACE(HAL_LVL_DEBUG, "object found, " ASO_KEY, getObjectType(), key.first, key.second);
    return it->second;
  }
  ASO_TRACE(traceMiss ? HAL_LVL_ERR : HAL_LVL_DEBUG, "object not found, " ASO_KEY, getObjectType(), key.first,
            key.second);
  return nullptr;
}

SvcMod_ASO_Object* SvcMod_ASO_Object_Table::getObject(const aso_object_key_t& key) {
  ASO_TRACE(HAL_LVL_DEBUG, "getObject, " ASO_KEY, getObjectType(), key.first, key.second);
  auto it = objects.find(key);
  if (it != objects.end()) return it->second;
  ASO_TRACE(HAL_LVL_ERR, "getObject not found, " ASO_KEY, getObjectType(), key.first, key.second);
  return nullptr;
}

SvcMod_ASO_Object* SvcMod_ASO_Object_Table::getFirst() { return objects.empty() ? nullptr : objects.begin()->second; }

SvcMod_ASO_Object* SvcMod_ASO_Object_Table::getNext(const aso_object_key_t& key) {
  auto it = objects.upper_bound(key);
  if (it != objects.end()) return it->second;
  ASO_TRACE(HAL_LVL_DEBUG, "getNext obj not found, " ASO_KEY, getObjectType(), key.first, key.second);
  return nullptr;
}

template <class Call>
void SvcMod_ASO_Object_Table::walk(Call call) {
  for (auto it = objects.begin(); it != objects.end();) {
    const aso_object_key_t at = it->first;
    const uint64_t before = changes_;
    call(it->second);
    it = changes_ == before ? std::next(it) : objects.upper_bound(at);
  }
}

void SvcMod_ASO_Object_Table::visit(Visitor function, void* argument) {
  walk([&](SvcMod_ASO_Object* object) { function(object, argument); });
}

void SvcMod_ASO_Object_Table::addNp(np_mask_t mask) {
  npMask |= mask;
  walk([mask](SvcMod_ASO_Object* object) { object->addNp(mask); });
}

void SvcMod_ASO_Object_Table::removeNp(np_mask_t mask) {
  npMask &= ~mask;
  walk([mask](SvcMod_ASO_Object* object) { object->removeNp(mask); });
}

}  // namespace hal

// ---------------------------------------------------------------------------
// Index pools

namespace hal {
namespace {

constexpr uint32_t kFull = 0xFFFFFFFF;

// `n` bits (1 to 32) from bit `from` upward.
constexpr uint32_t bits(uint32_t from, uint32_t n) { return (n >= 32 ? kFull : (1u << n) - 1) << from; }

}  // namespace

SvcMod_Index_Pool::~SvcMod_Index_Pool() { loadmod::free(bitmap_); }

uint32_t SvcMod_Index_Pool::id() const { return uint32_t(reinterpret_cast<uintptr_t>(this)); }

void SvcMod_Index_Pool::setPoolSize(uint32_t n) {
  if (sized_) {
    ASO_TRACE(HAL_LVL_ERR, "setIndicesInBlock called twice???");
    return;
  }
  if (!n) {
    ASO_TRACE(HAL_LVL_ERR, "setIndicesInBlock called with zero indices???");
    return;
  }
  sized_ = true;
  const uint32_t words = (n + 31) / 32;
  bitmap_ = static_cast<uint32_t*>(loadmod::malloc(words * sizeof(uint32_t)));
  if (!bitmap_) {
    ASO_TRACE(HAL_LVL_ERR, "could not malloc pool of size : %u", words * uint32_t(sizeof(uint32_t)));
    return;
  }
  wordCount_ = words;
  size_ = n;
  for (uint32_t w = 0; w < words; ++w) bitmap_[w] = 0;
  if (n % 32) bitmap_[words - 1] = kFull << (n % 32);
  ASO_TRACE(HAL_LVL_DEBUG, "created pool 0x%0X with %u indices", id(), n);
}

uint32_t SvcMod_Index_Pool::allocFromPool() {
  for (uint32_t w = 0; w < wordCount_; ++w) {
    if (bitmap_[w] == kFull) continue;
    const uint32_t b = uint32_t(__builtin_ctz(~bitmap_[w]));
    bitmap_[w] |= 1u << b;
    const uint32_t index = base_ + 32 * w + b;
    ASO_TRACE(HAL_LVL_DEBUG, "allocating index %u from pool 0x%0X", index, id());
    return index;
  }
  ASO_TRACE(HAL_LVL_DEBUG, "could not allocate index from pool 0x%0X", id());
  return kNoIndex;
}

void SvcMod_Index_Pool::freeToPool(uint32_t index) {
  if (index == kNoIndex || !bitmap_) return;
  const uint32_t offset = index - base_;  // below the base: far out of range
  if (offset >= size_) {
    ASO_TRACE(HAL_LVL_ERR, "invalid index %u", index);
    return;
  }
  uint32_t& word = bitmap_[offset / 32];
  const uint32_t bit = 1u << offset % 32;
  if (!(word & bit)) {
    ASO_TRACE(HAL_LVL_ERR, "index %u already freed!!!", index);
    return;
  }
  word &= ~bit;
  ASO_TRACE(HAL_LVL_DEBUG, "freeing index %u from pool 0x%0X", index, id());
}

uint32_t SvcMod_Index_Block_Pool::allocBlockFromPool(uint32_t count) {
  if (!count) {
    ASO_TRACE(HAL_LVL_ERR, "bad block count: %u", count);
    return kNoIndex;
  }
  if (count > 32) return allocBig(count);
  for (uint32_t w = 0; w < wordCount_; ++w) {
    if (bitmap_[w] == kFull) continue;
    for (uint32_t start = 0; start + count <= 32; ++start) {
      const uint32_t mask = bits(start, count);
      if (bitmap_[w] & mask) continue;
      bitmap_[w] |= mask;
      const uint32_t first = base_ + 32 * w + start;
      ASO_TRACE(HAL_LVL_DEBUG, "allocating indices %u thru %u from pool 0x%0X", first, first + count - 1, id());
      return first;
    }
  }
  ASO_TRACE(HAL_LVL_ERR, "could not allocate block (size %u) from pool 0x%0X", count, id());
  return kNoIndex;
}

uint32_t SvcMod_Index_Block_Pool::allocBig(uint32_t count) {
  for (uint32_t w = 0; w < wordCount_; ++w) {
    // The free bits at the top of the word, from bit 31 down.
    const uint32_t top = bitmap_[w] ? uint32_t(__builtin_clz(bitmap_[w])) : 32;
    if (!top || !freeBits(w + 1, count - top)) continue;
    takeBits(w + 1, count - top);
    bitmap_[w] |= bits(32 - top, top);
    const uint32_t first = base_ + 32 * w + (32 - top);
    ASO_TRACE(HAL_LVL_DEBUG, "allocating indices %u thru %u from pool 0x%0X", first, first + count - 1, id());
    return first;
  }
  ASO_TRACE(HAL_LVL_ERR, "could not allocate block (size %u) from pool 0x%0X", count, id());
  return kNoIndex;
}

bool SvcMod_Index_Block_Pool::freeBits(uint32_t word, uint32_t count) const {
  for (; count; ++word) {
    if (word >= wordCount_) return false;
    const uint32_t m = count < 32 ? count : 32;
    if (bitmap_[word] & bits(0, m)) return false;
    count -= m;
  }
  return true;
}

void SvcMod_Index_Block_Pool::takeBits(uint32_t word, uint32_t count) {
  for (; count; ++word) {
    const uint32_t m = count < 32 ? count : 32;
    bitmap_[word] |= bits(0, m);
    count -= m;
  }
}

void SvcMod_Index_Block_Pool::freeBlockToPool(uint32_t firstIndex, uint32_t count) {
  if (!count) {
    ASO_TRACE(HAL_LVL_ERR, "bad block count: %u", count);
    return;
  }
  if (firstIndex == kNoIndex || !bitmap_) return;
  ASO_TRACE(HAL_LVL_DEBUG, "freeing index %u thru %u from pool 0x%0X", firstIndex, firstIndex + count - 1, id());
  uint32_t offset = firstIndex - base_;
  for (uint32_t remaining = count; remaining;) {
    const uint32_t bit = offset % 32;
    const uint32_t n = remaining < 32 - bit ? remaining : 32 - bit;
    if (offset >= size_ || n > size_ - offset) {
      ASO_TRACE(HAL_LVL_ERR, "invalid index %u or count %u", firstIndex, remaining);
      return;
    }
    uint32_t& word = bitmap_[offset / 32];
    const uint32_t mask = bits(bit, n);
    if ((word & mask) != mask) {
      ASO_TRACE(HAL_LVL_ERR, "some bits of index %u already freed (flags: 0x%08X, mask: 0x%08X)!!!", firstIndex, word,
                mask);
      return;
    }
    word &= ~mask;
    remaining -= n;
    offset += n;
  }
}

}  // namespace hal
