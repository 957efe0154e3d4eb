// The buffer manager's resource model: the four buffer handlers of the
// engine complex (TCBs in the TTE, pages and streams in the SMM, TPDs in the
// SRP) and the software pool of TCB templates, each split into four
// resource groups by `percentPrivate`, each group into one class per
// vSwitch. A class's private and total limits follow from the group's size
// and the vSwitch's gMin and aMax as the roster layer holds them.
//
// Arithmetic is in double; a percentage is applied as count * percent /
// 100.0 (the product first: 1000 * 0.7 / 100.0 is 7, 1000 * (0.7 / 100.0)
// is 6.999...). A limit that reaches the hardware is a 16-bit unit count of
// 2^scale buffers; larger counts keep their low 16 bits in the images while
// the sub-resource rows show them uncut.
//
// This holds the model and its arithmetic; its steps through the start-up
// states are still the stand-in's (c14mgr_standins.h), which keeps the
// state the classes depend on. The images are written into the complex, and
// the pool quantities set, by the life cycle.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "duza/system/c14m/c14mgr_rosterlayer.h"
#include "duza/system/c14m/c14mgr_standins.h"
#include "duza/system/c14m/tcbMgr.h"
#include "hw/api/c14_types.h"

namespace duza::c14m {

enum bufferManagerType : uint32_t {
  bufferManagerType_TCPControlBlocks = 0,
  bufferManagerType_SMMPage = 1,
  bufferManagerType_SMMStream = 2,
  bufferManagerType_SrpTpd = 3,
  bufferManagerType_TCBTemplates = 4,
};

class BmTable : public StandInComponent {
 public:
  static int32_t s_debugLevel;
  static constexpr uint32_t kTypes = 5;
  static constexpr uint32_t kGroups = 4;
  // The vSwitches every loop takes; a class index is accepted up to vSwitch
  // kMaxClassVSwitch (the 252 class registers).
  static constexpr uint32_t kServedVSwitches = 62;
  static constexpr uint32_t kMaxClassVSwitch = 62;
  static constexpr uint32_t kClassImageWords = 1024;

  // One buffer handler: its 40-bit base and chip; the template pool has none.
  struct PoolDescriptor {
    uint8_t baseHigh = 0;
    uint32_t baseLow = 0;
    C14ChipNum chip = C14ChipNum::DUZA;
    bool present = false;
  };
  // A class's limits converted back to buffers.
  struct SubResourceRow {
    uint32_t type = 0;
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    uint32_t noRsrcInUse = 0;
  };

  // `percentPrivate` at its defaults, every image 0.
  BmTable();

  // The template manager's step first, then the table's: state 0 its
  // header, 1 the roster layer's callback (the template pool's), 2 its
  // init on the provider VI, 4 the pool's size from its templates. Until
  // the buffer handlers' life cycle is built the rest is the stand-in's.
  void phaseTransition(c14mgr_State state);
  void timerTick();
  // A vSwitch's event for pool `user`: created (provisioned, its template
  // rows' manager made, its shares), modified (its shares), scrubbed (its
  // templates back once the scrub is done), deleted (the manager gone, the
  // vSwitch unprovisioned). The template manager's gMin and aMax are the
  // vSwitch's class of group 0 in units.
  static void roster_RosterLayerCallback(RosterCbOperType op, unsigned char vSwitch, unsigned int user);

  static const char* getBmTypeString(uint32_t type);

  // The count truncated to unsigned and shifted right by the type's scale
  // (modulo 64; 32..63 give 0).
  uint32_t c14_PoolScaled(bufferManagerType type, double count) const;
  uint32_t poolScaleFactor(bufferManagerType type) const { return scale[type]; }
  uint32_t poolNoRsrcTotal(bufferManagerType type) const { return noRsrcTotal[type]; }
  uint32_t poolTotalPrivate(bufferManagerType type) const { return noRsrcTotal[type]; }
  double groupPercentPrivate(bufferManagerType type, uint32_t group) const { return percentPrivate[type][group]; }
  // Whether `percent` may replace the group's share: not below 0 (-0.0
  // passes), the type's sum at most 100, and only 0 for groups 1..3 of the
  // template pool.
  bool groupCheckPercentPrivate(bufferManagerType type, uint32_t group, double percent) const;

  void poolRenormalize(bufferManagerType type);
  // Each group's size, unit count and image in turn; from state 5 on every
  // class of the type after each group.
  void groupRenormalize(bufferManagerType type);
  void classRenormalizeLimits(bufferManagerType type);
  void c14_ClassCopyLimit(bufferManagerType type, uint8_t vSwitch, uint32_t group);
  void c14_ClassResetLimit(bufferManagerType type, uint8_t vSwitch, uint32_t group);

  double getGMinPercent(uint8_t vSwitch) const;
  // gMin summed over the provisioned vSwitches 0..61.
  double getGMinProvisionedSum() const;
  // The admission check of `requested` (an excess is an event; a sum above
  // 100, or a negative allowance, is slice fatal), then the class follows
  // the roster layer's gMin; `requested` is never stored.
  void setGMinPercent(bufferManagerType type, uint8_t vSwitch, uint32_t group, double requested);
  void setGMinPercent(bufferManagerType type, uint8_t vSwitch, double requested);

  // vSwitch * 4 + group; a vSwitch above 62 or a group above 3 is slice fatal.
  static uint32_t classTableIndex(uint8_t vSwitch, uint32_t group);
  void setType(bufferManagerType type, uint8_t vSwitch);
  void setSubProvisioned(uint8_t vSwitch, bool provisioned) { subProvisioned[vSwitch] = provisioned; }
  // The vSwitch unprovisioned in the pool, its classes recomputed from the
  // roster layer's current shares.
  void initSub(bufferManagerType type, uint8_t vSwitch);
  void c14_setC14BmDefaults(bufferManagerType type);

  // The header's `rosterLayer` gives gMin and aMax (without one both are
  // 0); its `state` whether the classes follow the groups.
  std::array<PoolDescriptor, kTypes> c14Bm{};
  std::array<uint32_t, kTypes> scale{};
  std::array<uint32_t, kTypes> noRsrcTotal{};
  std::array<std::array<double, kGroups>, kTypes> percentPrivate{};
  std::array<std::array<uint32_t, kGroups>, kTypes> rsrcLimit{};
  std::array<std::array<uint32_t, kGroups>, kTypes> groupLimitImage{};
  // The per-class tables are on the heap: the process's data is reset by
  // assigning a temporary, which must fit a fiber's stack.
  using ClassWords = std::array<uint32_t, kClassImageWords>;
  using SubRows = std::array<std::array<SubResourceRow, kGroups>, 256>;
  std::vector<ClassWords> classLimitImage = std::vector<ClassWords>(kTypes);
  std::array<std::array<bool, kGroups>, kTypes> isConfigured{};
  std::array<bool, 256> subProvisioned{};
  // Per type and vSwitch, one row per group.
  std::vector<SubRows> subRows = std::vector<SubRows>(kTypes);
  // The mirror of the class-use registers.
  std::vector<ClassWords> classUse = std::vector<ClassWords>(kTypes);
  bool limitWritesEnabled = false;
  // On the heap like the tables above.
  std::unique_ptr<TcbMgr> tcbMgr = std::make_unique<TcbMgr>();

 private:
  uint32_t aMaxOf(uint8_t vSwitch) const;
  // A unit count back in buffers (0 for a scale of 32..63).
  uint32_t unitsToBuffers(bufferManagerType type, uint32_t units) const;
  void setTemplateShares(uint8_t vSwitch);
};

// The table the roster layer's callback serves, set in state 0.
extern BmTable* bm_p;

}  // namespace duza::c14m
