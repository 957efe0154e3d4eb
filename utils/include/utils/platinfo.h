// Platform information: who and where the calling process is, and the other
// requests of the card's platform process "platProc".
//
// The platform process of each card answers with its platform information
// record (4632 bytes, big-endian; appmgr/signals/platproc_signals.h lays it out), which
// the library keeps per slot for the life of the load module. Slot 32 in every
// call means the local slot. A request that fails says why in the platform
// errno (platGetErrno); the processes of a module share it, so it tells the
// last failure of any of them.
//
// Every request waits in the calling process for exactly its reply or the
// platform process's death, so other signals stay queued and a dead platform
// process never blocks the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace utils {

// The slot number that stands for the local slot.
inline constexpr uint32_t PLAT_LOCAL_SLOT = 32;

// Results of the requests to the platform process.
inline constexpr int PLAT_OK = 0;
inline constexpr int PLAT_REFUSED = 1;      // the platform process refused
inline constexpr int PLAT_UNREACHABLE = 2;  // not found, died, or failed the request
inline constexpr int PLAT_NO_OUTPUT = 3;    // a null output (or input) pointer
inline constexpr int PLAT_NO_RECORD = 10;   // no complete record for the slot (or a bad slot)
inline constexpr int PLAT_CLOCK_NOT_SET = 11;

// Values of the platform errno.
inline constexpr uint32_t PLAT_ERRNO_NONE = 0;
inline constexpr uint32_t PLAT_ERRNO_NO_STATS = 1;
inline constexpr uint32_t PLAT_ERRNO_UNREACHABLE = 2;
inline constexpr uint32_t PLAT_ERRNO_NO_RECORD = 3;  // a null record was given
inline constexpr uint32_t PLAT_ERRNO_BAD_SLOT = 4;   // above 32 (or outside a table of slots)
inline constexpr uint32_t PLAT_ERRNO_BAD_PROC = 5;   // processor index not below 4
inline constexpr uint32_t PLAT_ERRNO_BAD_DIMM = 6;
inline constexpr uint32_t PLAT_ERRNO_BAD_SPD_BYTE = 7;
inline constexpr uint32_t PLAT_ERRNO_BAD_CONTROLLER = 8;
inline constexpr uint32_t PLAT_ERRNO_NOT_COMPLETE = 10;  // no complete record for the slot

// The random-number service's request and answer (n + 24 bytes: +12 status,
// 0 success; +16 length; +20 the bytes).
inline constexpr ose::SIGSELECT RND_REQUEST = 0x4D00;  // 24 bytes: +8 the requester, +12 the count
inline constexpr ose::SIGSELECT RND_REPLY = 0x4D01;

// ---------------------------------------------------------------------------
// Identity and the record cache

// Empties the cache of records (called once as the module starts); 0.
int platInitLibrary();

// The complete record of `slot` (32: local), from the cache or else asked of
// the slot's platform process; null when there is none. Without `wait`, a
// platform process that does not exist yet is waited for at most 1000 ms;
// with it, without limit. A slot above 32 gives null with errno 4.
uint8_t* platGetInfoForSlot(uint32_t slot, int wait);
uint8_t* platGetInfo();      // the local record, not waiting
uint8_t* platGetInfoWait();  // the local record, waiting

// The local system name and slot, from the variable "SystemName"
// ("<system>_<slot>") of the module's process "main"; the first call waits
// (retrying every 100 ms) until it is set.
const char* platGetLocalSystemName();
uint8_t platGetLocalSlot();
uint8_t platGetBaseBoardSlot();  // 0

uint32_t platGetErrno();

// ---------------------------------------------------------------------------
// Record accessors. A null record sets errno 3 and gives 0 or null, except
// where said.

uint32_t platGetPlatType(const uint8_t* rec);
uint8_t platGetSlot(const uint8_t* rec);
uint8_t platGetSlice(const uint8_t* rec);
uint8_t platGetProcIndex(const uint8_t* rec);
uint32_t platGetMaxSystemSlots(const uint8_t* rec);
uint8_t platGetBootFlags(const uint8_t* rec);
uint32_t platGetNumNps(const uint8_t* rec);
uint32_t platGetSysMemSize(const uint8_t* rec);
const uint8_t* platGetMacAddress(const uint8_t* rec);  // 6 bytes
const uint8_t* platGetIPAddress(const uint8_t* rec);   // 4 bytes, big-endian
const uint8_t* platGetIPMask(const uint8_t* rec);
int platGetIsStandAlone(const uint8_t* rec);
// A null record: the local system name, errno untouched.
const char* platGetSystemName(const uint8_t* rec);
// The address word: slot in bits 16-23, slice in 8-15, unit in 0-7. A null
// record: the local record's (0 when there is none), errno untouched.
uint32_t platGetAddress(const uint8_t* rec);
int platIsChabric(const uint8_t* rec);  // 0 for a null record, errno untouched

// Memory of processor `proc` (0-3): the checks go null record (3), proc (5),
// controller (8), DIMM (6), byte (7); a failed one gives 0, a passed one
// clears errno.
uint32_t platGetNumControllers(const uint8_t* rec, int32_t proc);
uint32_t platGetNumDimms(const uint8_t* rec, int32_t proc, int32_t ctrl);
uint8_t platGetSpdData(const uint8_t* rec, int32_t proc, int32_t ctrl, int32_t dimm, int32_t byte);

// The statistics of a record filled by platGetStats. The temperature clears
// errno whatever the status; the others give 0 and errno 1 when the
// statistics are unavailable, else clear errno.
uint8_t platGetStatsTemp(const uint8_t* rec, int32_t i);  // i 0-3
uint8_t platGetStatsFanOper(const uint8_t* rec);
int platGetStatsIsFanSpeedHi(const uint8_t* rec);
uint8_t platGetStatsPowerAac(const uint8_t* rec);
uint8_t platGetStatsPowerAdc(const uint8_t* rec);
uint8_t platGetStatsPowerBac(const uint8_t* rec);
uint8_t platGetStatsPowerBdc(const uint8_t* rec);
uint8_t platGetStatsPowerOptAdc(const uint8_t* rec);
uint8_t platGetStatsPowerOptBdc(const uint8_t* rec);

// Fields of a 276-byte hardware configuration record.
const char* platGetPartNumber(const uint8_t* hw);
const char* platGetSerialNumber(const uint8_t* hw);
const uint8_t* platGetHwRevisionNumber(const uint8_t* hw);
// The revision letter of the record's slot, fetched from its platform
// process; 0 when that fails.
uint8_t platGetHwRevision(const uint8_t* rec);

// ---------------------------------------------------------------------------
// Requests to the platform process (results PLAT_*)

int platGetHwConfigInfo(uint32_t slot, uint8_t* hw);        // reads the 276 bytes into hw
int platPutHwConfigInfo(uint32_t slot, const uint8_t* hw);  // writes them
int platSetHwClock(uint32_t slot, const uint8_t* time);     // a 36-byte time record
// Fetches the statistics into the slot's cached record and returns it; null
// on failure (errno 4, 10 or 2).
uint8_t* platGetStats(uint32_t slot);
// The slot's CPU load into *load; its platform process is waited for at most
// 2000 ms. A nonzero status of the answer is the result.
int platGetCPULoad(uint32_t slot, uint32_t* load);
// Reads (read 1) or writes (read 0) NVRAM `area` at `offset` through the
// platform process of the system's slot 0. *length is the bytes offered and
// becomes the bytes read or written.
int platNvram(uint8_t* buffer, uint32_t* length, uint32_t area, uint32_t offset, int read);
int platReadUserSalt(uint8_t* buffer, uint32_t* length);
int platStoreUserSalt(uint8_t* buffer, uint32_t* length);
// The two words of software-watchdog state of the slot into out[0], out[1].
int platSoftwareWatchdog(uint32_t slot, uint32_t* out);
// Toggles the B/A switch: index 0 on slot 1, 1 on slot 2, 2-4 on slot 0; an
// index outside that table is refused (PLAT_NO_RECORD, errno 4).
int platToggleSwtchBnA(uint32_t index);
// Asks the system's slot-0 platform process to reset or shut down the card at
// `address`; no answer is awaited. PLAT_OK once sent, PLAT_UNREACHABLE when
// the process is not found (after one more try a second later).
int platReset(uint32_t address);
int platShutdown(uint32_t address);

// The hunt name of process `name` on the card at `address` as seen from the
// card of `rec` (null: the local card): `name` itself on the same card,
// else "<system>_<slot>/<name>". Returns what strlcpy or snprintf returns.
int platMakeHuntName(const uint8_t* rec, const char* name, uint32_t address, char* buffer, size_t size);

// ---------------------------------------------------------------------------
// Features, time and randomness

// 1 when the platform of `rec` has the feature: 1 SSL hardware, 2, 8 and 16;
// else 0 (null record: errno 3).
int platHasFeature(const uint8_t* rec, uint32_t feature);

// The time-base cycles-per-microsecond word of the local platform, whole;
// 0 (with a debug line) on a platform whose time base is unknown, as for
// the time helpers.
uint32_t platGetCyclesPerUsec();
uint64_t gettbr();  // the 64-bit time base
// The time base in microseconds: divided by the low 16 bits of the cycles
// word, 0 when they are 0.
uint64_t timeFromStartupInMicroSecs();
uint64_t timeFromStartupInUsec();
uint64_t timeUsec();
// `count` time-base cycles in microseconds, divided by the whole cycles
// word; in nanoseconds into *ns when given (both 32 bits). 0 for a word of
// 0.
uint32_t platConvertToUsec(uint64_t count, uint32_t* ns);

// Fills buffer with n random bytes from the random-number service process
// `service`, waiting at most 1000 ms. 1 when the bytes came; 0 when no request
// could be made, no answer came in time or the service failed (the buffer is
// then left as it was).
int platGetRandom(ose::PROCESS service, uint32_t n, uint8_t* buffer);
// As platGetRandom, but a successful answer of fewer bytes counts too: the
// bytes it holds (at most n) are copied and *got says how many. 1 when an
// answer with status 0 came (*got may be 0), else 0 (*got 0).
int platGetRandomBytes(ose::PROCESS service, uint32_t n, uint8_t* buffer, uint32_t* got);

}  // namespace utils
