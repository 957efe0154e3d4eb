// The virtual-service data-path kinds.

#include "hal/agent/utils/np4gsx/aso_corral_objects.h"

#include <bit>
#include <cstring>
#include <iterator>

#include "hal/agent/haltrace.h"
#include "hal/agent/svcmod/np4gsx/svcmod_corral_np.h"
#include "hal/agent/utils/np4gsx/aso_request.h"
#include "hw/np4gs3/npdd.h"
#include "ose/arena.h"
#include "ose/bytes.h"

// Keeps the virtual-service data path's tables as objects and writes them to the NPs: PCBs, target
// tables, EPTs, the NP ring, firewall MACs and proxy-IP pools, plus a query that reads one flow.
// The table kinds hold an image in memory and send it with asoTsmWrite as a guided command;
// firewall MACs and flows go through the driver's tree calls instead. asoTsmKey turns a command's
// table and address back into an object key, so it has to mirror the addresses the write methods
// compose. Pools also own EPT objects and a block, which they take from and return to their
// module.
#define CORRAL_TRACE(level, ...) HALTRACE(HAL_COMP_SM_CORRAL, level, __VA_ARGS__)

namespace hal {
namespace {

namespace npdd = hw::np4gs3;

using W = aso_tsm_write_s;
constexpr const char* kGuidedFailed = "np_msg_fmt_guided_command_1s error: rc = 0x%08X (%s)";
constexpr uint32_t kFrameHeaderBytes = 12, kCommandBytes = 24;

bool tsm_write_mask(const SvcMod_ASO_Object& o, np_mask_t npMask, const W& w) {
  return asoTsmWrite(o, npdd::NP_DEST_NP_MASK, npMask, w, HAL_COMP_SM_CORRAL, kGuidedFailed);
}

}  // namespace

// Copies the entries into a signal buffer, builds the command around that copy's arena address and
// passes it to the driver. True means the driver took the request; the NPs' own result comes later
// as an upcall, matched by the table's user handle and the object's correlator.
bool asoTsmWrite(const SvcMod_ASO_Object& object, uint8_t destType, uint16_t target, const aso_tsm_write_s& write,
                 uint32_t component, const char* failedText) {
  // The command names its data by arena address: a signal buffer holds it
  // while the driver reads it.
  const uint32_t entries = write.command == W::kTsmDuplicateWrite ? 1 : write.entries;
  // A duplicate write carries one entry however many it fills, so the buffer stays small while the
  // command below still gives the full count.
  const uint32_t bytes = uint32_t(write.entrySize) * entries;
  ose::SIGNAL* buffer = ose::alloc_or_null(ose::OSBUFSIZE(sizeof(ose::SIGSELECT) + bytes), 0);
  if (!buffer) {
    HALTRACE(component, HAL_LVL_ERR, "%s{0x%08X:0x%08X}: no buffer for %u bytes", object.type(), object.key.first,
             object.key.second, bytes);
    return false;
  }
  uint8_t* data = reinterpret_cast<uint8_t*>(buffer) + sizeof(ose::SIGSELECT);
  // The guard keeps memcpy away from a null data pointer when there is nothing to copy.
  if (bytes) std::memcpy(data, write.data, bytes);

  uint8_t frameHeader[kFrameHeaderBytes] = {};
  uint8_t command[kCommandBytes] = {};
  ose::put8(command, 0, write.command);
  ose::put8(command, 4, 1);
  ose::put16(command, 6, write.tableNumber);
  ose::put8(command, 8, 2);
  ose::put16(command, 10, write.entryAddress);
  ose::put8(command, 16, write.entrySize);
  ose::put16(command, 18, write.entries);
  ose::put32(command, 20, ose::toWord32(data));
  npdd::np_correlator_s corr;
  npdd::np_correlator_init(&corr, object.correlator);
  const uint32_t rc = npdd::np_msg_fmt_guided_command_1s(
      npdd::np_req_header(object.table->userHandle, corr.value, destType, target, npdd::NP_RESPONSE_UPCALL),
      frameHeader, command);
  // Released before the result is looked at, so a refused request gives the buffer back as well.
  ose::free_buf(&buffer);
  return asoSucceeded(rc, component, failedText);
}

// Undoes the addressing of the write methods. Target block 3 is written at 3 * kEntries and
// divides back to 3, while PCBs and proxy-IP tables use their index undivided and the ring has the
// one key {0, 0}. Other combinations return false and leave the key as it was, so a new table kind
// needs a case here too.
bool asoTsmKey(uint8_t command, uint16_t tableNumber, uint16_t entryAddress, aso_object_key_t& key) {
  if (command == W::kTsmWrite) {
    switch (tableNumber) {
      case W::kTargetTable: setKey(key, entryAddress / SvcMod_ASO_TT_Object::kEntries, 0); return true;
      case W::kPcbTable:
      case W::kProxyIpTable: setKey(key, entryAddress, 0); return true;
      case W::kNpRingTable: setKey(key, 0, 0); return true;
      default: return false;
    }
  }
  if (command == W::kTsmDuplicateWrite && tableNumber == W::kEptTable) {
    setKey(key, entryAddress / SvcMod_ASO_EPT_Object::kEntries, 0);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// PCBs

namespace {

using Pcb = SvcMod_ASO_PCB_Object;

// The layer-4 virtual service; a TDVS has its fields up to the subscriber.
constexpr Pcb::Field kL4vs[] = {{"flags", 1, 1, false},       {"lbt", 2, 1, false},       {"numBins", 3, 2, false},
                                {"dlctx", 5, 2, false},       {"ttAddress", 7, 2, false}, {"redirect", 9, 4, false},
                                {"ring", 13, 1, false},       {"ffm", 14, 1, false},      {"polCB", 15, 2, false},
                                {"subscriber", 17, 1, false}, {"realm", 18, 1, false},    {"vip", 19, 4, false},
                                {"vport", 23, 2, false}};
// The first ten rows run from flags to subscriber and leave out realm, vip and vport. A row
// inserted among them would push subscriber out of the TDVS view unless this count grows.
constexpr uint32_t kTdvsFields = 10;
// Each row gives name, offset, width in bytes and the mini target table mark. Byte 23, between rip
// and rsRealm, belongs to no field.
constexpr Pcb::Field kL4rs[] = {{"flags", 1, 1, false},      {"vsRealm", 2, 1, false}, {"vport", 3, 2, false},
                                {"vsDlctx", 5, 2, false},    {"vip", 7, 4, false},     {"redirect", 11, 4, false},
                                {"vsPcb", 15, 2, false},     {"pipIdx", 17, 2, false}, {"rip", 19, 4, false},
                                {"rsRealm", 24, 1, false},   {"rport", 25, 2, false},  {"rsDlctx", 27, 2, false},
                                {"subscriber", 29, 1, false}};
// The rows marked true form a small target table inside the PCB, in bytes 17 to 30. subscriber
// lies behind it at 31, although it is listed earlier.
constexpr Pcb::Field kL5[] = {{"flags", 1, 1, false},       {"lbt", 2, 1, false},      {"numBins", 3, 2, false},
                              {"ttAddress", 5, 2, false},   {"redirect", 7, 4, false}, {"dlCtx", 11, 2, false},
                              {"ring", 13, 1, false},       {"ffm", 14, 1, false},     {"polCB", 15, 2, false},
                              {"subscriber", 31, 1, false}, {"ub1", 17, 2, true},      {"nsh1", 19, 4, true},
                              {"tb1", 23, 2, true},         {"nsh2", 25, 4, true},     {"tb2", 29, 2, true}};
constexpr Pcb::Field kInDnat[] = {{"flags", 1, 1, false},      {"realm", 2, 1, false},    {"vip", 3, 4, false},
                                  {"pipIdx", 7, 2, false},     {"outDlctx", 9, 2, false}, {"inDlctx", 11, 2, false},
                                  {"redirect", 13, 4, false},  {"outPcb", 17, 2, false},  {"ring", 19, 1, false},
                                  {"subscriber", 20, 1, false}};
constexpr Pcb::Field kOutDnat[] = {
    {"flags", 1, 1, false}, {"ring", 2, 1, false}, {"redirect", 3, 4, false}, {"subscriber", 7, 1, false}};
constexpr Pcb::Field kSnat[] = {{"flags", 1, 1, false},      {"srcRealm", 2, 1, false},  {"natFirst", 3, 4, false},
                                {"natLast", 7, 4, false},    {"srcFirst", 11, 4, false}, {"srcLast", 15, 4, false},
                                {"dlctx", 19, 2, false},     {"outPcb", 21, 2, false},   {"snatFlags", 23, 1, false},
                                {"subscriber", 24, 1, false}};
constexpr Pcb::Field kVipSvcs[] = {{"flags", 1, 1, false}, {"realm", 2, 1, false}, {"redirect", 3, 4, false}};
constexpr Pcb::Field kTdrs[] = {{"flags", 1, 1, false}, {"redirect", 2, 4, false}, {"subscriber", 6, 1, false},
                                {"ring", 7, 1, false},  {"realm", 8, 1, false},    {"rip", 9, 4, false}};

// Indexed directly by the PCB type byte, so the order must follow the type values. traceFields
// reads it only after fieldsOf has recognised the type, which keeps the index in range.
constexpr const char* kPcbTypeNames[] = {"L4VS",     "L4RS", "L5VS",     "L5RS", "IN_DNAT",
                                         "OUT_DNAT", "SNAT", "VIP_SVCS", "TDVS", "TDRS"};

// Reads big-endian, one byte at a time, because many fields start at odd offsets: bytes 0x12, 0x34
// give 0x1234.
uint32_t get_field(const uint8_t* pcb, const Pcb::Field& f) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < f.bytes; ++i) v = v << 8 | pcb[f.offset + i];
  return v;
}

// Fills from the last byte backwards and drops bits that do not fit: 0x12345 in a two-byte field
// stores 0x45, then 0x23, and the leading 1 is lost.
void put_field(uint8_t* pcb, const Pcb::Field& f, uint32_t v) {
  for (uint32_t i = f.bytes; i-- > 0; v >>= 8) pcb[f.offset + i] = uint8_t(v);
}

}  // namespace

// An unknown type gives null with a count of 0, so a loop over the result does nothing.
const Pcb::Field* Pcb::fieldsOf(uint8_t pcbType, uint32_t& count) {
  auto of = [&count](const Field* fields, uint32_t n) {
    count = n;
    return fields;
  };
  switch (pcbType) {
    case L4VS: return of(kL4vs, uint32_t(std::size(kL4vs)));
    case L4RS: return of(kL4rs, uint32_t(std::size(kL4rs)));
    case L5VS:
    case L5RS: return of(kL5, uint32_t(std::size(kL5)));
    case IN_DNAT: return of(kInDnat, uint32_t(std::size(kInDnat)));
    case OUT_DNAT: return of(kOutDnat, uint32_t(std::size(kOutDnat)));
    case SNAT: return of(kSnat, uint32_t(std::size(kSnat)));
    case VIP_SVCS: return of(kVipSvcs, uint32_t(std::size(kVipSvcs)));
    case TDVS: return of(kL4vs, kTdvsFields);
    case TDRS: return of(kTdrs, uint32_t(std::size(kTdrs)));
    default: return of(nullptr, 0);
  }
}

Pcb::SvcMod_ASO_PCB_Object(SvcMod_ASO_Object_Table* table, const aso_object_key_t& key)
    : SvcMod_ASO_Persistent_Object(table, key) {
  clear();
}

// The type byte is set after the zeroing, since it is what marks the PCB as unused for fieldsOf
// and the trace.
void Pcb::clear() {
  std::memset(pcb, 0, sizeof pcb);
  pcb[0] = NOT_INITIALIZED;
}

// The type in byte 0 selects the names that exist, so it has to be written before fields are set
// or read by name. The same name can lie elsewhere in another type: redirect is at 9 in an L4VS
// and at 11 in an L4RS.
const Pcb::Field* Pcb::field(const char* name) const {
  uint32_t n = 0;
  const Field* fields = fieldsOf(pcb[0], n);
  for (uint32_t i = 0; i < n; ++i)
    if (std::strcmp(fields[i].name, name) == 0) return &fields[i];
  return nullptr;
}

// Changes the image in memory alone; the NPs see it with the next write. False means that the
// current type has no such field.
bool Pcb::setField(const char* name, uint32_t value) {
  const Field* f = field(name);
  if (!f) return false;
  put_field(pcb, *f, value);
  return true;
}

// A result of 0 can mean a zero field or one the type lacks; field() tells the two apart.
uint32_t Pcb::getField(const char* name) const {
  const Field* f = field(name);
  return f ? get_field(pcb, *f) : 0;
}

void Pcb::traceFields() const {
  const uint8_t pcbType = pcb[0];
  if (pcbType == NOT_INITIALIZED) {
    CORRAL_TRACE(HAL_LVL_DEBUG, "PCB is not yet initialized");
    return;
  }
  uint32_t n = 0;
  const Field* fields = fieldsOf(pcbType, n);
  if (!fields) {
    CORRAL_TRACE(HAL_LVL_ERR, "Unsupported PCB TYPE!!!");
    return;
  }
  CORRAL_TRACE(HAL_LVL_DEBUG, "%s", kPcbTypeNames[pcbType]);
  const uint32_t bins = pcbType == L5VS || pcbType == L5RS ? getField("numBins") : 0;
  for (uint32_t i = 0; i < n; ++i) {
    // The mini target table is shown just for one or two bins, the number it has room for.
    if (fields[i].miniTargetTable && bins != 1 && bins != 2) continue;
    CORRAL_TRACE(HAL_LVL_DEBUG, "  %s: %u", fields[i].name, get_field(pcb, fields[i]));
  }
}

bool Pcb::write(np_mask_t npMask) {
  W w;
  w.tableNumber = W::kPcbTable;
  w.entryAddress = uint16_t(pcbIndex);
  w.entrySize = kPcbBytes;
  w.entries = 1;
  w.data = pcb;
  return tsm_write_mask(*this, npMask, w);
}

bool Pcb::asoAdd(np_mask_t npMask) {
  CORRAL_TRACE(HAL_LVL_DEBUG, "asoAdd PCB for pcb: %u, pcbType: %u, nps: 0x%04X", pcbIndex, pcb[0], npMask);
  traceFields();
  return write(npMask);
}

bool Pcb::asoRemove(np_mask_t npMask) {
  CORRAL_TRACE(HAL_LVL_DEBUG, "asoRemove PCB pcbIndex: %u", pcbIndex);
  // Removal is an ordinary write of an emptied PCB over the old one. The image is lost here even
  // if the driver then refuses the write, and a repeated remove sends the same empty entry.
  clear();
  return write(npMask);
}

// ---------------------------------------------------------------------------
// Target tables

uint8_t* SvcMod_ASO_TT_Object::getTargetTablePtr(uint32_t index) { return index < kEntries ? entries[index] : nullptr; }

// size is in bytes. A partial entry at the end is not counted, and the result is capped at
// kEntries so that a write stays within the array.
uint32_t SvcMod_ASO_TT_Object::entryCount() const {
  return size / kEntryBytes < kEntries ? size / kEntryBytes : kEntries;
}

void SvcMod_ASO_TT_Object::traceEntries() const {
  if (ttType == NOT_INITIALIZED) {
    CORRAL_TRACE(HAL_LVL_DEBUG, "TT not yet initialized");
    return;
  }
  if (ttType != L4TT && ttType != L5TT && ttType != FWLBTT && ttType != TDTT) {
    CORRAL_TRACE(HAL_LVL_ERR, "unrecognized Target Table type??: %u", ttType);
    return;
  }
  for (uint32_t i = 0; i < kEntries; ++i) {
    const uint8_t* e = entries[i];
    const uint16_t lower = ose::get16(e, 0), upper = ose::get16(e, 2);
    const uint32_t address = ose::get32(e, 4);
    // In the traces below, >> binds tighter than &, so sc is bits 4 to 6 of its byte: 0xB0 gives
    // 11 & 7 = 3.
    if (ttType == L5TT)
      CORRAL_TRACE(HAL_LVL_DEBUG, "entry %u: lb: %u, ub: %u, nsh: 0x%08X, tb: %u, sc: %u", i, lower, upper, address,
                   ose::get16(e, 8), e[10] >> 4 & 7);
    else if (ttType == FWLBTT)
      CORRAL_TRACE(HAL_LVL_DEBUG, "entry %u: lb: %u, ub: %u, fw: " IP_FMT ", pcb: %u, dlCtx: %u, realm: %u", i, lower,
                   upper, IP_ARGS(address), ose::get16(e, 12), ose::get16(e, 14), e[18]);
    else
      CORRAL_TRACE(HAL_LVL_DEBUG,
                   "entry %u: lb: %u, ub: %u, rs: " IP_FMT
                   ", catBits: %u, sc: %u, pipIdx: %u, rsPcb: %u, dlCtx: %u, "
                   "realm: %u",
                   i, lower, upper, IP_ARGS(address), e[8], e[9] >> 4 & 7, ose::get16(e, 10), ose::get16(e, 12),
                   ose::get16(e, 14), e[18]);
    // An upper bound of 0xFFFF closes the 16-bit range, so the entries after it are not in use.
    if (upper == 0xFFFF) break;
  }
}

bool SvcMod_ASO_TT_Object::write(np_mask_t npMask) {
  W w;
  w.tableNumber = W::kTargetTable;
  // The address counts entries, not blocks, and asoTsmKey divides by the same kEntries. The
  // product has to fit in 16 bits, or the upcall would be matched to another block.
  w.entryAddress = uint16_t(blockIndex * kEntries);
  w.entrySize = kEntryBytes;
  w.entries = uint16_t(entryCount());
  w.data = entries[0];
  return tsm_write_mask(*this, npMask, w);
}

bool SvcMod_ASO_TT_Object::asoAdd(np_mask_t npMask) {
  CORRAL_TRACE(HAL_LVL_DEBUG, "asoAdd TT blockIndex: 0x%0X, number of entries: %u", blockIndex, entryCount());
  traceEntries();
  return write(npMask);
}

bool SvcMod_ASO_TT_Object::asoRemove(np_mask_t npMask) {
  CORRAL_TRACE(HAL_LVL_DEBUG, "asoRemove TT blockIndex: 0x%0X, number of entries: %u", blockIndex, entryCount());
  // size is left alone, so the zeros cover as many entries as the last write of this size filled.
  std::memset(entries, 0, sizeof entries);
  ttType = NOT_INITIALIZED;
  return write(npMask);
}

// ---------------------------------------------------------------------------
// EPTs

bool SvcMod_ASO_EPT_Object::asoAdd(np_mask_t npMask) {
  CORRAL_TRACE(HAL_LVL_DEBUG, "asoAdd: clearing EPT blockIndex = 0x%0X", eptIndex());
  static constexpr uint8_t kZeroEntry[kEntryBytes] = {};
  W w;
  // Clears the whole block from a single zero entry that the NP repeats kEntries times. asoTsmKey
  // knows the EPT table under this command and not under a plain write.
  w.command = W::kTsmDuplicateWrite;
  w.tableNumber = W::kEptTable;
  w.entryAddress = uint16_t(eptIndex() * kEntries);
  w.entrySize = kEntryBytes;
  w.entries = kEntries;
  w.data = kZeroEntry;
  return tsm_write_mask(*this, npMask, w);
}

// ---------------------------------------------------------------------------
// The NP ring

SvcMod_ASO_NpRing_Object::SvcMod_ASO_NpRing_Object(SvcMod_ASO_Object_Table* table, const aso_object_key_t& key)
    : SvcMod_ASO_Persistent_Object(table, key) {
  // Byte 4 of an entry holds its own ring index for good; later changes touch just the mask in
  // bytes 0 and 1.
  for (uint32_t i = 0; i < kEntries; ++i) ring[i][4] = uint8_t(i);
}

uint16_t SvcMod_ASO_NpRing_Object::ringMask(uint32_t ringIndex) const {
  return ringIndex < kEntries ? ose::get16(ring[ringIndex], 0) : 0;
}

// Translates the caller's mask, in np_bit order, into the ring's order, where NP 0 is the lowest
// bit: NP 2 becomes 0x0004. Bits of NPs that are not named keep their value. An index outside the
// ring is ignored and sends nothing.
void SvcMod_ASO_NpRing_Object::change(uint16_t ringIndex, uint16_t npMask, bool add) {
  if (ringIndex >= kEntries) return;
  uint16_t mask = ringMask(ringIndex);
  for (uint32_t np = 0; np < 16; ++np) {
    if (!(npMask & np_bit(np))) continue;
    const auto bit = uint16_t(1u << np);
    mask = add ? uint16_t(mask | bit) : uint16_t(mask & ~bit);
  }
  ose::put16(ring[ringIndex], 0, mask);
  // this-> is needed because the parameter add hides the method of that name. The ring is sent
  // again even when the mask came out unchanged.
  this->add(kAllNps);
}

void SvcMod_ASO_NpRing_Object::addNpsToRing(uint16_t ringIndex, uint16_t npMask) { change(ringIndex, npMask, true); }

void SvcMod_ASO_NpRing_Object::removeNpsFromRing(uint16_t ringIndex, uint16_t npMask) {
  change(ringIndex, npMask, false);
}

bool SvcMod_ASO_NpRing_Object::asoAdd(np_mask_t npMask) {
  for (uint32_t i = 0; i < kEntries; ++i)
    CORRAL_TRACE(HAL_LVL_DEBUG, "asoAdd NP Ring table entry: %u, npmask(lsb = np0): 0x%04X", i, ringMask(i));
  W w;
  w.tableNumber = W::kNpRingTable;
  w.entrySize = kEntryBytes;
  w.entries = kEntries;
  w.data = ring[0];
  return tsm_write_mask(*this, npMask, w);
}

// ---------------------------------------------------------------------------
// Firewall MACs

namespace {

// The tree entry: tree (16), key length in bits (16), the key (6 bytes at
// 4), VLAN id (16 at 10), leaf length (16 at 12), leaf (16 at 14).
constexpr uint32_t kTreeEntryBytes = 24, kLeafBytes = 2;

}  // namespace

// The key alone is enough to delete an entry, so a remove leaves leaf length and leaf at the zeros
// its caller put there. With a leaf, the PCB index is what a lookup of this MAC and VLAN yields.
void SvcMod_ASO_FwMac_Object::fillEntry(uint8_t* entry, bool withLeaf) const {
  ose::put16(entry, 0, kTree);
  ose::put16(entry, 2, kKeyBits);
  std::memcpy(entry + 4, sourceMac.addr, sizeof sourceMac.addr);
  ose::put16(entry, 10, uint16_t(vlanId));
  if (!withLeaf) return;
  ose::put16(entry, 12, kLeafBytes);
  ose::put16(entry, 14, uint16_t(pcbIndex));
}

bool SvcMod_ASO_FwMac_Object::asoAdd(np_mask_t npMask) {
  const uint8_t* m = sourceMac.addr;
  CORRAL_TRACE(HAL_LVL_DEBUG, "FwlbMac add vlan: %u, sa: %02u:%02u:%02u:%02u:%02u:%02u, pcb: %u", vlanId, m[0], m[1],
               m[2], m[3], m[4], m[5], pcbIndex);
  uint8_t entry[kTreeEntryBytes] = {};
  fillEntry(entry, true);
  return asoSucceeded(npdd::np_tms_add_an_entry(asoRequestHeader(*this, npMask), entry), HAL_COMP_SM_CORRAL,
                      "np_tms_add_an_entry failed, rc: 0x%0X (%s)");
}

bool SvcMod_ASO_FwMac_Object::asoRemove(np_mask_t npMask) {
  uint8_t entry[kTreeEntryBytes] = {};
  fillEntry(entry, false);
  return asoSucceeded(npdd::np_tms_delete_an_entry(asoRequestHeader(*this, npMask), entry), HAL_COMP_SM_CORRAL,
                      "np_tms_delete_an_entry failed, rc: 0x%0X (%s)");
}

// ---------------------------------------------------------------------------
// Flow queries

bool SvcMod_ASO_FlowQuery_Object::asoQuery(np_mask_t npMask) {
  // The key takes 14 bytes from offset 4: two addresses, two ports and the realm. The leaf length
  // therefore follows at 18, where the shorter firewall MAC key has it at 12.
  uint8_t read[kTreeEntryBytes] = {};
  ose::put16(read, 0, kTree);
  ose::put16(read, 2, kKeyBits);
  ose::put32(read, 4, sourceAddress);
  ose::put32(read, 8, destinationAddress);
  ose::put16(read, 12, sourcePort);
  ose::put16(read, 14, destinationPort);
  ose::put16(read, 16, realm);
  ose::put16(read, 18, kLeafBytes);
  return asoSucceeded(npdd::np_tms_read_an_entry(asoRequestHeader(*this, npMask), read), HAL_COMP_SM_CORRAL,
                      "np_tms_read_an_entry, rc: 0x%0X (%s)");
}

namespace {

// Where the reply takes a flow's fields from its entry: {reply offset,
// entry offset, bytes}.
struct FlowField {
  uint8_t to, from, bytes;
};
constexpr uint32_t kFlowKindAt = 44, kLayer5Flow = 1;
// The first row's source, byte 19, doubles as the flow kind that queryResults tests, so it has to
// stay first.
constexpr FlowField kCommonFields[] = {{48, 19, 1}, {49, 20, 1}, {50, 21, 1}};
constexpr FlowField kL4Fields[] = {{51, 23, 1}, {52, 24, 2}, {54, 26, 1}, {60, 29, 4}, {64, 33, 4},
                                   {68, 37, 4}, {72, 41, 2}, {74, 43, 2}, {76, 45, 2}};
constexpr FlowField kL5Fields[] = {{52, 22, 2}, {56, 24, 4}, {60, 28, 4}, {64, 32, 4}};
// The end of the last layer-4 field, 45 + 2. Layer-5 fields end at 36, but their answers must have
// this length as well.
constexpr uint32_t kFlowEntryBytes = 47;

template <size_t N>
void copy_flow_fields(uint8_t* reply, const uint8_t* entry, const FlowField (&fields)[N]) {
  for (const FlowField& f : fields) std::memcpy(reply + f.to, entry + f.from, f.bytes);
}

}  // namespace

// Copies the fields byte for byte, without changing their byte order, into the waiting reply. It
// stores and does not add, so a second answer would replace the first.
void SvcMod_ASO_FlowQuery_Object::queryResults(uint32_t length, const uint8_t* data) {
  ose::SIGNAL* reply = asoReplyOf(*this, kReplyBytes, "flow query with no resp buffer!!!", HAL_COMP_SM_CORRAL);
  // Must precede the copying, which has no bounds checks of its own.
  if (!reply || !asoAnswerHolds(*this, length, kAnswerEntry + kFlowEntryBytes, HAL_COMP_SM_CORRAL)) return;
  auto* to = reinterpret_cast<uint8_t*>(reply);
  const uint8_t* entry = data + kAnswerEntry;
  const bool layer5 = entry[kCommonFields[0].from] == kLayer5Flow;
  to[kFlowKindAt] = layer5 ? 1 : 0;
  copy_flow_fields(to, entry, kCommonFields);
  if (layer5)
    copy_flow_fields(to, entry, kL5Fields);
  else
    copy_flow_fields(to, entry, kL4Fields);
}

// ---------------------------------------------------------------------------
// Proxy-IP pools

namespace {

using Pip = SvcMod_ASO_PIP_Object;
constexpr uint16_t kNoEpt = 0xFFFF;

}  // namespace

// The cast holds because pools are expected to live in their own table kind. The table also has to
// be alive while a pool is being destroyed, since the destructor comes through here.
SvcMod_CORRAL_NP* Pip::module() const { return static_cast<const SvcMod_ASO_PIP_Object_Table*>(table)->module; }

// One slot of a table stays unused, so 2 is the smallest size that has room for an address.
bool Pip::sizeSet() const {
  if (tableSize >= 2) return true;
  CORRAL_TRACE(HAL_LVL_ERR, "max pool size not set");
  return false;
}

// Without a module there is nobody to give anything back to, and the EPTs and the block are left
// alone.
Pip::~SvcMod_ASO_PIP_Object() {
  SvcMod_CORRAL_NP* corral = module();
  if (!corral) return;
  for (uint32_t i = 0; i < activeCount && i < kSlots; ++i)
    if (slots[i].ept) corral->freeEpt(slots[i].ept);
  // An empty pool gives its block back too, so that the block pool does
  // not run dry.
  if (tableSize) corral->freeBlockToPool(blockIndex(), tableSize);
}

// An address already in the pool is just taken out of quiescence, with its EPT and position kept.
// A new one goes behind the active slots, with an EPT of its own. The pool table itself is not
// sent from here, nor by removing or quiescing; asoAdd does that.
bool Pip::addAddress(uint32_t address) {
  for (uint32_t i = 0; i < activeCount && i < kSlots; ++i) {
    if (slots[i].address != address) continue;
    slots[i].quiesced = 0;
    return true;
  }
  if (!sizeSet()) return false;
  // One entry is kept free to end the table: a tableSize of 8 takes 7 addresses, provided kSlots
  // allows as many.
  if (activeCount >= tableSize - 1 || activeCount >= kSlots - 1) {
    CORRAL_TRACE(HAL_LVL_ERR, "pip pool max'd out");
    return false;
  }
  Slot& slot = slots[activeCount];
  if (slot.ept) {
    CORRAL_TRACE(HAL_LVL_ERR, "eptObject not NULL??");
    return false;
  }
  slot.address = address;
  SvcMod_CORRAL_NP* corral = module();
  slot.ept = corral ? corral->getEpt() : nullptr;
  if (!slot.ept) {
    CORRAL_TRACE(HAL_LVL_ERR, "couldn't get ept");
    // Together with counting up last, this leaves the pool as it was when no EPT can be had.
    slot.address = 0;
    return false;
  }
  slot.quiesced = 0;
  // Has the EPT cleared on the NPs for its new owner.
  slot.ept->add(kAllNps);
  ++activeCount;
  return true;
}

// Looks for a slot with both an EPT and the address, so that an empty slot does not match address
// 0. The active slots have to stay without gaps, because the other methods walk the first
// activeCount of them.
bool Pip::rmAddress(uint32_t address) {
  if (!sizeSet()) return false;
  const uint32_t used = tableSize - 1u < kSlots - 1 ? tableSize - 1u : kSlots - 1;
  uint32_t at = 0;
  while (at < used && !(slots[at].ept && slots[at].address == address)) ++at;
  if (at == used) {
    CORRAL_TRACE(HAL_LVL_ERR, "address " IP_FMT " not in pip pool??", IP_ARGS(address));
    return false;
  }
  if (SvcMod_CORRAL_NP* corral = module()) corral->freeEpt(slots[at].ept);
  // Closes the gap: with a tableSize of 4 and slots A, B, C, removing B moves C to slot 1 and
  // empties slot 2. Emptying the last one matters, as its EPT pointer would otherwise stand twice
  // and addAddress would refuse the slot.
  for (uint32_t i = at; i + 1 < used; ++i) slots[i] = slots[i + 1];
  slots[used - 1] = Slot{};
  --activeCount;
  return true;
}

// The slot keeps its EPT and still counts as active, but writeTable leaves it out, so new tables
// no longer offer the address. addAddress brings it back.
bool Pip::quiesceAddress(uint32_t address) {
  if (!sizeSet()) return false;
  for (uint32_t i = 0; i < activeCount && i < kSlots; ++i) {
    if (slots[i].address != address) continue;
    slots[i].quiesced = 1;
    return true;
  }
  CORRAL_TRACE(HAL_LVL_ERR, "address " IP_FMT " not in pip pool??", IP_ARGS(address));
  return false;
}

// Yields kNoIndex past the active slots, which is how a counter query walking the pool finds its
// end.
uint32_t Pip::getEptIndex(uint32_t slot) const {
  if (slot >= activeCount || slot >= kSlots || !slots[slot].ept) return SvcMod_Index_Pool::kNoIndex;
  return slots[slot].ept->eptIndex();
}

// Fills one NP's copy of the table. out must be zeroed and have room for kSlots entries, since the
// fields not written here are left as they are.
void Pip::writeTable(uint8_t* out, uint32_t np, uint32_t first, uint32_t last) const {
  const uint32_t total = uint32_t(std::popcount(pendingAdd));
  uint32_t written = 0;
  for (uint32_t i = 0; i < activeCount && i < kSlots; ++i) {
    const Slot& s = slots[i];
    if (s.quiesced) {
      CORRAL_TRACE(HAL_LVL_DEBUG, "skipping quiesced PIP ip: " IP_FMT, IP_ARGS(s.address));
      continue;
    }
    const uint32_t ept = getEptIndex(i);
    CORRAL_TRACE(HAL_LVL_DEBUG, "PIP (np %u, %u total) -  ip: " IP_FMT ", firstPort: %u, lastPort: %u, eptIndex: %u",
                 np, total, IP_ARGS(s.address), first, last, ept);
    // written moves on for written addresses alone, so a skipped quiesced slot leaves no hole:
    // with the middle one of three quiesced, the others land in entries 0 and 1.
    uint8_t* e = out + kEntryBytes * written++;
    ose::put32(e, 0, s.address);
    ose::put16(e, 4, uint16_t(first));
    ose::put16(e, 6, uint16_t(last));
    ose::put16(e, 8, uint16_t(ept));
    ose::put16(e, 10, uint16_t(first));
    ose::put16(e, 14, uint16_t(first));
  }
  if (!written) CORRAL_TRACE(HAL_LVL_DEBUG, "adding empty table");
  // Marks the rest of the table as having no EPT. As addAddress keeps one slot free, at least one
  // such entry follows the addresses.
  for (uint32_t i = written; i < tableSize && i < kSlots; ++i) ose::put16(out + kEntryBytes * i, 8, kNoEpt);
}

// Gives each pending NP its own range of ports on the same addresses, so that two NPs do not use
// the same port. That is why this kind sends one write per NP and not one for the whole mask.
bool Pip::asoAdd(np_mask_t npMask) {
  CORRAL_TRACE(HAL_LVL_DEBUG, "asoAdd PIP blockIndex: 0x%0X, active entries: %u; max entries: %u", blockIndex(),
               activeCount, tableSize ? tableSize - 1u : 0u);
  if (npMask & ~pendingAdd) {
    CORRAL_TRACE(HAL_LVL_ERR, "NP specified on Add that is not in m_npsNeedingAdd??");
    return false;
  }
  const auto n = uint32_t(std::popcount(pendingAdd));
  // Also keeps the division below from a divisor of 0.
  if (!n) {
    CORRAL_TRACE(HAL_LVL_DEBUG, "no NPs in asoAdd?");
    return false;
  }
  // The division rounds down, and ports left over go unused. Two pending NPs get kFirstPort to
  // kFirstPort + share - 1 and the share ports after that.
  const uint32_t share = kPortsPerAddress / n;
  uint32_t first = kFirstPort, last = kFirstPort - 1 + share;
  const uint32_t entries = tableSize < kSlots ? tableSize : kSlots;
  for (uint32_t np = 0; np < 16; ++np) {
    if (npMask & np_bit(np)) {
      uint8_t out[kSlots * kEntryBytes] = {};
      writeTable(out, np, first, last);
      W w;
      w.tableNumber = W::kProxyIpTable;
      w.entryAddress = uint16_t(blockIndex());
      w.entrySize = kEntryBytes;
      w.entries = uint16_t(entries);
      w.data = out;
      // A refusal ends the loop, but the writes to lower-numbered NPs have already gone out.
      if (!asoTsmWrite(*this, npdd::NP_DEST_ONE_NP, uint16_t(np), w, HAL_COMP_SM_CORRAL, kGuidedFailed)) return false;
    }
    // The range moves on for a pending NP even if this call does not write to it. With NPs 0, 2
    // and 5 pending and just NP 5 asked for, it still gets the third share, the same one as in a
    // call for all three.
    if (pendingAdd & np_bit(np)) {
      first += share;
      last += share;
    }
  }
  return true;
}

}  // namespace hal
