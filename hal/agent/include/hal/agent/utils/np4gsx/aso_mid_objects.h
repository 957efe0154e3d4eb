// The kinds of a multicast id (MID), the set of output ports the NPs copy a
// frame to: its ingress part on every NP (which NPs hold ports of it, and
// which LAGs belong to it) and its egress part per NP (its ports there,
// 0 to 65), whose port changes wait for the NP's confirmation and go as
// incremental modifications, additions before removals. Traces go to
// SM_MID.
#pragma once

#include <cstdint>

#include "hal/agent/utils/np4gsx/aso_object.h"

namespace hal {

class SvcMod_MID_NP;

// Ports 0 to 95: port p is bit 1 << (p % 32) of word p / 32.
using mid_port_bits_t = uint32_t[3];
void setPortBit(mid_port_bits_t bits, uint32_t port);
void clearPortBit(mid_port_bits_t bits, uint32_t port);
bool portBitIsSet(const mid_port_bits_t bits, uint32_t port);
void clearAllPortBits(mid_port_bits_t bits);
bool anyPortBitIsSet(const mid_port_bits_t bits);

// Keyed {MID, 0}.
class SvcMod_ASO_IngMid_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_IngMid_Object";
  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;
  bool asoRemove(np_mask_t npMask) override;

  void setLagMember(uint8_t trunkId, uint8_t isMember);
  bool isLagMember(uint8_t trunkId) const;

  np_mask_t memberNps = 0;      // kept by the module
  uint8_t lagMembers[32] = {};  // trunk t: bit 0x80 >> (t % 8) of byte t / 8
};

class SvcMod_ASO_IngMid_Object_Table : public SvcMod_ASO_Kind_Table<SvcMod_ASO_IngMid_Object> {
 public:
  // Moves a LAG's flood port in every MID the trunk belongs to.
  void newLagFloodPort(SvcMod_MID_NP* midModule, uint8_t trunkId, uint32_t oldPort, uint32_t newPort);
};

// Keyed {MID, NP number}; its requests go to that NP only.
class SvcMod_ASO_EgMid_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_EgMid_Object";
  enum : uint8_t { kActionNone = 255, kActionAdd = 1, kActionRemove = 2 };
  static constexpr uint32_t kEntryBytes = 16, kLastPort = 65;

  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;
  bool asoModify(np_mask_t npMask) override;
  bool asoRemove(np_mask_t npMask) override;
  // A modification confirmed: its ports leave what is pending, and what is
  // still pending becomes the next modification.
  void modifyUpcall(np_mask_t npBit, uint32_t correlator, uint8_t completionCode);

  void addPort(uint32_t port);
  void removePort(uint32_t port);
  bool portNeedsAdd(uint32_t port) const { return portBitIsSet(needAdd, port); }
  bool portNeedsRm(uint32_t port) const { return portBitIsSet(needRemove, port); }
  bool portIsMember(uint32_t port) const { return portBitIsSet(members, port); }
  bool hasMembers() const { return anyPortBitIsSet(members); }
  bool needsAdd() const { return anyPortBitIsSet(needAdd); }
  bool needsRm() const { return anyPortBitIsSet(needRemove); }

  uint32_t mid() const { return key.first; }
  uint16_t np() const { return uint16_t(key.second); }

  mid_port_bits_t members = {};
  mid_port_bits_t needAdd = {};
  mid_port_bits_t needRemove = {};
  mid_port_bits_t inFlight = {};
  uint8_t m_action = kActionNone;

 private:
  // The entries of the ports of `bits` (0 to 65), marked in flight when
  // asked; their count.
  uint32_t entries(const mid_port_bits_t bits, uint8_t* out, bool markInFlight);
  bool modifyPorts(mid_port_bits_t bits, uint32_t operation, np_mask_t npMask, const char* noneText);
};

using SvcMod_ASO_EgMid_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_EgMid_Object>;

}  // namespace hal
