// A slice's policy memory as the OSM process keeps its books: the SBlock and
// its allocator, the PE blocks and their segments, the one change in flight
// with its request records, and the slice printout of the debug shell.
//
// The slice writes the programs where it is told to; nothing here touches
// policy memory. A change is prepared while its request is built and
// committed only when the slice has confirmed it, so the segments of the
// running program stay allocated until then.
#include <cstring>
#include <ctime>

#include "duza/mgmt/osm_output.h"
#include "duza/mgmt/osm_slice_info.h"
#include "duza/osmapi/osmapi.h"
#include "duza/system/util/util_line.h"

namespace duza {

namespace {

// Manages one slice's SBlock region and the PE blocks that describe which parts of it each virtual
// service or service group uses. allocatePeBlock or invalidatePeBlock records a change in
// inFlightPeBlock, the getInFlight methods fill request records from it, and commitInFlightPeBlock
// makes it the owner's state. initSBlock has to run before any of this, as the segments come from
// its allocator. Segments are kept as offsets into the SBlock, and sBlockBase is added only where
// an address is wanted. The last part prints the slice's state and entities through a caller's
// print function.
constexpr const char* kSpaceNames[kOsmAddressSpaces] = {"AS4", "AS5", "AS6", "AS7"};

// Sets decimal output at the start of each line; a caller that wants hex switches after this. The
// finished text is then sent with handleSyslogOut on oOut.
duzaOstringstream& line(int at) { return utilLineTerse(__FILE__, at, "", false) << oDec; }

// The address-space record: two control bytes, two carried bytes, then
// {handle, length} per space in the compiler's (the platform's) byte order.
uint32_t record_word(const uint8_t* record, size_t offset) {
  // Copied bytewise because the record is a plain byte array, with no promise that the word is
  // aligned.
  uint32_t word = 0;
  std::memcpy(&word, record + offset, sizeof word);
  return word;
}
uint32_t space_handle(const babelPolicyAddrSpace_t* record, uint32_t space) {
  return osm_spaceHandle(record->bytes, space);
}
uint32_t space_length(const babelPolicyAddrSpace_t* record, uint32_t space) {
  return osm_spaceLength(record->bytes, space);
}
// Whether the record names a segment in any of its spaces: a record naming
// none removes the entity's program.
bool names_any_segment(const babelPolicyAddrSpace_t* record) {
  for (uint32_t space = 0; space < kOsmAddressSpaces; ++space)
    if (space_handle(record, space) != kOsmNoSegment) return true;
  return false;
}

// Mode 0 is not a valid change. A mode below kOsmModeAllSpaces selects the single space mode - 1,
// so mode 2 replaces space 1, which is AS5.
bool known_mode(uint32_t mode) { return mode >= 1 && mode <= kOsmModeAllSpaces; }
// Whether a change of `mode` replaces `space`.
bool replaces(uint32_t mode, uint32_t space) { return mode == kOsmModeAllSpaces || mode == space + 1; }

// The entries form an array at the start of the SBlock, indexed by policyOffset: offset 3 lies
// three entries past the base. This is the area initSBlock reserves.
uint32_t entry_address(uint32_t base, const osmscpisl_peBlock* block) {
  return base + kOsmPeBlockEntryBytes * block->policyOffset;
}

}  // namespace

// Each space takes 8 bytes after the 4 leading ones. For space 2 the handle is at 4 + 16 = 20 and
// the length at 24.
uint32_t osm_spaceHandle(const uint8_t* record, uint32_t space) { return record_word(record, 4 + 8 * space); }
uint32_t osm_spaceLength(const uint8_t* record, uint32_t space) { return record_word(record, 8 + 8 * space); }

void osmscpisl_SliceInfo::initSBlock(unsigned int base, unsigned int length) {
  // A second init without deinitSBlock in between is refused, since replacing the allocator would
  // orphan the segments handed out from it.
  if (sBlockAllocator != nullptr) {
    OSM_RAISE(duza_osm_unexpected_internal_app_error, "SBlockAllocator not NULL");
    osmErrHandler::errOsmFatal();
    return;
  }
  sBlockBase = base;
  sBlockLength = length;
  sBlockAllocator = new AddressAllocator(length, kOsmSBlockGranule, handleSliceError);
  sBlockValid = 1;
  // Has to be the first allocation, before any segment can take the space where the PE block array
  // goes.
  sBlockReserved = sBlockAllocator->allocate(kOsmSBlockReserved, 0);
  if (sBlockReserved == nullptr) {
    // Too short for the PE block array: hold all of it, so that no segment
    // is ever placed over the array the slice reads.
    const uint32_t whole = length & ~(kOsmSBlockGranule - 1);
    // The length is rounded down to whole granules. With a granule of 0x100, for example, 0x1234
    // becomes 0x1200, and a region shorter than one granule becomes 0 and reserves nothing.
    if (whole != 0) sBlockReserved = sBlockAllocator->allocate(whole, 0);
  }
  line(__LINE__) << "Reserved space for PEB array and PrBlock.  AddressBlock" << oHex
                 << static_cast<const void*>(sBlockReserved);
  handleSyslogOut(1, oOut);
}

void osmscpisl_SliceInfo::deinitSBlock() {
  // The segments lie in the region dropped: they go with the allocator.
  for (osmscpisl_peBlock* block : peBlocks) {
    // The blocks themselves survive: they stay with their owners or on the free list and lose only
    // their segments, so they can be filled again after the next initSBlock.
    if (block == nullptr) continue;
    for (AddressBlock*& segment : block->spaces) {
      delete segment;
      segment = nullptr;
    }
  }
  // The segments of an uncommitted change belong to no block yet, so the loop above does not reach
  // them. They are deleted before the record that names them is cleared.
  for (AddressBlock* segment : inFlightPeBlock.spaces) delete segment;
  clearInFlightPeBlock();
  delete sBlockReserved;
  sBlockReserved = nullptr;
  delete sBlockAllocator;
  sBlockAllocator = nullptr;
  sBlockValid = 0;
  sBlockBase = 0;
  sBlockLength = 0;
}

// Returns the address of the owner's pointer, not the block, so that callers can set or clear it.
// A wrong type or an unknown id is fatal and gives null; an owner that has no block gives a valid
// address holding null. The address lies inside the entity's record, so use it before the entity
// map changes.
osmscpisl_peBlock** osmscpisl_SliceInfo::ownerPeBlock(osmscpisl_cfgEntityType type, uint32_t id) {
  const char* kind = type == OSMSCPISL_CFG_ENTITY_VS ? "VS" : "SG";
  if (type != OSMSCPISL_CFG_ENTITY_VS && type != OSMSCPISL_CFG_ENTITY_SG) {
    OSM_RAISE(duza_osm_invalid_peblock_owner, int(type));
  } else if (type == OSMSCPISL_CFG_ENTITY_VS && vsExist(id)) {
    return &vsData(id)->peBlock;
  } else if (type == OSMSCPISL_CFG_ENTITY_SG && sgExist(id)) {
    return &sgData(id)->peBlock;
  } else {
    OSM_RAISE(duza_osm_entity_does_not_exist, kind);
  }
  osmErrHandler::errOsmFatal();
  return nullptr;
}

// Prepares a new program for the owner without altering the owner's pointer or its current
// segments. Four outcomes besides a missing allocator: ready, no program, no free block, or an
// invalid owner type; too little memory undoes whatever was taken. The entity may still be unknown
// here, in which case it simply has no block to reuse, but it must exist by the time of the
// commit.
int osmscpisl_SliceInfo::allocatePeBlock(osmscpisl_cfgEntityType type, osmscpisl_cfgEntity entity,
                                         const babelPolicyAddrSpace_t* spaces) {
  if (sBlockAllocator == nullptr) {
    OSM_RAISE(duza_osm_sblock_allocator_uninitialized);
    osmErrHandler::errOsmFatal();
    return kOsmPeBlockMemoryShort;
  }
  clearInFlightPeBlock();
  osmscpisl_inFlightPeBlock& change = inFlightPeBlock;
  change.valid = 1;
  change.ownerType = type;
  if (type == OSMSCPISL_CFG_ENTITY_VS) {
    change.ownerId = entity.id;
    if (vsExist(entity.id)) change.peBlock = vsData(entity.id)->peBlock;
  } else if (type == OSMSCPISL_CFG_ENTITY_SG) {
    change.ownerId = entity.id;
    if (sgExist(entity.id)) change.peBlock = sgData(entity.id)->peBlock;
  } else {
    OSM_RAISE(duza_osm_invalid_peblock_owner, int(type));
    return kOsmPeBlockInvalidOwner;
  }
  change.mode = kOsmModeAllSpaces;

  // A record without segments means removal. If the owner has a block, the change stays in flight
  // as an invalidation for the commit to carry out; otherwise nothing is left in flight. Both
  // return kOsmPeBlockNoProgram, so the result alone does not tell them apart.
  if (!names_any_segment(spaces)) {
    if (change.peBlock != nullptr) {
      change.invalidate = 1;
    } else {
      clearInFlightPeBlock();
    }
    return kOsmPeBlockNoProgram;
  }

  // A reused block keeps its policyOffset, and with it its entry address. Its old segments are
  // held until the commit, so old and new must fit together: replacing a 0x400 segment by another
  // of that size takes 0x800 in the meantime.
  const bool reused = change.peBlock != nullptr;
  if (reused) {
    line(__LINE__) << "Reusing peBlock Policy Offset number " << change.peBlock->policyOffset;
    handleSyslogOut(1, oOut);
  } else if (freePeBlocks.empty()) {
    // Running out of blocks is reported and returned to the caller; unlike a missing allocator it
    // does not call the fatal action.
    OSM_RAISE(duza_osm_peblocks_exhausted);
    clearInFlightPeBlock();
    return kOsmPeBlockExhausted;
  } else {
    change.peBlock = freePeBlocks.front();
    freePeBlocks.pop_front();
    // A block on the free list holds no segment: it was cleared on release.
    change.peBlock->header0 = 0;
    change.peBlock->header1 = 0;
    line(__LINE__) << "Allocating peBlock from free list Policy Offset number " << change.peBlock->policyOffset
                   << " size PeBlock free list=" << uint32_t(freePeBlocks.size());
    handleSyslogOut(1, oOut);
  }
  // Held in the change rather than in the block, since a reused block still describes the running
  // program.
  change.header0 = spaces->bytes[0];
  change.header1 = spaces->bytes[1];

  bool allocated = true;
  for (uint32_t space = 0; space < kOsmAddressSpaces && allocated; ++space) {
    const uint32_t handle = space_handle(spaces, space);
    // The space stays null in the change. As the mode covers all spaces, the commit then drops
    // whatever segment the block had there.
    if (handle == kOsmNoSegment) continue;
    const uint32_t length = space_length(spaces, space);
    AddressBlock* segment = sBlockAllocator->allocate(length);
    const char* name = kSpaceNames[space];
    duzaOstringstream& out = line(__LINE__) << oHex;
    if (segment != nullptr) {
      change.spaces[space] = segment;
      out << "New " << name << "\n    " << name << " Handle=" << handle << "\n    " << name << " SegLength=" << length
          << "\n    " << name << " Base  =" << segment->offset << "\n    " << name << " Length=" << segment->length;
    } else {
      allocated = false;
      out << "Failed allocating " << name << "\n    " << name << " Handle=" << handle << "\n    " << name
          << " SegLength=" << length << "\n    sBlock Size=" << sBlockAllocator->size()
          << "\n    sBlock Free=" << sBlockAllocator->freememory()
          << "\n    sBlock MaxContiguous=" << sBlockAllocator->maxcontiguousmemory();
    }
    // Puts the shared stream back to decimal as it is handed over, because the text above was
    // written in hex.
    handleSyslogOut(1, oOut << oDec);
  }
  if (allocated) return kOsmPeBlockReady;

  // Only a block taken from the free list in this call goes back to it; a reused one still belongs
  // to its owner. It returns to the front, where it came from, so the list order is unchanged.
  if (!reused) {
    freePeBlocks.push_front(change.peBlock);
    line(__LINE__) << "Returning to free list Policy Offset number " << change.peBlock->policyOffset
                   << " size PeBlock free list=" << uint32_t(freePeBlocks.size());
    handleSyslogOut(1, oOut);
  }
  // Returns the segments obtained before the failure. If spaces 0 and 1 succeeded and 2 failed,
  // those two go back, and the owner's running segments are not involved.
  for (AddressBlock* segment : change.spaces) sBlockAllocator->free(segment);
  clearInFlightPeBlock();
  return kOsmPeBlockMemoryShort;
}

// Prepares the removal of the owner's block. Nothing is freed until commitInFlightPeBlock, so the
// block and its entry address can still be put in the request.
void osmscpisl_SliceInfo::invalidatePeBlock(osmscpisl_cfgEntityType type, osmscpisl_cfgEntity entity) {
  clearInFlightPeBlock();
  inFlightPeBlock.valid = 1;
  inFlightPeBlock.invalidate = 1;
  inFlightPeBlock.ownerType = type;
  inFlightPeBlock.mode = kOsmModeAllSpaces;
  inFlightPeBlock.ownerId = entity.id;
  osmscpisl_peBlock** owned = ownerPeBlock(type, entity.id);
  // With no block to remove, the change is withdrawn, and a later commit would find nothing valid
  // in flight and be fatal.
  if (owned == nullptr || *owned == nullptr) {
    clearInFlightPeBlock();
    return;
  }
  inFlightPeBlock.peBlock = *owned;
}

// Gate for every use of the change: it must be valid, have a known mode and, where the caller
// needs one, name a PE block. Anything else is fatal and returns false, so callers must leave
// without touching their output.
bool osmscpisl_SliceInfo::inFlightUsable(bool needsPeBlock) {
  if (inFlightPeBlock.valid != 0 && (!needsPeBlock || inFlightPeBlock.peBlock != nullptr) &&
      known_mode(inFlightPeBlock.mode))
    return true;
  OSM_RAISE(duza_osm_invlaid_inflight_peblock);
  osmErrHandler::errOsmFatal();
  return false;
}

void osmscpisl_SliceInfo::commitInFlightPeBlock() {
  if (sBlockAllocator == nullptr) {
    OSM_RAISE(duza_osm_sblock_allocator_uninitialized);
    osmErrHandler::errOsmFatal();
    return;
  }
  if (!inFlightUsable(true)) return;
  osmscpisl_inFlightPeBlock& change = inFlightPeBlock;
  if (change.invalidate != 0) {
    // Frees the segments, puts the block back on the free list and clears the owner's pointer in
    // one step.
    deallocatePeBlock(change.ownerType, {change.ownerId});
    clearInFlightPeBlock();
    return;
  }
  // The owner is looked up again by id instead of being remembered from allocatePeBlock, so an
  // entity added in the meantime is found.
  osmscpisl_peBlock** owned = ownerPeBlock(change.ownerType, change.ownerId);
  if (owned == nullptr) return;
  *owned = change.peBlock;
  osmscpisl_peBlock* block = change.peBlock;
  for (uint32_t space = 0; space < kOsmAddressSpaces; ++space) {
    if (!replaces(change.mode, space)) continue;
    // The old segment has to be freed before its pointer is overwritten, or its memory could no
    // longer be returned. If the old program used only space 0 and the new one only space 1, space
    // 0 is freed and becomes null while space 1 gets the new segment.
    sBlockAllocator->free(block->spaces[space]);
    block->spaces[space] = change.spaces[space];
    // Ownership has passed to the block, so the change must not keep a second pointer to the
    // segment when it is cleared.
    change.spaces[space] = nullptr;
  }
  block->header0 = change.header0;
  block->header1 = change.header1;
  clearInFlightPeBlock();
}

// Takes the owner's pointer by address in order to clear it, so the owner cannot go on using a
// block that another entity may get next. The allocator must exist, which deallocatePeBlock checks
// first.
void osmscpisl_SliceInfo::releasePeBlock(osmscpisl_peBlock** reference) {
  osmscpisl_peBlock* block = *reference;
  if (block == nullptr) return;
  for (AddressBlock*& segment : block->spaces) {
    sBlockAllocator->free(segment);
    segment = nullptr;
  }
  block->header0 = 0;
  block->header1 = 0;
  // Released blocks join the back of the list while allocatePeBlock takes from the front, so a
  // policy offset is reused only after the ones already waiting.
  freePeBlocks.push_back(block);
  line(__LINE__) << "Returning to free list Policy Offset number " << block->policyOffset
                 << " size PeBlock free list=" << uint32_t(freePeBlocks.size());
  handleSyslogOut(1, oOut);
  *reference = nullptr;
}

// An unknown owner is fatal, but an owner without a block is left as it is, so repeating the call
// for an existing entity does no harm.
void osmscpisl_SliceInfo::deallocatePeBlock(osmscpisl_cfgEntityType type, osmscpisl_cfgEntity entity) {
  if (sBlockAllocator == nullptr) {
    OSM_RAISE(duza_osm_sblock_allocator_uninitialized);
    osmErrHandler::errOsmFatal();
    return;
  }
  osmscpisl_peBlock** owned = ownerPeBlock(type, entity.id);
  if (owned != nullptr) releasePeBlock(owned);
}

void osmscpisl_SliceInfo::deallocatePeBlockAll(osmscpisl_cfgEntityType type) {
  if (type == OSMSCPISL_CFG_ENTITY_VS) {
    // Each call changes only the peBlock pointer in an entry and neither adds nor removes entries,
    // so the iteration stays valid.
    for (const auto& [id, info] : vsEntities.map()) deallocatePeBlock(type, {id});
  } else if (type == OSMSCPISL_CFG_ENTITY_SG) {
    for (const auto& [id, info] : sgEntities.map()) deallocatePeBlock(type, {id});
  } else {
    OSM_RAISE(duza_osm_invalid_peblock_owner, int(type));
    osmErrHandler::errOsmFatal();
  }
}

void osmscpisl_SliceInfo::getInFlightWritePolicyMemorySpaces(scpiWritePolicyMemSpaces_t* out,
                                                             const babelPolicyAddrSpace_t* spaces,
                                                             unsigned int entityId) {
  // Works without a PE block because only the segments are needed.
  if (!inFlightUsable(false)) return;
  out->entityId = entityId;
  for (uint32_t space = 0; space < kOsmAddressSpaces; ++space) {
    const uint32_t handle = space_handle(spaces, space);
    const AddressBlock* segment = inFlightPeBlock.spaces[space];
    out->spaces[space].handle = handle;
    const bool present = handle != kOsmNoSegment && segment != nullptr;
    // An absolute address, unlike the offsets in the PE block parameters: base 0x10000 and offset
    // 0x800 give 0x10800. The length is the one asked for in the record, not the segment's own.
    out->spaces[space].address = present ? sBlockBase + segment->offset : 0;
    out->spaces[space].length = present ? space_length(spaces, space) : 0;
  }
}

void osmscpisl_SliceInfo::getInFlightPeBlockParameters(scpiPeBlockParams_t* out) {
  // Has to be called between allocatePeBlock and the commit, since the commit clears the change
  // this reads.
  if (!inFlightUsable(true)) return;
  const osmscpisl_inFlightPeBlock& change = inFlightPeBlock;
  *out = {};
  out->entryAddress = entry_address(sBlockBase, change.peBlock);
  out->number = change.peBlock->policyOffset;
  out->header0 = change.header0;
  out->header1 = change.header1;
  for (uint32_t space = 0; space < kOsmAddressSpaces; ++space) {
    // Describes the block as it will be after the commit: replaced spaces come from the change,
    // the others from the block's current segments. In mode 2, only space 1 is taken from the
    // change. Spaces without a segment keep the zeros set above.
    const AddressBlock* segment = replaces(change.mode, space) ? change.spaces[space] : change.peBlock->spaces[space];
    if (segment == nullptr) continue;
    out->spaces[space].offset = segment->offset;
    out->spaces[space].length = segment->length;
  }
}

void osmscpisl_SliceInfo::getInFlightPeBlockInvalidation(scpiPeBlockInvalidation_t* out) {
  if (!inFlightUsable(true)) return;
  out->entryAddress = entry_address(sBlockBase, inFlightPeBlock.peBlock);
  out->number = inFlightPeBlock.peBlock->policyOffset;
}

// Takes the oldest queued copy and returns 1; on an empty queue it returns 0 and leaves the output
// untouched, so a caller can loop until 0.
int osmscpisl_SliceInfo::getNextCopyPolicyMemorySpace(scpiCopyPolicyMemSpace_t* out) {
  if (copyPolicyMemSpaces.empty()) return 0;
  *out = copyPolicyMemSpaces.front();
  copyPolicyMemSpaces.pop_front();
  return 1;
}

namespace {

// Indexed by the state number, so the order and the null gaps must be kept: 20, 21, 24 and 25 have
// no name. Those and numbers past the end give null, which printSliceInfo shows as Unknown with
// the number. The names bring their own line end.
const char* state_name(uint32_t state) {
  static constexpr const char* kNames[] = {"OSMSCPISL_SMSTATE_IDLE\n",
                                           "OSMSCPISL_SMSTATE_INITIAL_CFG_RS_RESP_WAIT\n",
                                           "OSMSCPISL_SMSTATE_INITIAL_CFG_SG_RESP_WAIT\n",
                                           "OSMSCPISL_SMSTATE_INITIAL_CFG_PP_RESP_WAIT\n",
                                           "OSMSCPISL_SMSTATE_INITIAL_CFG_QP_RESP_WAIT\n",
                                           "OSMSCPISL_SMSTATE_INITIAL_CFG_VS_RESP_WAIT\n",
                                           "OSMSCPISL_SMSTATE_CFG_RS_RESP_WAIT\n",
                                           "OSMSCPISL_SMSTATE_CFG_SG_RESP_WAIT\n",
                                           "OSMSCPISL_SMSTATE_CFG_PP_RESP_WAIT\n",
                                           "OSMSCPISL_SMSTATE_CFG_QP_RESP_WAIT\n",
                                           "OSMSCPISL_SMSTATE_CFG_VS_RESP_WAIT\n",
                                           "OSMSCPISL_SMSTATE_CFG_SBLOCK_RESP_WAIT\n",
                                           "OSMSCPISL_SMSTATE_DECFG_RS_RESP_WAIT\n",
                                           "OSMSCPISL_SMSTATE_DECFG_SG_RESP_WAIT\n",
                                           "OSMSCPISL_SMSTATE_DECFG_PP_RESP_WAIT\n",
                                           "OSMSCPISL_SMSTATE_DECFG_QP_RESP_WAIT\n",
                                           "OSMSCPISL_SMSTATE_DECFG_VS_RESP_WAIT\n",
                                           "OSMSCPISL_SMSTATE_DECFG_SBLOCK_RESP_WAIT\n",
                                           "OSMSCPISL_SMSTATE_SET_STATE_RS_RESP_WAIT\n",
                                           "OSMSCPISL_SMSTATE_SET_STATE_SG_RESP_WAIT\n",
                                           nullptr,
                                           nullptr,
                                           "OSMSCPISL_SMSTATE_SET_STATE_VS_RESP_WAIT\n",
                                           "OSMSCPISL_SMSTATE_COPY_POLICY_MEMORY_CHUNK_WAIT\n",
                                           nullptr,
                                           nullptr,
                                           "OSMSCPISL_SMSTATE_END_STATE\n"};
  return state < std::size(kNames) ? kNames[state] : nullptr;
}

using Print = int (*)(const char*, ...);

void print_entity_head(Print print, const char* idFormat, uint32_t id, const osmscpisl_EntityInfo& info) {
  print(idFormat, int(id));
  print("         state: %s\n", getEntityStateName(info.state));
  print("         previous state: %s\n", getEntityStateName(info.previousState));
  char when[64] = "\n";
  const std::time_t changed = info.stateChangeTime;
  // The text from ctime_r ends in a newline, which is why the format below has none; the fallback
  // supplies one as well.
  if (ctime_r(&changed, when) == nullptr) std::strcpy(when, "\n");
  print("         Time of last state change: %s", when);
}

// Prints one entity kind: title, then the common head for each entity followed by whatever extra
// adds for that kind, then the end line. An empty map still prints both title lines.
template <class Info, class Extra>
void print_section(Print print, const char* title, const char* idFormat, const osmscpisl_EntityMap<Info>& entities,
                   Extra extra) {
  print("   -= %s =-\n", title);
  for (const auto& [id, info] : entities.map()) {
    print_entity_head(print, idFormat, id, info);
    extra(info);
  }
  print("   -= End %s =-\n", title);
}

}  // namespace

void osmscpisl_SliceInfo::printPeBlock(Print print, const osmscpisl_peBlock* block) const {
  if (block == nullptr) {
    print("         PeBlock: NONE\n");
    return;
  }
  print("         PeBlock:\n");
  print("            Policy Offset: %d\n", int(block->policyOffset));
  for (uint32_t space = 0; space < kOsmAddressSpaces; ++space) {
    const AddressBlock* segment = block->spaces[space];
    if (segment == nullptr) continue;
    // The same segment is shown twice, first as an address with sBlockBase added and then as its
    // offset within the SBlock.
    print("            %s Base   Address: 0x%08x\n", kSpaceNames[space], sBlockBase + segment->offset);
    print("            %s SBlock Address: 0x%08x\n", kSpaceNames[space], segment->offset);
    print("            %s SBlock Length:  0x%08x\n", kSpaceNames[space], segment->length);
  }
}

void osmscpisl_SliceInfo::printSliceInfo(Print print) {
  const char* name = state_name(scpiSmState);
  if (name != nullptr) {
    print("   scpiSmState: %s", name);
  } else {
    print("   scpiSmState: Unknown: %d\n", int(scpiSmState));
  }
  print("   -= SBlock =-\n");
  print("         Valid: %d\n", int(sBlockValid));
  print("         Base:   0x%08x\n", sBlockBase);
  print("         Length: 0x%08x\n", sBlockLength);
  print("   -= End SBlock =-\n");
  print_section(print, "Virtual Services", "      VSID: %04d\n", vsEntities, [&](const osmscpisl_vsEntityInfo& vs) {
    print("         NSH: %d\n", int(vs.nsh));
    print("         NP ID: %d\n", int(vs.npId));
    print("         NP Port ID: %d\n", int(vs.npPortId));
    print("         TTE GroupID: %d\n", int(vs.tteGroupId));
    printPeBlock(print, vs.peBlock);
  });
  // Used for the kinds that print nothing beyond the common head.
  auto nothing = [](const auto&) {};
  print_section(print, "Request Policies", "      QPID: %04d\n", qpEntities, nothing);
  print_section(print, "Service Groups", "      SGID: %04d\n", sgEntities,
                [&](const osmscpisl_sgEntityInfo& sg) { printPeBlock(print, sg.peBlock); });
  print_section(print, "Response Policies", "      PPID: %04d\n", ppEntities, nothing);
  print_section(print, "Real Services", "      RSID: %04d\n", rsEntities, nothing);
}

}  // namespace duza
