// Memory regions: the requests to the card's memory-management service
// "ose_mms" and to its companion "mms_cleanup", which returns a region by
// itself when the region's owner dies.
//
// Regions are shared memory of the box arena, so their addresses fit 32-bit
// fields. Every request runs in the calling process and blocks it until the
// answer: at most 2000 ms for a region or its release, without limit for the
// rest; a service that dies ends every wait. Failures are told on the debug
// print (utils/dbg.h) and by a null result; nothing is raised.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace utils {

// Region sizes are multiples of this.
uint32_t mmsPageSize();  // 4096

// Flags of allocateMmsMemory.
inline constexpr uint32_t MMS_ZERO = 1;    // zero the region (only one given an owner)
inline constexpr uint32_t MMS_FLAG_2 = 2;  // passed to the service: the request's +4 is 0, not 0xFFFFFFFF
inline constexpr uint32_t MMS_FLAG_4 = 4;  // passed to the service: the request's +32 is 2, not 0

// A region of `size` bytes from "ose_mms", at `address` (null: anywhere),
// named `name` (at most 31 characters; null: "unnamed region@<owner>"). With
// an owner (a process or block; 0 for none) the region is registered with
// "mms_cleanup", which returns it when the owner dies. Null when the service
// is missing, refuses, or has not answered within 2000 ms (a grant that comes
// later is returned to the service, never lost).
void* allocateMmsMemory(uint32_t size, void* address, const char* name, ose::PROCESS owner, uint32_t flags);

// The region request allocateMmsMemory sends (0x77EE, mms_signals.h), for a
// caller that waits for the service's answer in its own way.
ose::SIGNAL* mmsRegionRequest(uint32_t size, void* address, const char* name, ose::PROCESS owner, uint32_t flags);
// The request to map the IO range of `size` bytes at the device address
// `address` (whole pages), named `name`, which its answer gives the address
// of (mms_signals.h).
ose::SIGNAL* mmsIoRangeRequest(uint32_t address, uint32_t size, const char* name);

// Returns the region at `address` to "ose_mms" (waiting at most 2000 ms for
// its answer) and, with an owner, cancels its registration with
// "mms_cleanup".
void freeMmsMemory(void* address, ose::PROCESS owner);

// The free memory "ose_mms" reports; 0 when its answer is not valid or it
// died. Waits (retrying every 1000 ms) until the service exists. A reported
// value with bit 31 set stops the calling process (it goes on when started).
uint32_t get_mms_free();

// Writes the domain and region list of the service `mms` as text into the
// `size` bytes at `text` (null or 0: no text; what does not fit is cut off,
// the text stays terminated), and collects, across all domains:
// - into `codeRanges` (at most 400 words) the pairs {address, end} of the
//   regions named "ro", "dram-code" or "exception-area", and their entries
//   {domain id, address, access code} into `codeTable` (at most 200 entries
//   of three words);
// - into `dataRanges` (at most 400 words) the pairs of the regions named
//   "rw", "dram-data", "Kernel Pool Extension" or beginning with "pool".
// Each list may be null; none is terminated (the caller clears them first).
void dumpDomList(char* text, size_t size, uint32_t* codeRanges, uint32_t* dataRanges, uint32_t* codeTable,
                 ose::PROCESS mms);

// The code-region table of one card, as changeCodeRegionAccess keeps it.
inline constexpr size_t kCodeRegionEntries = 201;
inline constexpr size_t kCodeRegionWords = 3 * kCodeRegionEntries;

// Switches the access of the code regions of the cards in slots 0 to
// slots - 1 (on when `mode` is nonzero, off otherwise), asking each card's
// "ose_mms" for every code region from the third on. `tables` holds one
// table of kCodeRegionWords words per slot: a card whose code regions are
// those of its table is left alone unless `force` is set, and the table
// keeps what was found. A card without the service is skipped.
void changeCodeRegionAccess(uint32_t mode, uint32_t* tables, uint32_t slots, int force);

// On the card in slot 0 only: hands the access mode to "mms_cleanup" and waits
// for its answer.
void updateMmsCodeRegionAccess(uint8_t mode);

}  // namespace utils
