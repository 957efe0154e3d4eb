// The engine complex of one function-card slice, as the processor sees it:
// its PCI window (CMP registers, capture trigger, CMP page table, VI
// windows), its diagnostic bus and the DLE's memory. The contract is this
// directory's README.
//
// The model's memories lie in the box arena, so a model made by one module
// is reached by every module that maps the arena.
#pragma once

#include <pthread.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace hw::c14 {

inline constexpr uint32_t kCmpRegisters = 0xD0000000;
inline constexpr uint32_t kCmpRegisterBytes = 0x60000;  // through the CmpVi blocks
inline constexpr uint32_t kCmpError = 0xD0000004;
inline constexpr uint32_t kCaptureTrigger = 0xD0010000;
inline constexpr uint32_t kCmpVi = 0xD0040000;  // + 32 x VI number
inline constexpr uint32_t kCmpViBytes = 32;
inline constexpr uint32_t kCmpVis = 256;
// CmpVi word 0: bits 23-20 log2 of the ring size, 15-12 chip, bit 10
// Shutdown, bit 9 Valid, bits 7-0 the subscriber.
inline constexpr uint32_t kCmpViShutdown = 1u << 10;
inline constexpr uint32_t kCmpViValid = 1u << 9;
// Registers the provider reads: the address of the sub-event table, and the
// CMP's revision and presence word (bits 31-28 SRP, DLE, TTE and SMM
// fitted, bits 15-0 the revision: 129, which the bring-up supports among
// 128 to 130); a test writes another word there.
inline constexpr uint32_t kSubEventBaseRegister = 0xD0000008;
inline constexpr uint32_t kCmpRevisionRegister = 0xD0000028;
inline constexpr uint32_t kCmpRevision = 0xF0000081;
// The TTE's revision register and the revision a new model holds (HEAD,
// which the bring-up accepts among 2098 to 2128).
inline constexpr uint64_t kTteRevisionRegister = 0x3F44500050;
inline constexpr uint32_t kTteRevision = 0x834;
// The DLE's revision and configuration registers and what a new model
// holds there: the revision HEAD without capture block or performance
// counters, and the parser and policy engines disabled (their reset
// values). The chip honours its configuration: a write of R_DleGblConfig
// makes R_DleGblRev show one parser (numParsers, bits 18-16) while
// disabParser (bit 15) is clear and one policy engine (numPolicyEngs, bits
// 20-19) while disabPolicyEng (bit 14) is. Its parser features
// (R_DleParsFeatures) place table 0 at 512 KB, above the Get-Object rings,
// and show symbol tables of 256 records each.
inline constexpr uint64_t kDleRevisionRegister = 0x2034000000;
inline constexpr uint32_t kDleRevision = 0x219;
inline constexpr uint64_t kDleConfigRegister = 0x2034000004;
inline constexpr uint32_t kDleConfigReset = 0xC000;
inline constexpr uint64_t kDleParsFeaturesRegister = 0x203413F000;
inline constexpr uint32_t kDleParsFeaturesReset = 0x80 << 12 | 0x111;
// The DLE's memory configuration (R_DleMemConfig: startAddr16MB, bits
// 13..8, places the chip's memory above RA_DleRam) and the subscribers'
// Get-Object ring registers (R_DleOfGetObjRings, a word a subscriber:
// payldLimit256B 31..24, full 20, depth 19..10, head 9..0), whose rings
// of 1024 tags lie 8 KB a subscriber from the memory's start. A GETOBJC
// without a buffer takes the ring's entry at its depth and clears its tag.
inline constexpr uint64_t kDleMemConfigRegister = 0x2034000100;
inline constexpr uint64_t kDleGetObjRings = 0x2034030000;
inline constexpr uint32_t kDleRingBytes = 8192;
inline constexpr uint32_t kDleChip = 2;
// The SRP's revision register and the revision a new model holds (BOOTMAX,
// the highest the bring-up accepts among 512 to 597).
inline constexpr uint64_t kSrpRevisionRegister = 0x6F01000000;
inline constexpr uint32_t kSrpRevision = 0x255;
// The SMM's revision register and the revision a new model holds (BOOTMAX,
// the highest the bring-up accepts among 38 and 39).
inline constexpr uint64_t kSmmRevisionRegister = 0x4000000000;
inline constexpr uint32_t kSmmRevision = 0x27;
// The per-VI wait buffers (64 bytes each), whose base the bring-up records.
inline constexpr uint32_t kWaitBuffers = 0xD0050000;
inline constexpr uint32_t kWaitBufferBytes = 64;
// The sub-event table: 16-byte entries by chip group, subscriber and code.
inline constexpr uint32_t kSubEventTable = 0xD0100000;
inline constexpr uint32_t kSubEventTableBytes = 2 * 256 * 128 * 16;
// The PCI interrupt control word: a store with bit 0 set, then the
// doorbell, acknowledges the interrupt.
inline constexpr uint32_t kPciInterruptControl = 0xDFFF0080;
inline constexpr uint32_t kPciControl = 0xDFFF0000;
inline constexpr uint32_t kPciControlBytes = 0x100;
inline constexpr uint32_t kPageTable = 0xD0080000;
inline constexpr uint32_t kPageTableWords = 32768;
inline constexpr uint32_t kViWindows = 0xD8000000;
inline constexpr uint32_t kViWindowBytes = 0x20000;
inline constexpr uint32_t kTriggerWord = 0x17FFC;
inline constexpr uint32_t kResponseHead = 0x18010;

// Board types with a diagnostic bus, and where it lies.
inline constexpr uint32_t kDiagBusBoard2 = 0xFFA00000;
inline constexpr uint32_t kDiagBusBoards8And11 = 0xFED00000;
inline constexpr uint32_t kDiagBusBytes = 0x80;

// What a chip's diagnostic bus reads (README "NMI lines and the
// diagnostic bus"): a write of 0xA0000000 | register << 8 | select, then a
// read, shows the chip's debug-bus register; registers 0 to 31 of the TTE,
// DLE, SMM and SRP, those that are no register of the chip the words the
// model keeps (c14_set_debug_bus_word).
inline constexpr uint32_t kDebugBusChips = 4;
inline constexpr uint32_t kDebugBusRegisters = 32;
inline constexpr uint32_t kDebugBusRead = 0xA0000000;

// The board's control and status bytes (boards 8 and 11): at +4 the chips'
// control register, which is also the C14's status byte, at +6 to +9 the
// status bytes of the TTE, DLE, SMM and SRP (the low three bits all set:
// the engine is well). A new model holds every chip out of reset (0xF8) and
// each engine well (0x07); a test sets other bytes.
inline constexpr uint32_t kBoardRegisters = 0xFEC00000;
inline constexpr uint32_t kBoardRegisterBytes = 0x10;
inline constexpr uint32_t kBoardControl = kBoardRegisters + 4;
inline constexpr uint32_t kBoardTteStatus = kBoardRegisters + 6;
inline constexpr uint32_t kBoardControlOutOfReset = 0xF8;
inline constexpr uint8_t kBoardEngineWell = 0x07;

// The Galileo system controller's SDRAM ECC registers (boards 8 and 11):
// the data word in error, high and low, the ECC byte received and the one
// calculated, the error address (bits 1..0 not 0: an error is latched) and
// at + 0x18 the errors counted. A new model holds no error (all 0); a test
// plants one.
inline constexpr uint32_t kGalileoSdEcc = 0xF1000480;
inline constexpr uint32_t kGalileoSdEccBytes = 0x1C;

// The TTE's cache, its configuration word `R_CacCfg` first. A flush asked
// of a cache (flushCache written set) is done by the first read of the
// word after the write (a memory command's; the CMP's cache, kCmpCache:
// a read of the window the platform layer tells, c14_pci_window_read):
// that read still shows flushCache set, the next ones show it clear.
inline constexpr uint64_t kTteCache = 0x3F44300000;
inline constexpr uint32_t kCacheFlush = 1u << 3;

// The chips' register windows the model keeps as plain words (C14
// addresses: the chip's number in bits 39-36; the CMP's blocks at their
// PCI addresses, which c14_map reaches too): what the bring-up programs,
// the dumps read and the diagnostics check. A register outside them is an
// address fault.
struct RegisterWindow {
  uint64_t address;
  uint32_t bytes;
};
inline constexpr RegisterWindow kChipWindows[] = {
    {0x2034000000, 0x100000},  // DLE: engine registers, the subscribers' memory registers
    {0x203413F000, 0x35000},   // DLE: the parsers' registers, tables and programs
    {0x2035000000, 0x1000},    // DLE: DRAM controller
    {kTteCache, 0x8000},       // TTE: the cache's configuration, tags and data
    {0x3F44410000, 0x28000},   // TTE: the statistics arrays
    {0x3F44500000, 0x2000},    // TTE: its own registers and the congestion array
    {0x3F44600000, 0x1000},    // TTE: DRAM controller
    {0x3F44700000, 0x10800},   // TTE: the performance counters
    {0x3F44800000, 0x1000},    // TTE: the capture unit
    {0x4000000000, 0x10000},   // SMM: its own registers
    {0x4000300000, 0x1000},    // SMM: DRAM controller 0
    {0x4000400000, 0x1000},    // SMM: DRAM controller 1
    {0x4000500000, 0x1000},    // SMM: the capture unit
    {0x4000600000, 0x10800},   // SMM: the performance counters
    {0x4000700000, 0x1000},    // SMM: DRAM controller 2
    {0x6F00600000, 0x1000},    // SRP: the capture unit
    {0x6F00700000, 0x10800},   // SRP: the performance counters
    {0x6F00F00000, 0x1000},    // SRP: DRAM controller
    {0x6F01000000, 0x5000},    // SRP: its own registers and the statistics array
    {0x00D0500000, 0x8000},    // CMP: the cache (PCI space)
};
// The six buffer handlers (the TTE's TCBs, the SMM's pages and streams, the
// SRP's handshake memory and TPDs, the CMP's buffers in PCI space), and the words each has from its base: its
// registers, its group limits and uses, its class limits, uses and allocations. Only those are kept, not the 0xE1000
// bytes they span: the windows lie in the box's own slice, for each card, where the fast path's contexts grow too.
inline constexpr uint64_t kBufferHandlers[] = {0x3F44100000, 0x4000100000, 0x4000200000,
                                               0x6F01100000, 0x6F01200000, 0xD0400000};
inline constexpr RegisterWindow kBufferHandlerBlocks[] = {{0x0, 0x20},      {0x2fff0, 0x10},  {0x4fff0, 0x10},
                                                          {0xa0000, 0x3f0}, {0xc0000, 0x3f0}, {0xe0000, 0x400}};
inline constexpr auto kRegisterWindows = [] {
  std::array<RegisterWindow, std::size(kChipWindows) + std::size(kBufferHandlers) * std::size(kBufferHandlerBlocks)>
      all{};
  size_t n = 0;
  for (const RegisterWindow& w : kChipWindows) all[n++] = w;
  for (const uint64_t base : kBufferHandlers)
    for (const RegisterWindow& block : kBufferHandlerBlocks) all[n++] = {base + block.address, block.bytes};
  return all;
}();
// The CMP's DRAM controller, in the PCI window. A new model shows it
// running (R_DmcStatus State RUN): the model's DRAM needs no training.
inline constexpr uint32_t kCmpDmc = 0xD0F00000;
inline constexpr uint32_t kCmpDmcBytes = 0x1000;
inline constexpr uint32_t kCmpDmcStatus = kCmpDmc + 0x24;
inline constexpr uint32_t kDmcStateRun = 2;
// The engines' DRAM controllers: a new model shows them running too.
inline constexpr uint64_t kTteDmc = 0x3F44600000;
inline constexpr uint64_t kTteDmcStatus = kTteDmc + 0x24;
inline constexpr uint64_t kDleDmc = 0x2035000000;
inline constexpr uint64_t kDleDmcStatus = kDleDmc + 0x24;
inline constexpr uint64_t kSrpDmc = 0x6F00F00000;
inline constexpr uint64_t kSrpDmcStatus = kSrpDmc + 0x24;
// The SRP's buffer handlers of its HSM contexts and of its TPDs, and the
// Scale (R_BhLCfg bits 7-4) a new model presents in each: their counts in
// units of 2^Scale fit the class limits' 16 bits (the chip's 240,000
// contexts and 480,000 TPDs).
inline constexpr uint64_t kSrpHsmHandler = 0x6F01100000;
inline constexpr uint64_t kSrpTpdHandler = 0x6F01200000;
inline constexpr uint32_t kSrpHsmScale = 2;
inline constexpr uint32_t kSrpTpdScale = 3;
// The SMM's DRAM controllers and its buffer handlers of stream ids and of
// page ids, and the Scale a new model presents in each: the largest stream
// count the SMM's boot accepts (16,776,960) and the page ids of its memory
// fit the class limits' 16-bit units.
inline constexpr uint64_t kSmmDmc0 = 0x4000300000;
inline constexpr uint64_t kSmmDmc1 = 0x4000400000;
inline constexpr uint64_t kSmmDmcStatus0 = kSmmDmc0 + 0x24;
inline constexpr uint64_t kSmmDmcStatus1 = kSmmDmc1 + 0x24;
inline constexpr uint64_t kSmmStreamHandler = 0x4000200000;
inline constexpr uint64_t kSmmPageHandler = 0x4000100000;
inline constexpr uint32_t kSmmStreamScale = 8;
inline constexpr uint32_t kSmmPageScale = 4;
// The CMP's buffer manager (a lite buffer handler) and cache blocks.
inline constexpr uint32_t kCmpMbm = 0xD0400000;
inline constexpr uint32_t kCmpCache = 0xD0500000;
// The PCI memory-base word: its low byte is bits 31-24 of where the CMP's
// DRAM lies, 0x80 in a new model.
inline constexpr uint32_t kPciMemBase = 0xDFFF0010;
// The CMP's DRAM: a window of kCmpMemoryBytes up to its registers.
inline constexpr uint32_t kCmpMemory = 0x80000000;
inline constexpr uint32_t kCmpMemoryBytes = kCmpRegisters - kCmpMemory;
// The TTE's DRAM: its TCBs from the start (256 bytes a session id), the
// templates, the output-queue area, the TCB handler's free stack.
inline constexpr uint64_t kTteMemory = 0x3000000000;
inline constexpr uint64_t kTteMemoryBytes = uint64_t{1} << 30;
// The SRP's DRAM as the chip sees it: its CCBs, off-chip queue, handlers'
// stacks and TPD pool, the part of the CMP's memory it takes (bits 28-0 of
// the CMP's address), or its own DIMMs; 512 MB, what 29 bits reach.
inline constexpr uint64_t kSrpMemory = 0x6000000000;
inline constexpr uint64_t kSrpMemoryBytes = uint64_t{512} << 20;
// The SMM's DRAM, the two controllers interleaved (its combined variant):
// the hash table, stream table, stream-id and page-id stacks, page SC
// table, page heap and capture buffer its boot lays out; 1 GB, what the
// DIMMs of both controllers hold.
inline constexpr uint64_t kSmmMemory = 0x5000000000;
inline constexpr uint64_t kSmmMemoryBytes = uint64_t{1} << 30;
// The SMM's control RAM of its split variant (R_SmmRev SplitMem, which a
// test may set): the hash table, stream table, both stacks and the page SC
// table there, the page heap in the data memory.
inline constexpr uint64_t kSmmCtrlMemory = 0x4F00000000;
inline constexpr uint64_t kSmmCtrlMemoryBytes = uint64_t{512} << 20;
// The DLE's DRAM as the chip sees it (RA_DleRam): the window the DLE's
// memory configuration spans, 512 MB at most. Its first
// ModelConfig::dleMemoryBytes are the model's own bytes (c14_dle_memory),
// the rest is paged.
inline constexpr uint64_t kDleRam = 0x2040000000;
inline constexpr uint64_t kDleRamBytes = uint64_t{512} << 20;
// The DRAMs the model keeps in pages of kPageBytes, each made on the first
// write that stores a nonzero byte into it, at most the model
// configuration's pagedMemoryBytes of them all; a page never written reads
// zero.
struct PagedMemory {
  uint64_t address;
  uint64_t bytes;
};
inline constexpr PagedMemory kPagedMemories[] = {{kCmpMemory, kCmpMemoryBytes}, {kTteMemory, kTteMemoryBytes},
                                                 {kDleRam, kDleRamBytes},       {kSrpMemory, kSrpMemoryBytes},
                                                 {kSmmMemory, kSmmMemoryBytes}, {kSmmCtrlMemory, kSmmCtrlMemoryBytes}};
inline constexpr uint32_t kPageBytes = 0x10000;

// The DLE's sessions and the SMM's streams a model holds at once unless its
// configuration names other counts (the README tells why these): a stream
// for each session, since a client's request in flight holds two, its
// object's and its answer's, and the client holds a server's session too.
inline constexpr uint32_t kDleSessions = 300;
inline constexpr uint32_t kSmmStreams = kDleSessions;
// The streams that may hold a written block (kSmmBlockBytes) at once, or
// the stream count when smaller: an object's stream holds none.
inline constexpr uint32_t kSmmBlocks = kSmmStreams;
// The SSL sessions a model holds at once (fewer when it holds fewer
// sessions): each takes the SRP's buffers, which no other session has.
inline constexpr uint32_t kSrpSessions = 90;

struct ModelConfig {
  uint32_t boardType = 9;
  uint32_t viCount = 4;  // VI windows 0 to viCount - 1
  size_t dleMemoryBytes = 1 << 21;
  uint32_t sessions = kDleSessions;  // 1 to kMaxDleSessions
  uint32_t streams = kSmmStreams;    // 1 to kMaxDleSessions
  // The sessions' windows of kDleSessionBytes (what a session was fed,
  // what waits for its peer), taken as a session holds bytes and given
  // back once it is idle; 0: two a session, so that none waits for one.
  uint32_t windows = 0;
  // The most paged DRAM the model makes (whole kPageBytes pages, of all
  // kPagedMemories together): the bring-up's flight table, trace buffer
  // and controllers' memories are zeroed, never written, so even the
  // largest layout takes only what it writes, the CMP's buffer manager's
  // stack of 4,718,592 entries (18 MB), the TTE's TCB stack (80 KB for
  // a card's 20,000 sessions, 3 MB for 750,000), its templates (1 MB),
  // the SMM's stream-id stack (16 MB for the control point's 4,194,304
  // streams) and page-id stack (1.6 MB) and a few pages. The whole pool is
  // taken from the arena with the model, its pages touched only as they
  // are made. 0: none, every write of a nonzero byte there fails.
  size_t pagedMemoryBytes = size_t{40} << 20;
};
// Session ids have 20 bits.
inline constexpr uint32_t kMaxDleSessions = 0xFFFFF;

// One slice's model, placed in the arena.
struct C14Model;

// Makes a model in the arena; nullptr when the arena has no room.
C14Model* c14_create(const ModelConfig& config);
void c14_destroy(C14Model* model);
// The bytes of the arena the model takes from its address on; what a model
// of `config` would take (0 for a configuration c14_create refuses).
size_t c14_model_bytes(const C14Model* model);
size_t c14_model_bytes(const ModelConfig& config);

// The model of the calling module's slice. The box makes it before any
// module of the card starts, so that it outlives them all, and each
// module's frame installs it here; null in a module run alone.
void c14_set_card_model(C14Model* model);
C14Model* c14_card_model();

uint32_t c14_board_type(const C14Model* model);

// Bytes beside the model that belong to the slice's control point: what it
// keeps across its own restarts (its VI table), since the model outlives
// the modules of the card. Zero when made; the model never reads them.
inline constexpr size_t kControlPointBytes = 16384;
uint8_t* c14_control_point_area(C14Model* model);

// The arena pointer of `bytes` bytes at the processor address `address`
// (a PCI-window address, or on boards 2, 8 and 11 one of the diagnostic
// bus); nullptr when the model maps no such range.
uint8_t* c14_map(C14Model* model, uint32_t address, uint32_t bytes);

// The bytes of a chip register window at the C14 address `address`
// (kRegisterWindows), nullptr outside them.
uint8_t* c14_register(C14Model* model, uint64_t address, uint32_t bytes);

// The DLE's memory: its base in the arena and its size.
uint8_t* c14_dle_memory(C14Model* model);
size_t c14_dle_memory_bytes(const C14Model* model);

// The doorbell: the access layer rings it after a store to a register that
// makes the model act (a VI's trigger word or response-head register, the
// capture trigger), with release order, since a plain store cannot wake a
// model. The model acts on the register at `address`.
void c14_doorbell(C14Model* model, uint32_t address);

// The slice's thread: started in the calling module, it serves the
// doorbells of every module's VIs in the order rung; a ring then only
// queues. Without a thread (and while its queue is full) the ringing thread
// serves. Null when a thread of a living module already serves the model;
// a module that died serving it (killed, it never stopped its thread) leaves
// it to the next. c14_serve_stop serves what is still queued and ends the
// thread.
struct C14Server;
inline constexpr uint32_t kBellDepth = 64;  // doorbells queued for the thread
C14Server* c14_serve(C14Model* model);
void c14_serve_stop(C14Server* server);
// A test makes the thread slow: what waits is served, then the thread takes
// no doorbell until released.
void c14_serve_hold(C14Server* server, bool held);

// What the command processor counts and keeps per VI.
struct ViCounters {
  uint32_t commands;     // submissions taken from the window
  uint32_t inFlight;     // returns written and not yet consumed
  uint32_t maxInFlight;  // the highest inFlight seen
  uint32_t faults;       // bad input refused (c14_model_fault tells the last)
  uint32_t subscrSeen;   // bit s: a memory command named subscriber s (below 32)
  uint32_t queued;       // doorbells that waited for the slice's thread
  uint32_t waiting;      // returns in the CMP's wait buffers, the ring being full
  uint32_t maxWaiting;   // the highest waiting seen
  uint32_t dropped;      // returns that found the VI no longer open
};
ViCounters c14_vi_counters(const C14Model* model, uint32_t vi);

// The last bad input the model refused, as text ("" when none).
const char* c14_model_fault(const C14Model* model);

// Statuses the model gives beside OK.
inline constexpr uint32_t kStatBadCode = 24;    // a code it does not carry out
inline constexpr uint32_t kStatBadLength = 25;  // a message beyond 48 bytes, or a length it cannot take
inline constexpr uint32_t kStatDmaFault = 26;   // DMA outside the pages granted to the subscriber
inline constexpr uint32_t kStatAddrFault = 27;  // a C14 address outside the chip's memory

// Tells the model to answer the next `count` commands of `code` with
// `status` (no byte moves), or not at all when `silent`.
void c14_inject(C14Model* model, uint32_t code, uint32_t status, bool silent, uint32_t count = 1);
// Tells the model to carry out the next `count` commands of `code` but
// answer each with a return of `returnCode` in place of its own.
void c14_inject_return_code(C14Model* model, uint32_t code, uint32_t returnCode, uint32_t count = 1);

// How the TTE answers a scrub's GLOBC polls (a glob of one subscriber,
// GlobKey and GlobMask 0): the next `abortPolls` SessAbort polls without
// AllAborted, the next `releasePolls` SessRelease polls without AllRlsd
// (an abort poll shows AllRlsd only once none is left); 0 and 0 in a new
// model, so the first poll finds everything aborted and released.
void c14_set_glob_polls(C14Model* model, uint32_t abortPolls, uint32_t releasePolls);

// Faults a test tells the model to make: reads of the word at C14 address
// `address` give its value XOR `mask` (0: none), until told otherwise; the
// next read answered by DMA writes `extra` bytes more than asked (from the
// memory behind the range) when memory and host range allow it.
void c14_corrupt_read(C14Model* model, uint64_t address, uint32_t mask);
void c14_dma_overrun(C14Model* model, uint32_t extra);

// A bus fault a test tells the model to make: PCI reads of the window that
// touch [address, address + bytes) are master-aborted (bytes 0: none), and
// the bus answers them with all ones; c14_pci_read_aborted says whether a
// read is, for the platform layer's window reads.
void c14_abort_pci_reads(C14Model* model, uint32_t address, uint32_t bytes);
bool c14_pci_read_aborted(C14Model* model, uint32_t address, uint32_t bytes);
// Tells the model that the platform layer has read [address, address +
// bytes) of the window: what such a read finishes (the CMP's cache's
// flush); before a read of a chip's diagnostic read window, which then
// shows the debug-bus register its write window asks for.
void c14_pci_window_read(C14Model* model, uint32_t address, uint32_t bytes);

// Runs the 40-bit time of the capture unit at `capBase` (its low word
// `R_CapTime` at +0x24, its high byte in bits 23..16 of `R_CapTimeHi` at
// +0x2c): from `start` now, one tick every `periodNs` of the kernel's
// clock, wrapping at 2^40; a memory command reading either word reads the
// time. At most kCaptureClocks units run at once; a period of 0 stops the
// unit's clock (its words then keep what was written).
inline constexpr uint32_t kCaptureClocks = 4;
void c14_set_capture_clock(C14Model* model, uint64_t capBase, double periodNs, uint64_t start);

// Runs the 24-bit interval timer at `address` (a DRAM controller's, at its
// base + 0x34 or + 0x38): from `start` now, one count every `periodNs`,
// wrapping at 2^24; a period of 0 stops it. At most kIntervalTimers run.
inline constexpr uint32_t kIntervalTimers = 8;
void c14_set_interval_timer(C14Model* model, uint64_t address, double periodNs, uint32_t start);
// The word at `address` reads `before` for `forUs` microseconds of the
// kernel's clock from now, then `after` (a controller's status while it
// clears its memory, then when it runs). At most kTimedWords at once.
inline constexpr uint32_t kTimedWords = 4;
void c14_set_timed_word(C14Model* model, uint64_t address, uint32_t before, uint32_t after, uint32_t forUs);

// Logs the C14 addresses that memory commands write (or zero) within
// [address, address + bytes), in order, the first kWriteLog of them from
// now on (bytes 0: no log); c14_logged_writes copies them out and answers
// how many there are.
inline constexpr uint32_t kWriteLog = 32;
void c14_log_writes(C14Model* model, uint64_t address, uint32_t bytes);
uint32_t c14_logged_writes(C14Model* model, uint64_t* out);

// The interrupt the model raises when it posts into VI 0's ring and none is
// pending: a count in the arena that the interrupt service watches.
uint32_t c14_interrupt_count(const C14Model* model);
// A descriptor of the calling process that turns readable at every
// interrupt raised from now on, so that the interrupt service sleeps until
// one comes: a datagram socket (its reader drains it, and closes it) whose
// abstract address the model keeps, the last caller's; -1 when none can be
// made.
int c14_interrupt_descriptor(C14Model* model);
bool c14_interrupt_pending(const C14Model* model);
// The CMP's interrupt service, as the board's driver starts it: a process of
// the caller's block that sleeps on the interrupt descriptor (without one it
// looks at the count every tick) and sends a 4-byte signal `number` to
// `agent` for an interrupt raised while the notice is enabled; each notice
// disables it until c14_interrupt_enable, after which an interrupt raised
// meanwhile is told at once. The notice starts enabled. 0 without a model.
// Ends when killed.
ose::PROCESS c14_start_interrupt_service(C14Model* model, ose::PROCESS agent, ose::SIGSELECT number);
void c14_interrupt_enable(C14Model* model);
bool c14_interrupt_notice_enabled(const C14Model* model);

// The owner of open VI `vi` (not the provider's VI 0) waits for its
// returns on a descriptor of its own: a return that lands on the VI while
// the owner waits (c14_vi_await) sends one datagram to the descriptor
// returned (its reader drains it), in place of the VI interrupt event that
// the provider's agent turns into a wake-up. The last caller's descriptor
// holds until the VI's ring moves (the VI opened again) or its subscriber
// is reset. -1 when none can be made (the provider's event as before).
int c14_vi_wake_descriptor(C14Model* model, uint32_t vi);
// The owner is about to wait: called before its last look at the ring, so
// that a return landed after that look wakes it.
void c14_vi_await(C14Model* model, uint32_t vi);

// How many times the capture trigger fired (its bit 0 set, then rung).
uint32_t c14_capture_count(const C14Model* model);

// The NMI lines: each chip raises its NMI towards the TTE, which shows
// them in bits 3..1 of its NMI state (SRP 3, SMM 2, DLE 1; bit 0 and bits
// 31..4 its own causes) and passes one NMI to the processor. The DLE's
// slice errors (setAll forces every error and dleNmi, clearAll clears
// them; its line is dleNmi), the SMM's interrupt status (forceSet raises
// every cause, forceClear clears them; its line is any cause), the SRP's
// NMI state (bits written are cleared; its line is any bit), the TTE's NMI
// state (bits written are cleared) and its alias (bits 31..4 and 0 written
// are raised), the fabric state (bit 1 nmiEna).
inline constexpr uint64_t kDleSliceErrs = 0x2034000008;
inline constexpr uint64_t kSmmIntStat = 0x400000000C;
inline constexpr uint64_t kSrpNmiState = 0x6F0100001C;
inline constexpr uint64_t kTteFabricState = 0x3F44500000;
inline constexpr uint64_t kTteNmiState = 0x3F44500010;
inline constexpr uint64_t kTteNmiStateAlias = 0x3F44500014;
inline constexpr uint32_t kNmiRegisterCount = 6;
// The processor's NMI driver (the "c14cmp" device's request 0x40000006):
// enables its handler (`enable`) or disables it, and answers 1 while the
// TTE asserts its NMI, 0 otherwise. Enabled, the handler takes an NMI the
// TTE asserts while the fabric's nmiEna is set (at once, when it was
// asserted already) and disables itself.
uint32_t c14_nmi_driver(C14Model* model, bool enable);
bool c14_nmi_handler_enabled(const C14Model* model);
uint32_t c14_nmi_taken(const C14Model* model);
// A debug-bus word a test presets: register `reg` (below
// kDebugBusRegisters) of chip `chip` (2 DLE, 3 TTE, 4 SMM, 6 SRP), and the
// TTE's debug-signal group selected by `select` (its register 2).
void c14_set_debug_bus_word(C14Model* model, uint32_t chip, uint32_t reg, uint32_t value);
void c14_set_tte_debug_signals(C14Model* model, uint32_t select, uint32_t value);

// The word the CMP error register shows, as the model (or a test) sets it.
void c14_set_cmp_error(C14Model* model, uint32_t value);

// The paged DRAMs (kPagedMemories), for the platform layer's PCI accesses
// to the CMP's and for a test that plants what the hardware holds there
// (flight entries, TCBs) or reads back what the bring-up wrote. Whether
// [address, address + bytes) lies in one of them; a read (pages never
// written read zero); a write of `from` (nullptr: of zeros, which makes no
// page), false outside them or when a page it needs is beyond the model's
// pagedMemoryBytes (then nothing is written); the pages made so far.
bool c14_in_paged_memory(uint64_t address, uint32_t bytes);
bool c14_read_paged_memory(C14Model* model, uint64_t address, void* to, uint32_t bytes);
bool c14_write_paged_memory(C14Model* model, uint64_t address, const void* from, uint32_t bytes);
uint32_t c14_pages_made(const C14Model* model);

// The DLE's sessions and the SMM's streams (the policy engine's objects).
// A test opens a session and feeds the client's bytes; the DLE delimits
// each header block (up to its blank line), puts it into the next posted
// GetObject buffer and answers that GETOBJC with a GETOBJR, then waits for
// a restart of the session's parser (RPARSC) before the next block. The
// object's bytes become an SMM stream with one user.
inline constexpr uint32_t kGetObjC = 21;
inline constexpr uint32_t kGetObjR = 117;
inline constexpr uint32_t kGocDepth = 32;           // GetObject buffers the DLE holds a subscriber
inline constexpr uint32_t kDleSessionBytes = 8192;  // the window of each session's stream
inline constexpr uint32_t kSmmBlockBytes = 4096;    // a written block's bytes
inline constexpr uint32_t kNoSession = 0xFFFFFFFF;
inline constexpr uint32_t kPreambleBytes = 20;  // before a session's first object
// Statuses of the object and stream commands.
inline constexpr uint32_t kStatWrongSubscr = 10;    // another subscriber's, or a ring that is off
inline constexpr uint32_t kStatTargetSession = 20;  // a session the DLE does not hold
inline constexpr uint32_t kStatObjScanErr = 22;     // an entity its peer cut short
inline constexpr uint32_t kStatRcvLimit = 23;       // a header block beyond the buffer
inline constexpr uint32_t kStatNoStream = 28;       // a stream the SMM does not hold
inline constexpr uint32_t kEmptyObjectResult = 2;
// Session statuses (SessStat2, SessionStat): the peer's side open, its FIN
// received, reset (any other value counts as a reset).
inline constexpr uint32_t kSessEstablished = 1;
inline constexpr uint32_t kSessFinRcv = 3;
inline constexpr uint32_t kSessReset = 4;

// How the DLE delimits a session's stream: into header blocks (through the
// blank line), into lines (through LF, a control connection of FTP: an
// accepted one's first object is its session information alone), or not
// at all (parsing deferred: an accepted session is announced to the host by
// an InitParserCmd, and its bytes go only by auto streams).
enum class DleFraming : uint8_t { headerBlocks, lines, deferred };

struct DleSessionInfo {
  uint32_t session;  // 20 bits
  uint32_t vsId;     // 12 bits, the SpHandle of its objects
  uint32_t policyOffset;
  uint32_t realm;
  uint32_t remoteAddress, localAddress;
  uint16_t remotePort, localPort;
  uint32_t isn;  // the sequence number of the stream's first byte
  // A session the box opened to a server: its objects are responses.
  bool active = false;
  // A session of an SSL service: the SRP frames its stream into records
  // and answers its own GetObject buffers (those posted to chip 6) with
  // them; `srpPeHandle` is the SRP handle its objects carry.
  bool ssl = false;
  uint32_t srpPeHandle = 0;
  DleFraming framing = DleFraming::headerBlocks;
  // The subscriber whose service accepted it (its listener's): a deferred
  // session is announced to that subscriber's VI alone.
  uint32_t subscriber = 0;
  // The TTE statistics group its connection counts in.
  uint32_t statGroup = 0;
};

// The SRP's records (an SSL session's objects): the GETOBJR of 48 bytes,
// its SslObjResult values, its streams, and the SMM's read of a stream.
inline constexpr uint32_t kSrpChip = 6;
inline constexpr uint32_t kSrpGetObjRBytes = 48;
inline constexpr uint32_t kReadStreamC = 6;  // answered 38 when every byte came
inline constexpr uint32_t kSslOk = 0;
inline constexpr uint32_t kSslInvalidRecordType = 1;
inline constexpr uint32_t kSslInvalidRecordLength = 2;
inline constexpr uint32_t kSslInvalidVersion = 3;
inline constexpr uint32_t kSslInvalidCcsAlert = 4;
inline constexpr uint32_t kSslNewActiveSession = 11;
inline constexpr uint32_t kSslEmpty = 14;
inline constexpr uint32_t kMaxRecordBody = 16384 + 2048;  // the largest record body the SRP takes
// The stream ids of an SSL session: the receive stream that ReadStreamC
// reads (its object sequence numbers those of the session's stream) and
// the SPP's transmit stream.
inline constexpr uint32_t c14_srp_receive_stream(uint32_t session) { return 1u << 23 | (session & 0xFFFFF); }
inline constexpr uint32_t c14_spp_transmit_stream(uint32_t session) { return 1u << 22 | (session & 0xFFFFF); }

// The HIFN's context memory (`sessions` contexts of 1024 bytes), where the
// SRP finds each SSL session's bulk cipher: the context of the HIFN
// session id its objects carry.
void c14_srp_use_hifn(C14Model* model, const uint8_t* contexts, uint32_t sessions);
// The context the SRP reads for HIFN session id `id`: null while the model
// knows no contexts, and past them.
const uint8_t* c14_srp_hifn_context(C14Model* model, uint32_t id);
// The SRP's record buffer of a deciphering session: bytes taken in and
// not yet opened (0 for a session the model does not hold).
uint32_t c14_srp_records_held(C14Model* model, uint32_t session);
// The largest record with its header: what that buffer holds at most.
inline constexpr uint32_t kSrpRecordBytes = kMaxRecordBody + 5;
inline constexpr uint32_t kSslHandshakeTooBig = 5;
inline constexpr uint32_t kSslHifnAuthError = 8;  // a record whose MAC or padding is wrong

// How a restart of the parser (RPARSC word 0, bits 13-12) has the DLE find
// the end of the body behind the object: by the entity length, by walking
// its chunks, or at the peer's end (its FIN).
inline constexpr uint32_t kScanSkipLen = 0;
inline constexpr uint32_t kScanChunked = 1;
inline constexpr uint32_t kScanSkipEndSession = 2;
// The scan-body job's limits: the longest chunk header line, and the
// longest trailer (its fields and the blank line that ends it).
inline constexpr uint32_t kMaxChunkHdrSize = 960;
inline constexpr uint32_t kTrailerSize2 = 1024;
// The scan-body reading of a scan-detail byte: the body ended before its
// last chunk (truncated), and what a malformed one broke.
inline constexpr uint8_t kScanTruncated = 0x80;
inline constexpr uint8_t kChunkSizeErr = 0x10;    // a size that is no hex number, or beyond 2^31 - 1
inline constexpr uint8_t kChunkHdrLenErr = 0x08;  // a chunk header line beyond kMaxChunkHdrSize
inline constexpr uint8_t kChunkSynErr = 0x04;     // a line end other than CR LF, junk behind a chunk
inline constexpr uint8_t kTrailerLenErr = 0x02;   // a trailer beyond kTrailerSize2
inline constexpr uint8_t kHasTrailer = 0x01;      // the last chunk had trailer fields

// The DLE's global counters (R_DleGblCntrs: word n at + 4 n, big-endian),
// which the model counts as the device does.
inline constexpr uint64_t kDleGblCntrs = 0x2034000080;
enum DleGblCounter : uint32_t {
  kRparscSkipEnd = 8,  // restarts that scan to the peer's end
  kRparscGetNext = 9,  // restarts that ask for the next object (and scan by length)
  kRparscChunked = 10,
  kRparscOther = 11,
  kRparsrResp0 = 12,   // returns of a restart, at once
  kRparsrAckEoe = 13,  // returns of a restart, at the body's end
  kGetobjc = 15,
  kScanBodyFinished = 26,  // scan-body jobs that found the body's end
  kScanBodyMoreData = 27,  // scan-body jobs that took what came and wait for more
};
// The TTE's and the SRP's statistics, which the model counts per
// statistics group as the engines do (big-endian words). A TTE connection
// counts in the group its handle names (`StatGroup`, bits 19-12 of the
// NsHandle: a listener's for the connections it accepts, a CRSES2R's for the
// one it opens), an SSL session's records in that of its SRP handle
// (`SslStatGroup`, bits 19-12); the arrays hold groups 0 to 127, and a
// group beyond them counts nowhere.
// - `R_TteStatFastCntrs`: group g's 32 words (`TteStat`) at + 128 g;
// - the SYN-cookie counters, sent, validated and failed, and the secret,
//   which the model keeps (it sends no cookies: a test sets the counters);
// - `R_SrpStats`: group g's 8 words (`SrpStat`) at + 32 g;
// - the congestion array: vSwitch n's word at + 4 n (n 0 to 63), six 3-bit
//   usage levels (client TCBs 24-22, pages 21-19, streams 18-16, server
//   TCBs 8-6, pages 5-3, streams 2-0), which a test sets.
inline constexpr uint64_t kTteStatFastCntrs = 0x3F44410000;
inline constexpr uint64_t kTteSynCookieCounters = 0x3F44500030;
inline constexpr uint64_t kTteSynCookie = 0x3F44500064;
inline constexpr uint64_t kSrpStats = 0x6F01004000;
inline constexpr uint64_t kTteCongestionLevels = 0x3F44501000;
inline constexpr uint32_t kStatGroups = 128;
inline constexpr uint32_t kTteStatWords = 32;
inline constexpr uint32_t kSrpStatWords = 8;
enum TteStat : uint32_t {
  kActiveOpens = 0,   // connections the box opened
  kActiveDrops = 1,   // ... that ended
  kPassiveOpens = 2,  // connections a listener accepted
  kPassiveDrops = 3,  // ... that ended
  kConnFailures = 4,  // connects that failed
  kRcvByteHi = 8,     // payload bytes read from the sockets (64 bits, upper word first)
  kSndByteHi = 20,    // payload bytes written to them
};
enum SrpStat : uint32_t {
  kEncRecords = 0,     // records sealed
  kEncBytesHi = 1,     // their plaintext bytes (64 bits)
  kEncErrRecords = 3,  // seals that failed
  kDecRecords = 4,     // records opened
  kDecBytesHi = 5,     // their plaintext bytes
  kDecErrRecords = 7,  // records that did not open
};
// The statistics group of a handle (NsHandle or SrpPeHandle).
inline constexpr uint32_t c14_stat_group(uint32_t handle) { return handle >> 12 & 0xFF; }

// The scan contexts' windows: a scan-body job's argument words (7) at
// kDleScScanBodyArgs + 0x100 x context, its return words (4) 0x20 further;
// and the scan controller's word of the last job returned (rtnReady 7,
// outcome 6-5, isScanCntx 4, the context 3-0).
inline constexpr uint64_t kDleScScanBodyArgs = 0x2034012000;
inline constexpr uint64_t kDleScScanRtnCntx = 0x203401F020;
inline constexpr uint32_t kScanContexts = 4;

// The session context block of a session as the DLE keeps it (16 words,
// word 0 first): its addresses, ports, policy and service, its state and
// stream, and the scan of its body (word 9's scanMode, word 10 the end of
// the chunk being read, word 11 where the scan stands, word 14's
// scanProgress with chunkReadLen and scanDpState, word 15's scan detail).
// False for a session the DLE does not hold.
bool c14_session_context(C14Model* model, uint32_t session, uint32_t words[16]);

// The sessions the model holds at once (its configuration's count).
uint32_t c14_session_capacity(const C14Model* model);
// The SMM streams it holds at once.
uint32_t c14_stream_capacity(const C14Model* model);
// False when the DLE holds its capacity of sessions already, or the session. A test's
// session has no socket: its bytes are what the test feeds.
bool c14_dle_open_session(C14Model* model, const DleSessionInfo& info);
// Appends the client's bytes; false beyond the session's window (what is
// no longer wanted is dropped first) or for a session not open. Serves the
// header blocks that are then complete.
bool c14_dle_feed(C14Model* model, uint32_t session, const void* bytes, size_t length);
// The client closed (with a FIN, or `reset`): once its bytes are
// delimited, an empty object.
void c14_dle_end(C14Model* model, uint32_t session, bool reset = false);
// What the SMM sent to a session (its bytes copied to `out`, at most
// `room`); the count of all of them.
size_t c14_dle_sent(C14Model* model, uint32_t session, uint8_t* out, size_t room);
// The sessions the DLE holds (a test's and the TTE's).
uint32_t c14_sessions_held(const C14Model* model);
// GetObject buffers posted and not yet answered.
uint32_t c14_gocs_waiting(const C14Model* model);
// The SMM streams that have users.
uint32_t c14_streams_held(const C14Model* model);
// The sessions' windows taken from the pool.
uint32_t c14_windows_held(const C14Model* model);
// The sessions whose reads wait in line for a window.
uint32_t c14_window_line(const C14Model* model);
// The users of an SMM stream; 0 when it is gone (or never was).
uint32_t c14_stream_users(const C14Model* model, uint32_t stream);

}  // namespace hw::c14
