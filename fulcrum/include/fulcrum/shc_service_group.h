// The health checker's service groups: the realm master learns which servers
// to probe from the HAL service-group and real-service requests that the
// virtual-services process sends it (4526, 4564, 4528, 4570). Each message
// becomes a change of the list of groups and names the entry that changed,
// which the realm master then propagates to its probes and the results
// database before it clears it.
//
// List entries and group records are zero-filled module-heap blocks laid out
// as shc_group_record.h says; their links are arena addresses.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace fulcrum {

class ServiceGroupConfig {
 public:
  ServiceGroupConfig() = default;
  ~ServiceGroupConfig();
  ServiceGroupConfig(const ServiceGroupConfig&) = delete;
  ServiceGroupConfig& operator=(const ServiceGroupConfig&) = delete;

  // The handlers of the four requests. Each reads the signal (the caller
  // keeps it) and returns whether it changed the list; a signal too short
  // for what it claims, with more than 25 real services, or for a group
  // that a real-service request needs and the list lacks, changes nothing
  // (an Error trace).
  bool ServiceGroupCreateReqHandler(ose::SIGNAL* signal);  // HAL_CORRAL_SG_ADD_REQ
  bool ServiceGroupDeleteReqHandler(ose::SIGNAL* signal);  // HAL_CORRAL_SG_DEL_REQ
  bool RealServiceAddReqHandler(ose::SIGNAL* signal);      // HAL_CORRAL_RS_ADD_REQ
  // HAL_CORRAL_RS_DEL_REQ: the listed real services leave the group's entry
  // and its chain records; the entry becomes the changed entry (action 5).
  bool RealServiceDeleteReqHandler(ose::SIGNAL* signal);

  // Applies operation 1 (add: replaces an entry of the same id, appends at
  // the tail) or 3 (delete: the changed entry carries only the id, outside
  // the list) of a group record, or 4 (the record's real services join the
  // chain of the group's entry). The record stays the caller's.
  void AddGroupListEntry(const uint8_t* group, uint32_t operation);
  // Unlinks and frees the entry of the record's group id, if there is one.
  void DeleteGroupListEntry(const uint8_t* group);

  uint8_t* SearchForServiceGroup(uint32_t id) const;
  uint8_t* SearchForServiceGroup(const char* name) const;
  // The first entry after `entry` (from the head when null) whose profile is
  // `profile`.
  uint8_t* SearchForServiceGroup(const uint8_t* entry, const char* profile) const;

  // The entry the last message changed, or null.
  uint8_t* ServeChangedEntriesList() const { return changed_; }
  // Forgets the changed entry once it has been propagated: its chain records
  // are freed, and so is a delete's entry, which is in no list.
  void ClearList();

  uint8_t* head() const { return serviceGroupListHead; }
  uint8_t* tail() const { return serviceGroupListTail; }

 private:
  void append(uint8_t* entry);
  void unlink(uint8_t* entry);
  void apply_add_rs(const uint8_t* group);

  uint8_t* serviceGroupListHead = nullptr;
  uint8_t* serviceGroupListTail = nullptr;
  uint8_t* changed_ = nullptr;
};

// The next entry of the list, the first record of an entry's chain and the
// next record of a chain (null at the end).
uint8_t* shcRawGroupNext(const uint8_t* entry);
uint8_t* shcGroupChain(const uint8_t* group);
// An entry's embedded group record.
inline uint8_t* shcRawGroup(uint8_t* entry) { return entry + 12; }
inline const uint8_t* shcRawGroup(const uint8_t* entry) { return entry + 12; }

}  // namespace fulcrum
