// What the card's fixed devices and its network processors share.
#pragma once

#include <cstdint>
#include <string>

#include "board/devices.h"

namespace board {

// The attributes of a device of version 1.0 from `vendor`.
std::string versioned_attribute(const std::string& key, const char* vendor);

// The calling process's card's NP devices: how many, and the one of index
// `np` (null beyond them).
uint32_t card_np_count();
const Device* card_np_device(uint32_t np);

}  // namespace board
