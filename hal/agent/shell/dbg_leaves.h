// What the "hal dbg" leaves share: the reply's fields, their requests on
// the selected agent and the reads of tree-search memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal/agent/hal_signals.h"
#include "hal/agent/shell/hal_shell.h"
#include "ose/bytes.h"

namespace hal::dbg {

inline uint8_t status_of(ose::SIGNAL* reply) { return ose::get8(reply, HalHeader::kStatus); }
inline uint32_t rc_of(ose::SIGNAL* reply) { return ose::get32(reply, HalHeader::kReturnCode); }
inline uint32_t detail_of(ose::SIGNAL* reply) { return ose::get32(reply, HalHeader::kDetail); }
inline uint32_t word_at(ose::SIGNAL* reply, size_t base, uint32_t i) { return ose::get32(reply, base + 4 * i); }

// A request, or null after "can't get buffer".
ose::SIGNAL* new_request(ose::SIGSELECT number, ose::OSBUFSIZE size);
// The optional NP word `words[at]`: the local flag without it.
void put_np(ose::SIGNAL* sig, size_t localAt, size_t npAt, int count, char** words, int at);
// An indirect read of one element of `size` bytes of entry `entry` of
// table `ordinal` (NP word at `npAt`): the reply (its data at
// HalDbgTsmReadiReq::kReplyData), or null after the leaf's failure line
// ("tsmreadi failed" and its time-out); *timedOut tells which.
ose::SIGNAL* read_indirect(uint16_t ordinal, uint16_t entry, uint8_t dbaType, uint8_t size, int count, char** words,
                           int npAt, bool* timedOut = nullptr);
// A direct read of `elements` elements of `size` bytes from `address`, in
// the shell's request size (NP word at `npAt`).
ose::SIGNAL* direct_read(uint32_t address, uint8_t width, uint8_t height, uint8_t size, uint16_t elements, int count,
                         char** words, int npAt);

int cmd_hal_dbg_table_walk(const menu_entry_s*, int count, char** words);
int cmd_hal_dbg_flow_test(const menu_entry_s*, int count, char** words);
int cmd_hal_dbg_tms_rope(const menu_entry_s*, int count, char** words);
int cmd_hal_dbg_tms_mtv(const menu_entry_s*, int count, char** words);

}  // namespace hal::dbg
