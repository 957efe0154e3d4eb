// The kinds over the driver's port mirroring (PM): an NP's observing port,
// and its mirrored port with where the copies go. Each belongs to one NP
// (keyed {its target blade, 0}) and acts on that NP only. The port module
// holds a table of each. Traces go to SM_ETH.
#pragma once

#include <cstdint>

#include "hal/agent/utils/np4gsx/aso_object.h"

namespace hal {

// An entry of one NP: asked for more NPs (the module passes kAllNps), it
// is kept on its own NP only, so that no other NP's answer is awaited.
class ASO_PM_One_Np_Object : public SvcMod_ASO_Persistent_Object {
 public:
  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool add(np_mask_t npMask) { return SvcMod_ASO_Persistent_Object::add(npMask & ownNp()); }
  bool modify(np_mask_t npMask) { return SvcMod_ASO_Persistent_Object::modify(npMask & ownNp()); }
  bool remove(np_mask_t npMask) override { return SvcMod_ASO_Persistent_Object::remove(npMask & ownNp()); }

  uint16_t np() const { return uint16_t(key.first); }
  np_mask_t ownNp() const { return np_bit(np()); }
};

class ASO_PM_Observing_Port_Object : public ASO_PM_One_Np_Object {
 public:
  static constexpr const char* kType = "ASO_PM_Observing_Port_Object";
  using ASO_PM_One_Np_Object::ASO_PM_One_Np_Object;
  bool asoAdd(np_mask_t npMask) override;
  bool asoRemove(np_mask_t npMask) override;

  uint32_t observingPort = 0;
};

class ASO_PM_Mirrored_Port_Object : public ASO_PM_One_Np_Object {
 public:
  static constexpr const char* kType = "ASO_PM_Mirrored_Port_Object";
  static constexpr uint32_t kDescriptorBytes = 20;
  using ASO_PM_One_Np_Object::ASO_PM_One_Np_Object;
  bool asoAdd(np_mask_t npMask) override;
  bool asoRemove(np_mask_t npMask) override;

  uint8_t mirroredPort = 0;
  uint16_t observingBlade = 0;
  uint8_t observingPort = 0;
  uint8_t inbound = 0;
  uint8_t outbound = 0;
};

using ASO_PM_Observing_Port_Object_Table = SvcMod_ASO_Kind_Table<ASO_PM_Observing_Port_Object>;
using ASO_PM_Mirrored_Port_Object_Table = SvcMod_ASO_Kind_Table<ASO_PM_Mirrored_Port_Object>;

}  // namespace hal
