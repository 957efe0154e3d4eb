// The engine complex of a function-card slice (the model of hw/c14), as the
// card's modules share it.
//
// The box makes it in its own arena before any module of the card starts,
// so that it outlives them all, as the card's hardware outlives its
// software: a module started again finds the VIs' rings and registers as the
// complex kept them. Its memory service lists it among the card's regions as
// "C14Model" and refuses to release it. The box hands its address to each
// module of the card, whose frame installs it (set_card_c14); the C14
// platform layer then reaches it (hw::c14::c14_card_model).
#pragma once

#include <cstdint>

#include "hw/c14/c14.h"

namespace board {

// The slice's complex: every VI number the provider hands out has a window
// (0 to 254), and DLE memory of 1 MiB.
inline constexpr hw::c14::ModelConfig kCardC14{9, 255, 1 << 20};
inline constexpr const char* kCardC14Region = "C14Model";

// Installs the card's model at the arena address `model` (0: the card has
// none) as the calling module's slice.
void set_card_c14(uint32_t model);

}  // namespace board
