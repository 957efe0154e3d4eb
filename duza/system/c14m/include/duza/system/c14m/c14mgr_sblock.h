// The policy-memory component SBlockTable: the DLE memory the bring-up left
// as one pool of 256 KiB pages, split into a private and a shared part by
// the shared ratio, a most-pages limit per vSwitch derived from its
// guaranteed minimum, and the vSwitch's Get-Object ring register,
// programmed as the roster layer creates or scrubs it; the four tables of
// the "Policy-Memory" document that configure and show them
// (c14mgr_sblock_tables.cpp).
//
// States: 0 the trace level (C14M_SBLOCK_DEBUG), the records emptied, the
// card's tables registered and its row replayed (0x88c: the default row when
// none came, closures 4 and 5); 1 the roster-layer callback registered; 4
// the DLE's memory enabled (`R_DleMemConfig`), the pool taken from the
// DLE's memory the DLE's boot left ("DleRam", from a 1 MiB boundary, its
// length down to whole MiB)
// and split, the vSwitches' tables registered and their rows replayed
// (0x88d: closures 6 and 7); 6 the vSwitches' derived rows written, a saved
// row of a vSwitch the roster layer did not create removed.
//
// The blocks themselves are served by the block service (SBlockService,
// c14mgr_sblock_service.h) over the pool from state 5 on, through the
// provider's own VI: the served vSwitches are the ones the roster layer
// created on the slice, each up to its pagesMax; a delete or a scrub takes
// the vSwitch's block back at once (sBlockFreeForced). A control point
// started again keeps the blocks its last run handed out to processes that
// still live.
#pragma once

#include <cstdint>

#include "duza/system/c14m/c14mgr_component.h"
#include "duza/system/c14m/c14mgr_rosterlayer.h"
#include "duza/system/c14m/c14mgr_sblock_service.h"
#include "hw/api/c14_types.h"
#include "ose/ose.h"

namespace duza::c14m {

class PolicyMemoryResourceConfigTable;
class PolicyMemoryResourceStatisticsTable;
class PolicyMemorySubResourceConfigTable;
class PolicyMemorySubResourceStatisticsTable;

class SBlockTable {
 public:
  static int32_t s_debugLevel;  // C14M_SBLOCK_DEBUG

  // The DLE memory configuration register and its enable bit.
  static constexpr Address kDleMemConfig = 0x2034000100;
  static constexpr uint32_t kDleMemConfigEnable = 1u << 15;
  // vSwitch v's Get-Object ring register (`R_DleOfGetObjRings`) is at +4v.
  static constexpr Address kDleOfGetObjRings = 0x2034030000;

  enum SBlockSubConfigState : uint32_t {
    subCfgNone = 0,
    subCfgCreatePending = 1,  // pagesMax derived from gMin, its row still to be written
    subCfgConfigured = 2,     // pagesMax from a management row: derived values no longer apply
    subCfgWritten = 3,
    subCfgModifyPending = 4,
  };

  void phaseTransition(c14mgr_State state);
  void timerTick() {}
  // The process's end: the tables let go.
  void forget();

  // The replays' ends (0x88c, 0x88d), only from C14M itself.
  static int c14mgrSBlockReplayTablePMDone(ose::SIGNAL* sig, uint32_t);
  static int c14mgrSBlockReplayTableSubPMDone(ose::SIGNAL* sig, uint32_t);

  // The roster layer's news of vSwitch `vSwitch` (op 0 create, 1 delete, 2
  // modify, 3 scrub started, 4 scrub done); another op is a slice error.
  static void sBlockRosterLayerCallback(RosterCbOperType op, unsigned char vSwitch, unsigned int handle);
  void SubCreate(uint8_t v);
  void SubModify(uint8_t v);
  void SubDelete(uint8_t v);
  void SubPostScrub(uint8_t v);

  // min(64, gMin x private pages + 1), gMin the roster layer's.
  uint32_t derivedPagesMax(uint8_t v) const;
  // Empties v's Get-Object ring and sets its payload limit from the
  // provisioned longest DLE header; the write's result is not looked at.
  void sBlockCreateWriteDleOfGetObjRings(unsigned v);

  // What the block service serves: the roster layer's vSwitches up to their
  // pagesMax, the pool, and the useDle key's default size and PR block.
  SBlockService::Config blockConfig() const;
  // v's limit from a management row; it applies from v's next allocation.
  void setPagesMax(uint8_t v, uint32_t pages);

  // The dispatch handlers of 0x88e and 0x890, and of the attach signal of a
  // block's holder, from state 5 on: the block service takes the buffer.
  static int c14mgrSBlockAllocateRequest(ose::SIGNAL* sig, uint32_t);
  static int c14mgrSBlockFreeRequest(ose::SIGNAL* sig, uint32_t);
  // v deleted or scrubbed: its block back in the pool, no DLE write, no answer.
  void sBlockFreeForced(uint8_t v);

  C14MgrComponentHeader header;
  // The block service of this run (null before state 5); the next run's
  // state 0 lets go of the last one's.
  SBlockService* blocks = nullptr;
  uint32_t slot = 0;
  uint32_t engineIndex = 0;
  double sharedRatio = 0.0;
  // The pool, window offsets (0 bytes before state 4).
  uint32_t poolStart = 0;
  uint32_t poolBytes = 0;
  uint32_t totalPages = 0;
  uint32_t totalPagesPrivate = 0;
  uint32_t totalPagesShared = 0;
  uint32_t noPagesTotal = 0;
  uint32_t noPagesPrivate = 0;
  uint32_t noPagesShared = 0;
  SBlockSubConfigState subConfigState[256] = {};
  bool subProvisioned[256] = {};
  uint32_t pagesMax[256] = {};

  // The tables, made at states 0 and 4 and let go at the process's end.
  PolicyMemoryResourceConfigTable* resourceConfigTable = nullptr;
  PolicyMemoryResourceStatisticsTable* resourceStatisticsTable = nullptr;
  PolicyMemorySubResourceConfigTable* subResourceConfigTable = nullptr;
  PolicyMemorySubResourceStatisticsTable* subResourceStatisticsTable = nullptr;
  // A PolicyMemoryResourceConfig row was accepted.
  bool resourceConfigured = false;

  // The pool's free pages and its largest free block in pages, and v's
  // block's pages, as the block service holds them (the whole pool free
  // before it serves).
  uint32_t noPagesFree() const;
  uint32_t noPagesLargestFreeBlock() const;
  uint32_t noPagesAllocated(uint8_t v) const;

 private:
  void appInitSBlock();
  void appInitSubSBlock();
  void appInitAllocator();
  // The block service over the pool from now on, its requests registered.
  void registerFpSubscriberDispatch();
  void dropBlocks();
  static ose::PROCESS blockHolder(uint8_t v);
  // Tells the block service v's limit (0: not served).
  void limitChanged(uint8_t v);
  void readSBlockConfig();
  void readSubSBlockConfig();
  void writeSBlockAppDefaults();
  void writeSubConfigDefaults();
  // v's PolicyMemorySubResourceConfig row in the saved configuration.
  void emCreateSubRow(uint8_t v);
  void emUpdateSubRow(uint8_t v);
  void emDeleteSubRow(uint8_t v);
  // The vSwitch table's object filled with v's keys (and its limit).
  PolicyMemorySubResourceConfigTable& subRow(uint8_t v, bool withLimit);
};

// The component, from state 0 on.
extern SBlockTable* sBlock_p;

}  // namespace duza::c14m
