// What the OSM process knows of one forwarding slice of its subscriber: the
// slice's state machine (its state and the table of callbacks that drives
// it), the queue of work items waiting to become SCPI requests, the
// entities the slice knows and their states, its policy memory's PE
// blocks, the transaction word of the request in flight and a slice timer.
//
// A work item is a heap record (loadmod::malloc) in an SCPI message's
// layout: its number (OI_*, osm_signals.h) at +0 and its TLV list from +16
// (scpitlv.h). The queue owns the items handed to it; a callback that keeps
// an item clears the caller's pointer, else the slice frees it.
//
// Every line of the slice is built on oOut with the terse prefix and
// posted with handleSyslogOut at its level.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>
#include <list>

#include "duza/mgmt/osm_entity_states.h"
#include "duza/mgmt/osm_enum_texts.h"
#include "duza/mgmt/osm_slice_id.h"
#include "duza/mgmt/osm_timer.h"
#include "duza/system/util/address_allocator.h"
#include "ose/ose.h"

namespace duza {

class osmscpisl;
class osmscpisl_SliceInfo;
struct babelPolicyAddrSpace_t;

// One row of the state machine's table: the callback of a work item taken
// from the queue (column 0), of each of the 20 responses (columns 1-20, in
// the order of osmscpisl_SliceInfo's entry points) and of the slice timer's
// expiry (column 21). A missing callback is null.
using osmscpisl_WorkCallback = int (*)(osmscpisl_SliceInfo* slice, ose::SIGNAL** item);
using osmscpisl_ResponseCallback = int (*)(osmscpisl_SliceInfo* slice, ose::SIGNAL** response);
using osmscpisl_TimerCallback = int (*)(osmscpisl_SliceInfo* slice, osmTimerNode* node);
inline constexpr uint32_t kOsmResponseColumns = 20;
struct osmscpisl_smStateCallback {
  osmscpisl_WorkCallback workQueue = nullptr;
  osmscpisl_ResponseCallback responses[kOsmResponseColumns] = {};  // column n at [n - 1]
  osmscpisl_TimerCallback timerExpiry = nullptr;
};

// The state machine's idle state.
inline constexpr uint32_t OSMSCPISL_SMSTATE_IDLE = 0;

// opaqueData while no request is in flight, and its bit of a request for
// every entity of a kind.
inline constexpr uint32_t kOsmNoOpaqueData = 0x0FFFFFFF;
inline constexpr uint32_t kOsmOpaqueAllEntities = 0x80000000;

// The PE blocks of a slice's policy memory: numbers 4 to 4094 are handed
// out; 0 to 3 and 4095 never are.
inline constexpr uint32_t kOsmPeBlockSlots = 4095;
inline constexpr uint32_t kOsmFirstPeBlock = 4;
inline constexpr uint32_t kOsmLastPeBlock = 4094;

// The handle and the length of the segment of address space AS4 + `space`
// in a compiled program's address-space record (36 bytes), whose words are
// in the compiler's byte order, the platform's.
uint32_t osm_spaceHandle(const uint8_t* record, uint32_t space);
uint32_t osm_spaceLength(const uint8_t* record, uint32_t space);

// One PE block: its number, the program's two control bytes and its four
// segments (address spaces 4 to 7; none where the program has none).
struct osmscpisl_peBlock {
  uint32_t policyOffset = 0;
  uint8_t header0 = 0;
  uint8_t header1 = 0;
  AddressBlock* spaces[4] = {};
};

// The PE-block change of the request in flight.
struct osmscpisl_inFlightPeBlock {
  uint8_t valid = 0;
  uint8_t invalidate = 0;
  uint32_t ownerType = 0;
  uint32_t ownerId = 0;
  uint32_t mode = 0;
  uint8_t header0 = 0;
  uint8_t header1 = 0;
  AddressBlock* spaces[4] = {};
  osmscpisl_peBlock* peBlock = nullptr;
};

// A policy-memory copy handed to the slice.
struct scpiCopyPolicyMemSpace_t {
  uint32_t words[3] = {};
};

// The owners of PE blocks: virtual services and service groups.
using osmscpisl_cfgEntityType = uint32_t;
inline constexpr osmscpisl_cfgEntityType OSMSCPISL_CFG_ENTITY_VS = 1;
inline constexpr osmscpisl_cfgEntityType OSMSCPISL_CFG_ENTITY_SG = 3;
struct osmscpisl_cfgEntity {
  uint32_t id = 0;
};

// The SBlock's layout: the PE block array of 4096 entries of 32 bytes and a
// 32-byte PrBlock lie at its start, reserved as whole 256-byte granules.
inline constexpr uint32_t kOsmSBlockGranule = 256;
inline constexpr uint32_t kOsmPeBlockEntryBytes = 32;
inline constexpr uint32_t kOsmSBlockReserved = 0x20020;

// A handle of an address space where the program has no segment.
inline constexpr uint32_t kOsmNoSegment = 0xFFFFFFFF;
inline constexpr uint32_t kOsmAddressSpaces = 4;  // AS4 to AS7
// Which spaces an in-flight change replaces: 1 to 4 one of AS4 to AS7, 5
// all four.
inline constexpr uint32_t kOsmModeAllSpaces = 5;

// The request records of the in-flight change, in the platform's byte
// order: the new segments' places in policy memory (52 bytes), the PE block
// entry to write (44 bytes) and the entry to invalidate (8 bytes).
struct scpiWritePolicyMemSpaces_t {
  uint32_t entityId = 0;
  struct {
    uint32_t handle = 0;
    uint32_t address = 0;
    uint32_t length = 0;
  } spaces[kOsmAddressSpaces];
};
static_assert(sizeof(scpiWritePolicyMemSpaces_t) == 52);
struct scpiPeBlockParams_t {
  uint32_t entryAddress = 0;
  uint32_t number = 0;
  uint8_t header0 = 0;
  uint8_t header1 = 0;
  uint8_t zero[2] = {};
  struct {
    uint32_t offset = 0;
    uint32_t length = 0;
  } spaces[kOsmAddressSpaces];
};
static_assert(sizeof(scpiPeBlockParams_t) == 44);
struct scpiPeBlockInvalidation_t {
  uint32_t entryAddress = 0;
  uint32_t number = 0;
};
static_assert(sizeof(scpiPeBlockInvalidation_t) == 8);

// What allocatePeBlock answers.
enum : int {
  kOsmPeBlockReady = 0,         // segments allocated: the request carries the program
  kOsmPeBlockNoProgram = 1,     // no segment: the request carries none (maybe an invalidation)
  kOsmPeBlockMemoryShort = 2,   // the SBlock has no room; nothing kept
  kOsmPeBlockExhausted = 3,     // no free PE block
  kOsmPeBlockInvalidOwner = 4,  // neither a virtual service nor a group
};

// The per-kind operations on the entity records, under their prefixed
// names (vsExist, qpAdd, sgSetStableState, ...). The arguments are a name
// prefix, a member and a type, which cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define OSMSCPISL_ENTITY_OPERATIONS(prefix, entities, Info)                                                \
  bool prefix##Exist(uint32_t id) const { return entities.Exist(id); }                                     \
  void prefix##Add(uint32_t id) { entities.Add(id); }                                                      \
  void prefix##Remove(uint32_t id) { entities.Remove(id); }                                                \
  void prefix##RemoveAll() { entities.RemoveAll(); }                                                       \
  osmscpisl_EntityState prefix##GetState(uint32_t id) const { return entities.GetState(id); }              \
  uint32_t prefix##GetStateUpdateTime(uint32_t id) const { return entities.GetStateUpdateTime(id); }       \
  Info* prefix##Data(uint32_t id) { return entities.Data(id); }                                            \
  void prefix##SetStateAction(uint32_t id, scpitlv_AdminStateAction a) { entities.SetStateAction(id, a); } \
  void prefix##SetStateActionAll(scpitlv_AdminStateAction a) { entities.SetStateActionAll(a); }            \
  void prefix##SetStableState(uint32_t id) { entities.SetStableState(id); }                                \
  void prefix##SetStableState() { entities.SetStableState(); }                                             \
  void prefix##RevertStableState(uint32_t id) { entities.RevertStableState(id); }                          \
  void prefix##RevertStableState() { entities.RevertStableState(); }
// NOLINTEND(bugprone-macro-parentheses)

class osmscpisl_SliceInfo {
 public:
  // An empty record: no entity, no work, PE blocks 4 to 4094 free in
  // ascending order, idle, the timer disarmed, the trace off.
  osmscpisl_SliceInfo();
  // Empties the entity maps, then the queue (its closures still reach the
  // process), drops the PE blocks and the SBlock and cancels the timer.
  // Nothing goes to the fast path.
  ~osmscpisl_SliceInfo();
  osmscpisl_SliceInfo(const osmscpisl_SliceInfo&) = delete;
  osmscpisl_SliceInfo& operator=(const osmscpisl_SliceInfo&) = delete;

  void init(osm_sliceId id, ose::PROCESS fastPath, const osmscpisl_smStateCallback* table, Timer* wheel,
            osmscpisl* registry);
  void debug(uint32_t level) { trace.debug(level); }

  // Appends the item and takes it over (*item becomes null). Never starts
  // the queue: the process runs the queues after each signal.
  void addSignalToWorkQueue(ose::SIGNAL** item);
  // A work item's buffer of `bytes` (its list's capacity + 24) from the
  // module heap, or one of that size that the queue handled and kept; null
  // when the heap has none. A subscriber's configuration arrives as
  // thousands of items of a few sizes, so a burst reuses its buffers.
  ose::SIGNAL* allocWorkItem(uint32_t bytes);
  // Returns the kept buffers to the heap (the process's tick does, so that
  // none outlives its burst by long).
  void releaseSpareWorkItems();
  // Takes items while the state machine is idle.
  void processWorkQueue();
  // Empties the queue: closures still send their closure signals to the
  // process, every other item is freed.
  void cleanWorkQueue();
  size_t workQueueLength() const { return workQueue.size(); }
  // The queued item at `index` (the head is 0), or null.
  ose::SIGNAL* workQueueItem(size_t index) const { return index < workQueue.size() ? workQueue[index] : nullptr; }

  // The response entry points: each writes its line and calls its column of
  // the current state's row with the response, which a callback that keeps
  // it clears; an empty cell raises duza_osm_unexpected_fp_callback and
  // takes the fatal action.
  int processConfigureRSResponse(ose::SIGNAL** response);
  int processSetStateRSResponse(ose::SIGNAL** response);
  int processDeconfigureRSResponse(ose::SIGNAL** response);
  int processConfigureSGResponse(ose::SIGNAL** response);
  int processSetStateSGResponse(ose::SIGNAL** response);
  int processDeconfigureSGResponse(ose::SIGNAL** response);
  int processConfigurePPResponse(ose::SIGNAL** response);
  int processSetStatePPResponse(ose::SIGNAL** response);
  int processDeconfigurePPResponse(ose::SIGNAL** response);
  int processConfigureQPResponse(ose::SIGNAL** response);
  int processSetStateQPResponse(ose::SIGNAL** response);
  int processDeconfigureQPResponse(ose::SIGNAL** response);
  int processConfigureVSResponse(ose::SIGNAL** response);
  int processSetStateVSResponse(ose::SIGNAL** response);
  int processDeconfigureVSResponse(ose::SIGNAL** response);
  int processAddRangesPIPPResponse(ose::SIGNAL** response);
  int processDeleteRangesPIPPResponse(ose::SIGNAL** response);
  int processConfigureSBlockResponse(ose::SIGNAL** response);
  int processDeconfigureSBlockResponse(ose::SIGNAL** response);
  int processCopyPolicyMemoryResponse(ose::SIGNAL** response);
  // An expired node of this slice: column 21, unless the node is not the
  // slice's (duza_osm_timer_wrong_node) or was armed in another state
  // (duza_osm_timer_unexpected_expiry), both fatal.
  int processTimerExpiry(osmTimerNode* node);

  // Arms the slice timer for `seconds` / 5 ticks, at least one; 1 when
  // armed, 0 when the wheel refuses (1280 s or more).
  int startSliceTimer(uint32_t seconds);
  void cancelSliceTimer();

  // Policy memory. The SBlock configured at `base` for `length` bytes,
  // its start reserved for the PE block array and the PrBlock; configuring
  // it twice is fatal.
  void initSBlock(unsigned int base, unsigned int length);
  // Drops the SBlock with its allocator; the segments the PE blocks held in
  // it go with it.
  void deinitSBlock();
  // The recovery of a failed allocation: nothing to compact.
  bool defragmentSBlock() { return false; }
  void reallocateSBlock() {}
  // Prepares the in-flight change of the entity's program: 0 to 4, see
  // kOsmPeBlockReady ... kOsmPeBlockInvalidOwner.
  int allocatePeBlock(osmscpisl_cfgEntityType type, osmscpisl_cfgEntity entity, const babelPolicyAddrSpace_t* spaces);
  // Prepares the in-flight release of the entity's PE block.
  void invalidatePeBlock(osmscpisl_cfgEntityType type, osmscpisl_cfgEntity entity);
  // Applies the in-flight change once the slice has confirmed it.
  void commitInFlightPeBlock();
  // Releases the entity's PE block (its segments freed, the block at the
  // back of the free list), or that of every entity of the kind.
  void deallocatePeBlock(osmscpisl_cfgEntityType type, osmscpisl_cfgEntity entity);
  void deallocatePeBlockAll(osmscpisl_cfgEntityType type);
  // The request records of the in-flight change; without one, fatal and
  // nothing filled.
  void getInFlightWritePolicyMemorySpaces(scpiWritePolicyMemSpaces_t* out, const babelPolicyAddrSpace_t* spaces,
                                          unsigned int entityId);
  void getInFlightPeBlockParameters(scpiPeBlockParams_t* out);
  void getInFlightPeBlockInvalidation(scpiPeBlockInvalidation_t* out);
  // 1 and the oldest queued copy, or 0 with `out` untouched.
  int getNextCopyPolicyMemorySpace(scpiCopyPolicyMemSpace_t* out);
  // The slice's state, SBlock and entities through the printf-style
  // `print`.
  void printSliceInfo(int (*print)(const char*, ...));

  uint32_t sliceSlotId() const { return sliceId.slot; }
  uint32_t sliceEngineIndexId() const { return sliceId.engineIndex; }

  OSMSCPISL_ENTITY_OPERATIONS(vs, vsEntities, osmscpisl_vsEntityInfo)
  OSMSCPISL_ENTITY_OPERATIONS(qp, qpEntities, osmscpisl_qpEntityInfo)
  OSMSCPISL_ENTITY_OPERATIONS(pp, ppEntities, osmscpisl_ppEntityInfo)
  OSMSCPISL_ENTITY_OPERATIONS(sg, sgEntities, osmscpisl_sgEntityInfo)
  OSMSCPISL_ENTITY_OPERATIONS(rs, rsEntities, osmscpisl_rsEntityInfo)

  osmtrace_ObjDebug trace;
  osmscpisl_EntityMap<osmscpisl_vsEntityInfo> vsEntities{"VS", "VS-all"};
  osmscpisl_EntityMap<osmscpisl_qpEntityInfo> qpEntities{"QP", "QP-all"};
  osmscpisl_EntityMap<osmscpisl_ppEntityInfo> ppEntities{"PP", "PP-all"};
  osmscpisl_EntityMap<osmscpisl_sgEntityInfo> sgEntities{"SG", "SG-all"};
  osmscpisl_EntityMap<osmscpisl_rsEntityInfo> rsEntities{"RS", "RS-all"};
  uint32_t sBlockValid = 0;
  uint32_t sBlockBase = 0;
  uint32_t sBlockLength = 0;
  AddressAllocator* sBlockAllocator = nullptr;
  std::deque<ose::SIGNAL*> workQueue;
  osm_sliceId sliceId;
  ose::PROCESS fastPathPid = 0;
  uint32_t scpiSmState = OSMSCPISL_SMSTATE_IDLE;
  const osmscpisl_smStateCallback* callbackTable = nullptr;
  uint32_t opaqueData = kOsmNoOpaqueData;
  uint16_t opaqueSequence = 0;
  osmTimerNode sliceTimerNode;
  Timer* timerWheel = nullptr;
  osmscpisl_inFlightPeBlock inFlightPeBlock;
  std::list<scpiCopyPolicyMemSpace_t> copyPolicyMemSpaces;
  osmscpisl_peBlock* peBlocks[kOsmPeBlockSlots] = {};
  std::list<osmscpisl_peBlock*> freePeBlocks;
  uint32_t currentEntityId = 0;
  uint32_t currentTteGroup = 0;
  osmscpisl* owner = nullptr;

 private:
  struct Response;
  int processResponse(const Response& entry, ose::SIGNAL** response);
  // Frees an item the queue took over, its key material zeroed first: it
  // is kept for allocWorkItem.
  void freeWorkItem(ose::SIGNAL* item);
  struct SpareWorkItems {
    uint32_t bytes;
    std::vector<ose::SIGNAL*> items;
  };
  std::vector<SpareWorkItems> spareWorkItems;
  // The PE block reference of the owner, or null (the event raised and the
  // fatal action taken) when the owner is absent or of another kind.
  osmscpisl_peBlock** ownerPeBlock(osmscpisl_cfgEntityType type, uint32_t id);
  void clearInFlightPeBlock() { inFlightPeBlock = {}; }
  void releasePeBlock(osmscpisl_peBlock** reference);
  bool inFlightUsable(bool needsPeBlock);
  void printPeBlock(int (*print)(const char*, ...), const osmscpisl_peBlock* block) const;

  AddressBlock* sBlockReserved = nullptr;
  const osmscpisl_smStateCallback& row() const { return callbackTable[scpiSmState]; }
};

#undef OSMSCPISL_ENTITY_OPERATIONS

// The mnemonic of a work item's number; seven spaces outside 0x1d00-0x1d1a.
const char* osmscpisl_signalMnemonic(uint32_t number);

// Whether `number` is one of the seven closure items.
bool osmscpisl_isClosureItem(uint32_t number);

// The bytes of a work item: its TLV list's header and capacity.
uint32_t osmscpisl_workItemBytes(const ose::SIGNAL* item);

// Turns a closure item into the closure signal that the calling process
// sends itself ({number, 0, slot, engine index, id, epoch}; the purge's
// without the last two words); the item stays with the caller. An item
// without epoch or id raises duza_osm_unexpected_internal_app_error and
// takes the fatal action; another item number raises it alone.
int idle_handleClosureCallback(osmscpisl_SliceInfo* slice, ose::SIGNAL** item);

}  // namespace duza
