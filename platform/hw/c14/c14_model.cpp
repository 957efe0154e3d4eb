// The engine complex of one slice: its memories in the arena, and the
// command processor that carries out the commands of the VI windows.
#include <linux/futex.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>
#include <thread>
#include <utility>

#include "hw/c14/c14.h"
#include "model_state.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "ose/robust_lock.h"

namespace hw::c14 {

using model::can_send;
using model::kEndSession;
using model::kRecordBytes;
using model::kReturnLater;
using model::kSessionMask;
using model::streaming_to_end;

namespace {

constexpr uint32_t kMaxMessage = 48;
constexpr uint32_t kCmpViHead = 16;  // RDuzaQHead: the consumer index the model took last
constexpr uint32_t kCmpViTail = 20;  // RDuzaQTail: the producer index
constexpr uint64_t kDleBase = uint64_t(2) << 36;

size_t round_up(size_t bytes) { return (bytes + 4095) & ~size_t(4095); }

size_t register_window_bytes() {
  size_t bytes = 0;
  for (const RegisterWindow& w : kRegisterWindows) bytes += w.bytes;
  return bytes;
}

bool has_diag_bus(uint32_t board) { return board == 2 || board == 8 || board == 11; }

uint32_t diag_bus_base(uint32_t board) { return board == 2 ? kDiagBusBoard2 : kDiagBusBoards8And11; }

bool has_board_registers(uint32_t board) { return board == 8 || board == 11; }

// The board's bytes lie in the page of the diagnostic bus, behind it.
uint8_t* board_registers(C14Model* model) { return model->diagBus + kDiagBusBytes; }
uint8_t* galileo_registers(C14Model* model) { return board_registers(model) + kBoardRegisterBytes; }

// A chip's diagnostic window: four byte registers at offsets 0, 4, 8 and
// 12, the word's bytes from the high one.
uint32_t diag_word(const uint8_t* window) {
  return uint32_t(window[0]) << 24 | uint32_t(window[4]) << 16 | uint32_t(window[8]) << 8 | window[12];
}

// A read of a chip's read window after a register's read word
// (0xA0000000 | register << 8 | select) was written: the window shows the
// register. Other words leave the window as written (a test's).
void show_debug_bus(C14Model* model, uint32_t address, uint32_t bytes) {
  constexpr uint32_t kChipWindows = 0x20, kWriteWindow = 0x10;
  const uint32_t base = diag_bus_base(model->boardType);
  if (address < base || address - base >= kDiagBusBytes || bytes == 0) return;
  const uint32_t chip = (address - base) / kChipWindows;
  uint8_t* read = model->diagBus + chip * kChipWindows;
  const uint32_t written = diag_word(read + kWriteWindow);
  if ((written & 0xF0000000) != kDebugBusRead) return;
  model::ModelLocked held(model);
  const uint32_t value = model::debug_bus_register(model, chip, (written >> 8) & 0xFF, written & 0xFF);
  for (uint32_t i = 0; i < 4; ++i) read[4 * i] = uint8_t(value >> (24 - 8 * i));
}

// The piece of a window holding [address, address + bytes), or nullptr.
uint8_t* piece(uint8_t* base, uint32_t start, size_t size, uint32_t address, uint32_t bytes) {
  if (address < start || address - start >= size || bytes > size - (address - start)) return nullptr;
  return base + (address - start);
}

// The CmpVi block of a VI the model has (vi below kMaxVis): it lies in the
// CMP's registers, where c14_map would find it.
uint8_t* cmp_vi(C14Model* model, uint32_t vi) { return model->registers + (kCmpVi - kCmpRegisters) + kCmpViBytes * vi; }

// RDuzaQHead (CmpVi word 4) and RDuzaQTail (word 5), big-endian words that
// the host's consumer index changes without the model's lock (see
// take_head): read and written whole, atomically.
uint32_t* cmp_vi_word(uint8_t* regs, uint32_t offset) { return reinterpret_cast<uint32_t*>(regs + offset); }
uint32_t load_index(uint8_t* regs, uint32_t offset) {
  return __builtin_bswap32(__atomic_load_n(cmp_vi_word(regs, offset), __ATOMIC_ACQUIRE));
}

uint8_t* host(uint32_t address, uint32_t bytes) {
  auto* p = reinterpret_cast<uint8_t*>(uintptr_t(address));
  return address != 0 && ose::arena::contains(p, bytes) ? p : nullptr;
}

// One command as the window holds it: the host's four words, then the
// message and inline data, whose last word lies on the trigger word.
struct Submission {
  uint32_t head[4];
  uint8_t msg[kMaxMessage];
  uint32_t msgBytes;
  uint32_t code;
  uint32_t chip;
  uint32_t length;  // bits 15-0 of word 0
  uint32_t macro;   // the descriptor's MacroNum, 0 for a command
  bool noAck;
};

// The fixed length of the codes the model carries out, 0 for any other.
uint32_t fixed_length(uint32_t code) {
  switch (code) {
    case 10: return 20;  // GLOBC
    case 14: return 16;  // WakeMeUp
    case 17: return 28;  // AccessTcb
    case 20: return 12;  // BARRIERC
    case 65:             // ReadMem
    case 66:             // WriteMem
    case 67: return 16;  // WriteMemZero
    case 21: return 12;  // GETOBJC
    case 6: return 16;   // ReadStreamC
    case 19:             // RPARSC
    case 23: return 20;  // MODSTRC
    case 93: return 16;  // WRSTR2C
    case 30: return 12;  // CRSTR2C
    case 11:             // SENDSTRC
    case 13: return 24;  // AUTOSTRC
    case 15: return 12;  // SESC
    case 16: return 36;  // CRSES2C
    default: return 0;
  }
}

uint32_t return_length(uint32_t code) {
  switch (code) {
    case 17: return 44;
    case 14:
    case 23: return 20;
    case 19:
    case 93: return 24;
    case 21: return 40;  // a GETOBJR answered at once (the DLE's own ring)
    default: return 12;
  }
}

// The message bytes of a macro the model carries out (the SRP's or the FTP
// control engine's), 0 for any other.
uint32_t macro_bytes(uint32_t macro) {
  const uint32_t ftp = model::ftp_macro_length(macro);
  return ftp != 0 ? ftp : model::macro_length(macro);
}

bool cdma(const Submission& s) { return (s.head[3] >> 27) & 1; }
bool rdma(const Submission& s) { return (s.head[3] >> 26) & 1; }
uint32_t dma_bytes(const Submission& s) { return s.head[3] & 0xFFFF; }

// Takes the submission out of the window; false (with the fault noted) when
// it cannot be read: beyond 48 bytes, or a code whose length is unknown.
bool take_submission(C14Model* model, const uint8_t* window, uint32_t trigger, Submission& s) {
  for (uint32_t i = 0; i < 4; ++i) s.head[i] = ose::get32(window, 4 * i);
  std::memset(s.msg, 0, sizeof s.msg);
  uint32_t word0 = ose::get32(window, 16);
  s.code = (word0 >> 21) & 0x7F;
  s.chip = word0 >> 28;
  s.length = word0 & 0xFFFF;
  s.noAck = ((word0 >> 18) & 7) == 4;
  s.macro = (s.head[3] >> 16) & 0x1FF;
  uint32_t fixed = s.macro != 0 ? macro_bytes(s.macro) : fixed_length(s.code);
  uint32_t inline_bytes = (s.code == 66 && !cdma(s) && s.macro == 0) ? s.length : 0;
  s.msgBytes = fixed + inline_bytes;
  if (fixed == 0) {
    s.msgBytes = 12;
    model->fault = "a code the model does not carry out";
    return false;
  }
  if (s.msgBytes > kMaxMessage - 4) {
    model->fault = "a message beyond 48 bytes";
    s.msgBytes = 12;
    return false;
  }
  uint32_t words = (s.msgBytes + 3) / 4;
  for (uint32_t i = 0; i + 1 < words; ++i) ose::put32(s.msg, 4 * i, ose::get32(window, 16 + 4 * i));
  ose::put32(s.msg, 4 * (words - 1), trigger);
  return true;
}

// Whether the CMP page table grants `subscriber` every page of the host range.
bool granted(C14Model* model, uint32_t subscriber, uint32_t address, uint32_t bytes) {
  if (host(address, bytes) == nullptr) return false;
  uint64_t arena_bytes = ose::arena::g_end;
  uint32_t k = 1;
  for (uint64_t top = arena_bytes - 1; top > 1; top >>= 1) ++k;
  for (uint64_t page = address >> 12; page <= (uint64_t(address) + bytes - 1) >> 12; ++page) {
    uint64_t a = page << 12;
    uint32_t high = uint32_t(a >> 27);
    uint32_t index = k <= 27   ? uint32_t((a >> 12) & 0x7FFF)
                     : k == 28 ? uint32_t(((a >> 12) & 0x7FFE) | (high & 1))
                     : k == 29 ? uint32_t(((a >> 12) & 0x7FFC) | (high & 3))
                     : k == 30 ? uint32_t(((a >> 12) & 0x7FF8) | (high & 7))
                               : uint32_t(((a >> 12) & 0x7FF0) | (high & 15));
    uint32_t word = ose::get32(model->pageTable, 4 * index);
    uint32_t owner = word & 0xFF;
    if ((word & 0x80000000u) == 0 || (owner != subscriber && owner != 254)) return false;
  }
  return true;
}

// The DLE bytes at a C14 address, or nullptr outside its memory. The
// policy engine's window (the fast path's PE blocks and policy programs)
// shows the same memory from its start.
uint8_t* dle_at(C14Model* model, uint64_t address, uint32_t bytes) {
  if ((address >> 36) != 2) return nullptr;
  uint64_t offset = address - (address >= kDleRam ? kDleRam : kDleBase);
  if (offset > model->dleBytes || bytes > model->dleBytes - offset) return nullptr;
  return model->dle + offset;
}

// Fetches the cache line at `p` ahead of its use (owned, for a write).
// In assembly on x86-64: the compiler drops a loop of prefetch builtins
// that does nothing else, and takes a write prefetch for a read one.
void fetch_line(const uint8_t* p, bool forWrite) {
#if defined(__x86_64__)
  if (forWrite)
    asm volatile("prefetchw %0" : : "m"(*p));
  else
    asm volatile("prefetcht0 %0" : : "m"(*p));
#else
  if (forWrite)
    __builtin_prefetch(p, 1);
  else
    __builtin_prefetch(p, 0);
#endif
}

// The DLE's DRAM reads ahead, as the processor's stream prefetch does for
// the bare bytes: once a command has read or written a range, the lines of
// the range of the same length that follows are fetched into the cache, so
// a walk over memory (a memory check, a dump, a diagnostic) copies from
// cache rather than waiting on each line.
void read_ahead(C14Model* model, uint64_t address, uint32_t bytes, bool forWrite) {
  const uint8_t* next = dle_at(model, address + bytes, bytes);
  if (next == nullptr) return;
  constexpr uint32_t kLine = 64;
  for (uint32_t line = 0; line < bytes; line += kLine) fetch_line(next + line, forWrite);
}

// The CMP's own bytes at a PCI-space address (chip 1), or nullptr.
uint8_t* cmp_at(C14Model* model, uint64_t address, uint32_t bytes) {
  if ((address >> 32) != 0 || uint32_t(address) < 0x80000000u) return nullptr;
  return c14_map(model, uint32_t(address), bytes);
}

// The bytes of a memory command's range: the CMP's at a PCI-space address,
// else a register window or DLE memory; nullptr outside them (and in the
// paged DRAMs, whose pages are apart: in_paged_dram).
uint8_t* chip_memory(C14Model* model, uint32_t chip, uint64_t address, uint32_t bytes) {
  if (chip == 1) return cmp_at(model, address, bytes);
  if (uint8_t* p = c14_register(model, address, bytes)) return p;
  return dle_at(model, address, bytes);
}

// The CMP's DRAM lies in its PCI space (chip 1), the engines' above 4 GB.
// A range of the DLE's window is paged once it reaches above the model's
// own DLE bytes; what of it lies among them stays theirs (own_dle_bytes).
bool in_paged_dram(const C14Model* model, uint32_t chip, uint64_t address, uint32_t bytes) {
  if ((chip == 1) != ((address >> 32) == 0) || !c14_in_paged_memory(address, bytes)) return false;
  return address < kDleRam || address >= kDleRam + kDleRamBytes || address + bytes > kDleRam + model->dleBytes;
}

// The leading bytes of a paged range that are the model's own DLE bytes.
uint32_t own_dle_bytes(const C14Model* model, uint64_t address, uint32_t bytes) {
  const uint64_t ownEnd = kDleRam + model->dleBytes;
  if (address < kDleRam || address >= ownEnd) return 0;
  return uint32_t(std::min<uint64_t>(bytes, ownEnd - address));
}

void read_paged(C14Model* model, uint64_t address, uint8_t* to, uint32_t bytes) {
  const uint32_t own = own_dle_bytes(model, address, bytes);
  if (own != 0) std::memcpy(to, model->dle + (address - kDleRam), own);
  c14_read_paged_memory(model, address + own, to + own, bytes - own);
}

// Writes `from` (zeros when null); false, and nothing written, when the
// pool lacks the pages.
bool write_paged(C14Model* model, uint64_t address, const uint8_t* from, uint32_t bytes) {
  const uint32_t own = own_dle_bytes(model, address, bytes);
  if (!c14_write_paged_memory(model, address + own, from != nullptr ? from + own : nullptr, bytes - own)) return false;
  if (own == 0) return true;
  uint8_t* mine = model->dle + (address - kDleRam);
  if (from != nullptr)
    std::memcpy(mine, from, own);
  else
    std::memset(mine, 0, own);
  return true;
}

bool readable(C14Model* model, uint32_t chip, uint64_t address, uint32_t bytes) {
  return in_paged_dram(model, chip, address, bytes) || chip_memory(model, chip, address, bytes) != nullptr;
}

// Copies `bytes` of a readable range into `to`.
void copy_out(C14Model* model, uint32_t chip, uint64_t address, uint8_t* to, uint32_t bytes) {
  if (in_paged_dram(model, chip, address, bytes))
    read_paged(model, address, to, bytes);
  else
    std::memcpy(to, chip_memory(model, chip, address, bytes), bytes);
}

// The kernel's clock in microseconds.
uint64_t now_us() {
  ose::OSTICK micros = 0;
  const uint64_t ms = ose::get_systime(&micros);
  return ms * 1000 + micros;
}

bool overlaps(uint64_t word, uint64_t address, uint32_t bytes) { return word + 4 > address && word < address + bytes; }

// Writes the running capture times, interval timers and timed words that
// lie in [address, address + bytes) into their registers, for the read that
// follows.
void run_clocks(C14Model* model, uint64_t address, uint32_t bytes) {
  for (uint32_t i = 0; i < model->intervalTimerCount; ++i) {
    const C14Model::IntervalTimer& timer = model->intervalTimers[i];
    if (!overlaps(timer.address, address, bytes)) continue;
    const double counts = double(now_us() - timer.epochUs) * 1000.0 / timer.periodNs;
    ose::put32(c14_register(model, timer.address, 4), 0, (timer.start + uint32_t(uint64_t(counts))) & 0xFFFFFF);
  }
  for (uint32_t i = 0; i < model->timedWordCount; ++i) {
    const C14Model::TimedWord& word = model->timedWords[i];
    if (overlaps(word.address, address, bytes))
      ose::put32(c14_register(model, word.address, 4), 0, now_us() < word.untilUs ? word.before : word.after);
  }
  constexpr uint32_t kTime = 0x24, kTimeHi = 0x2c;
  for (uint32_t i = 0; i < model->captureClockCount; ++i) {
    const C14Model::CaptureClock& clock = model->captureClocks[i];
    if (clock.base + kTimeHi + 4 <= address || clock.base + kTime >= address + bytes) continue;
    const double ticks = double(now_us() - clock.epochUs) * 1000.0 / clock.periodNs;
    const uint64_t time = (clock.start + uint64_t(ticks)) & ((1ull << 40) - 1);
    ose::put32(c14_register(model, clock.base + kTime, 4), 0, uint32_t(time));
    uint8_t* high = c14_register(model, clock.base + kTimeHi, 4);
    ose::put32(high, 0, (ose::get32(high, 0) & ~0x00FF0000u) | uint32_t(time >> 32) << 16);
  }
}

// A cache finishes a flush at the first read of its configuration word
// after the flush was asked: the read has shown flushCache set. The word
// is stored only then: a read of the CMP's cache comes from the reading
// process, beside the others' plain stores to its words.
void finish_cache_flush(C14Model* model, uint64_t cache, uint64_t address, uint32_t bytes) {
  if (!overlaps(cache, address, bytes)) return;
  uint8_t* cfg = c14_register(model, cache, 4);
  const uint32_t word = ose::get32(cfg, 0);
  if ((word & kCacheFlush) != 0) ose::put32(cfg, 0, word & ~kCacheFlush);
}

// A write of [address, address + bytes) into the write log, when it
// touches the logged range and the log has room.
void log_write(C14Model* model, uint64_t address, uint32_t bytes) {
  const uint64_t from = model->writeLogFrom;
  if (model->writeLogCount == kWriteLog || address + bytes <= from || address >= from + model->writeLogBytes) return;
  model->writeLog[model->writeLogCount++] = address;
}

// RDMEMC: the `bytes` at C14 `address` by rDma to the host, else inline
// into the return as far as it holds them (Trunc when not all).
void read_memory(C14Model* model, const Submission& s, uint64_t address, uint32_t bytes, uint8_t* rtn,
                 uint32_t& rtnBytes, bool& trunc) {
  uint8_t* to;
  if (rdma(s)) {
    uint32_t extra = model->dmaOverrun;
    if (extra != 0 && readable(model, s.chip, address, bytes + extra) && host(s.head[2], bytes + extra)) {
      bytes += extra;
      model->dmaOverrun = 0;
    }
    to = host(s.head[2], bytes);
  } else {
    uint32_t room = kMaxMessage - 12;
    trunc = bytes > room;
    rtnBytes += trunc ? room : bytes;
    to = rtn + 12;
    bytes = rtnBytes - 12;
  }
  copy_out(model, s.chip, address, to, bytes);
  if (model->corruptMask != 0 && model->corruptAddress >= address && model->corruptAddress + 4 <= address + bytes)
    ose::put32(to, model->corruptAddress - address,
               ose::get32(to, model->corruptAddress - address) ^ model->corruptMask);
}

// ACCTCBC on a session's TCB: its 256 bytes in TTE memory, 256 bytes a
// session id from the memory's start (where the bring-up puts TCB 0), the
// templates' among them.
uint32_t access_tcb(C14Model* model, const Submission& s, uint8_t* rtn) {
  constexpr uint32_t kTcbWords = 64;
  const uint32_t session = ose::get32(s.msg, 8) & 0xFFFFF;
  const uint32_t offset = (ose::get32(s.msg, 0) >> 8) & 0x3F;
  const uint32_t mask[2] = {ose::get32(s.msg, 12), ose::get32(s.msg, 16)};
  const uint64_t at = kTteMemory + 4 * kTcbWords * uint64_t(session);
  uint8_t tcb[4 * kTcbWords];
  c14_read_paged_memory(model, at, tcb, sizeof tcb);
  if (mask[0] == 0 && mask[1] == 0) {
    for (uint32_t i = 0; i < 8 && offset + i < kTcbWords; ++i)
      ose::put32(rtn, 12 + 4 * i, ose::get32(tcb, 4 * (offset + i)));
    return 0;
  }
  for (uint32_t i = 0; i < 2 && offset + i < kTcbWords; ++i) {
    const uint32_t old = ose::get32(tcb, 4 * (offset + i));
    ose::put32(tcb, 4 * (offset + i), (old & ~mask[i]) | (ose::get32(s.msg, 20 + 4 * i) & mask[i]));
  }
  if (!c14_write_paged_memory(model, at, tcb, sizeof tcb)) {
    model->fault = "a TCB write beyond the paged DRAM the model makes";
    return kStatAddrFault;
  }
  return 0;
}

// The DLE honours its configuration: R_DleGblRev shows a parser and a
// policy engine while R_DleGblConfig enables them.
void dle_config_written(C14Model* model, uint64_t address, uint32_t bytes) {
  if (!overlaps(kDleConfigRegister, address, bytes)) return;
  constexpr uint32_t kDisabParser = 1u << 15, kDisabPolicyEng = 1u << 14;
  constexpr uint32_t kOneParser = 1u << 16, kOnePolicyEng = 1u << 19, kCounts = 7u << 16 | 3u << 19;
  const uint32_t config = ose::get32(c14_register(model, kDleConfigRegister, 4), 0);
  uint8_t* rev = c14_register(model, kDleRevisionRegister, 4);
  const uint32_t counts =
      ((config & kDisabParser) == 0 ? kOneParser : 0) | ((config & kDisabPolicyEng) == 0 ? kOnePolicyEng : 0);
  ose::put32(rev, 0, (ose::get32(rev, 0) & ~kCounts) | counts);
}

// R_DleScObjBufFlags, a word for 16 subscribers: bit s mod 16 of word
// s / 16 while subscriber s's Get-Object ring is on (has a payload limit),
// as the DLE shows the subscribers that have object buffers.
void show_object_buffer_flags(C14Model* model, uint64_t address, uint32_t bytes) {
  constexpr uint64_t kObjBufFlags = 0x203401F140;
  constexpr uint32_t kWords = 16;
  if (address >= kObjBufFlags + 4 * kWords || address + bytes <= kObjBufFlags) return;
  for (uint32_t w = 0; w < kWords; ++w) {
    if (!overlaps(kObjBufFlags + 4 * w, address, bytes)) continue;
    uint32_t mask = 0;
    for (uint32_t b = 0; b < 16; ++b)
      if ((ose::get32(c14_register(model, kDleGetObjRings + 4 * (16 * w + b), 4), 0) >> 24) != 0) mask |= 1u << b;
    ose::put32(c14_register(model, kObjBufFlags + 4 * w, 4), 0, mask);
  }
}

// Carries out a memory command; the status, and the inline return data.
uint32_t carry_out(C14Model* model, uint32_t vi, const Submission& s, uint8_t* rtn, uint32_t& rtnBytes, bool& trunc) {
  // DMA is granted to the VI's subscriber, whatever subscriber the command names.
  uint32_t subscriber = ose::get32(cmp_vi(model, vi), 0) & 0xFF;
  uint32_t named = ose::get32(s.msg, 8) >> 24;
  if (named < 32) model->counters[vi].subscrSeen |= 1u << named;
  uint64_t address = uint64_t(ose::get32(s.msg, 8) & 0xFF) << 32 | ose::get32(s.msg, 12);
  bool by_dma = cdma(s) || rdma(s);
  uint32_t bytes = s.code == 66 && cdma(s) ? dma_bytes(s) : s.length;
  if (s.code == 65 && rdma(s)) bytes = dma_bytes(s);
  if (by_dma && !granted(model, subscriber, s.head[2], dma_bytes(s))) {
    model->fault = "DMA outside the pages granted to the subscriber";
    return kStatDmaFault;
  }
  // A barrier finds every earlier command carried out (each is, as it is
  // rung).
  if (s.code == 17) return access_tcb(model, s, rtn);
  if (s.code == 10) {
    ose::put32(rtn, 0, model::glob_command(model, s.msg));
    return 0;
  }
  if (s.code == 14 || s.code == 20) return 0;
  if (!readable(model, s.chip, address, bytes)) {
    model->fault = "a C14 address outside the chip's memory";
    return kStatAddrFault;
  }
  if (s.code == 65) {
    run_clocks(model, address, bytes);
    model::show_nmi_lines(model, address, bytes);
    show_object_buffer_flags(model, address, bytes);
    read_memory(model, s, address, bytes, rtn, rtnBytes, trunc);
    finish_cache_flush(model, kTteCache, address, bytes);
    read_ahead(model, address, bytes, false);
    return 0;
  }
  log_write(model, address, bytes);
  const uint8_t* from = s.code != 66 ? nullptr : cdma(s) ? host(s.head[2], bytes) : s.msg + 16;
  if (in_paged_dram(model, s.chip, address, bytes)) {
    if (write_paged(model, address, from, bytes)) return 0;
    model->fault = "a write beyond the paged DRAM the model makes";
    return kStatAddrFault;
  }
  uint8_t* memory = chip_memory(model, s.chip, address, bytes);
  const bool nmi = model::touches_nmi_registers(address, bytes);
  const model::NmiWords before = nmi ? model::nmi_words(model) : model::NmiWords{};
  if (from != nullptr)
    std::memcpy(memory, from, bytes);
  else
    std::memset(memory, 0, bytes);
  if (nmi) model::nmi_written(model, before, address, bytes);
  dle_config_written(model, address, bytes);
  read_ahead(model, address, bytes, true);
  return 0;
}

}  // namespace

namespace {

constexpr uint32_t kCmpViRWaitHead = 8;
constexpr uint32_t kCmpViRWaitTail = 12;
static_assert(sizeof(WaitBuffer::record) == kRecordBytes);

// Whether the VI's owner waits on a descriptor of its own, named for the
// ring the VI has now; a name left by an earlier ring is forgotten.
bool wakes_owner_itself(C14Model* model, uint32_t vi, const uint8_t* regs) {
  ViOwnerWake& wake = model->ownerWakes[vi];
  if (wake.nameBytes == 0) return false;
  if (wake.producer == ose::get32(regs, 28)) return true;
  wake.nameBytes = 0;
  return false;
}

// Writes the record into the VI's ring, then the producer index; false when
// the ring is full. A VI without a ring in the arena takes nothing: its
// record is dropped as a fault (true: nothing is left to wait).
bool land(C14Model* model, uint32_t vi, const uint8_t* record) {
  uint8_t* regs = cmp_vi(model, vi);
  uint32_t size = 1u << ((ose::get32(regs, 0) >> 20) & 0xF);
  uint32_t head = load_index(regs, kCmpViHead);
  uint32_t tail = ose::get32(regs, kCmpViTail);  // only the model writes it, under its lock
  uint8_t* ring = host(ose::get32(regs, 24), size * kRecordBytes);
  uint8_t* producer = host(ose::get32(regs, 28), 4);
  if (ring == nullptr || producer == nullptr) {
    model->fault = "a VI without its ring";
    ++model->counters[vi].faults;
    return true;
  }
  if (tail - head >= size) return false;
  std::memcpy(ring + (tail & (size - 1)) * kRecordBytes, record, kRecordBytes);
  ++tail;
  __atomic_store_n(cmp_vi_word(regs, kCmpViTail), __builtin_bswap32(tail), __ATOMIC_RELEASE);
  // The producer index is a word of the host's VI object, in host order.
  __atomic_store_n(reinterpret_cast<uint32_t*>(producer), tail, __ATOMIC_RELEASE);
  ViCounters& c = model->counters[vi];
  if (tail - head > c.maxInFlight) c.maxInFlight = tail - head;
  if (vi == 0 && !model->irqPending) {
    model->irqPending = true;
    __atomic_add_fetch(&model->irqCount, 1, __ATOMIC_RELEASE);
    if (model->irqWakeNameBytes != 0) model::send_wake(model->irqWakeName, model->irqWakeNameBytes);
  }
  // The owner waits for its VI only once it has consumed every response:
  // the provider hears of the ring's first response after that. The fence
  // pairs with the exchange that takes the consumer index (take_head):
  // either the owner sees this producer index after its last consumption,
  // or this sees that consumption and the owner is woken.
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  if (vi != 0 && wakes_owner_itself(model, vi, regs)) {
    // The same fence pairs with the one behind the owner's mark
    // (c14_vi_await): either it sees this producer index or this sees it
    // waiting.
    ViOwnerWake& wake = model->ownerWakes[vi];
    if (__atomic_exchange_n(&wake.waiting, 0, __ATOMIC_ACQ_REL) != 0) {
      if (model->ownerWakesHeld)
        model->ownerWakesOwed[vi / 64] |= uint64_t(1) << (vi % 64);
      else
        model::send_wake(wake.name, wake.nameBytes);
    }
  } else if (load_index(regs, kCmpViHead) == tail - 1) {
    model::post_vi_interrupt(model, vi);
  }
  return true;
}

}  // namespace

void model::hold_owner_wakes(C14Model* model) { model->ownerWakesHeld = true; }

void model::release_owner_wakes(C14Model* model, std::vector<OwnerWakeName>& owed) {
  model->ownerWakesHeld = false;
  owed.clear();
  for (uint32_t word = 0; word < std::size(model->ownerWakesOwed); ++word) {
    for (uint64_t bits = std::exchange(model->ownerWakesOwed[word], 0); bits != 0; bits &= bits - 1) {
      const ViOwnerWake& wake = model->ownerWakes[word * 64 + uint32_t(std::countr_zero(bits))];
      // An owner forgotten meanwhile (its VI reset) is no one's to wake.
      if (wake.nameBytes == 0) continue;
      OwnerWakeName& to = owed.emplace_back();
      std::memcpy(to.name, wake.name, wake.nameBytes);
      to.bytes = wake.nameBytes;
    }
  }
}

namespace {

// RWaitHead runs 4 a waiting return ahead of RWaitTail (the wait buffer's
// address the provider wrote), as the provider counts what is left in the
// CMP when it shuts a VI down.
void show_waiting(C14Model* model, uint32_t vi) {
  uint8_t* regs = cmp_vi(model, vi);
  ose::put32(regs, kCmpViRWaitHead, ose::get32(regs, kCmpViRWaitTail) + 4 * model->waitLists[vi].count);
}

// Whether the VI is still the one its waiting returns were posted to: valid,
// and its RWait words as the model left them (the provider writes them
// equal when it opens a VI again).
bool waits_for_same_vi(C14Model* model, uint32_t vi) {
  uint8_t* regs = cmp_vi(model, vi);
  return (ose::get32(regs, 0) & kCmpViValid) != 0 &&
         ose::get32(regs, kCmpViRWaitHead) - ose::get32(regs, kCmpViRWaitTail) == 4 * model->waitLists[vi].count;
}

void free_first_waiting(C14Model* model, uint32_t vi) {
  ViWaitList& list = model->waitLists[vi];
  const uint32_t buffer = list.first;
  list.first = model->waitBuffers[buffer].next;
  if (list.first == kNoWaitBuffer) list.last = kNoWaitBuffer;
  model->waitBuffers[buffer].next = model->freeWaitBuffer;
  model->freeWaitBuffer = buffer;
  __atomic_store_n(&list.count, list.count - 1, __ATOMIC_SEQ_CST);
  model->counters[vi].waiting = list.count;
}

// Posts the VI's waiting returns, oldest first, as far as its ring has
// room; those of a VI closed (or opened again) since are dropped, as the
// provider counted them.
void post_waiting(C14Model* model, uint32_t vi) {
  ViWaitList& list = model->waitLists[vi];
  if (list.count == 0) return;
  const bool same = waits_for_same_vi(model, vi);
  while (list.count != 0 && (!same || land(model, vi, model->waitBuffers[list.first].record)))
    free_first_waiting(model, vi);
  if (same) show_waiting(model, vi);
}

// Keeps a return that found the ring full. The pool shared by the VIs
// holds what the slice's sessions and commands can owe; one that finds it
// empty is dropped as a fault.
void wait_for_room(C14Model* model, uint32_t vi, const uint8_t* record) {
  const uint32_t buffer = model->freeWaitBuffer;
  if (buffer == kNoWaitBuffer) {
    model->fault = "no wait buffer left for a full ring";
    ++model->counters[vi].faults;
    return;
  }
  model->freeWaitBuffer = model->waitBuffers[buffer].next;
  std::memcpy(model->waitBuffers[buffer].record, record, kRecordBytes);
  model->waitBuffers[buffer].next = kNoWaitBuffer;
  ViWaitList& list = model->waitLists[vi];
  if (list.count == 0) {
    list.first = buffer;
  } else {
    model->waitBuffers[list.last].next = buffer;
  }
  list.last = buffer;
  __atomic_store_n(&list.count, list.count + 1, __ATOMIC_SEQ_CST);
  ViCounters& c = model->counters[vi];
  c.waiting = list.count;
  if (c.waiting > c.maxWaiting) c.maxWaiting = c.waiting;
  show_waiting(model, vi);
  // The owner may have consumed since the ring was found full, before it
  // could see a return waiting (take_head): the fence pairs with its
  // exchange, so one of the two posts what waits.
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  post_waiting(model, vi);
}

void init_wait_buffers(C14Model* model) {
  for (uint32_t i = 0; i < kWaitBufferPool; ++i)
    model->waitBuffers[i].next = i + 1 < kWaitBufferPool ? i + 1 : kNoWaitBuffer;
  model->freeWaitBuffer = 0;
  for (ViWaitList& list : model->waitLists) list = {kNoWaitBuffer, kNoWaitBuffer, 0};
}

}  // namespace

bool model::vi_open(C14Model* model, uint32_t vi) {
  return vi < model->viCount && (ose::get32(cmp_vi(model, vi), 0) & (kCmpViValid | kCmpViShutdown)) == kCmpViValid;
}

uint32_t model::vi_subscriber(C14Model* model, uint32_t vi) { return ose::get32(cmp_vi(model, vi), 0) & 0xFF; }

uint32_t model::goc_of(C14Model* model, GocQueue& queue, uint32_t subscriber) {
  while (queue.posted != queue.taken && !vi_open(model, queue.gocs[queue.taken % kGocQueueDepth].vi)) ++queue.taken;
  for (uint32_t at = queue.taken; at != queue.posted; ++at) {
    const PostedGoc& goc = queue.gocs[at % kGocQueueDepth];
    if (goc.subscriber == subscriber && vi_open(model, goc.vi)) return at;
  }
  return queue.posted;
}

bool model::goc_waits(C14Model* model, GocQueue& queue, uint32_t subscriber) {
  return goc_of(model, queue, subscriber) != queue.posted;
}

PostedGoc model::take_goc(GocQueue& queue, uint32_t at) {
  const PostedGoc goc = queue.gocs[at % kGocQueueDepth];
  for (; at != queue.taken; --at) queue.gocs[at % kGocQueueDepth] = queue.gocs[(at - 1) % kGocQueueDepth];
  ++queue.taken;
  return goc;
}

// A return for a VI no longer open is dropped: its ring lay in memory of
// an owner that is gone (its process ended), which the model must not write.
void model::post_record(C14Model* model, uint32_t vi, const uint32_t host_words[4], const uint8_t* msg,
                        uint32_t msgBytes) {
  if (!vi_open(model, vi)) {
    if (vi < model->viCount) ++model->counters[vi].dropped;
    return;
  }
  uint8_t record[kRecordBytes] = {};
  for (uint32_t i = 0; i < 4; ++i) ose::put32(record, 4 * i, host_words[i]);
  std::memcpy(record + 16, msg, msgBytes);
  // Returns go into the ring in the order posted: what waits goes first.
  post_waiting(model, vi);
  if (model->waitLists[vi].count != 0 || !land(model, vi, record)) wait_for_room(model, vi, record);
}

namespace {

// `code`: the return's code (0: the command's own).
void write_return(C14Model* model, uint32_t vi, const Submission& s, uint32_t status, const uint8_t* rtn,
                  uint32_t rtnBytes, bool trunc, uint32_t code) {
  uint32_t head[4] = {s.head[0], s.head[1], s.head[2], trunc ? s.head[3] | 1u << 29 : s.head[3]};
  uint8_t msg[kRecordBytes - 16] = {};
  constexpr uint32_t kCreateSession2Rtn = 112;
  constexpr uint32_t kGetObjectRtn = 117;
  uint32_t rtn_code = code != 0      ? code
                      : s.macro != 0 ? model::kMacroRtn
                      : s.code == 16 ? kCreateSession2Rtn
                      : s.code == 21 ? kGetObjectRtn
                                     : s.code + 32;
  // GLOBR's low bits (AllRlsd, AllAborted) come in `rtn`'s word 0.
  constexpr uint32_t kGlobFlags = 3;
  uint32_t length = s.macro != 0   ? 0
                    : s.code == 65 ? rtnBytes - 12
                    : s.code == 10 ? ose::get32(rtn, 0) & kGlobFlags
                                   : 0;
  // The acknowledge bits a return carries (RPARSR's AckResp1) come in `rtn`'s word 0.
  constexpr uint32_t kAckResps = 0xF000;
  ose::put32(msg, 0, rtn_code << 21 | (status & 0x1F) << 16 | (ose::get32(rtn, 0) & kAckResps) | length);
  ose::put32(msg, 4, s.chip << 28 | (ose::get32(s.msg, 4) & 0x0FFFFFFF));
  // SENDSTRR names the session sent to beside the subscriber.
  constexpr uint32_t kSendStreamCmd = 11;
  const uint32_t named = s.code == kSendStreamCmd && s.macro == 0 ? 0xFF000000u | kSessionMask : 0xFF000000u;
  // CRSTR2R names its stream there (`rtn`'s word 2).
  ose::put32(msg, 8, (ose::get32(s.msg, 8) & named) | ose::get32(rtn, 8));
  std::memcpy(msg + 12, rtn + 12, rtnBytes > 12 ? rtnBytes - 12 : 0);
  model::post_record(model, vi, head, msg, rtnBytes > 12 ? rtnBytes : 12);
}

// --- The DLE's sessions and objects, the SMM's streams.

constexpr uint32_t kGetObjRBytes = 40;
using model::kStreamMask;
constexpr uint32_t kParserRoom = 2;            // bytes the engine's parser may write behind an object
constexpr uint32_t kNumUsersLess = 0xFF;       // MODSTRC's NumUsers: one user less
constexpr uint32_t kGetNextEntity = 1u << 17;  // RPARSC: deliver the next object
constexpr uint32_t kAutoFree = 1u << 13;       // SENDSTRC: one user less once sent
// SENDSTRC, AUTOSTRC: the sender's use of the stream ends with the send,
// one user less besides AutoFree's.
constexpr uint32_t kAutoDecUse = 1u << 12;
constexpr uint32_t kAckMemDone = 1u << 18;  // AUTOSTRC: complete once the bytes left the target's memory
constexpr uint32_t kAckResp0 = 1u << 15;    // AUTOSTRR: the first response
constexpr uint32_t kAckResp1 = 1u << 14;    // AUTOSTRR: the completion

uint32_t auto_mode(const AutoStream& a) { return (a.flags >> 14) & 3; }

using model::before;

using model::new_stream;
using model::set_stream_users;
using model::smm_stream;

// The length of the header block at the start of `bytes` (through its
// blank line, LF or CR LF), 0 while it is not complete.
uint32_t header_block(const uint8_t* bytes, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (bytes[i] != '\n') continue;
    if (i + 1 < length && bytes[i + 1] == '\n') return i + 2;
    if (i + 2 < length && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') return i + 3;
  }
  return 0;
}

// The length of the line at the start of `bytes` (through its LF), 0 while
// it is not complete.
uint32_t line(const uint8_t* bytes, uint32_t length) {
  const void* end = std::memchr(bytes, '\n', length);
  return end == nullptr ? 0 : uint32_t(static_cast<const uint8_t*>(end) - bytes) + 1;
}

// The length of the session's next object at `bytes`, by its framing; 0
// while it is not complete.
uint32_t next_object(const DleSession& ses, const uint8_t* bytes, uint32_t length) {
  return ses.info.framing == DleFraming::lines ? line(bytes, length) : header_block(bytes, length);
}

// An SSL session that ended before the SRP deciphered any of it: the
// engine whose read waits is owed the DLE's empty object.
bool ends_before_stream(const DleSession& ses) { return ses.srpEnd != 0 && ses.readWaits; }

// Whether the DLE delimits the session's next object now: its parsing is
// not deferred, a buffer waits, the last object was restarted and its
// body's end found, the engine asked for the next one, and no ENDSESSION
// auto stream takes the bytes. After a scan error nothing more is framed:
// the bytes behind the break are no object.
bool delimits(C14Model* model, const DleSession& ses) {
  if (ses.info.ssl && !ses.rx.on)
    return ends_before_stream(ses) && model::goc_waits(model, model->gocs, ses.info.subscriber);
  const bool next = !ses.awaiting && ses.nextAsked && !ses.scan.active && !ses.scan.failed;
  return ses.info.framing != DleFraming::deferred && (ses.discarding || next) && !ses.emptyGiven && !ses.released &&
         !streaming_to_end(ses) && model::goc_waits(model, model->gocs, ses.info.subscriber);
}

// The session's next object: `block` bytes from `start` in its window (the
// window's worth when it is full and holds no complete one), or none.
struct Delimited {
  uint32_t start;
  uint32_t block;
  bool windowFull;
  bool empty;  // no object: the peer's close, once every byte went
};

Delimited delimit(const DleSession& ses) {
  Delimited d{};
  d.start = ses.parsedSn - ses.baseSn;
  // An accepted control connection's first object is its session
  // information alone: the server speaks first.
  const bool infoOnly = ses.first && !ses.info.active && ses.info.framing == DleFraming::lines;
  // Before deciphering the window holds the SRP's records, none the DLE's:
  // only the end the SRP told goes.
  if (ses.info.ssl && !ses.rx.on) {
    d.empty = true;
    return d;
  }
  if (!infoOnly && d.start < ses.fill) d.block = next_object(ses, ses.bytes + d.start, ses.fill - d.start);
  d.windowFull = !infoOnly && d.block == 0 && d.start == 0 && ses.fill == kDleSessionBytes;
  if (d.windowFull) d.block = ses.fill;
  d.empty = d.block == 0 && !infoOnly;
  return d;
}

// What the parser passed goes from the window; a discarding session's
// bytes are passed over, only its end goes.
void take_parsed(C14Model* model, DleSession& ses) {
  if (ses.discarding) ses.parsedSn = ses.baseSn + ses.fill;
  model::make_room(model, ses);
}

// An object delimited before the peer closed was received established;
// the empty one tells how the peer closed, or how the SRP said it ended.
uint32_t object_stat(const DleSession& ses, bool empty) {
  if (empty && ses.srpEnd != 0) return ses.srpEnd;
  return empty || ses.stat == kSessReset ? ses.stat : kSessEstablished;
}

// Whether the DLE knows how the session ended: a deciphering session's end
// is the SRP's engine's to pass on (srpEnd).
bool end_known(const DleSession& ses) { return ses.srpEnd != 0 || (ses.ended && !(ses.info.ssl && ses.rx.on)); }

// The parser once an object of `block` bytes went out: it waits for its
// restart. After the empty object a test's client is gone and the DLE holds
// its session no longer; a socket's session stays until released, its peer
// may still read.
void parser_awaits_restart(C14Model* model, DleSession& ses, uint32_t block, bool empty) {
  if (ses.first || ses.nextAsked) ++ses.waitsEnded;
  ses.first = false;
  ses.awaiting = true;
  ses.nextAsked = false;
  ses.objectEndSn = ses.parsedSn + block;
  if (!empty) return;
  ses.emptyGiven = true;
  if (ses.tcp == Tcp::none) model::close_session(model, ses);
}

// Puts the session's next object (a header block or a line; once the peer
// closed, an empty object) into the oldest GetObject buffer its subscriber
// posted and answers its GETOBJC; false when there is nothing to give or no
// such buffer. A block that fills the whole window goes out as far as it
// came, with RCVLIMIT.
bool deliver_object(C14Model* model, DleSession& ses) {
  if (!delimits(model, ses)) return false;
  const bool beforeStream = ses.info.ssl && !ses.rx.on;
  if (!beforeStream) take_parsed(model, ses);
  const Delimited next = delimit(ses);
  const uint32_t start = next.start;
  const uint32_t block = next.block;
  const bool windowFull = next.windowFull;
  const bool empty = next.empty;
  if (empty && !end_known(ses)) return false;
  const PostedGoc goc = model::take_goc(model->gocs, model::goc_of(model, model->gocs, ses.info.subscriber));
  uint8_t* buffer = host(goc.head[2], goc.head[3] & 0xFFFF);
  const uint32_t bufferBytes = goc.head[3] & 0xFFFF;
  const uint32_t preamble = ses.first ? kPreambleBytes : 0;
  const uint32_t offset = ses.parsedSn & 7;
  const uint32_t front = preamble + offset + kParserRoom;
  const uint32_t room = bufferBytes > front ? bufferBytes - front : 0;
  const uint32_t received = block < room ? block : room;
  std::memset(buffer, 0, bufferBytes);
  if (ses.first) model::write_preamble(buffer, ses.info);
  if (received != 0) std::memcpy(buffer + preamble + offset, ses.bytes + start, received);
  SmmStream* stream = block == 0 ? nullptr : model::new_object_stream(model, ses, ses.parsedSn);
  if (stream != nullptr) stream->bytes = block;
  ses.objectStream = stream != nullptr ? stream->id : 0;
  uint8_t msg[kRecordBytes - 16] = {};
  const uint32_t status = received < block || windowFull ? kStatRcvLimit : 0;
  const uint32_t sessStat = object_stat(ses, empty);
  ose::put32(msg, 0, kGetObjR << 21 | status << 16 | kGetObjRBytes);
  ose::put32(msg, 4, 2u << 28 | goc.tag);
  ose::put32(msg, 8, goc.subscriber << 24 | ses.info.session);
  ose::put32(msg, 12,
             uint32_t(ses.first) << 31 | uint32_t(empty) << 30 | (empty ? kEmptyObjectResult : 0) << 26 |
                 uint32_t(!ses.info.active) << 24 | (stream != nullptr ? stream->id : 0));
  ose::put32(msg, 16, (ses.info.policyOffset & 0xFFF) << 12);
  ose::put32(msg, 20, ses.parsedSn);
  ose::put32(msg, 24, (block == 0 ? 0 : offset + received) << 16 | (preamble / 4) << 12);
  ose::put32(msg, 28, sessStat << 24 | (block == 0 ? 0 : offset + block));
  ose::put32(msg, 32, (ses.info.realm & 0xFF) << 24 | (ses.info.vsId & 0xFFF));
  model::post_record(model, goc.vi, goc.head, msg, kGetObjRBytes);
  // Before deciphering the window is the SRP's, its records left as they
  // stand: the SRP may still have its own end to hand up.
  if (beforeStream) {
    ses.readWaits = false;
    return true;
  }
  parser_awaits_restart(model, ses, block, empty);
  return true;
}

// What the target's window takes of a send: of a sealing session's the
// plaintext whose records fit.
uint32_t send_room(C14Model* model, const DleSession& target) {
  if (!model::window_to_hand(model, target.sent)) {
    model->windowsWanted = true;  // the stream goes on once one is given back
    return 0;
  }
  return model::sealable(target, kDleSessionBytes - target.sentBytes + target.sentFlushed);
}

// Appends `bytes` of the source's stream from `sn` to what the target was
// sent; false when the source does not hold them or the target has no room.
bool send_bytes(C14Model* model, DleSession& source, uint32_t sn, uint32_t bytes, DleSession& target) {
  const uint32_t first = sn - source.baseSn;
  if (before(sn, source.baseSn) || first > source.fill || bytes > source.fill - first) return false;
  return model::append_sent(model, target, source.bytes + first, bytes);
}

// A socket's session whose window holds bytes may take more once what
// held them goes (its parser moved on, an object's stream was freed), or
// give its window back: the TTE's thread reads on, or settles it.
void window_may_grow(C14Model* model, uint32_t session) {
  DleSession* ses = session == kNoSession ? nullptr : model::session_of(model, session);
  if (ses != nullptr && ses->tcp != Tcp::none && ses->fill != 0) model::tte_work(model, *ses);
}

// The users a send's AutoFree and AutoDecUse (word 0 `flags`) take off
// the stream it sent.
uint32_t users_taken(uint32_t flags) {
  return ((flags & kAutoFree) != 0 ? 1 : 0) + ((flags & kAutoDecUse) != 0 ? 1 : 0);
}

void release_sent(C14Model* model, SmmStream& stream, uint32_t flags) {
  const uint32_t less = users_taken(flags);
  set_stream_users(model, stream, stream.users > less ? stream.users - less : 0);
  if (stream.users == 0) window_may_grow(model, stream.session);
}

// AUTOSTRR: its status, the AckResp bit and the source session.
void post_auto_return(C14Model* model, const AutoStream& a, uint32_t status, uint32_t ack, uint32_t source) {
  uint8_t msg[12] = {};
  ose::put32(msg, 0, (13u + 32) << 21 | (status & 0x1F) << 16 | ack);
  ose::put32(msg, 4, a.word1);
  ose::put32(msg, 8, source & kSessionMask);
  model::post_record(model, a.vi, a.head, msg, sizeof msg);
}

// Moves the source's bytes from the auto stream's next one up to `end` (as
// far as they are fed and the target has room) to the target. A socket's
// window that gave bytes may take more: the TTE reads (or splices) on.
void move_auto_bytes(C14Model* model, DleSession& ses, DleSession& target, uint32_t end) {
  AutoStream& a = ses.autoStream;
  if (before(a.nextSn, ses.baseSn)) a.nextSn = ses.baseSn;
  const uint32_t fedEnd = ses.baseSn + ses.fill;
  if (before(fedEnd, end)) end = fedEnd;
  uint32_t bytes = before(a.nextSn, end) ? end - a.nextSn : 0;
  if (bytes > send_room(model, target)) bytes = send_room(model, target);
  if (bytes == 0 || !send_bytes(model, ses, a.nextSn, bytes, target)) return;
  a.nextSn += bytes;
  if (ses.tcp != Tcp::none) model::tte_work(model, ses);
}

// Whether every byte sent to the target reached its socket.
bool flushed(const DleSession& target) { return target.tcp == Tcp::none || target.sentFlushed == target.sentBytes; }

// Whether an auto stream whose bytes all went to the target may complete:
// with AckMemDone only once a socket's target wrote them (the engine may
// close the target at once, and a reset would lose what still waited).
bool bytes_done(const AutoStream& a, const DleSession& target) {
  return (a.flags & kAckMemDone) == 0 || flushed(target);
}

// An ENDLENGTH auto stream sends the object and its body as they come, and
// completes once the parser restarted behind them and the last byte went;
// an ENDSESSION one sends what the window holds, then (between sockets) the
// TTE splices until the source's peer closed.
void advance_auto_stream(C14Model* model, DleSession& ses) {
  AutoStream& a = ses.autoStream;
  if (!a.active) return;
  DleSession* target = model::session_of(model, a.target);
  if (target == nullptr || !can_send(*target)) {
    model::complete_auto_stream(model, ses, kStatTargetSession);
    return;
  }
  if (auto_mode(a) == kEndSession) {
    move_auto_bytes(model, ses, *target, ses.baseSn + ses.fill);
    // Between plain sockets the TTE splices the rest and completes it.
    if (ses.tcp != Tcp::none && model::splices(ses, *target)) return;
    if (model::peer_drained(ses) && a.nextSn == ses.baseSn + ses.fill && flushed(*target))
      model::complete_auto_stream(model, ses, 0);
    return;
  }
  if (ses.awaiting) return;
  // A scan error ends the stream with it (the engines end the connection):
  // nothing more goes, so a request whose body was broken when its parser
  // restarted sends the server not even its head.
  if (ses.scan.failed) {
    model::complete_auto_stream(model, ses, kStatObjScanErr);
    return;
  }
  move_auto_bytes(model, ses, *target, model::sendable_end(ses));
  // A body still scanned ends with its scan.
  if (ses.scan.active) return;
  if (a.nextSn == ses.parsedSn) {
    if (!bytes_done(a, *target)) return;
    model::complete_auto_stream(model, ses, 0);
  } else if (ses.ended && a.nextSn == ses.baseSn + ses.fill) {
    // The peer closed before the body's end: it never comes, the object
    // scan fails (the engine ends the connection).
    model::complete_auto_stream(model, ses, kStatObjScanErr);
  }
}

}  // namespace

namespace model {

uint8_t* host_bytes(uint32_t address, uint32_t bytes) { return host(address, bytes); }

bool granted_to_vi(C14Model* model, uint32_t vi, uint32_t address, uint32_t bytes) {
  return granted(model, ose::get32(cmp_vi(model, vi), 0) & 0xFF, address, bytes);
}

// A session's first object begins with its ports and addresses.
void write_preamble(uint8_t* buffer, const DleSessionInfo& info) {
  ose::put16(buffer, 8, info.remotePort);
  ose::put16(buffer, 10, info.localPort);
  ose::put32(buffer, 12, info.remoteAddress);
  ose::put32(buffer, 16, info.localAddress);
}

}  // namespace model

namespace {

// The DLE's pass over one open session.
// Whether an object went out.
bool serve_open_session(C14Model* model, DleSession& ses) {
  model::advance_body_scan(model, ses);
  advance_auto_stream(model, ses);
  if (ses.open && ses.read.active) model::advance_read(model, ses);
  // An SSL session's objects are the SRP's records; what the SRP
  // deciphers is the DLE's stream.
  bool delivered = false;
  while (ses.open && ((ses.info.ssl && model::deliver_record(model, ses)) ||
                      ((!ses.info.ssl || ses.rx.on || ses.srpEnd != 0) && deliver_object(model, ses)))) {
    delivered = true;
  }
  return delivered;
}

}  // namespace

namespace {

long futex(uint32_t* word, int op, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

// The taker counted out once it has the lock; the last wakes the TTE if it
// sleeps for the count. A count a new TTE set afresh while this taker
// waited is already 0 and stays so.
void count_lock_taker_out(C14Model* model) {
  uint32_t word = model->lockWanted.load(std::memory_order_relaxed);
  bool last;
  do {
    last = word < 2 * model::kLockTaker;
  } while (
      !model->lockWanted.compare_exchange_weak(word, last ? 0 : word - model::kLockTaker, std::memory_order_acq_rel));
  if (last && (word & model::kTakersAwaited) != 0)
    futex(reinterpret_cast<uint32_t*>(&model->lockWanted), FUTEX_WAKE, 1, nullptr);
}

}  // namespace

namespace model {

ModelLocked::ModelLocked(const C14Model* model) : model_(const_cast<C14Model*>(model)) {
  model_->lockWanted.fetch_add(kLockTaker, std::memory_order_acq_rel);
  ose::robust_lock(&model_->lock);
  count_lock_taker_out(model_);
}

ModelLocked::~ModelLocked() { pthread_mutex_unlock(&model_->lock); }

// The TTE sleeps on the count: yielding in a loop until it fell made
// millions of system calls a second under load, half of the thread's work.
// The wait compares the word with the flag set, so any taker's count out
// after the flag went in ends it.
void let_lock_takers_in(const C14Model* model, std::chrono::nanoseconds most) {
  auto* m = const_cast<C14Model*>(model);
  // A taker whose module was killed while it waited leaves its count
  // behind, and one the machine's other threads hold up between its count
  // and its take keeps it: the wait is bounded, and a new TTE starts the
  // count afresh.
  const auto until = std::chrono::steady_clock::now() + most;
  uint32_t word = m->lockWanted.load(std::memory_order_acquire);
  while (word >= kLockTaker) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left.count() <= 0) {
      // The flag goes with the wait: a last taker later need wake no one.
      m->lockWanted.fetch_and(~kTakersAwaited, std::memory_order_relaxed);
      return;
    }
    if ((word & kTakersAwaited) == 0 &&
        !m->lockWanted.compare_exchange_weak(word, word | kTakersAwaited, std::memory_order_acq_rel))
      continue;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
    futex(reinterpret_cast<uint32_t*>(&m->lockWanted), FUTEX_WAIT, word | kTakersAwaited, &timeout);
    word = m->lockWanted.load(std::memory_order_acquire);
  }
}

// Each pass begins behind the session that last had an object go out, so
// that the GetObject buffers the engines post go round the sessions whose
// requests wait: a pass from the first opened gave them all to the same
// few clients while thousands waited for good. The pass opens no session,
// so the list keeps its length.
void serve_sessions(C14Model* model) {
  const uint32_t count = model->activeCount;
  const uint32_t from = count == 0 ? 0 : model->servedBehind % count;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t i = (from + k) % count;
    const uint32_t slot = model->activeSlots[i];
    DleSession& ses = model->sessions[slot];
    if (model->slotClosed[slot] == 0 && ses.open && serve_open_session(model, ses)) model->servedBehind = i + 1;
  }
}

uint32_t make_room(C14Model* model, DleSession& ses) {
  const AutoStream& a = ses.autoStream;
  // A record being read holds its bytes from where the read stands; the
  // parser's own start waits behind them.
  uint32_t keep = ses.read.active ? ses.read.sn : ses.parsedSn;
  // While an ENDSESSION auto stream runs the DLE delimits nothing more:
  // only the stream holds the session's bytes (what passes through the
  // window, an SSL session's plaintext or what is sealed toward it, flows).
  if (a.active && (before(a.nextSn, keep) || streaming_to_end(ses))) keep = a.nextSn;
  // The streams only hold bytes back, so with nothing to drop before them
  // they are not looked at: the TTE asks every session for its room every
  // round, and a look at each stream (a page apart) for each was most of
  // its work under load.
  if (ses.fill == 0 || !before(ses.baseSn, keep)) return kDleSessionBytes - ses.fill;
  for_each_object_stream(model, ses, [&](const SmmStream& s) {
    const bool inWindow = !before(s.sn, ses.baseSn) && s.sn - ses.baseSn <= ses.fill;
    // The object an auto stream sends, whose users all go with its
    // completion (no later send of it follows), needs only the bytes the
    // stream has still to send: a body longer than the window flows.
    // Nor does one kept for a resend once the stream sent all the full
    // window holds: its body outgrew the window, and holding it would stall
    // the stream (and the session's end behind it) for good.
    const bool outgrown = a.active && s.id == ses.objectStream && ses.fill == kDleSessionBytes &&
                          a.nextSn == std::min(sendable_end(ses) - ses.baseSn, ses.fill) + ses.baseSn;
    const bool onlyStreamed = a.active && s.id == ses.objectStream && (s.users <= users_taken(a.flags) || outgrown);
    // Nor does the object whose body is still scanned: the engines send such
    // a body once, as it comes (they retry no request of one), and its walk
    // must go on to the body's end whether or not a stream still takes it.
    const bool scanned = s.id == ses.objectStream && (ses.scan.active || ses.scan.failed);
    if (!onlyStreamed && !scanned && inWindow && before(s.sn, keep)) keep = s.sn;
  });
  uint32_t drop = before(keep, ses.baseSn) ? 0 : keep - ses.baseSn;
  if (drop > ses.fill) drop = ses.fill;
  if (drop != 0) {
    std::memmove(ses.bytes, ses.bytes + drop, ses.fill - drop);
    ses.fill -= drop;
    ses.baseSn += drop;
  }
  return kDleSessionBytes - ses.fill;
}

void open_session(DleSession& ses, const DleSessionInfo& info) {
  ses.open = true;
  ses.first = true;
  ses.awaiting = ses.ended = ses.emptyGiven = ses.discarding = false;
  ses.scan = BodyScan{};
  // A client's first request announces its session; a server's responses
  // wait for the engine's read, whose restart would otherwise find the
  // first one out already and skip its body.
  ses.nextAsked = !info.active;
  ses.ccsSeen = ses.srpStopped = ses.read.active = false;
  ses.rx.on = ses.tx.on = ses.srpAwaiting = ses.srpEndGiven = ses.srpInRecord = ses.readWaits = false;
  ses.srpEnd = 0;
  ses.recordVersion = 0;
  ses.recordFill = ses.plainAt = ses.plainEnd = 0;
  ses.autoStream.active = false;
  ses.info = info;
  ses.info.session &= kSessionMask;
  ses.baseSn = ses.parsedSn = ses.objectEndSn = info.isn;
  ses.objectStream = 0;
  ses.fill = ses.sentBytes = ses.sentFlushed = ses.heldBytes = 0;
  ses.windowWait = false;
  ses.windowTurn = 0;
  ses.tcp = Tcp::none;
  ses.stat = kSessEstablished;
  ses.tteDirty = ses.finAsked = ses.resetAsked = ses.released = ses.srpLetGo = ses.appLetGo = false;
  ses.waitsEnded = 0;
  ses.listenOnly = ses.ftpMacro = false;
  ses.writeStreams[0] = ses.writeStreams[1] = 0;
}

void complete_auto_stream(C14Model* model, DleSession& ses, uint32_t status) {
  AutoStream& a = ses.autoStream;
  a.active = false;
  SmmStream* stream = smm_stream(model, ses.objectStream);
  if (status == 0 && stream != nullptr) release_sent(model, *stream, a.flags);
  post_auto_return(model, a, status, kAckResp1, ses.info.session);
  // A released socket waited for its stream's end to close; a full window
  // the stream held may take more.
  if (ses.tcp != Tcp::none && (ses.released || ses.fill == kDleSessionBytes)) tte_work(model, ses);
}

bool append_sent(C14Model* model, DleSession& target, const uint8_t* bytes, uint32_t length) {
  return srp_takes_sent(target) ? seal_sent(model, target, bytes, length) : append_wire(model, target, bytes, length);
}

bool append_wire(C14Model* model, DleSession& target, const uint8_t* bytes, uint32_t length) {
  if (!model::hold_window(model, target.sent)) return false;
  if (target.tcp != Tcp::none && target.sentFlushed != 0) {
    std::memmove(target.sent, target.sent + target.sentFlushed, target.sentBytes - target.sentFlushed);
    target.sentBytes -= target.sentFlushed;
    target.sentFlushed = 0;
  }
  if (length > kDleSessionBytes - target.sentBytes) return false;
  std::memcpy(target.sent + target.sentBytes, bytes, length);
  target.sentBytes += length;
  if (target.tcp != Tcp::none) tte_work(model, target);
  return true;
}

}  // namespace model

namespace {

// The GetObject buffers of the DLE's parser (`chip` 0) or the SRP's.
GocQueue& goc_queue(C14Model* model, uint32_t chip) { return chip == kSrpChip ? model->srpGocs : model->gocs; }

constexpr uint32_t kStatInvalidDfaState = 21;

// A GETOBJC without a buffer takes the next buffer of the DLE's own
// Get-Object ring of the subscriber the command names
// (R_DleOfGetObjRings[s], the ring 8 KB a subscriber from where
// R_DleMemConfig places the DLE's memory): the entry at the ring's depth,
// whose tag it clears. A ring that is off (no payload limit) is
// WRONGSUBSCR.
uint32_t take_ring_buffer(C14Model* model, const Submission& s) {
  const uint32_t subscriber = ose::get32(s.msg, 8) >> 24;
  const uint32_t ring = ose::get32(c14_register(model, kDleGetObjRings + 4 * subscriber, 4), 0);
  if ((ring >> 24) == 0) return kStatWrongSubscr;
  const uint32_t start16MB = (ose::get32(c14_register(model, kDleMemConfigRegister, 4), 0) >> 8) & 0x3F;
  const uint32_t depth = (ring >> 10) & 0x3FF;
  const uint64_t entry = kDleRam + (uint64_t(start16MB) << 24) + kDleRingBytes * subscriber + 4 * depth;
  if (in_paged_dram(model, kDleChip, entry, 4)) return write_paged(model, entry, nullptr, 4) ? 0 : kStatAddrFault;
  std::memset(chip_memory(model, kDleChip, entry, 4), 0, 4);
  return 0;
}

// The GetObject buffers of `subscriber` waiting in `queue`.
uint32_t waiting_gocs(C14Model* model, GocQueue& queue, uint32_t subscriber) {
  uint32_t waiting = 0;
  for (uint32_t at = model::goc_of(model, queue, subscriber); at != queue.posted; ++at)
    waiting += queue.gocs[at % kGocQueueDepth].subscriber == subscriber ? 1 : 0;
  return waiting;
}

// GETOBJC: the buffer waits for an object, its return comes with one; a
// subscriber's room in the queue is its own, another's full share leaves
// it all.
uint32_t post_goc(C14Model* model, uint32_t vi, const Submission& s) {
  if (!rdma(s) && s.chip == kDleChip) return take_ring_buffer(model, s);
  const uint32_t subscriber = model::vi_subscriber(model, vi);
  GocQueue& queue = goc_queue(model, s.chip);
  if (queue.posted - queue.taken == kGocQueueDepth || waiting_gocs(model, queue, subscriber) == kGocDepth) {
    model->fault = "no room for another GetObject buffer";
    return kStatBadLength;
  }
  if (!rdma(s) || dma_bytes(s) == 0) {
    model->fault = "a GetObject buffer without its length";
    return kStatBadLength;
  }
  if (!granted(model, subscriber, s.head[2], dma_bytes(s))) {
    model->fault = "DMA outside the pages granted to the subscriber";
    return kStatDmaFault;
  }
  model::count(model, kGetobjc);
  PostedGoc& goc = queue.gocs[queue.posted++ % kGocQueueDepth];
  goc = {vi, {s.head[0], s.head[1], s.head[2], s.head[3]}, ose::get32(s.msg, 4) & 0x0FFFFFFF, subscriber};
  return kReturnLater;
}

constexpr uint32_t kLongestEntity = 0x7FFFFFFF;

// The global counter of a restart, by what it asks.
DleGblCounter restart_counter(uint32_t word0, uint32_t mode) {
  if (mode == kScanChunked) return kRparscChunked;
  if (mode == kScanSkipEndSession) return kRparscSkipEnd;
  return (word0 & kGetNextEntity) != 0 ? kRparscGetNext : kRparscOther;
}

// The parser of a session awaiting its restart goes on behind the object:
// behind EntityLength bytes of body, or (ScanMode 1 and 2) once the scan
// finds the body's end, when the restart's return (`returnTo`, null when
// none is owed) goes. Whether the return waits for the scan.
bool restart_behind_object(C14Model* model, DleSession& ses, uint32_t mode, uint32_t entity,
                           const LaterReturn* returnTo) {
  ses.awaiting = false;
  ses.parsedSn = ses.objectEndSn;
  const bool scanned = mode == kScanChunked || mode == kScanSkipEndSession;
  if (scanned) {
    model::start_body_scan(ses, mode, returnTo);
  } else {
    ses.scan = BodyScan{};
    // Sequence numbers compare within half their space: a longer entity
    // (a Content-Length near 4 GiB) is as long as they can tell, not one
    // that wraps to end before its own header block.
    ses.parsedSn += std::min(entity, kLongestEntity);
  }
  window_may_grow(model, ses.info.session);
  return scanned && returnTo != nullptr;
}

// RPARSC: the session's parser goes on behind the object and the entity
// that follows it, framed by its length or scanned (ScanMode). The next
// object goes only to a restart that asks for it: one that only finds the
// end of a body (an auto stream's) leaves a pipelined request, or the
// client's FIN, waiting until the engine reads again.
uint32_t restart_parser(C14Model* model, uint32_t vi, const Submission& s, uint8_t* rtn) {
  const uint32_t session = ose::get32(s.msg, 8) & model::kSessionMask;
  // Session id 0 is no session of the model's: its context block is the
  // one a scrub's barrier writes, a finished object (OBJDONE) that no
  // restart can go on behind, answered at its end.
  if (session == 0) {
    ose::put32(rtn, 0, kAckResp1);
    return kStatInvalidDfaState;
  }
  DleSession* ses = model::session_of(model, session);
  if (ses == nullptr) return kStatTargetSession;
  // The SRP's restart is its own; the DLE's word 4 names the policy.
  // Once the SRP deciphers, the DLE parses what it opened.
  const bool srp = ses->info.ssl && s.chip == kSrpChip;
  if (srp && ses->rx.on) return model::srp_restart(model, *ses, s.msg, rtn);
  if (!srp) ses->info.policyOffset = (ose::get32(s.msg, 16) >> 12) & 0xFFF;
  // Until the SRP deciphers, the DLE has nothing of an SSL session to
  // parse: its restart (an engine's read of a response behind the
  // handshake) leaves the SRP's records where they stand.
  if (ses->info.ssl && !srp && !ses->rx.on) {
    ses->readWaits = true;
    ose::put32(rtn, 12, ses->stat);
    ose::put32(rtn, 16, ses->parsedSn);
    ose::put32(rtn, 20, ses->parsedSn);
    return 0;
  }
  const uint32_t word0 = ose::get32(s.msg, 0);
  const uint32_t mode = srp ? kScanSkipLen : (word0 >> 12) & 3;
  model::count(model, restart_counter(word0, mode));
  if ((word0 & kGetNextEntity) != 0) {
    ses->nextAsked = true;
    if (ses->tcp != Tcp::none) model::tte_work(model, *ses);  // a client's wait for its next request starts
  }
  // A return is owed unless the command asked none and names no callback.
  const LaterReturn returnTo{vi,
                             {s.head[0], s.head[1], s.head[2], s.head[3]},
                             s.chip << 28 | (ose::get32(s.msg, 4) & 0x0FFFFFFF),
                             ose::get32(s.msg, 8) & 0xFF000000u};
  const bool owed = !s.noAck || s.head[0] != 0;
  if (ses->awaiting && restart_behind_object(model, *ses, mode, ose::get32(s.msg, 12), owed ? &returnTo : nullptr))
    return kReturnLater;
  if (srp) return model::srp_restart(model, *ses, s.msg, rtn);
  if (!s.noAck) model::count(model, kRparsrResp0);
  ose::put32(rtn, 12, ses->stat);
  ose::put32(rtn, 16, ses->parsedSn);
  ose::put32(rtn, 20, ses->parsedSn);
  return 0;
}

constexpr uint32_t kStatNoStreamId = 3;

// What a command naming no stream the SMM holds is refused with: an object
// given out while no stream was left came with none (0), and what is asked
// of it is NOSTREAMID, which the engines take, as its creation would be.
uint32_t no_stream(uint32_t id) { return (id & kStreamMask) == 0 ? kStatNoStreamId : kStatNoStream; }

// MODSTRC: NumUsers more users of word 2's stream, or one less (0xFF);
// the stream is gone with its last user. ClrUsers names an entry of the
// chip's stream table instead.
uint32_t modify_stream(C14Model* model, const Submission& s) {
  constexpr uint32_t kClrUsers = 1u << 8;
  const uint32_t word0 = ose::get32(s.msg, 0);
  if ((word0 & kClrUsers) != 0) return model::clear_table_stream(model, ose::get32(s.msg, 8), word0);
  const uint32_t id = ose::get32(s.msg, 8) & kStreamMask;
  SmmStream* stream = smm_stream(model, id);
  if (stream == nullptr) return no_stream(id);
  const uint32_t users = word0 & 0xFF;
  set_stream_users(model, *stream, users == kNumUsersLess ? stream->users - 1 : stream->users + users);
  if (stream->users == 0) window_may_grow(model, stream->session);
  return 0;
}

constexpr uint32_t kAsid = 1u << 16;  // WRSTR2C: the SMM gives the block a stream of its own

// CRSTR2C: an empty block stream of UseCount users (0 taken as 1), which
// WRSTR2C writes into; CRSTR2R's word 2 names it.
uint32_t create_stream(C14Model* model, const Submission& s, uint8_t* rtn) {
  const uint32_t users = ose::get32(s.msg, 0) & 0x7F;
  SmmStream* stream = new_stream(model, users != 0 ? users : 1);
  if (stream == nullptr) return kStatNoStreamId;
  ose::put32(rtn, 8, stream->id);
  return 0;
}

// The block's bytes (by cDma) of a WRSTR2C; null (with `status`) when its
// length or its DMA is refused.
const uint8_t* written_block(C14Model* model, uint32_t vi, const Submission& s, uint32_t& status) {
  if (!cdma(s) || s.length > kSmmBlockBytes || s.length > dma_bytes(s)) {
    status = kStatBadLength;
    return nullptr;
  }
  if (!granted(model, ose::get32(cmp_vi(model, vi), 0) & 0xFF, s.head[2], dma_bytes(s))) {
    model->fault = "DMA outside the pages granted to the subscriber";
    status = kStatDmaFault;
    return nullptr;
  }
  return host(s.head[2], s.length);
}

// WRSTR2C: with ASID the block (by cDma) becomes a stream of UseCount
// users; without it, it is written into the block stream of word 2 from
// the offset of word 3. WRSTR2R's word 3 names the stream.
uint32_t write_stream(C14Model* model, uint32_t vi, const Submission& s, uint8_t* rtn) {
  uint32_t status = 0;
  const uint8_t* bytes = written_block(model, vi, s, status);
  if (bytes == nullptr) return status;
  SmmStream* stream = nullptr;
  uint32_t offset = 0;
  if ((ose::get32(s.msg, 0) & kAsid) != 0) {
    const uint32_t users = (ose::get32(s.msg, 8) >> 8) & 0xFF;
    stream = new_stream(model, users != 0 ? users : 1);
    if (stream == nullptr) return kStatNoStreamId;
  } else {
    stream = smm_stream(model, ose::get32(s.msg, 8) & 0xFFFFFF);
    offset = ose::get32(s.msg, 12);
    if (stream == nullptr || stream->session != kNoSession) return kStatNoStream;
    if (offset > kSmmBlockBytes || s.length > kSmmBlockBytes - offset) return kStatBadLength;
  }
  std::memcpy(stream->block + offset, bytes, s.length);
  stream->bytes = std::max(stream->bytes, offset + s.length);
  ose::put32(rtn, 12, stream->id);
  return 0;
}

// SENDSTRC: the stream's bytes from word 4 to word 5 (an object's: by
// sequence number in its session's stream; a block's: offsets in it) to
// the target session, then its close bits.
uint32_t send_stream(C14Model* model, const Submission& s) {
  DleSession* target = model::session_of(model, ose::get32(s.msg, 8));
  if (target == nullptr || !can_send(*target)) return kStatTargetSession;
  SmmStream* stream = smm_stream(model, ose::get32(s.msg, 12));
  if (stream == nullptr) return no_stream(ose::get32(s.msg, 12));
  if (stream->session != kNoSession) {
    DleSession* source = model::session_of(model, stream->session);
    const uint32_t from = ose::get32(s.msg, 16);
    if (source == nullptr || !send_bytes(model, *source, from, ose::get32(s.msg, 20) - from, *target))
      return kStatBadLength;
  } else {
    const uint32_t from = ose::get32(s.msg, 16), to = ose::get32(s.msg, 20);
    if (to < from || to > stream->bytes || !model::append_sent(model, *target, stream->block + from, to - from))
      return kStatBadLength;
  }
  release_sent(model, *stream, ose::get32(s.msg, 0));
  model::close_bits(model, *target, ose::get32(s.msg, 0));
  return 0;
}

// AUTOSTRC: the source session's bytes from word 4 on go to the target
// (word 3, 19-0); the first return at once (AckResp0), the completion
// (AckResp1) when the stream ends.
uint32_t auto_stream(C14Model* model, uint32_t vi, const Submission& s) {
  const AutoStream asked = {true,
                            vi,
                            {s.head[0], s.head[1], s.head[2], s.head[3]},
                            s.chip << 28 | (ose::get32(s.msg, 4) & 0x0FFFFFFF),
                            ose::get32(s.msg, 12) & kSessionMask,
                            ose::get32(s.msg, 16),
                            ose::get32(s.msg, 0)};
  // A refusal is the first response too: the host waits for that one. A
  // target gone (another engine may have ended it meanwhile) is no refusal:
  // the stream's pass completes it with 20, as one whose target goes later.
  DleSession* source = model::session_of(model, ose::get32(s.msg, 8));
  uint32_t status = 0;
  if (source == nullptr) {
    status = kStatTargetSession;
  } else if (source->autoStream.active) {
    status = kStatBadLength;
  } else {
    source->autoStream = asked;
    // Between sockets the TTE's thread takes an ENDSESSION stream on.
    if (source->tcp != Tcp::none) model::tte_work(model, *source);
  }
  // NoAck (bit 20; bits 19 and 18 are AckOnAsDone and AckMemDone here)
  // spares the first response of an accepted stream, not its completion.
  constexpr uint32_t kNoAck = 1u << 20;
  if (status != 0 || (asked.flags & kNoAck) == 0)
    post_auto_return(model, asked, status, kAckResp0, ose::get32(s.msg, 8));
  return kReturnLater;
}

// The object, stream and session commands; false for any other code.
bool carry_out_object(C14Model* model, uint32_t vi, const Submission& s, uint8_t* rtn, uint32_t& rtnBytes,
                      uint32_t& status) {
  const model::Command command{vi, s.head, s.msg, s.chip, s.noAck};
  if (s.macro != 0) {
    status = model::ftp_macro_length(s.macro) != 0 ? model::ftp_macro(model, command)
                                                   : model::srp_macro(model, command, rtn, rtnBytes);
    return true;
  }
  switch (s.code) {
    case 21: status = post_goc(model, vi, s); return true;
    case 19: status = restart_parser(model, vi, s, rtn); return true;
    case 23: status = modify_stream(model, s); return true;
    case 93: status = write_stream(model, vi, s, rtn); return true;
    case 30: status = create_stream(model, s, rtn); return true;
    case 11: status = send_stream(model, s); return true;
    case 13: status = auto_stream(model, vi, s); return true;
    case 15: status = model::session_command(model, command); return true;
    case 16: status = model::create_session(model, command); return true;
    case kReadStreamC: status = model::read_stream(model, command); return true;
    default: return false;
  }
}

// Whether a command wants the DLE's pass over every session after it (the
// model's lock held; see PassWanted): a macro, or a GetObject buffer posted
// while none of its VI's subscriber waited, whose next object any session
// of that subscriber may have kept for it. Behind a buffer that waits a
// posted one lets no session go on: each took one at the pass that gave it
// its next object.
bool passes_over_all(C14Model* model, uint32_t vi, const uint8_t* window) {
  const uint32_t word0 = ose::get32(window, 16);
  const uint32_t macro = (ose::get32(window, 12) >> 16) & 0x1FF;
  return macro != 0 || (((word0 >> 21) & 0x7F) == 21 &&
                        !model::goc_waits(model, goc_queue(model, word0 >> 28), model::vi_subscriber(model, vi)));
}

// What a command may let go on, for the DLE's pass that its server runs
// after it or after a batch of commands: any session (a GetObject buffer
// posted while none waited, which any session's next object may take; a
// macro), only the session it names (its parser restarted, its auto
// stream started), or none.
struct PassWanted {
  enum Over { none, session, all };
  Over over;
  uint32_t id;  // of the session, when over is `session`
};

// The status a test injected; a restart that asked for its end-of-entity
// return (AckOnEoe) is answered as that return.
uint32_t injected_answer(const C14Model* model, const Submission& s, uint8_t* rtn) {
  constexpr uint32_t kAckOnEoe = 1u << 19;
  if (s.code == 19 && (ose::get32(s.msg, 0) & kAckOnEoe) != 0) ose::put32(rtn, 0, kAckResp1);
  return model->injection.status;
}

// The code a test told the command's return to carry in place of its own
// (0: none), one of the count it gave used.
uint32_t injected_return_code(C14Model* model, const Submission& s) {
  Injection& injected = model->injection;
  if (injected.count == 0 || injected.code != s.code || injected.returnCode == 0) return 0;
  --injected.count;
  return injected.returnCode;
}

// Carries out a command; what it may let go on.
PassWanted serve_command(C14Model* model, uint32_t vi, const uint8_t* window, uint32_t trigger) {
  ViCounters& counters = model->counters[vi];
  ++counters.commands;
  if (!model::vi_open(model, vi)) {
    model->fault = "a command on a VI that is not valid, or shut down";
    ++counters.faults;
    return {PassWanted::none, 0};
  }
  const bool overAll = passes_over_all(model, vi, window);
  Submission s;  // take_submission sets every field
  uint8_t rtn[kMaxMessage] = {};
  uint32_t rtnBytes = return_length(0);
  bool trunc = false;
  uint32_t status = 0;
  if (!take_submission(model, window, trigger, s)) {
    const uint32_t known = s.macro != 0 ? macro_bytes(s.macro) : fixed_length(s.code);
    status = known == 0 ? kStatBadCode : kStatBadLength;
    ++counters.faults;
  } else if (model->injection.count != 0 && model->injection.code == s.code && model->injection.returnCode == 0) {
    --model->injection.count;
    if (model->injection.silent) return {PassWanted::none, 0};
    status = injected_answer(model, s, rtn);
  } else {
    rtnBytes = return_length(s.code);
    if (!carry_out_object(model, vi, s, rtn, rtnBytes, status)) status = carry_out(model, vi, s, rtn, rtnBytes, trunc);
    if (status != 0 && status != kReturnLater) ++counters.faults;
  }
  // A command that asked no acknowledge and names no callback (the host's
  // VI sends none with it) has no one to take even its refusal, which the
  // VI's counters keep.
  const bool unanswerable = s.noAck && (status == 0 || s.head[0] == 0);
  if (status != kReturnLater && !unanswerable)
    write_return(model, vi, s, status, rtn, rtnBytes, trunc, injected_return_code(model, s));
  if (overAll) return {PassWanted::all, 0};
  if (s.code == 19 || s.code == 13) return {PassWanted::session, ose::get32(s.msg, 8)};
  return {PassWanted::none, 0};
}

// The pass a command served alone wants.
void pass_after(C14Model* model, const PassWanted& wanted) {
  if (wanted.over == PassWanted::all) {
    model::serve_sessions(model);
  } else if (wanted.over == PassWanted::session) {
    DleSession* ses = model::session_of(model, wanted.id);
    if (ses != nullptr && ses->open && model->slotClosed[model::slot_of(model, *ses)] == 0)
      serve_open_session(model, *ses);
  }
}

// The slice thread's futex word (C14Model::wake).
constexpr uint32_t kThreadAsleep = 1;
constexpr uint32_t kRingCount = 2;

// A ring counts itself and takes the thread's sleep bit in one step, so
// that only the ring that finds the thread (about to be) asleep wakes it:
// one system call a sleep, however many ring meanwhile. A ring that counted
// itself apart from taking the bit could take it late, from the thread's
// next sleep, and leave the rings after it none to take.
void ring_thread(C14Model* model) {
  uint32_t word = __atomic_load_n(&model->wake, __ATOMIC_RELAXED);
  while (!__atomic_compare_exchange_n(&model->wake, &word, (word + kRingCount) & ~kThreadAsleep, true, __ATOMIC_SEQ_CST,
                                      __ATOMIC_RELAXED)) {
  }
  if ((word & kThreadAsleep) != 0) futex(&model->wake, FUTEX_WAKE, 1, nullptr);
}

// What waits for the room that consumer indexes made while the model's
// lock was busy, posted (the lock held).
void post_deferred_rooms(C14Model* model) {
  if (__atomic_exchange_n(&model->roomMade, 0, __ATOMIC_SEQ_CST) == 0) return;
  for (uint32_t vi = 0; vi < model->viCount; ++vi) post_waiting(model, vi);
}

// The returns waiting for the room a consumer index made go into the ring:
// at once while the model's lock is free, else by the slice's thread, so
// that the owner's loop does not wait for the TTE's round or the thread's.
// The flag is raised before `serving` is looked at, and c14_serve_stop
// clears `serving` before it looks at the flag: one of them posts.
void post_room_made(C14Model* model, uint32_t vi) {
  if (ose::try_robust_lock(&model->lock)) {
    post_waiting(model, vi);
    post_deferred_rooms(model);  // also those a thread killed with its module left
    pthread_mutex_unlock(&model->lock);
    return;
  }
  __atomic_store_n(&model->roomMade, 1, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&model->serving, __ATOMIC_SEQ_CST)) {
    ring_thread(model);
    return;
  }
  model::ModelLocked held(model);
  post_deferred_rooms(model);
}

// The host published its consumer index: the records before it are free.
// The CMP's register takes it at once, not in turn behind the commands rung
// before it, and so does the model, without its lock: the VI's owner (and
// the provider, shutting the VI down) stores it, and the exchange keeps one
// of two stores at once whole. An index ahead of the producer is a fault,
// noted under the lock.
void take_head(C14Model* model, uint32_t vi, uint32_t head) {
  uint8_t* regs = cmp_vi(model, vi);
  uint32_t* word = cmp_vi_word(regs, kCmpViHead);
  uint32_t stored = __atomic_load_n(word, __ATOMIC_ACQUIRE);
  for (;;) {
    const uint32_t old = __builtin_bswap32(stored);
    if (head - old > load_index(regs, kCmpViTail) - old) break;
    if (__atomic_compare_exchange_n(word, &stored, __builtin_bswap32(head), false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_ACQUIRE)) {
      // Room made for the returns waiting in the CMP (see wait_for_room).
      if (__atomic_load_n(&model->waitLists[vi].count, __ATOMIC_SEQ_CST) != 0) post_room_made(model, vi);
      return;
    }
  }
  model::ModelLocked held(model);
  model->fault = "a consumer index ahead of the producer";
  ++model->counters[vi].faults;
}

uint32_t vi_of(uint32_t address) { return (address - kViWindows) / kViWindowBytes; }

// Carries out a trigger rung, with the window's words as the host wrote them.
PassWanted serve_bell(C14Model* model, const Bell& bell) {
  return serve_command(model, vi_of(bell.address), bell.window, bell.value);
}

// Whether the ringer serves its own command when nothing waits for the
// thread, waiting for the model's lock if need be, and while a test holds
// the thread: a memory command (ReadMem, WriteMem, WriteMemZero), which
// changes only the model's memories and the host's. Any other command goes
// to its ringer only when the lock is free at once: it may start a DLE pass
// over every session, which would keep the ringer's loop waiting behind a
// TTE round's socket calls.
bool ringer_may_serve(const uint8_t* window) {
  const uint32_t code = (ose::get32(window, 16) >> 21) & 0x7F;
  return code == 65 || code == 66 || code == 67;
}

// Serves the doorbells waiting for the thread, in the order rung (the
// model's lock held), then the DLE's pass once for all of them. A bell's
// place is the ringers' again only once it is served.
void serve_waiting(C14Model* model) {
  bool passWanted = false;
  for (uint32_t taken = model->taken; taken != __atomic_load_n(&model->rung, __ATOMIC_ACQUIRE);) {
    passWanted = serve_bell(model, model->bells[taken % kBellDepth]).over != PassWanted::none || passWanted;
    __atomic_store_n(&model->taken, ++taken, __ATOMIC_RELEASE);
  }
  if (passWanted) model::serve_sessions(model);
}

// The trigger word of a VI window at `address`: its window, else null.
const uint8_t* rung_window(const C14Model* model, uint32_t address) {
  if (address < kViWindows || address - kViWindows >= model->viCount * kViWindowBytes) return nullptr;
  const uint32_t offset = (address - kViWindows) % kViWindowBytes;
  return offset == kTriggerWord ? model->viWindows + (address - kViWindows - offset) : nullptr;
}

// Who serves a trigger rung: the slice's thread (queued for it), or its
// ringer, which may hold the model's lock for it already.
enum class RungFor { thread, ringer, ringerHoldingLock };

// Queues a trigger for the slice's thread, under the bells' lock alone (see
// C14Model::bellLock), unless its ringer serves it: without a thread, with
// the thread's queue full (its module may be gone), and, with nothing
// waiting, a memory command, or a command that passes over no session but
// its own while the model's lock is free and the thread not held, taken
// then at once: the thread's wake-up (or its look for the ring) and the
// host's look for the return would cost far more than the command does.
RungFor queued_for_thread(C14Model* model, uint32_t address) {
  const uint8_t* window = rung_window(model, address);
  if (window == nullptr) return RungFor::ringer;
  {
    ose::RobustLocked queue(&model->bellLock);
    const uint32_t rung = model->rung;
    const uint32_t waiting = rung - __atomic_load_n(&model->taken, __ATOMIC_ACQUIRE);
    // The ringer's: the model's lock taken at once when it is free (a memory
    // command's ringer takes it tens of thousands of times a second in a
    // walk of chip memory), else waited for as the lock's other takers do.
    if (!model->serving || waiting == kBellDepth || (waiting == 0 && ringer_may_serve(window)))
      return ose::try_robust_lock(&model->lock) ? RungFor::ringerHoldingLock : RungFor::ringer;
    // Nothing waits and the thread serves nothing now (it serves under the
    // lock), so the order rung holds.
    // One that passes over every session is left to the thread, which runs
    // one pass for a batch of them: a pass after each, over the ten
    // thousand sessions of a loaded card, cost more than its wake-up.
    if (waiting == 0 && ose::try_robust_lock(&model->lock)) {
      if (!model->held && !passes_over_all(model, (address - kViWindows) / kViWindowBytes, window))
        return RungFor::ringerHoldingLock;
      pthread_mutex_unlock(&model->lock);
    }
    Bell& bell = model->bells[rung % kBellDepth];
    bell.address = address;
    bell.value = ose::get32(window, kTriggerWord);
    std::memcpy(bell.window, window, kWindowCopyBytes);
    __atomic_add_fetch(&model->counters[vi_of(address)].queued, 1, __ATOMIC_RELAXED);
    __atomic_store_n(&model->rung, rung + 1, __ATOMIC_RELEASE);
    if (model->roundServesBells) return RungFor::thread;
  }
  ring_thread(model);
  return RungFor::thread;
}

// A trigger not queued for the thread, served by its ringer (the model's
// lock held): what waits first, so the order rung holds, then the trigger
// from the window itself (its host is the ringer, inside the ring).
void serve_rung(C14Model* model, uint32_t address) {
  const uint8_t* window = rung_window(model, address);
  if (window == nullptr) return;
  serve_waiting(model);
  pass_after(model, serve_command(model, vi_of(address), window, ose::get32(window, kTriggerWord)));
}

// Sleeps until a ring after the one `seen`. The thread does not look for
// the next ring first: under load the look cost more CPU than the wake-ups
// it saved, and a ring of a thread awake makes no system call.
// The bit goes into the word only while no ring came after `seen`; a ring
// after it changes the word the wait compares, taken or not.
void await_ring(C14Model* model, uint32_t seen) {
  uint32_t word = seen;
  if (!__atomic_compare_exchange_n(&model->wake, &word, seen | kThreadAsleep, false, __ATOMIC_SEQ_CST,
                                   __ATOMIC_RELAXED))
    return;
  futex(&model->wake, FUTEX_WAIT, seen | kThreadAsleep, nullptr);
}

// The module whose thread served the model may have been killed with it
// (the model outlives the card's modules); its doorbells are then left to
// the next module that serves.
bool server_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

C14Model* g_cardModel = nullptr;

}  // namespace

struct C14Server {
  C14Model* model;
  std::thread thread;
};

namespace model {

void take_bells_in_round(C14Model* model) {
  ose::RobustLocked queue(&model->bellLock);
  model->roundServesBells = true;
}

// A bell rung once the flag is down wakes the thread, which serves it
// after this unless this serves it first.
void serve_bells_rung_in_round(C14Model* model) {
  {
    ose::RobustLocked queue(&model->bellLock);
    model->roundServesBells = false;
  }
  if (!model->held) serve_waiting(model);
}

}  // namespace model

C14Server* c14_serve(C14Model* model) {
  {
    model::ModelLocked held(model);
    if (model->serving && server_alive(model->servingPid)) return nullptr;
    ose::RobustLocked queue(&model->bellLock);
    __atomic_store_n(&model->serving, true, __ATOMIC_SEQ_CST);
    model->servingPid = ::getpid();
    model->stopping = false;
    model->held = false;
    model->roundServesBells = false;  // a round killed with its module
    // What a dead server left queued is carried out before this one returns,
    // so that its returns are in the rings before the caller looks at them.
    serve_waiting(model);
    post_deferred_rooms(model);
  }
  auto* server = new C14Server{model, {}};
  server->thread = std::thread([model] {
    for (;;) {
      uint32_t seen = __atomic_load_n(&model->wake, __ATOMIC_ACQUIRE);
      {
        model::ModelLocked held(model);
        if (model->stopping) return;
        if (!model->held) serve_waiting(model);
        post_deferred_rooms(model);
      }
      await_ring(model, seen);
    }
  });
  return server;
}

void c14_serve_hold(C14Server* server, bool held) {
  {
    model::ModelLocked locked(server->model);
    // What waits is served as the thread would have, so a hold starts empty.
    if (held) serve_waiting(server->model);
    server->model->held = held;
  }
  ring_thread(server->model);
}

void c14_serve_stop(C14Server* server) {
  if (server == nullptr) return;
  C14Model* model = server->model;
  {
    model::ModelLocked held(model);
    model->stopping = true;
  }
  ring_thread(model);
  server->thread.join();
  model::ModelLocked held(model);
  // What was rung after the thread's last round; no ring queues meanwhile,
  // so none is left behind the thread.
  ose::RobustLocked queue(&model->bellLock);
  serve_waiting(model);
  __atomic_store_n(&model->serving, false, __ATOMIC_SEQ_CST);
  post_deferred_rooms(model);
  delete server;
}

namespace {

// The pages of all paged DRAMs, the directory's entries.
constexpr uint32_t kPagedPages = [] {
  uint64_t pages = 0;
  for (const PagedMemory& m : kPagedMemories) pages += m.bytes / kPageBytes;
  return uint32_t(pages);
}();

// Where a model's parts lie in its block: each part's bytes, in the block's
// order.
struct ModelLayout {
  uint32_t windowCount;
  size_t head, registers, control, table, windows, diag, dle, chipRegisters, sessions, streams, directory, pool;
  // What c14_create zeroes: all but the paged DRAMs' pool, last.
  size_t zeroed() const {
    return head + registers + control + table + windows + diag + dle + kSubEventTableBytes + chipRegisters +
           kCmpDmcBytes + kControlPointBytes + sessions + streams + directory;
  }
  size_t total() const { return zeroed() + pool; }
};

bool valid(const ModelConfig& config) {
  return config.viCount <= kMaxVis && config.sessions != 0 && config.sessions <= kMaxDleSessions &&
         config.streams != 0 && config.streams <= kMaxDleSessions && config.windows <= 2 * kMaxDleSessions &&
         config.pagedMemoryBytes <= kPagedPages * size_t{kPageBytes};
}

ModelLayout layout_of(const ModelConfig& config) {
  const uint32_t windowCount = config.windows != 0 ? config.windows : 2 * config.sessions;
  return {windowCount,
          round_up(sizeof(C14Model)),
          kCmpRegisterBytes,
          round_up(kPciControlBytes),
          size_t(kPageTableWords) * 4,
          size_t(config.viCount) * kViWindowBytes,
          round_up(kDiagBusBytes + kBoardRegisterBytes + kGalileoSdEccBytes),
          round_up(config.dleMemoryBytes),
          round_up(register_window_bytes()),
          round_up(model::session_table_bytes(config.sessions, windowCount)),
          round_up(model::stream_table_bytes(config.streams)),
          round_up(size_t(kPagedPages) * 4),
          (config.pagedMemoryBytes + kPageBytes - 1) / kPageBytes * kPageBytes};
}

}  // namespace

size_t c14_model_bytes(const ModelConfig& config) { return valid(config) ? layout_of(config).total() : 0; }

C14Model* c14_create(const ModelConfig& config) {
  if (!valid(config)) return nullptr;
  const ModelLayout parts = layout_of(config);
  const size_t total = parts.total();
  auto* block = static_cast<uint8_t*>(ose::arena::alloc_pages(total));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, parts.zeroed());
  auto* model = new (block) C14Model{};
  ose::init_robust_lock(&model->lock);
  ose::init_robust_lock(&model->bellLock);
  ose::init_robust_lock(&model->pagedMemoryLock);
  model->boardType = config.boardType;
  model->viCount = config.viCount;
  model->dleBytes = config.dleMemoryBytes;
  model->blockBytes = total;
  model->registers = block + parts.head;
  model->pciControl = model->registers + parts.registers;
  model->pageTable = model->pciControl + parts.control;
  model->viWindows = model->pageTable + parts.table;
  model->diagBus = model->viWindows + parts.windows;
  model->dle = model->diagBus + parts.diag;
  model->subEvents = model->dle + parts.dle;
  model->chipRegisters = model->subEvents + kSubEventTableBytes;
  model->cmpDmc = model->chipRegisters + parts.chipRegisters;
  model->controlPoint = model->cmpDmc + kCmpDmcBytes;
  model::init_session_table(model, model->controlPoint + kControlPointBytes, config.sessions, parts.windowCount);
  model::init_stream_table(model, model->controlPoint + kControlPointBytes + parts.sessions, config.streams);
  model->pageDirectory = reinterpret_cast<uint32_t*>(block + parts.zeroed() - parts.directory);
  model->pagePool = block + parts.zeroed();
  model->poolPages = uint32_t(parts.pool / kPageBytes);
  init_wait_buffers(model);
  if (has_board_registers(model->boardType)) {
    uint8_t* board = board_registers(model);
    board[kBoardControl - kBoardRegisters] = uint8_t(kBoardControlOutOfReset);
    for (uint32_t engine = 0; engine < 4; ++engine)
      board[kBoardTteStatus - kBoardRegisters + engine] = kBoardEngineWell;
  }
  model->fault = "";
  ose::put32(c14_map(model, kSubEventBaseRegister, 4), 0, kSubEventTable);
  ose::put32(c14_map(model, kCmpRevisionRegister, 4), 0, kCmpRevision);
  ose::put32(c14_map(model, kCmpDmcStatus, 4), 0, kDmcStateRun);
  ose::put32(c14_register(model, kTteDmcStatus, 4), 0, kDmcStateRun);
  ose::put32(c14_register(model, kDleDmcStatus, 4), 0, kDmcStateRun);
  ose::put32(c14_register(model, kSrpDmcStatus, 4), 0, kDmcStateRun);
  ose::put32(c14_register(model, kSrpHsmHandler, 4), 0, kSrpHsmScale << 4);
  ose::put32(c14_register(model, kSrpTpdHandler, 4), 0, kSrpTpdScale << 4);
  ose::put32(c14_register(model, kSmmDmcStatus0, 4), 0, kDmcStateRun);
  ose::put32(c14_register(model, kSmmDmcStatus1, 4), 0, kDmcStateRun);
  ose::put32(c14_register(model, kSmmStreamHandler, 4), 0, kSmmStreamScale << 4);
  ose::put32(c14_register(model, kSmmPageHandler, 4), 0, kSmmPageScale << 4);
  ose::put32(c14_map(model, kPciMemBase, 4), 0, kCmpMemory >> 24);
  ose::put32(c14_register(model, kDleRevisionRegister, 4), 0, kDleRevision);
  ose::put32(c14_register(model, kDleConfigRegister, 4), 0, kDleConfigReset);
  ose::put32(c14_register(model, kDleParsFeaturesRegister, 4), 0, kDleParsFeaturesReset);
  ose::put32(c14_register(model, kTteRevisionRegister, 4), 0, kTteRevision);
  ose::put32(c14_register(model, kSrpRevisionRegister, 4), 0, kSrpRevision);
  ose::put32(c14_register(model, kSmmRevisionRegister, 4), 0, kSmmRevision);
  return model;
}

void c14_destroy(C14Model* model) {
  if (model == nullptr) return;
  size_t bytes = model->blockBytes;
  pthread_mutex_destroy(&model->lock);
  pthread_mutex_destroy(&model->pagedMemoryLock);
  model->~C14Model();
  ose::arena::free_pages(model, bytes);
}

size_t c14_model_bytes(const C14Model* model) { return model->blockBytes; }

void c14_set_card_model(C14Model* model) { g_cardModel = model; }

C14Model* c14_card_model() { return g_cardModel; }

uint32_t c14_board_type(const C14Model* model) { return model->boardType; }

uint8_t* c14_control_point_area(C14Model* model) { return model->controlPoint; }

uint8_t* c14_map(C14Model* model, uint32_t address, uint32_t bytes) {
  if (uint8_t* p = piece(model->registers, kCmpRegisters, kCmpRegisterBytes, address, bytes)) return p;
  if (uint8_t* p = piece(model->pciControl, kPciControl, kPciControlBytes, address, bytes)) return p;
  if (uint8_t* p = piece(model->pageTable, kPageTable, size_t(kPageTableWords) * 4, address, bytes)) return p;
  if (uint8_t* p = piece(model->subEvents, kSubEventTable, kSubEventTableBytes, address, bytes)) return p;
  if (uint8_t* p = piece(model->cmpDmc, kCmpDmc, kCmpDmcBytes, address, bytes)) return p;
  if (uint8_t* p = piece(model->viWindows, kViWindows, size_t(model->viCount) * kViWindowBytes, address, bytes))
    return p;
  if (uint8_t* p = c14_register(model, address, bytes)) return p;  // the CMP's buffer manager and cache
  if (has_board_registers(model->boardType)) {
    if (uint8_t* p = piece(board_registers(model), kBoardRegisters, kBoardRegisterBytes, address, bytes)) return p;
    if (uint8_t* p = piece(galileo_registers(model), kGalileoSdEcc, kGalileoSdEccBytes, address, bytes)) return p;
  }
  if (has_diag_bus(model->boardType))
    return piece(model->diagBus, diag_bus_base(model->boardType), kDiagBusBytes, address, bytes);
  return nullptr;
}

namespace {

// The register windows in address order, each with where its words lie
// among the model's (which keeps them in kRegisterWindows' order): every
// memory command finds its window, or that it has none, in a few compares.
struct PlacedWindow {
  uint64_t address;
  uint32_t bytes;
  size_t place;
};
constexpr auto kWindowsByAddress = [] {
  std::array<PlacedWindow, kRegisterWindows.size()> placed{};
  size_t place = 0;
  for (size_t i = 0; i < kRegisterWindows.size(); ++i) {
    placed[i] = {kRegisterWindows[i].address, kRegisterWindows[i].bytes, place};
    place += kRegisterWindows[i].bytes;
  }
  std::sort(placed.begin(), placed.end(),
            [](const PlacedWindow& a, const PlacedWindow& b) { return a.address < b.address; });
  return placed;
}();
static_assert(
    [] {
      for (size_t i = 1; i < kWindowsByAddress.size(); ++i)
        if (kWindowsByAddress[i - 1].address + kWindowsByAddress[i - 1].bytes > kWindowsByAddress[i].address)
          return false;
      return true;
    }(),
    "register windows overlap");

}  // namespace

uint8_t* c14_register(C14Model* model, uint64_t address, uint32_t bytes) {
  const auto* after = std::upper_bound(kWindowsByAddress.begin(), kWindowsByAddress.end(), address,
                                       [](uint64_t a, const PlacedWindow& w) { return a < w.address; });
  if (after == kWindowsByAddress.begin()) return nullptr;
  const PlacedWindow& w = *(after - 1);
  const uint64_t offset = address - w.address;
  if (offset >= w.bytes || bytes > w.bytes - offset) return nullptr;
  return model->chipRegisters + w.place + offset;
}

void c14_corrupt_read(C14Model* model, uint64_t address, uint32_t mask) {
  model::ModelLocked held(model);
  model->corruptAddress = address;
  model->corruptMask = mask;
}

namespace {

// The entry of `list` (of `count`, at most `capacity`) for `key` (found by
// `keyOf`), a new one when there is none and room, else nullptr.
template <typename Entry, typename Key>
Entry* find_or_add(Entry* list, uint32_t& count, uint32_t capacity, uint64_t key, Key keyOf) {
  for (uint32_t i = 0; i < count; ++i)
    if (keyOf(list[i]) == key) return &list[i];
  return count < capacity ? &list[count++] : nullptr;
}

// Drops the entry `e` of `list`: the last one takes its place.
template <typename Entry>
void drop(Entry* list, uint32_t& count, Entry* e) {
  *e = list[--count];
}

}  // namespace

void c14_set_capture_clock(C14Model* model, uint64_t capBase, double periodNs, uint64_t start) {
  model::ModelLocked held(model);
  auto* clock = find_or_add(model->captureClocks, model->captureClockCount, kCaptureClocks, capBase,
                            [](const C14Model::CaptureClock& c) { return c.base; });
  if (clock == nullptr) return;
  *clock = {capBase, periodNs, start, now_us()};
  if (periodNs <= 0) drop(model->captureClocks, model->captureClockCount, clock);
}

void c14_set_interval_timer(C14Model* model, uint64_t address, double periodNs, uint32_t start) {
  model::ModelLocked held(model);
  auto* timer = find_or_add(model->intervalTimers, model->intervalTimerCount, kIntervalTimers, address,
                            [](const C14Model::IntervalTimer& t) { return t.address; });
  if (timer == nullptr) return;
  *timer = {address, periodNs, start, now_us()};
  if (periodNs <= 0) drop(model->intervalTimers, model->intervalTimerCount, timer);
}

void c14_set_timed_word(C14Model* model, uint64_t address, uint32_t before, uint32_t after, uint32_t forUs) {
  model::ModelLocked held(model);
  auto* word = find_or_add(model->timedWords, model->timedWordCount, kTimedWords, address,
                           [](const C14Model::TimedWord& w) { return w.address; });
  if (word != nullptr) *word = {address, before, after, now_us() + forUs};
}

void c14_log_writes(C14Model* model, uint64_t address, uint32_t bytes) {
  model::ModelLocked held(model);
  model->writeLogFrom = address;
  model->writeLogBytes = bytes;
  model->writeLogCount = 0;
}

uint32_t c14_logged_writes(C14Model* model, uint64_t* out) {
  model::ModelLocked held(model);
  std::copy(model->writeLog, model->writeLog + model->writeLogCount, out);
  return model->writeLogCount;
}

void c14_abort_pci_reads(C14Model* model, uint32_t address, uint32_t bytes) {
  model::ModelLocked held(model);
  __atomic_store_n(&model->pciAbortFrom, address, __ATOMIC_RELAXED);
  __atomic_store_n(&model->pciAbortBytes, bytes, __ATOMIC_RELEASE);
}

bool c14_pci_read_aborted(C14Model* model, uint32_t address, uint32_t bytes) {
  // Read on every window read, so without the lock: a test sets it between reads.
  const uint32_t abortBytes = __atomic_load_n(&model->pciAbortBytes, __ATOMIC_ACQUIRE);
  if (abortBytes == 0) return false;
  const uint64_t from = __atomic_load_n(&model->pciAbortFrom, __ATOMIC_RELAXED);
  return uint64_t(address) + bytes > from && address < from + abortBytes;
}

void c14_pci_window_read(C14Model* model, uint32_t address, uint32_t bytes) {
  finish_cache_flush(model, kCmpCache, address, bytes);
  if (has_diag_bus(model->boardType)) show_debug_bus(model, address, bytes);
}

void c14_dma_overrun(C14Model* model, uint32_t extra) {
  model::ModelLocked held(model);
  model->dmaOverrun = extra;
}

uint8_t* c14_dle_memory(C14Model* model) { return model->dle; }

size_t c14_dle_memory_bytes(const C14Model* model) { return model->dleBytes; }

void c14_doorbell(C14Model* model, uint32_t address) {
  std::atomic_thread_fence(std::memory_order_acquire);
  if (address >= kViWindows && address - kViWindows < model->viCount * kViWindowBytes &&
      (address - kViWindows) % kViWindowBytes == kResponseHead) {
    take_head(model, vi_of(address), ose::get32(model->viWindows + (address - kViWindows), 0));
    return;
  }
  const RungFor server = queued_for_thread(model, address);
  if (server == RungFor::thread) return;
  if (server == RungFor::ringerHoldingLock) {
    serve_rung(model, address);
    pthread_mutex_unlock(&model->lock);
    return;
  }
  model::ModelLocked held(model);
  if (address == kCaptureTrigger) {
    uint8_t* word = c14_map(model, kCaptureTrigger, 4);
    // The trigger bit clears itself once the buffers are frozen, so the
    // next trigger is seen again.
    if (word[3] & 1) {
      ++model->captures;
      word[3] &= uint8_t(~1u);
    }
    return;
  }
  if (address == kPciInterruptControl) {
    uint8_t* word = c14_map(model, kPciInterruptControl, 4);
    if (word[3] & 1) {
      model->irqPending = false;
      word[3] &= uint8_t(~1u);
    }
    return;
  }
  serve_rung(model, address);
}

ViCounters c14_vi_counters(const C14Model* model, uint32_t vi) {
  model::ModelLocked held(model);
  if (vi >= model->viCount) return ViCounters{};
  ViCounters counters = model->counters[vi];
  counters.queued = __atomic_load_n(&model->counters[vi].queued, __ATOMIC_RELAXED);  // counted under the bells' lock
  uint8_t* regs = cmp_vi(const_cast<C14Model*>(model), vi);
  counters.inFlight = load_index(regs, kCmpViTail) - load_index(regs, kCmpViHead);
  return counters;
}

const char* c14_model_fault(const C14Model* model) { return model->fault; }

void c14_inject(C14Model* model, uint32_t code, uint32_t status, bool silent, uint32_t count) {
  model::ModelLocked held(model);
  model->injection = {code, status, count, silent, 0};
}

void c14_inject_return_code(C14Model* model, uint32_t code, uint32_t returnCode, uint32_t count) {
  model::ModelLocked held(model);
  model->injection = {code, 0, count, false, returnCode};
}

bool c14_dle_open_session(C14Model* model, const DleSessionInfo& info) {
  model::ModelLocked held(model);
  if (model::session_of(model, info.session) != nullptr) return false;
  if (model::open_new_session(model, info, false) == nullptr) return false;
  // A control connection's session information goes at once.
  model::serve_sessions(model);
  return true;
}

bool c14_dle_feed(C14Model* model, uint32_t session, const void* bytes, size_t length) {
  model::ModelLocked held(model);
  DleSession* ses = model::session_of(model, session);
  uint32_t room = 0;
  uint8_t* into = ses == nullptr || ses->ended || ses->tcp != Tcp::none ? nullptr : model::intake(model, *ses, &room);
  if (into == nullptr || length > room) return false;
  std::memcpy(into, bytes, length);
  model::took_in(*ses, uint32_t(length));
  model::serve_sessions(model);
  return true;
}

void c14_dle_end(C14Model* model, uint32_t session, bool reset) {
  model::ModelLocked held(model);
  DleSession* ses = model::session_of(model, session);
  if (ses == nullptr || ses->tcp != Tcp::none) return;
  ses->ended = true;
  ses->stat = reset ? kSessReset : kSessFinRcv;
  model::serve_sessions(model);
}

size_t c14_dle_sent(C14Model* model, uint32_t session, uint8_t* out, size_t room) {
  model::ModelLocked held(model);
  // A closed session's bytes stay until its slot is taken again.
  for (uint32_t slot = 0; slot < model->sessionCount; ++slot) {
    const DleSession& ses = model->sessions[slot];
    if (ses.info.session != (session & kSessionMask) || (!ses.open && ses.sentBytes == 0)) continue;
    std::memcpy(out, ses.sent, ses.sentBytes < room ? ses.sentBytes : room);
    return ses.sentBytes;
  }
  return 0;
}

uint32_t c14_sessions_held(const C14Model* model) {
  model::ModelLocked held(model);
  return model::sessions_open(model);
}

uint32_t c14_session_capacity(const C14Model* model) { return model->sessionCount; }

uint32_t c14_stream_capacity(const C14Model* model) { return model->streamCount; }

uint32_t c14_gocs_waiting(const C14Model* model) {
  model::ModelLocked held(model);
  return model->gocs.posted - model->gocs.taken + model->srpGocs.posted - model->srpGocs.taken;
}

uint32_t c14_streams_held(const C14Model* model) {
  model::ModelLocked held(model);
  return model->streamCount - model::streams_left(model);
}

uint32_t c14_windows_held(const C14Model* model) {
  model::ModelLocked held(model);
  return model->freeWindows.capacity - model->freeWindows.count;
}

uint32_t c14_window_line(const C14Model* model) {
  model::ModelLocked held(model);
  return model->windowLine;
}

uint32_t c14_stream_users(const C14Model* model, uint32_t stream) {
  model::ModelLocked held(model);
  SmmStream* s = smm_stream(const_cast<C14Model*>(model), stream);
  return s != nullptr ? s->users : 0;
}

uint32_t c14_interrupt_count(const C14Model* model) { return __atomic_load_n(&model->irqCount, __ATOMIC_ACQUIRE); }

namespace {

// A datagram socket of the calling process bound to an abstract address of
// its own (`what` names its use), that address in `name`: -1 when none can
// be made.
int bind_wake_socket(C14Model* model, const char* what, char (&name)[64], uint32_t& bytes) {
  static std::atomic<uint32_t> serial{0};
  const int length = std::snprintf(name, sizeof name, "%cc14-%s-%d-%08x-%u", 0, what, int(getpid()),
                                   uint32_t(reinterpret_cast<uintptr_t>(model)), serial++);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::memcpy(at.sun_path, name, size_t(length));
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), socklen_t(offsetof(sockaddr_un, sun_path) + length)) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  model::make_wake_sender();
  bytes = uint32_t(length);
  return fd;
}

}  // namespace

int c14_interrupt_descriptor(C14Model* model) {
  char name[sizeof model->irqWakeName];
  uint32_t bytes = 0;
  const int fd = bind_wake_socket(model, "irq", name, bytes);
  if (fd < 0) return -1;
  model::ModelLocked held(model);
  std::memcpy(model->irqWakeName, name, bytes);
  model->irqWakeNameBytes = bytes;
  return fd;
}

int c14_vi_wake_descriptor(C14Model* model, uint32_t vi) {
  if (vi == 0 || vi >= model->viCount) return -1;
  char name[sizeof model->ownerWakes[vi].name];
  uint32_t bytes = 0;
  const int fd = bind_wake_socket(model, "vi", name, bytes);
  if (fd < 0) return -1;
  model::ModelLocked held(model);
  ViOwnerWake& wake = model->ownerWakes[vi];
  std::memcpy(wake.name, name, bytes);
  wake.nameBytes = bytes;
  wake.producer = ose::get32(cmp_vi(model, vi), 28);
  __atomic_store_n(&wake.waiting, 0, __ATOMIC_RELEASE);
  return fd;
}

void c14_vi_await(C14Model* model, uint32_t vi) {
  if (vi == 0 || vi >= model->viCount) return;
  __atomic_store_n(&model->ownerWakes[vi].waiting, 1, __ATOMIC_RELAXED);
  // Pairs with the fence behind the producer index (land): the owner's
  // next look at its ring sees every return that did not see it waiting.
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

bool c14_interrupt_pending(const C14Model* model) {
  model::ModelLocked held(model);
  return model->irqPending;
}

uint32_t c14_capture_count(const C14Model* model) {
  model::ModelLocked held(model);
  return model->captures;
}

void c14_set_cmp_error(C14Model* model, uint32_t value) {
  model::ModelLocked held(model);
  ose::put32(c14_map(model, kCmpError, 4), 0, value);
}

}  // namespace hw::c14
