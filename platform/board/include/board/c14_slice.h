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

// The slice's complex: 64 VI windows (8 MiB; all 255 would take 32 MiB of
// the appliance's slice per card, more than a box of two such cards can
// spare), and DLE memory of 1 MiB. The provider hands out only VI numbers
// whose windows the complex maps. Its 1200 sessions (600 kept-alive
// clients, each with its server's connection) share 480 windows: an idle
// session holds none, and 120 clients' requests are on their way at once
// (the memory 300 sessions of two windows each took).
inline constexpr uint32_t kCardC14Sessions = 1200;
inline constexpr uint32_t kCardC14Windows = 480;
inline constexpr hw::c14::ModelConfig kCardC14{9, 64, 1 << 20, kCardC14Sessions, hw::c14::kSmmStreams, kCardC14Windows};
inline constexpr const char* kCardC14Region = "C14Model";
// The operating system's extension of a card with the complex, which the C14
// platform layer opens to announce DMA it expects.
inline constexpr const char* kCardC14Bios = "C14";

// Installs the card's model at the arena address `model` (0: the card has
// none) as the calling module's slice, and with a model the BIOS extension
// "C14" in the module's kernel. The model then deciphers SSL sessions with
// the contexts of the module's HIFN model ("hifn8154"), the one the fast
// path installs into: the model made under the module's slice, whether
// before this call or at the first control after it.
void set_card_c14(uint32_t model);

}  // namespace board
