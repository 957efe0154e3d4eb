// The kinds over the driver's address management (AMS): the layer-2
// forwarding and learning tables (one MAC address in one VLAN each) and the
// component's global parameters. All are persistent entries; the L2 address
// module routes the AMS upcalls to them. Traces go to SM_L2AM.
#pragma once

#include <cstdint>
#include <vector>

#include "hal/agent/utils/np4gsx/aso_object.h"

namespace hal {

class SvcMod_VIPR_Arp_Entry;

// The AMS parameter block, handed to the driver as the module filled it.
class SvcMod_ASO_AmsParms_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_AmsParms_Object";
  static constexpr uint32_t kParmsBytes = 20;
  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;
  uint8_t parms[kParmsBytes] = {};
};

// The ageing parameter block, handed to the driver unchanged.
class SvcMod_ASO_Aging_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_Aging_Object";
  static constexpr uint32_t kAgingBytes = 12;
  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;
  uint8_t aging[kAgingBytes] = {};
};

// One MAC address in one VLAN, keyed by setMacKey (VLAN id, MAC). The
// flags choose the table it goes to: a learning-table entry, else a
// unicast forwarding entry, else a multicast one.
class SvcMod_ASO_Mac_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_Mac_Object";
  enum : uint8_t { kUnicast = 0x01, kStatic = 0x02, kPermanent = 0x04, kLearning = 0x08 };
  // The driver's MAC entry block.
  static constexpr uint32_t kEntryBytes = 24;
  static constexpr uint32_t kMac = 0, kBridge = 6, kVlan = 8, kEntryFlags = 10, kTarget = 12, kTargetType = 16,
                            kTargetBlade = 18, kTargetPort = 20;
  static constexpr uint16_t kLearningEntry = 0x1000, kStaticOrPermanent = 0x8000;

  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;
  bool asoModify(np_mask_t npMask) override;
  bool asoRemove(np_mask_t npMask) override;

  hal_mac_addr_s getMacAddress() const { return getMacFromKey(key); }
  uint16_t vlanId() const { return uint16_t(key.first >> 16); }

  // The destination word, read by the flags: a permanent entry's target
  // blade and port, a multicast entry's id, else the interface's ifIndex.
  void setPermanentTarget(uint16_t blade, uint8_t port) { destination = uint32_t(blade) << 16 | uint32_t(port) << 8; }
  uint16_t targetBlade() const { return uint16_t(destination >> 16); }
  uint8_t targetPort() const { return uint8_t(destination >> 8); }
  void setMulticastId(uint16_t mid) { destination = uint32_t(mid) << 16; }
  uint16_t multicastId() const { return uint16_t(destination >> 16); }

  // The ARP entries bound to this MAC: the L2 address and IP modules keep
  // them; the object never reads them.
  std::vector<SvcMod_VIPR_Arp_Entry*> arpList;
  uint8_t flags = 0;
  uint32_t destination = 0;
  uint32_t forwardingTarget = 0;  // the driver's destination of a non-permanent unicast entry

 private:
  enum class Request { Add, Modify, Remove };
  bool request(Request what, np_mask_t npMask);
  // The entry block of a request.
  void fill(Request what, uint8_t* block) const;
};

using SvcMod_ASO_AmsParms_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_AmsParms_Object>;
using SvcMod_ASO_Aging_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_Aging_Object>;
using SvcMod_ASO_Mac_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_Mac_Object>;

}  // namespace hal
