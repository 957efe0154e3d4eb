// The provisioning store.

#include "roster/roster_data.h"

#include <vector>

#include <cstring>

#include "roster/rae.h"
#include "switchProvisioning_schema.h"

namespace roster {
namespace {

// The value of the first entry after `key`, or none.
template <class Map, class Key>
auto* after(Map& map, const Key& key) {
  // The key itself need not be stored, since upper_bound goes to the first key strictly above it.
  // With keys 2 and 5, after 2 or after 3 gives 5, and after 5 gives none. A walk can therefore go
  // on from an entry that has been removed meanwhile.
  auto it = map.upper_bound(key);
  return it == map.end() ? nullptr : &*it->second;
}

// The value under `key` itself, or none. The pointer is lent: the map keeps the record, and
// erasing the entry of an owned record leaves the pointer dangling.
template <class Map, class Key>
auto* exact(Map& map, const Key& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &*it->second;
}

// The first value in map order that `match` accepts, or none.
template <class Map, class Match>
auto* first(Map& map, Match match) {
  // A linear walk, so where several values match, the one with the lowest key in the map's order
  // wins.
  for (auto& [key, value] : map)
    if (match(*value)) return &*value;
  // With an `auto*` result both returns must deduce the same type, which a bare nullptr cannot do.
  // The decltype operand is not evaluated, so an empty map is not dereferenced here.
  return static_cast<decltype(&*map.begin()->second)>(nullptr);
}

// Erasing by key returns 0 or 1 entries, which becomes the status. In the maps of unique_ptr this
// also destroys the record; in the map of elements it drops just the pointer.
template <class Map, class Key>
uint32_t erase(Map& map, const Key& key) {
  return map.erase(key) ? ROSTER_ERR_SUCCESS : ROSTER_ERR_MISSING;
}

}  // namespace

// Copies at most kNameBytes - 1 characters, so a text of exactly kNameBytes characters loses its
// last one. The result is always terminated, as the strcmp lookups by name need.
void copyName(char (&out)[kNameBytes], const std::string& text) {
  const size_t n = std::min(text.size(), kNameBytes - 1);
  std::memcpy(out, text.data(), n);
  // n is at most kNameBytes - 1, so the terminator stays inside the array. Bytes behind it keep
  // their old contents.
  out[n] = 0;
}

// ---------------------------------------------------------------------------
// vSwitches

subscriberConfigStruct* RosterData::findSubscriber(uint8_t id) { return exact(subscribers_, id); }
// Strictly above `id`: a walk that starts with 0 here misses a vSwitch whose id is 0, which has to
// be asked for with findSubscriber first.
subscriberConfigStruct* RosterData::findSubscriberNext(uint8_t id) { return after(subscribers_, id); }

subscriberConfigStruct* RosterData::findSubscriber(const char* name) {
  return first(subscribers_, [name](const subscriberConfigStruct& s) { return std::strcmp(s.name, name) == 0; });
}

// Takes ownership in either case: when the id or the name is already in use, the new record is
// destroyed on return and the stored one is left as it was.
uint32_t RosterData::addSubscriber(std::unique_ptr<subscriberConfigStruct> record) {
  if (subscribers_.count(record->id) || findSubscriber(record->name)) return ROSTER_ERR_EXISTS;
  // The id is copied out while `record` still owns the structure, because the next line moves it
  // away.
  const uint8_t id = record->id;
  subscribers_.emplace(id, std::move(record));
  return ROSTER_ERR_SUCCESS;
}

// Removes this one record. Realms, load records and resources of the vSwitch sit in maps of their
// own and are not touched.
uint32_t RosterData::rmSubscriber(uint8_t id) { return erase(subscribers_, id); }

// ---------------------------------------------------------------------------
// vRouters

realmConfigStruct* RosterData::findRealm(uint8_t subscriber, uint8_t realm) {
  return exact(realms_, realmKeyStruct{subscriber, realm});
}

realmConfigStruct* RosterData::findRealm(uint8_t subscriber, const char* name) {
  return first(realms_, [&](const realmConfigStruct& r) {
    return r.subscriberId == subscriber && std::strcmp(r.name, name) == 0;
  });
}

// Without the vSwitch the id may fit several entries, since the key is the pair of both ids; the
// first in key order is returned.
realmConfigStruct* RosterData::findRealm(uint8_t realm) {
  return first(realms_, [realm](const realmConfigStruct& r) { return r.realmId == realm; });
}

realmConfigStruct* RosterData::findRealmSubscriber(uint8_t subscriber) {
  return first(realms_, [subscriber](const realmConfigStruct& r) { return r.subscriberId == subscriber; });
}

// Finds the first entry with this realm id and steps to its neighbour in key order, which need not
// have a higher realm id. Unlike `after`, an id that is not stored gives none.
realmConfigStruct* RosterData::findRealmNext(uint8_t realm) {
  auto it = realms_.begin();
  while (it != realms_.end() && it->second->realmId != realm) ++it;
  if (it == realms_.end() || ++it == realms_.end()) return nullptr;
  return &*it->second;
}

// Walks the realms of one vSwitch and returns the one behind `realm`. If its entries come as 3, 5,
// 8, then 5 gives 8, while 8 and the unknown 4 give none.
realmConfigStruct* RosterData::findRealmNextForSubscriberId(uint8_t realm, uint8_t subscriber) {
  bool seen = false;
  for (auto& [key, r] : realms_) {
    if (r->subscriberId != subscriber) continue;
    // Tested before `seen` is updated, so the matching entry itself is passed over and the
    // following one is returned.
    if (seen) return &*r;
    seen = r->realmId == realm;
  }
  return nullptr;
}

uint32_t RosterData::getRealmCount(uint8_t subscriber) const {
  uint32_t n = 0;
  // The comparison counts as 0 or 1.
  for (const auto& [key, r] : realms_) n += r->subscriberId == subscriber;
  return n;
}

// The realm id and the name must each be new within the vSwitch; another vSwitch may use the same
// ones. A refused record is destroyed on return.
uint32_t RosterData::addRealm(std::unique_ptr<realmConfigStruct> record) {
  const realmKeyStruct key{record->subscriberId, record->realmId};
  if (realms_.count(key) || findRealm(record->subscriberId, record->name)) return ROSTER_ERR_EXISTS;
  realms_.emplace(key, std::move(record));
  return ROSTER_ERR_SUCCESS;
}

uint32_t RosterData::rmRealm(uint8_t subscriber, uint8_t realm) {
  return erase(realms_, realmKeyStruct{subscriber, realm});
}

// ---------------------------------------------------------------------------
// Load records

loadRecordsStruct* RosterData::findLoadRecord(const loadRecordKeyStruct& key) { return exact(loadRecords_, key); }
loadRecordsStruct* RosterData::findLoadRecordNext(const loadRecordKeyStruct& key) { return after(loadRecords_, key); }

loadRecordsStruct* RosterData::findLoadRecordByID(uint32_t id) {
  return first(loadRecords_, [id](const loadRecordsStruct& r) { return r.index == id; });
}

loadRecordsStruct* RosterData::findLoadRecordByRequestId(uint32_t requestId) {
  return first(loadRecords_, [requestId](const loadRecordsStruct& r) { return r.outstandingRequestId == requestId; });
}

loadRecordsStruct* RosterData::findLoadRecordSubscriber(uint8_t subscriber) {
  return first(loadRecords_, [subscriber](const loadRecordsStruct& r) { return r.subscriber == subscriber; });
}

loadRecordsStruct* RosterData::findLoadRecordRealm(uint8_t realm) {
  return first(loadRecords_, [realm](const loadRecordsStruct& r) { return r.realm == realm; });
}

uint32_t RosterData::addLoadRecord(std::unique_ptr<loadRecordsStruct> record) {
  // std::move is just a cast, so key() still reads a full record whichever argument is evaluated
  // first; the move itself happens inside try_emplace, and only if the key is new.
  return loadRecords_.try_emplace(record->key(), std::move(record)).second ? ROSTER_ERR_SUCCESS : ROSTER_ERR_EXISTS;
}

uint32_t RosterData::rmLoadRecord(const loadRecordKeyStruct& key) { return erase(loadRecords_, key); }

// Finds a free id but does not reserve it: it counts as used once a record with that index is
// added. On failure `*id` is left unwritten.
uint32_t RosterData::findNewLoadRecordID(uint16_t* id) {
  std::vector<bool> used(kLoadRecordIds);
  // One pass marks the ids in use, so the search below needs no lookup for each candidate. The
  // remainder keeps the subscript inside the vector.
  for (const auto& [key, r] : loadRecords_) used[r->index % kLoadRecordIds] = true;
  for (uint32_t step = 0; step < kLoadRecordIds; ++step) {
    // From the hint up to the last, then from 0 up to the hint.
    const uint32_t candidate = (nextLoadRecordId_ + step) % kLoadRecordIds;
    if (used[candidate]) continue;
    // The hint stays on the id handed out, not behind it. With hint 5 and ids 5 and 6 in use the
    // answer is 7, and it is 7 again next time unless a record has taken it.
    nextLoadRecordId_ = uint16_t(candidate);
    *id = nextLoadRecordId_;
    return ROSTER_ERR_SUCCESS;
  }
  return ROSTER_ERR_NO_ID;
}

// ---------------------------------------------------------------------------
// Bandwidth resources

bandwidthResourceStruct* RosterData::findBandwidthResource(bwResource_t type, const slotPortKeyStruct& key) {
  // Each resource type has its own map, so the same slot and port may appear once under each type.
  return exact(bandwidth_[type], key);
}

bandwidthResourceStruct* RosterData::findBandwidthResourceNext(bwResource_t type, const slotPortKeyStruct& key) {
  return after(bandwidth_[type], key);
}

bandwidthResourceStruct* RosterData::findBandwidthResourceSubscriber(bwResource_t type, uint8_t subscriber) {
  return first(bandwidth_[type], [subscriber](const bandwidthResourceStruct& r) { return r.subscriber == subscriber; });
}

uint32_t RosterData::addBandwidthResource(bwResource_t type, std::unique_ptr<bandwidthResourceStruct> record) {
  return bandwidth_[type].try_emplace(record->key(), std::move(record)).second ? ROSTER_ERR_SUCCESS : ROSTER_ERR_EXISTS;
}

uint32_t RosterData::rmBandwidthResource(bwResource_t type, const slotPortKeyStruct& key) {
  return erase(bandwidth_[type], key);
}

// Adds up the guaranteed minimum of the service engine records on the slot, whichever vSwitch they
// belong to. The sum is not capped.
uint32_t RosterData::totalServiceUsedOnSlot(uint8_t slot) const {
  uint32_t total = 0;
  for (const auto& [key, r] : bandwidth_[BW_SERVICE_ENGINE])
    if (r->slot == slot) total += r->guaranteedMinPercent;
  return total;
}

bandwidthResourceStruct* RosterData::findServiceRemoval(uint32_t requestId) {
  return first(bandwidth_[BW_SERVICE_ENGINE],
               [requestId](const bandwidthResourceStruct& r) { return r.removeRequestId == requestId; });
}

// ---------------------------------------------------------------------------
// VLANs

uint8_t RosterData::vlanIdOwner(uint16_t id) const {
  auto it = vlansById_.find(id);
  return it == vlansById_.end() ? kNoVlanOwner : it->second->owner;
}

uint8_t RosterData::vlanNameOwner(const std::string& name) const {
  // The key handed in is the address of the caller's string, so the map's order has to compare the
  // texts and not the addresses.
  auto it = vlansByName_.find(&name);
  return it == vlansByName_.end() ? kNoVlanOwner : it->second->owner;
}

VlanInfo* RosterData::findVlan(const std::string& name) { return exact(vlansByName_, &name); }

VlanInfo* RosterData::findVlan(uint16_t id) {
  auto it = vlansById_.find(id);
  return it == vlansById_.end() ? nullptr : it->second;
}

VlanInfo* RosterData::findNextVlan(const std::string& name) { return after(vlansByName_, &name); }

VlanInfo* RosterData::findNextVlan(uint16_t id) {
  auto it = vlansById_.upper_bound(id);
  return it == vlansById_.end() ? nullptr : it->second;
}

// Enters a VLAN in both maps. The name map owns the record and the id map points to it, so the two
// must change together. If both id and name are taken, the id error is reported.
uint32_t RosterData::markVlanIdForSubscriber(const std::string& name, uint16_t id, uint8_t owner) {
  if (vlansById_.count(id)) return ROSTER_ERR_VLANID_USED;
  if (vlansByName_.count(&name)) return ROSTER_ERR_VLANNAME_USED;
  auto vlan = std::make_unique<VlanInfo>(VlanInfo{name, id, owner});
  vlansById_.emplace(id, vlan.get());
  // The key points at the name inside the record. Moving the unique_ptr leaves the record at its
  // address, so the key holds as long as the entry does; the name must not change meanwhile.
  const std::string* key = &vlan->name;
  vlansByName_.emplace(key, std::move(vlan));
  return ROSTER_ERR_SUCCESS;
}

uint32_t RosterData::unmarkVlanId(const std::string& name) {
  auto it = vlansByName_.find(&name);
  if (it == vlansByName_.end()) return ROSTER_ERR_VLAN_UNKNOWN;
  // The id entry goes first, while the record that supplies the id still exists; the next erase
  // destroys it.
  vlansById_.erase(it->second->id);
  vlansByName_.erase(it);
  return ROSTER_ERR_SUCCESS;
}

void RosterData::vlanIdCleanRealm(uint8_t realm, systemVlanBaseTable& table) {
  for (auto it = vlansByName_.begin(); it != vlansByName_.end();) {
    if (it->second->owner != realm) {
      ++it;
      continue;
    }
    // Taking the record out keeps it alive past the erase: the entry's key points into it, and the
    // id and name are needed below.
    std::unique_ptr<VlanInfo> vlan = std::move(it->second);
    vlansById_.erase(vlan->id);
    // The walk moves on before the table is called, and by then neither map holds the VLAN.
    it = vlansByName_.erase(it);
    table.resetState();
    cairn::cairn_NamedIndex_t name;
    name.setName(vlan->name.c_str());
    table.set_vlanName(name);
    table.remove();
  }
}

// ---------------------------------------------------------------------------
// Application processes

RAE* RosterData::findRae(uint32_t key) {
  auto it = raes_.find(key);
  return it == raes_.end() ? nullptr : it->second;
}

RAE* RosterData::findRaeNext(uint32_t key) {
  auto it = raes_.upper_bound(key);
  return it == raes_.end() ? nullptr : it->second;
}

RAE* RosterData::findRaeByPid(ose::PROCESS pid) {
  for (auto& [key, rae] : raes_)
    if (rae->processId() == pid) return rae;
  return nullptr;
}

// Replaces an entry under the same key without deleting the former element. The store does not own
// elements.
uint32_t RosterData::addRae(uint32_t key, RAE* rae) {
  raes_[key] = rae;
  return ROSTER_ERR_SUCCESS;
}

uint32_t RosterData::rmRae(uint32_t key) { return erase(raes_, key); }

void RosterData::keepEarlyEvent(ose::PROCESS pid, uint32_t id) {
  // The queue is bounded: when full, the oldest event gives way, whichever process it came from.
  if (earlyEvents_.size() == kEarlyEventsKept) earlyEvents_.pop_front();
  earlyEvents_.emplace_back(pid, id);
}

// Hands over the events of one process in order of arrival and removes them, so a second call
// returns none.
std::vector<uint32_t> RosterData::takeEarlyEvents(ose::PROCESS pid) {
  std::vector<uint32_t> ids;
  for (const auto& [from, id] : earlyEvents_)
    if (from == pid) ids.push_back(id);
  std::erase_if(earlyEvents_, [pid](const auto& event) { return event.first == pid; });
  return ids;
}

// ---------------------------------------------------------------------------
// Held requests

PendingRequestData* RosterData::findPendingRequest(uint32_t requestId) { return exact(pending_, requestId); }
PendingRequestData* RosterData::findPendingRequestNext(uint32_t requestId) { return after(pending_, requestId); }

// Files the request under its id and hands back the one it displaced, or null if the id was new.
// The caller thus decides what becomes of the old one.
std::unique_ptr<PendingRequestData> RosterData::addPendingRequest(uint32_t requestId,
                                                                  std::unique_ptr<PendingRequestData> data) {
  data->requestId = requestId;
  // For a new id the subscript makes an empty slot, so the swap leaves `data` null; for a known id
  // it leaves the former request there.
  std::unique_ptr<PendingRequestData>& slot = pending_[requestId];
  std::swap(slot, data);
  return data;
}

uint32_t RosterData::rmPendingRequest(uint32_t requestId) { return erase(pending_, requestId); }

// ---------------------------------------------------------------------------
// Records owed

void RosterData::oweRecords(const OwedRecords& owed) {
  // Keeps one entry for each pair of vSwitch and realm: a later debt overwrites the earlier one
  // instead of queueing behind it.
  if (OwedRecords* kept = owedRecords(owed.subscriber, owed.realm))
    *kept = owed;
  else
    owed_.push_back(owed);
}

// The pointer goes into the container itself; use it before the next entry is added or forgotten.
OwedRecords* RosterData::owedRecords(uint8_t subscriber, uint8_t realm) {
  for (OwedRecords& o : owed_)
    if (o.subscriber == subscriber && o.realm == realm) return &o;
  return nullptr;
}

void RosterData::forgetOwedRecords(uint8_t subscriber, uint8_t realm) {
  std::erase_if(owed_, [&](const OwedRecords& o) { return o.subscriber == subscriber && o.realm == realm; });
}

// Assigning a fresh store resets the plain fields too, such as the id hint. The elements are not
// deleted, so they must be destroyed beforehand.
void RosterData::clear() { *this = RosterData(); }

}  // namespace roster
