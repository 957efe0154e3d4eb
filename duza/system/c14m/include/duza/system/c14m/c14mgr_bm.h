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
// Its life cycle: the pools' sizes and scales from the C14 configuration at
// pre-phase 3, five roster-layer callbacks (one per pool) from phase 1, and
// from the up state on every image written into its buffer handler as it
// is recomputed (posted writes, not answered); the template pool's class of
// group 0 goes to the template manager as its gMin and aMax. Up to then the
// images only follow; the up state writes all class and group limits. Its
// four management tables: c14mgr_bm_tables.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "duza/system/c14m/c14mgr_bm_tables.h"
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

  // The handlers' register offsets.
  static constexpr uint32_t kGroupLimitOffset = 0x2fff0;
  static constexpr uint32_t kClassLimitOffset = 0xa0000;
  // The tables' sub-realms: the process's own, and every vSwitch's.
  static constexpr uint32_t kOwnSubRealm = 0xff00;
  static constexpr uint32_t kEveryVSwitchSubRealm = 0xfe00;
  // The SMM's stream count the control point runs with.
  static constexpr uint32_t kSmmStreams = 0x400000;

  // The state kept, the template manager's step, then the table's: state 0
  // its trace level, the SMM's stream count, the template manager's header,
  // the groups at their defaults and every class reset; 1 the roster
  // layer's five callbacks; 2 the pool descriptors, the template manager's
  // init on the provider VI, the handlers' shared ratio 1.0 and
  // oversubscription 0 (the boot then gives every class 0); 4 the pools'
  // scales and sizes; 6 (up) the limit writes enabled and every class and
  // group limit written.
  void phaseTransition(c14mgr_State state);
  void timerTick();
  // A vSwitch's event for pool `user` (its type): created (provisioned, its
  // template rows' manager made, its classes from its shares), modified (its
  // classes again), scrubbed (the template pool: its templates back once the
  // scrub is done), deleted (the template pool: the manager gone; its
  // classes reset). Another operation is a slice error.
  static void roster_RosterLayerCallback(RosterCbOperType op, unsigned char vSwitch, unsigned int user);
  void roster_SubCreate(bufferManagerType type, uint8_t vSwitch);
  void roster_SubModify(bufferManagerType type, uint8_t vSwitch);
  void roster_SubDelete(bufferManagerType type, uint8_t vSwitch);
  void roster_SubPostScrub(bufferManagerType type, uint8_t vSwitch);

  // With the writes enabled and for the handlers only: the type's four group
  // limits in one posted write of 16 bytes (whatever the group).
  void c14_GroupWriteLimits(bufferManagerType type, uint32_t group);
  // The four handlers' group limits, posted, enabled or not.
  void c14_GroupWriteAllLimits();
  // With the writes enabled: the class's limit word in one posted write; for
  // the template pool, group 0 only, the template manager's gMin and aMax in
  // templates. A private above the total (in units): an event, no write.
  void c14_ClassWriteLimit(bufferManagerType type, uint8_t vSwitch, uint32_t group);
  // Each handler's 248 class words (vSwitches 0..61) in one write that waits
  // for its answer; the template pool's vSwitches one by one.
  void c14_ClassWriteAllLimits();

  // State 6: the handlers' mirrors registered for DMA on the provider VI.
  void c14_InitStats();
  // Each tick once the last poll's reads are all answered (and the mirrors
  // registered): the handlers' use registers read into the mirrors, the
  // template pool's figures from the template manager.
  void c14_collectStats();
  // One handler's use registers as the C14 writes them (big-endian), in
  // the box arena, where the provider VI reads into.
  struct BhMirror {
    uint32_t grandUse, shUse, shLimit, failCnt, peakUse;
    uint32_t groupUse[kGroups];
    uint32_t classUse[kServedVSwitches * kGroups];
  };

  // State 0: the pool figures (closure 3), the group configuration with the
  // replay of its saved rows (its end 0x86d: closure 14), the group figures
  // (closure 15), each registered for the own slot and slice.
  void em_PoolReadConfig();
  // State 4: the vSwitches' classes (closure 2).
  void em_ClassReadConfig();
  // The group configuration's replay ended (only from C14M's own agent):
  // the default rows, then closure 14.
  static int c14mgr_bhg_Replay_Done(ose::SIGNAL* sig, uint32_t);
  // A row of its current share created through the broker for every
  // (type, group) that no replayed row configured (38 accepted; another
  // answer is slice fatal).
  void em_GroupWriteAppDefaults();

  static const char* getBmTypeString(uint32_t type);

  // A pool's figures as its statistics row shows them, from the handler's
  // use registers of the last poll: the shared limit in buffers (0 for a
  // scale of 32..63), the buffers and shared buffers in use, the failed
  // allocations and the peak.
  struct PoolUse {
    uint32_t shared = 0, inUse = 0, sharedInUse = 0, failed = 0, peak = 0;
  };
  PoolUse poolUse(bufferManagerType type) const;
  // A class's buffers in use as its statistics row shows them (the template
  // pool's from the template manager, group 0 only).
  uint32_t classInUse(bufferManagerType type, uint8_t vSwitch, uint32_t group) const;
  uint32_t aMaxOf(uint8_t vSwitch) const;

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
  // The handlers' use figures of the last completed poll (the template
  // pool's from the template manager after each poll).
  std::vector<ClassWords> classUse = std::vector<ClassWords>(kTypes);
  std::array<uint32_t, kTypes> bhGrandUse{}, bhShUse{}, bhShLimit{}, bhFailCnt{}, bhPeakUse{};
  std::array<std::array<uint32_t, kGroups>, kTypes> bhGroupUse{};
  // What the process makes for itself, which lasts as long as the process:
  // the four handlers' mirrors from state 6, on the process's heap, and the
  // management tables, registered with its agent. No destructor lets go of
  // them (the module's data outlives the kernel at the module's exit);
  // forget() does once the process is gone.
  BhMirror* bhMirrors = nullptr;
  BufferManagerResourceStatisticsTable* poolTable = nullptr;
  C14GroupResourceConfigTable* groupConfigTable = nullptr;
  C14GroupResourceStatsTable* groupStatsTable = nullptr;
  BufferManagerSubResourceStatisticsTable* classTable = nullptr;
  // The process is gone: the tables stop answering and are deleted, the
  // mirrors' pointer dropped (their block went with the process's heap),
  // and the template manager forgets its row managers' tables.
  void forget();
  bool limitWritesEnabled = false;
  // On the heap like the tables above.
  std::unique_ptr<TcbMgr> tcbMgr = std::make_unique<TcbMgr>();

 private:
  void prePhase1();
  // The table's rows of the own slot and slice registered; a failure is
  // slice fatal with `failure`.
  void registerOwn(::cairn::em_Table& table, uint32_t& slotField, uint32_t& engineField, unsigned slotFx,
                   unsigned engineFx, const char* failure) const;
  void roster_RegisterWithRosterLayer();
  void c14_PrePhase2();
  void c14_PrePhase3();
  // The pool descriptors at trace level 1.
  void printC14Bm() const;
  Address registerAddress(bufferManagerType type, uint32_t offset) const;
  // `count` words (at most four) to the handler's register at `offset`,
  // posted on the provider VI.
  void postWords(bufferManagerType type, uint32_t offset, const uint32_t* words, uint32_t count) const;
  void traceGroupWrite(const char* who, bufferManagerType type) const;
  // The poll's last read answered: the mirrors' words into the figures.
  static void takeMirrors();
  // A unit count back in buffers (0 for a scale of 32..63).
  uint32_t unitsToBuffers(bufferManagerType type, uint32_t units) const;
};

// The table the roster layer's callback serves, set in state 0.
extern BmTable* bm_p;

}  // namespace duza::c14m
