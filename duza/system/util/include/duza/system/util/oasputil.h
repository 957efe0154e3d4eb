// The subscriber of the calling process and the names it publishes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace duza {

// The number that stands for "no subscriber".
inline constexpr uint8_t kNoSubscriber = 255;

// The subscriber of the calling process into *subscriber; non-zero when one
// is known. The process's variable "S" caches it: while "S" is unset or 0,
// the block's "VAZI_SUBSCRIBER" is read (missing or 0 counts as 255) and
// stored in "S". 255 is no subscriber (result 0).
int oasputil_getSubIdFromEnv(uint8_t* subscriber);

// Forms "<text>.<number>" into `name` (`size` bytes, cut to fit).
void oasputil_formNSName_sub(char* name, size_t size, const char* text, int number);

// The slot (card) of the calling process.
uint32_t oasputil_GetSlotId();

// Forms "<prefix>.<slot>" and "<prefix>.<subscriber>.<slot>" into `name`.
void oasputil_formProcessName_slot(char* name, size_t size, const char* prefix, int slot);
void oasputil_formProcessName_sub_slot(char* name, size_t size, const char* prefix, int subscriber, int slot);

}  // namespace duza
