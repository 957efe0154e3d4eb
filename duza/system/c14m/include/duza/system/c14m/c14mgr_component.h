// What every component of the control point shares with the framework:
// the start-up states it is handed, the closures with which it reports
// asynchronous start-up work done, the header it begins with, and the
// shape of its read-only management tables.
#pragma once

#include <cstdint>

#include "cairn/embmgt/signals/cairn_err.h"

namespace utils {
class Application;
class Dispatcher;
class EZNS;
}  // namespace utils

namespace duza::c14m {

// The points at which every component's phaseTransition is called.
enum c14mgr_State : uint32_t {
  C14MGR_PRE_PHASE_1 = 0,  // components read their keys, initialise, register tables, start replays
  C14MGR_PHASE_1 = 1,      // CMP, VI provider and memories being booted
  C14MGR_PRE_PHASE_2 = 2,
  C14MGR_PHASE_2 = 3,  // the engines' base configuration
  C14MGR_PRE_PHASE_3 = 4,
  C14MGR_PHASE_3 = 5,
  C14MGR_UP = 6,
};

// The closures: asynchronous start-up work a component has finished.
enum InitClosureId : uint32_t {
  CLOSURE_TCB_MGR = 0,
  CLOSURE_C14_STATUS = 1,
  CLOSURE_SBM_STATS = 2,
  CLOSURE_BM_STATS = 3,
  CLOSURE_SBLOCK = 4,
  CLOSURE_SBLOCK_STATS = 5,
  CLOSURE_SUB_SBLOCK = 6,
  CLOSURE_SUB_SBLOCK_STATS = 7,
  CLOSURE_C14_PROV = 8,
  CLOSURE_SMM = 9,
  CLOSURE_BW_RESOURCE = 10,
  CLOSURE_VI_PROVIDER = 11,
  CLOSURE_DDAL = 12,
  CLOSURE_TTE = 13,
  CLOSURE_BHG = 14,
  CLOSURE_BHG_STATS = 15,
  CLOSURE_CNG_MGR = 16,
  CLOSURE_BULK_CRYPTO = 17,
  CLOSURE_RND = 18,
};
inline constexpr uint32_t kInitClosureIds = 19;

// The closure's text ("C14M sub-component initialization completed,
// component=%s"), its bit in the watchdog's status word (the order of the
// completion flags), and whether it belongs to the pre-phase-1 gate (else to
// the up gate).
struct ClosureInfo {
  const char* componentName;
  uint32_t statusBit;
  bool prePhase1Gate;
};
const ClosureInfo& c14mgr_closureInfo(InitClosureId id);

// The closure callback every component header carries; forwards to
// C14MgrFrameWork::c14mgr_Transition_ClosureCb. Any id outside 0..18 makes
// the slice fatal.
void c14mgr_Transition_Closure(InitClosureId id);
using c14mgr_ClosureCallback = void (*)(InitClosureId id);

class C14MgrRosterLayer;

// The fields every component begins with; the framework fills all but
// `state` once, before the first state is handed out.
struct C14MgrComponentHeader {
  C14MgrRosterLayer* rosterLayer = nullptr;
  uint32_t emHandle = 0;
  utils::Application* appHandle = nullptr;
  utils::EZNS* eznsHandle = nullptr;
  utils::Dispatcher* dispatcher = nullptr;
  uint32_t slot = 0;
  uint32_t slice = 0;
  uint32_t state = 0;  // kept by the components that track their state
  c14mgr_ClosureCallback closure = nullptr;
};

// A read-only management table of a component: the generated `Base` with
// its get and next, defined for each table in its component's file
// (create, modify and remove: em_Table's 36).
template <class Base>
class ReadOnlyTable : public Base {
 public:
  using Base::Base;

 protected:
  ::cairn::cairn_err get_imp() override;
  ::cairn::cairn_err next_imp() override;
};

// Lets go of a component's table object once its process is gone: the
// object stops answering for its rows and is deleted.
template <class Table>
void forgetTable(Table*& table) {
  if (table == nullptr) return;
  table->abandon();
  delete table;
  table = nullptr;
}

}  // namespace duza::c14m
