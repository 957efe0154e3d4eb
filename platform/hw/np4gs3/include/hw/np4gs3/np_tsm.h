// The NP's tree-search-memory tables as the guided writes leave them
// (README "Tree-search-memory writes"): in the NP's window, behind the
// classifier table, under a robust lock of the NP, so that the driver in
// the agent's module writes them and any module of the card reads them
// (a test module checking what the NPs hold, the NP's own side).
//
// Each table is a fixed array of NP_TSM_ENTRIES entries of the table's
// entry size, addressed by the command's 16-bit entry address, with the
// bytes last written to each entry beside it (0: none since the NP's
// reset). Zero bytes are empty tables, so that the reset, which gives the
// pages back, empties them, and only the pages written are backed.
#pragma once

#include <cstdint>
#include <vector>

namespace hw::np4gs3 {

struct NpDevice;

inline constexpr uint32_t NP_TSM_ENTRIES = 65536;
// The picocode's event trace: entry 0 its configuration (the four event
// masks at 4), entries 1 to 1023 the events it records.
inline constexpr uint16_t NP_TSM_EVENT_TRACE = 125;
inline constexpr uint32_t NP_TSM_EVENT_TRACE_ENTRIES = 1024;
// The picocode's lists: the rope users of each table (entry = table / 4,
// the table's 16-bit value at (table % 4) × 2), the ropes' pointers, the
// free lists (head, tail, count), the rope queues (by table), and the flow
// aging lists (30-34, one entry each).
inline constexpr uint16_t NP_TSM_ROPE_USERS = 16, NP_TSM_ROPE_POINTERS = 17, NP_TSM_FREE_LISTS = 27,
                          NP_TSM_ROPE_QUEUES = 28;

// The entry size of table `table` in bytes: 32 for the target table (129)
// and the PCBs (130), 64 for the EPTs (131), 4 for the ingress-policer and
// egress-flow-queue tables (132, 133), 8 for the NP ring (134), 16 for the
// proxy-IP tables (135), 64 for the event trace (125, of
// NP_TSM_EVENT_TRACE_ENTRIES entries; the others have NP_TSM_ENTRIES),
// and the picocode's lists: 8 for the rope users (16, 64 entries), 32 for
// the rope pointers (17, 256) and the free lists (27, 32), 16 for the rope
// queues (28, 256) and the aging lists (30-34, one entry each); 0 for a
// table the NP does not have.
uint32_t np_tsm_entry_bytes(uint16_t table);

// Whether `count` entries of `bytes` bytes from entry `first` fit table
// `table`: a table the NP has, entries no larger than its, none past its last.
bool np_tsm_fits(uint16_t table, uint32_t first, uint32_t count, uint32_t bytes);

// Writes `count` entries of `bytes` bytes from entry `first` of `table`,
// entry i from `data` + i × `step` (a step of 0 writes the one entry to
// each), all under the NP's lock: a reader sees the write whole or not at
// all. False, nothing written, when they do not fit (np_tsm_fits).
bool np_tsm_write(NpDevice* np, uint16_t table, uint32_t first, uint32_t count, uint32_t bytes, const uint8_t* data,
                  uint32_t step);

// Reads `bytes` bytes from `offset` of `count` entries from entry `first`
// of `table` into `to`, one behind the other; false, nothing read, for a
// table the NP does not have or a part outside it. Entries never written
// read as zeros.
bool np_tsm_read(const NpDevice* np, uint16_t table, uint32_t first, uint32_t count, uint32_t offset, uint32_t bytes,
                 uint8_t* to);

// Entry `address` of `table` as last written: empty when none wrote it
// since the NP's reset, or for an address or table the NP does not have.
std::vector<uint8_t> np_tsm_entry(const NpDevice* np, uint16_t table, uint32_t address);

}  // namespace hw::np4gs3
