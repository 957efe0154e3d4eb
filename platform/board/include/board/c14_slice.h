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
// spare), and 2 MiB of DLE memory of its own (the DLE's window above it is
// paged: the control point's policy-memory pool, where few pages are
// written). The provider hands out only VI numbers
// whose windows the complex maps. Its 20,000 sessions (10,000 kept-alive
// clients, each with its server's connection) share 1,000 windows: an idle
// session holds none, and a quarter of them carry clients' requests at once
// (the block is about 40 MB: 1.1 KiB a session, 8 KiB a window). A stream
// for each session, so that every client may have a request in flight (the
// request's object and its answer's; 44 bytes a stream, the blocks of the
// written streams apart). Its TTE needs a descriptor for each session.
inline constexpr uint32_t kCardC14Sessions = 20000;
inline constexpr uint32_t kCardC14Windows = 1000;
inline constexpr hw::c14::ModelConfig kCardC14{9, 64, 1 << 21, kCardC14Sessions, kCardC14Sessions, kCardC14Windows};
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
