// The kinds over the driver's IP forwarding (IPPS): the routes of a realm
// with the longest-prefix look-up over them, its ARP entries and the
// component's forwarding parameters, all persistent entries; and the
// queries of one route with its counter, one ARP entry and the global and
// per-interface IP statistics. The IP forwarding module routes the IPPS
// upcalls to them. Traces go to SM_VIPR.
#pragma once

#include <cstdint>
#include <vector>

#include "hal/agent/utils/np4gsx/aso_object.h"

namespace hal {

class AnvilNP;
class SvcMod_VIPR_NP;

// A link of the lists the IP forwarding module chains its objects in; the
// objects never read them.
struct aso_list_link_s {
  aso_list_link_s* next = nullptr;
  aso_list_link_s* previous = nullptr;
  void* object = nullptr;
};

// One route of one realm, keyed {network address (masked), prefix length}.
class SvcMod_ASO_Fwd_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_Fwd_Object";
  // The action flags the object reads itself.
  enum : uint16_t {
    kToCpPort = 0x0004,
    kShortHandle = 0x0010,
    kTargetBladePort = 0x1000,
    kLongHandle = 0x4000,
    kToPort64 = 0x8000
  };
  static constexpr uint32_t kNoCounter = 0xFFFFFFFF;
  // The driver's route entry and remove records.
  static constexpr uint32_t kEntryBytes = 52, kRemoveBytes = 12;

  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;
  bool asoModify(np_mask_t npMask) override;
  bool asoRemove(np_mask_t npMask) override;

  uint32_t address() const { return key.first; }
  uint32_t prefixLength() const { return key.second; }

  aso_list_link_s m_arpLink, m_dasviLink;
  uint32_t m_ipInterface = 0;
  uint32_t m_nextHop = 0;
  uint32_t m_entryType = 0;
  uint16_t m_realm = 0;
  uint16_t m_context = 0;  // the route attribute, passed on unchanged
  uint16_t m_actionFlags = 0;
  // With kTargetBladePort its second half is the target blade.
  uint32_t m_outItfHandle = 0;
  uint8_t m_targetPort = 0;
  // With kShortHandle alone the entry carries it in place of the handle.
  uint16_t m_pcbIndex = 0;
  uint32_t m_counterIndex = kNoCounter;

 private:
  enum class Request { Add, Modify };
  bool write(Request what, np_mask_t npMask);
  void fill(Request what, uint8_t* entry) const;
};

class SvcMod_ASO_Fwd_Object_Table : public SvcMod_ASO_Kind_Table<SvcMod_ASO_Fwd_Object> {
 public:
  explicit SvcMod_ASO_Fwd_Object_Table(AnvilNP* agent) : agent(agent) {}
  // Removes every route from every NP, in key order.
  void purge();
  // The route that covers the host with the longest prefix (below 32), the
  // first in key order among equally long ones; null for none.
  SvcMod_ASO_Fwd_Object* findLpm(uint32_t host);

  AnvilNP* agent;  // its NP is the local one of the routes' targets
};

// One ARP entry, keyed {IP address, interface}; the module fills its block.
class SvcMod_ASO_Arp_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_Arp_Object";
  static constexpr uint32_t kEntryBytes = 36, kRemoveBytes = 12;
  static constexpr uint32_t kRealm = 0, kInterface = 4, kAddress = 8;

  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;
  bool asoModify(np_mask_t npMask) override;
  bool asoRemove(np_mask_t npMask) override;

  aso_list_link_s m_link;
  uint8_t m_entry[kEntryBytes] = {};
};

class SvcMod_ASO_Arp_Object_Table : public SvcMod_ASO_Kind_Table<SvcMod_ASO_Arp_Object> {
 public:
  // Removes every ARP entry from every NP, in key order.
  void purge();
};

// The component's forwarding parameters: m_count records of kRecordBytes in
// m_request, handed to the driver as the module set them.
class SvcMod_ASO_FwdParms_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_FwdParms_Object";
  static constexpr uint32_t kRecordBytes = 24;

  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;

  uint16_t m_count = 0;
  std::vector<uint8_t> m_request;  // empty: none yet
};

using SvcMod_ASO_FwdParms_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_FwdParms_Object>;

// ---------------------------------------------------------------------------
// Queries. The module stores its request (renumbered as the reply) in the
// object and queries the NPs; the answers are written into the request
// within its length (a reply too short for a field is traced and gets
// nothing), and read from each NP's answer within the answer's length.

// The read of one route's counter for a route query, on every NP: the NPs'
// values are summed into the reply's counter. Keyed {counter index, 0}. A
// policer's statistics chain to it with their own counter type and clear
// flag.
class SvcMod_ASO_EntryCounterQuery_Object : public SvcMod_ASO_Query_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_EntryCounterQuery_Object";
  static constexpr uint8_t kRouteCounter = 1, kPolicerCounter = 4;
  using SvcMod_ASO_Query_Object::SvcMod_ASO_Query_Object;
  bool asoQuery(np_mask_t npMask) override;
  void queryResults(uint32_t length, const uint8_t* data) override;

  uint8_t m_clear = 0;
  uint8_t m_counterType = kRouteCounter;
};
using SvcMod_ASO_EntryCounterQuery_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_EntryCounterQuery_Object>;

// One route as an NP holds it; with its counter wanted and kept, the read
// of the counter follows on all NPs before the request is answered.
class SvcMod_ASO_FwdQuery_Object : public SvcMod_ASO_Query_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_FwdQuery_Object";
  // The 4425 reply.
  static constexpr uint32_t kReplyBytes = 80;

  using SvcMod_ASO_Query_Object::SvcMod_ASO_Query_Object;
  bool asoQuery(np_mask_t npMask) override;
  void queryResults(uint32_t length, const uint8_t* data) override;
  void queryDone(uint8_t completionCode) override;

  SvcMod_ASO_EntryCounterQuery_Object_Table* m_entryCounterTable = nullptr;
  uint16_t m_prefixLength = 0;
  uint32_t m_address = 0;
  uint8_t m_realm = 0;
  // From the NP's answer.
  uint32_t m_noCounter = 1;
  uint32_t m_counterIndex = 0;
};

class SvcMod_ASO_FwdQuery_Object_Table : public SvcMod_ASO_Kind_Table<SvcMod_ASO_FwdQuery_Object> {
 public:
  explicit SvcMod_ASO_FwdQuery_Object_Table(SvcMod_VIPR_NP* module) : module(module) {}
  SvcMod_VIPR_NP* module;  // completes the answers: route objects, interfaces
};

// One ARP entry: its MAC goes to the reply.
class SvcMod_ASO_ArpQuery_Object : public SvcMod_ASO_Query_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_ArpQuery_Object";
  using SvcMod_ASO_Query_Object::SvcMod_ASO_Query_Object;
  bool asoQuery(np_mask_t npMask) override;
  void queryResults(uint32_t length, const uint8_t* data) override;

  uint16_t m_realm = 0;
  uint32_t m_interface = 0;
  uint32_t m_address = 0;
};
using SvcMod_ASO_ArpQuery_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_ArpQuery_Object>;

// The global IP statistics (reply 4433) or one interface's (4435), summed
// over the NPs.
class SvcMod_ASO_CounterQuery_Object : public SvcMod_ASO_Query_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_CounterQuery_Object";
  static constexpr ose::SIGSELECT kGlobalStatsReply = 4433;
  static constexpr uint32_t kRecordBytes = 12, kAnswerBytes = 24;

  using SvcMod_ASO_Query_Object::SvcMod_ASO_Query_Object;
  bool asoQuery(np_mask_t npMask) override;
  void queryResults(uint32_t length, const uint8_t* data) override;

  uint32_t m_context = 0;  // the interface's, for interface statistics

 private:
  bool global() const;
};
using SvcMod_ASO_CounterQuery_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_CounterQuery_Object>;

}  // namespace hal
