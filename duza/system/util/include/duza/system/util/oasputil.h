// Process identity and signal-selection lists: the helpers the control
// point shares with the forwarding and subscriber-manager processes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace utils {
struct dispatch_map_s;
}  // namespace utils

namespace duza {

// The number that stands for "system-wide" in the process's variables.
inline constexpr uint8_t kNoSubscriber = 255;

// ---------------------------------------------------------------------------
// Identity

// The subscriber of the calling process into *subscriber (0 for none or
// system-wide); true when it is not 0. The process's variable "S" caches
// it: while "S" is unset or 0, the block's "VAZI_SUBSCRIBER" is read
// (missing or 0 is system-wide, 255) and stored in "S". A process without
// an id or a block gets 0 with a line on the debug print.
bool oasputil_getSubIdFromEnv(uint8_t* subscriber);

// "<base>.<number>" into `name` (`size` bytes, cut to fit); each returns the
// characters the whole name takes.
int oasputil_formNSName_sub(char* name, size_t size, const char* base, int subscriber);
int oasputil_formProcessName_slot(char* name, size_t size, const char* base, int slot);
// "<base>.<subscriber>.<slot>".
int oasputil_formProcessName_sub_slot(char* name, size_t size, const char* base, int subscriber, int slot);
// "<base>.<subscriber>.<slot>.<slice>".
int oasputil_formNSName_sub_slot_slice(char* name, size_t size, const char* base, int subscriber, int slot, int slice);

// The slot (card) of the calling process.
uint32_t oasputil_GetSlotId();
// The slice of this processor, from the platform information (waiting for
// the platform process; 0 without it).
uint32_t oasputil_GetSliceId();

// ---------------------------------------------------------------------------
// Signal-selection lists: word 0 the count n, words 1..n the numbers; built
// from the module heap, owned by the caller.

// Appends the numbers of the `entries` of `map` (none for a null map) to
// *list, which is replaced by a new list (the old one freed; a null *list
// counts as empty). A null `list` does nothing.
void oasputil_setSigSelectMaskFromDispatchMap(uint32_t** list, const utils::dispatch_map_s* map, uint32_t entries);
// Appends *b to *a and consumes *b (set to null). Nothing happens when `a`,
// `b` or *b is null; a null *a takes *b over.
void oasputil_concatenateSigSelectMask(uint32_t** a, uint32_t** b);

}  // namespace duza
