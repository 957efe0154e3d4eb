// Congestion management: every statistics tick (once up, and when the
// previous poll's reads were all answered) the TTE's level table is read,
// 64 words, one a vSwitch, each with six 3-bit usage levels (client TCBs,
// pages and streams, server TCBs, pages and streams); every level that
// changed since the previous read raises one event, the vSwitches in order
// and within one the resources in that order. The first read compares with
// zeros, so it reports every level that is not 0. The levels are served in
// "Quorlan-Congestion-Mgmt": CngMgmtStatus (vSwitch 0 and the configured
// vSwitches of the card) and VS_CngMgmtStatus (the requester's own row).
#pragma once

#include <cstdint>

#include "duza/system/c14m/c14mgr_component.h"

namespace duza::c14m {

class CngMgmtStatusBaseTable;
class VS_CngMgmtStatusBaseTable;
using CongestionTable = ReadOnlyTable<CngMgmtStatusBaseTable>;
using VS_CongestionTable = ReadOnlyTable<VS_CngMgmtStatusBaseTable>;

class CngMgmt {
 public:
  static constexpr uint32_t kVSwitches = 64;
  static constexpr uint32_t kResources = 6;
  static int32_t s_debugLevel;  // C14M_CNGMGR_DEBUG, decimal

  // The resources in their order: their names and bits in a vSwitch's word.
  struct Resource {
    const char* name;
    uint32_t shift;
  };
  static const Resource rsrcNames[kResources];
  // A level's text and its band's upper percentage.
  static const char* const sUseLevels[8];
  static const uint32_t mUseLevels[8];

  void phaseTransition(c14mgr_State state);
  void timerTick();
  void appInit();
  // Compares the current copy with the previous one, raises the events and
  // keeps the current copy as the previous one.
  void detectTransitions();
  // The line and the event of one resource's change.
  void reportTransition(uint32_t v, uint32_t resource);

  // A resource's level of vSwitch `v` in the current copy; 0 for 64 on.
  uint32_t usage(uint32_t v, uint32_t resource) const;
  uint32_t getClientTcbUsage(uint32_t v) const { return usage(v, 0); }
  uint32_t getClientPageUsage(uint32_t v) const { return usage(v, 1); }
  uint32_t getClientStreamUsage(uint32_t v) const { return usage(v, 2); }
  uint32_t getSvrTcbUsage(uint32_t v) const { return usage(v, 3); }
  uint32_t getSvrPageUsage(uint32_t v) const { return usage(v, 4); }
  uint32_t getSvrStreamUsage(uint32_t v) const { return usage(v, 5); }
  // The current and the previous level of a resource of `v` into *now and
  // *before: +1 it rose, -1 it fell, 0 unchanged (and for 64 on, or an
  // output missing, when nothing is stored).
  int compareUsage(uint32_t v, uint32_t resource, uint32_t* now, uint32_t* before) const;

  void forget();

  C14MgrComponentHeader header;
  CongestionTable* congestionTable = nullptr;
  VS_CongestionTable* vsCongestionTable = nullptr;
  // The current copy: DMA memory of the provider's VI, from the module's
  // heap (big-endian words as the C14 writes them); the previous one.
  uint8_t* current = nullptr;
  uint32_t previous[kVSwitches] = {};
};

extern CngMgmt* cngMgmt_p;

// The completion of the level table's read.
void callBackC14ReadTteCngMgmt();

}  // namespace duza::c14m
