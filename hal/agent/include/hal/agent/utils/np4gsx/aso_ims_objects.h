// The kinds over the driver's interface management (IMS): one NP
// interface's configuration as a list of type-length-value items, multicast
// IP on an interface, and the read of an interface's counter block. No
// module of this agent keeps tables of them yet: the modules configure
// interfaces with direct calls. Traces go to UTIL.
#pragma once

#include <cstdint>
#include <map>

#include "hal/agent/utils/np4gsx/aso_object.h"
#include "ose/ose.h"

namespace hal {

// One item of a definition table: a TLV type and its whole length.
struct aso_ims_tlv_def_s {
  uint16_t type;
  uint16_t length;
};

// The MTU item's value: the MTU, then the whole buffer units above the
// overhead and their bytes.
void asoImsPutMtu(uint8_t* value, uint16_t mtu);

// An interface's configuration, keyed {driver interface handle, 0}. Its
// list holds one item per entry of the kind's definition table, in that
// order; a setter writes its item's value and does nothing where the
// definition has no item of its type.
class ASO_IMS_Itf_Config_Object : public SvcMod_ASO_Persistent_Object {
 public:
  bool asoAdd(np_mask_t npMask) override;

  // The item of a type (its 4-byte head first), or null.
  uint8_t* findTLV(uint16_t type);
  uint32_t itemCount() const { return itemCount_; }
  const uint8_t* list() const { return m_pList; }
  uint32_t listBytes() const { return listBytes_; }

  void setInterfaceType(uint8_t v) { put8(1, v); }
  void setIngressContext(uint16_t v) { put16(21, v); }
  void setUnicastQBase(uint16_t v) { put16(29, v); }
  void setUnicastMaxQIndex(uint8_t v) { put8(30, v); }
  void setMulticastQBase(uint16_t v) { put16(31, v); }
  void setMulticastMaxQIndex(uint8_t v) { put8(32, v); }
  void setTrunkId(uint8_t a, uint8_t b);
  void setIPEnable(uint8_t v) { put8(14, v); }
  void setRealm(uint8_t v) { put8(68, v); }
  void setMTU(uint16_t mtu);
  void setMacAddress(const hal_mac_addr_s& mac);
  void setEncaps(uint8_t v) { put8(28, v); }
  void setBroadcastMacEnabled(uint8_t v) { put8(26, v); }
  void setBrouterEnable(uint8_t v) { put8(52, v); }
  void setArpRarpEnabled(uint8_t v) { put8(16, v); }
  void setSaLookupEnable(uint8_t v) { put8(36, v); }
  void setSaLookupFailFilterEnable(uint8_t v) { put8(37, v); }
  void setIngressFilterEnable(uint8_t v) { put8(38, v); }
  void setAdmitUntaggedEnable(uint8_t v) { put8(39, v); }
  void setUntaggedPriority(uint8_t v) { put8(40, v); }
  void setDefaultVlan(uint16_t v) { put16(41, v); }

 protected:
  ASO_IMS_Itf_Config_Object(SvcMod_ASO_Object_Table* table, const aso_object_key_t& key,
                            const aso_ims_tlv_def_s* definition, uint32_t items);
  ~ASO_IMS_Itf_Config_Object() override;
  // The list's buffer of `size` bytes, from the signal pool: false without.
  virtual bool allocList(uint32_t size);

 private:
  void put8(uint16_t type, uint8_t v);
  void put16(uint16_t type, uint16_t v);

  ose::SIGNAL* buffer_ = nullptr;  // the list follows its signal number
  uint8_t* m_pList = nullptr;
  uint32_t itemCount_ = 0;
  uint32_t listBytes_ = 0;
  std::map<uint16_t, uint32_t> items_;  // type → offset in the list
};

class ASO_IMS_POS_Itf_Config_Object : public ASO_IMS_Itf_Config_Object {
 public:
  static constexpr const char* kType = "ASO_IMS_POS_Itf_Config_Object";
  static constexpr uint8_t kInterfaceType = 4;
  ASO_IMS_POS_Itf_Config_Object(SvcMod_ASO_Object_Table* table, const aso_object_key_t& key);
};

class ASO_IMS_Ethernet_Itf_Config_Object : public ASO_IMS_Itf_Config_Object {
 public:
  static constexpr const char* kType = "ASO_IMS_Ethernet_Itf_Config_Object";
  static constexpr uint8_t kInterfaceType = 2;
  ASO_IMS_Ethernet_Itf_Config_Object(SvcMod_ASO_Object_Table* table, const aso_object_key_t& key);
};

// Multicast IP on an interface, keyed {interface handle, multicast id}:
// added it is enabled, removed disabled. Its requests' correlators carry the
// id's low byte in their top byte.
class ASO_IMS_Itf_MulticastIP_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "ASO_IMS_Itf_MulticastIP_Object";
  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;
  bool asoRemove(np_mask_t npMask) override;

 private:
  bool configure(uint8_t enable, np_mask_t npMask, const char* failedText);
};

// An interface's counter block, keyed {interface handle, selector}: the
// NP's counters are copied into the reply from byte 32.
class ASO_IMS_Itf_Query_Object : public SvcMod_ASO_Query_Object {
 public:
  static constexpr const char* kType = "ASO_IMS_Itf_Query_Object";
  using SvcMod_ASO_Query_Object::SvcMod_ASO_Query_Object;
  bool asoQuery(np_mask_t npMask) override;
  void queryResults(uint32_t length, const uint8_t* data) override;
};

using ASO_IMS_POS_Itf_Config_Object_Table = SvcMod_ASO_Kind_Table<ASO_IMS_POS_Itf_Config_Object>;
using ASO_IMS_Ethernet_Itf_Config_Object_Table = SvcMod_ASO_Kind_Table<ASO_IMS_Ethernet_Itf_Config_Object>;
using ASO_IMS_Itf_MulticastIP_Object_Table = SvcMod_ASO_Kind_Table<ASO_IMS_Itf_MulticastIP_Object>;
using ASO_IMS_Itf_Query_Object_Table = SvcMod_ASO_Kind_Table<ASO_IMS_Itf_Query_Object>;

}  // namespace hal
