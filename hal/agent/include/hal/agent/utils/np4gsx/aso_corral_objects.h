// The kinds of the virtual-service data path, kept by the virtual-service
// module (SvcMod_CORRAL_NP): PCBs (the control blocks the picocode consults
// for a virtual or real service, a NAT rule or a virtual address), target
// tables (the server selection by flow hash, 16 entries a block), EPTs
// (per-address port state of a proxy address), the NP ring, firewall MACs,
// flow queries and proxy-IP pools. All but the firewall MACs and the flow
// queries (tree entries) are written into the NPs' tree-search memory
// with one guided command each; the module's message
// upcall finds the object again from the echoed command (asoTsmKey).
// Traces go to SM_CORRAL.
#pragma once

#include <cstdint>

#include "hal/agent/utils/np4gsx/aso_object.h"

namespace hal {

class SvcMod_CORRAL_NP;

// ---------------------------------------------------------------------------
// Tree-search-memory writes

// One write: `entries` entries of `entrySize` bytes from `entryAddress` of
// NP table `tableNumber`. Command kTsmWrite takes one entry's data per
// entry, kTsmDuplicateWrite the one entry of `data` for every entry.
struct aso_tsm_write_s {
  static constexpr uint8_t kTsmWrite = 0x50, kTsmDuplicateWrite = 0xD0;
  static constexpr uint16_t kTargetTable = 129, kPcbTable = 130, kEptTable = 131, kIngressPolicerTable = 132,
                            kEgressFlowQTable = 133, kNpRingTable = 134, kProxyIpTable = 135;
  uint8_t command = kTsmWrite;
  uint16_t tableNumber = 0;
  uint16_t entryAddress = 0;
  uint8_t entrySize = 0;
  uint16_t entries = 0;
  const uint8_t* data = nullptr;
};

// Sends the write for the object's latest correlator to the NPs of a mask
// (destType NP_DEST_NP_MASK) or to one NP (NP_DEST_ONE_NP, target its
// number). A refusal is traced to `component` with failedText (the code and
// its text) and answers false.
bool asoTsmWrite(const SvcMod_ASO_Object& object, uint8_t destType, uint16_t target, const aso_tsm_write_s& write,
                 uint32_t component, const char* failedText);

// The key of the object an echoed write belongs to, by command and table:
// target table {entry address / 16, 0}, PCB {entry address, 0}, ring {0, 0},
// proxy-IP pool {entry address, 0}, EPT (duplicate write) {entry address /
// 128, 0}. False for any other.
bool asoTsmKey(uint8_t command, uint16_t tableNumber, uint16_t entryAddress, aso_object_key_t& key);

// ---------------------------------------------------------------------------
// PCBs

// One PCB, keyed {PCB index, 0}: 32 bytes, big-endian; byte 0 its type,
// byte 1 the flags L, C, S, R, Q (bits 4 to 0).
class SvcMod_ASO_PCB_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_PCB_Object";
  static constexpr uint32_t kPcbBytes = 32;
  enum : uint8_t {
    L4VS = 0,
    L4RS = 1,
    L5VS = 2,
    L5RS = 3,
    IN_DNAT = 4,
    OUT_DNAT = 5,
    SNAT = 6,
    VIP_SVCS = 7,
    TDVS = 8,
    TDRS = 9,
    NOT_INITIALIZED = 15
  };
  enum : uint8_t { FLAG_Q = 1, FLAG_R = 2, FLAG_S = 4, FLAG_C = 8, FLAG_L = 16 };

  // A field of a PCB type: where it lies and how wide it is.
  struct Field {
    const char* name;
    uint8_t offset;
    uint8_t bytes;
    bool miniTargetTable;  // only with one or two bins
  };
  // The fields of a type (none for one outside the format); `count` set.
  static const Field* fieldsOf(uint8_t pcbType, uint32_t& count);

  SvcMod_ASO_PCB_Object(SvcMod_ASO_Object_Table* table, const aso_object_key_t& key);
  bool asoAdd(np_mask_t npMask) override;
  bool asoRemove(np_mask_t npMask) override;

  // Writes a field of the PCB's type (byte 0) by its name: false for a name
  // the type does not have.
  bool setField(const char* name, uint32_t value);
  uint32_t getField(const char* name) const;
  // Type 15 with every other byte zero.
  void clear();

  uint32_t pcbIndex = SvcMod_Index_Pool::kNoIndex;
  uint8_t pcb[kPcbBytes] = {};

 private:
  const Field* field(const char* name) const;
  void traceFields() const;
  bool write(np_mask_t npMask);
};

// The PCB table hands out the PCB indexes 0 to 16383.
class SvcMod_ASO_PCB_Object_Table : public SvcMod_ASO_Kind_Table<SvcMod_ASO_PCB_Object> {
 public:
  static constexpr uint32_t kPcbIndexes = 16384;
  SvcMod_ASO_PCB_Object_Table() { pool_.setPoolSize(kPcbIndexes); }
  uint32_t allocPcbIndex() { return pool_.allocFromPool(); }
  void freePcbIndex(uint32_t index) { pool_.freeToPool(index); }

 private:
  SvcMod_Index_Pool pool_{0};
};

// ---------------------------------------------------------------------------
// Target tables

// One block of 16 target-table entries, keyed {block index, 0}; its first
// entry address is block index × 16. Each entry owns the hash values from
// its lower to its upper bound (bytes 0-1, 2-3); the last one ends at
// 0xFFFF.
class SvcMod_ASO_TT_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_TT_Object";
  static constexpr uint32_t kEntries = 16, kEntryBytes = 32;
  enum : uint8_t { L4TT = 0, L5TT = 1, FWLBTT = 2, TDTT = 5, NOT_INITIALIZED = 255 };

  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;
  bool asoRemove(np_mask_t npMask) override;

  // Entry `index`, or null beyond the block.
  uint8_t* getTargetTablePtr(uint32_t index);
  // The entries in use: size / 32, at most the block's 16.
  uint32_t entryCount() const;

  uint32_t blockIndex = 0;
  uint32_t size = 0;  // bytes in use
  uint8_t dirty = 1;  // the module's
  uint8_t ttType = NOT_INITIALIZED;
  uint8_t entries[kEntries][kEntryBytes] = {};

 private:
  void traceEntries() const;
  bool write(np_mask_t npMask);
};
using SvcMod_ASO_TT_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_TT_Object>;

// ---------------------------------------------------------------------------
// EPTs

// One EPT block, keyed {EPT index, 0}: its 128 entries of 64 bytes are
// cleared on every add. Removal issues nothing (the next add of the index
// clears them).
class SvcMod_ASO_EPT_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_EPT_Object";
  static constexpr uint32_t kEntries = 128, kEntryBytes = 64;
  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;
  uint32_t eptIndex() const { return key.first; }
};
using SvcMod_ASO_EPT_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_EPT_Object>;

// ---------------------------------------------------------------------------
// The NP ring

// The one ring table, keyed {0, 0}: 16 entries of 8 bytes, each an NP mask
// with NP n at bit 1 << n (the reverse of the agent's masks) and its entry
// number at byte 4. Rewritten whole on every change.
class SvcMod_ASO_NpRing_Object : public SvcMod_ASO_Persistent_Object {
 public:
  // Its table's name, which its traces and events carry.
  static constexpr const char* kType = "SvcMod_ASO_NpRing_Object_Table";
  static constexpr uint32_t kEntries = 16, kEntryBytes = 8;

  SvcMod_ASO_NpRing_Object(SvcMod_ASO_Object_Table* table, const aso_object_key_t& key);
  bool asoAdd(np_mask_t npMask) override;

  // Sets (clears) the bits of the NPs of an agent's mask in a ring entry and
  // writes the ring; a ring index of 16 or more changes nothing.
  void addNpsToRing(uint16_t ringIndex, uint16_t npMask);
  void removeNpsFromRing(uint16_t ringIndex, uint16_t npMask);
  uint16_t ringMask(uint32_t ringIndex) const;

  uint8_t ring[kEntries][kEntryBytes] = {};

 private:
  void change(uint16_t ringIndex, uint16_t npMask, bool add);
};
using SvcMod_ASO_NpRing_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_NpRing_Object>;

// ---------------------------------------------------------------------------
// Firewall MACs

// A firewall load-balancing MAC, keyed setMacKey (VLAN id, source MAC): the
// tree entry that leads its frames to a PCB.
class SvcMod_ASO_FwMac_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_FwMac_Object";
  static constexpr uint16_t kTree = 20;
  static constexpr uint8_t kKeyBits = 48;
  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;
  bool asoRemove(np_mask_t npMask) override;

  hal_mac_addr_s sourceMac;
  uint32_t vlanId = 0;    // its low 16 bits
  uint32_t pcbIndex = 0;  // its low 16 bits

 private:
  void fillEntry(uint8_t* entry, bool withLeaf) const;
};
using SvcMod_ASO_FwMac_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_FwMac_Object>;

// ---------------------------------------------------------------------------
// Flow queries

// A read of one flow of tree 19, keyed {source, destination address}: its
// entry's fields copied into the request (4536), a layer-5 flow's layout
// when the entry's type byte is 1, a layer-4 flow's otherwise.
class SvcMod_ASO_FlowQuery_Object : public SvcMod_ASO_Query_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_FlowQuery_Object";
  static constexpr uint16_t kTree = 19, kKeyBits = 96, kLeafBytes = 64;
  // The read answer: the 24-byte read echoed, then the flow entry.
  static constexpr uint32_t kAnswerKey = 4, kAnswerEntry = 24;
  static constexpr ose::OSBUFSIZE kReplyBytes = 96;
  using SvcMod_ASO_Query_Object::SvcMod_ASO_Query_Object;
  bool asoQuery(np_mask_t npMask) override;
  void queryResults(uint32_t length, const uint8_t* data) override;

  uint32_t sourceAddress = 0, destinationAddress = 0;
  uint16_t sourcePort = 0, destinationPort = 0;
  uint16_t realm = 0;  // the low 16 bits of the request's
};
using SvcMod_ASO_FlowQuery_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_FlowQuery_Object>;

// ---------------------------------------------------------------------------
// Proxy-IP pools

// A proxy-IP pool, keyed {block index, 0} (the first entry of its table):
// up to table size − 1 addresses in order of addition, each with its EPT,
// written to each NP as a table of table-size entries that gives the NP its
// own share of the source ports 1025 to 65534. Address changes touch the
// agent's copy only; the module then adds the object to rewrite the table.
class SvcMod_ASO_PIP_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_PIP_Object";
  static constexpr uint32_t kSlots = 65, kEntryBytes = 16;
  static constexpr uint32_t kFirstPort = 1025, kPortsPerAddress = 64510;

  struct Slot {
    uint32_t address = 0;
    uint8_t quiesced = 0;
    SvcMod_ASO_EPT_Object* ept = nullptr;
  };

  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  // Gives back the EPTs and the table block to the module.
  ~SvcMod_ASO_PIP_Object() override;
  bool asoAdd(np_mask_t npMask) override;

  bool addAddress(uint32_t address);
  bool rmAddress(uint32_t address);
  bool quiesceAddress(uint32_t address);
  // The EPT index of a slot's address, or 0xFFFFFFFF.
  uint32_t getEptIndex(uint32_t slot) const;
  // The first address held, 0 without any.
  uint32_t getFirstPipAddress() const { return activeCount ? slots[0].address : 0; }
  uint32_t getPortsInPool() const { return activeCount * kPortsPerAddress; }
  uint32_t blockIndex() const { return key.first; }

  uint8_t activeCount = 0;
  uint8_t tableSize = 0;
  Slot slots[kSlots];
  uint32_t poolId = 0;

 private:
  SvcMod_CORRAL_NP* module() const;
  bool sizeSet() const;
  void writeTable(uint8_t* out, uint32_t np, uint32_t first, uint32_t last) const;
};

// The pools of the module whose EPTs and block pool they use.
class SvcMod_ASO_PIP_Object_Table : public SvcMod_ASO_Kind_Table<SvcMod_ASO_PIP_Object> {
 public:
  explicit SvcMod_ASO_PIP_Object_Table(SvcMod_CORRAL_NP* module) : module(module) {}
  ~SvcMod_ASO_PIP_Object_Table() override { freeAll(); }
  SvcMod_CORRAL_NP* module;
};

}  // namespace hal
