// The pool request of the board's BIOS entry "kos_pool_info", through which
// the system's signal allocator takes buffers from the calling process's own
// pool: six big-endian 32-bit words, passed by address.
#pragma once

#include <cstddef>
#include <cstdint>

namespace appmgr::pool_info {

inline constexpr size_t kRequestBytes = 24;
inline constexpr size_t kCode = 0;     // the request code, 1 (set by the caller)
inline constexpr size_t kCaller = 4;   // the calling process (set by the caller)
inline constexpr size_t kSize = 8;     // the bytes asked for (set by the caller)
inline constexpr size_t kGiven = 16;   // nonzero when a buffer was given (set by the entry)
inline constexpr size_t kBuffer = 20;  // the buffer's arena address (set by the entry)

inline constexpr uint32_t kAllocate = 1;  // the one request code

}  // namespace appmgr::pool_info
