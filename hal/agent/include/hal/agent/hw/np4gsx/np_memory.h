// The NP's memory resources: the system's memory plan (memory blocks and
// direct tables, free lists, counter blocks, search tables, NP timers and
// hardware timers, each row the driver call's record as it stands), turned
// into persistent objects once the NP is open and its DMUs are up, and the
// memory-management upcall that feeds the NP's answers back to them.
//
// The device owns one NpMemoryResources: its six object tables, the MMS
// handle, and the steps of its configuration. Traces go to HW.
#pragma once

#include <cstdint>

#include "hal/agent/agent_types.h"
#include "hal/agent/utils/np4gsx/aso_mms_objects.h"
#include "hw/np4gs3/npdd.h"

namespace hal {

// The memory banks, by bank id: name and width in bits.
struct np_memory_config_s {
  const char* name;
  uint32_t width;
};
inline constexpr uint32_t kNpMemoryBanks = 24;
extern const np_memory_config_s np_memory_config_table[kNpMemoryBanks];
// Direct-table sizes (elements) by size index.
inline constexpr uint32_t kNpDtSizes = 14;
extern const uint32_t np_dt_sizes[kNpDtSizes];

// The definition rows, each the record of its driver call.
inline constexpr uint32_t kNpMemBlocks = 15, kNpFreelists = 11, kNpTables = 12, kNpCounters = 25, kNpCommonTimers = 3,
                          kNpMediaTimers = 6, kNpFunctionTimers = 2, kNpHwTimers = 2;
using np_timer_row = uint8_t[20];
extern const uint8_t np_memblock_definitions[kNpMemBlocks][12];
extern const uint8_t np_freelist_definitions[kNpFreelists][12];
// Bytes 4-7 name the table; here they stay 0 (the name would be a pointer
// in a 32-bit field) and np_table_names holds the names.
extern const uint8_t np_table_definitions[kNpTables][28];
extern const char* const np_table_names[kNpTables];
extern const uint8_t np_counter_definitions[kNpCounters][12];
extern const np_timer_row np_timer_definitions[kNpCommonTimers];
extern const np_timer_row m_mediaModuleNpTimerDefinitions[kNpMediaTimers];
extern const np_timer_row m_functionModuleNpTimerDefinitions[kNpFunctionTimers];
extern const uint8_t np_hwtimer_definitions[kNpHwTimers][12];

// The NP bit of a target blade or source NP: n = value & 63, 32 or more
// counting as 31; none for n of 16 or more.
np_mask_t np_mms_bit(uint32_t np);

class NpMemoryResources {
 public:
  explicit NpMemoryResources(uint16_t targetBlade) : ownBit_(np_mms_bit(targetBlade)) {}
  NpMemoryResources(const NpMemoryResources&) = delete;
  NpMemoryResources& operator=(const NpMemoryResources&) = delete;

  // Registers for the MMS upcall, hands the handle to the six tables, runs
  // the steps (the board's timer set `boardTimers`, then the common timers
  // only when those succeeded) and adds the device's NP bit to the tables,
  // which issues their requests. The registration's result: the caller
  // ends the agent when it is not 0.
  uint32_t configure(const np_timer_row* boardTimers, uint32_t boardTimerCount);

  // One step each: true when every row got its object.
  bool allocateMemBlocks();
  bool allocateFreelists();
  bool allocateCounters();
  bool defineTables();
  bool defineTimers(const np_timer_row* rows, uint32_t count);
  bool defineCommonTimers();
  bool configureHwTimers();

  // One NP's answer.
  void mms_upcall(const hw::np4gs3::np_upcall_s& upcall);

  // Whether no object waits for an NP's answer, visiting the tables in the
  // order hardware timers, timers, tables, counters, free lists, memory
  // blocks and stopping at the first that waits.
  bool configurationDone();

  // Ends the MMS registration (a failure is traced).
  void cleanup();

  uint32_t mmsHandle() const { return mmsHandle_; }
  SvcMod_ASO_Table_Object_Table tables;
  SvcMod_ASO_Freelist_Object_Table freelists;
  SvcMod_ASO_Counter_Object_Table counters;
  SvcMod_ASO_Timer_Object_Table timers;
  SvcMod_ASO_HwTimer_Object_Table hwTimers;
  SvcMod_ASO_MemBlock_Object_Table memBlocks;

 private:
  // Creates (or takes) the object of `key` in `table`, copies the row into
  // its record and adds it; false (traced) when it could not.
  template <class Table>
  bool addRow(Table& table, const aso_object_key_t& key, const uint8_t* row, const char* addFailed);
  void tableDefined(const hw::np4gs3::np_upcall_s& upcall, np_mask_t bit);

  np_mask_t ownBit_;
  uint32_t mmsHandle_ = 0;
};

}  // namespace hal
