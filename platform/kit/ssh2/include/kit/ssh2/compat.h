// Compatibility flags: the known deviations of older clients the kit works
// around, chosen by the server from the client's version line.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ssh2 {

// A signature is the bare signature blob, without its algorithm's name.
inline constexpr uint32_t kCompatSigBlob = 0x1;
// The MAC key is the first 16 bytes of the derived key (the rest zero).
inline constexpr uint32_t kCompatHmacKey = 0x4;
inline constexpr size_t kCompatHmacKeySize = 16;
// No SSH_MSG_DEBUG is sent to the client (the kit sends none at all).
inline constexpr uint32_t kCompatNoDebug = 0x40;
// Keys are derived without the shared secret: HASH(H || X || session_id).
inline constexpr uint32_t kCompatDeriveKey = 0x40000;

}  // namespace ssh2
