// The FPGA image list: the request and its reply, between any process of the
// box and "loom". Words are big-endian; the reply is always kReplyBytes.
#pragma once

#include <cstdint>

namespace loom {

// The request: only its number is read, whatever it carries.
inline constexpr uint32_t LOOM_GET_LIST_SIG = 0x4900;

// The reply, sent to the requester.
inline constexpr uint32_t LOOM_LIST_SIG = 0x4901;

namespace list_reply {
inline constexpr uint32_t kCount = 16;    // entries filled
inline constexpr uint32_t kEntries = 20;  // the first of kSlots entries
inline constexpr uint32_t kEntryBytes = 24;
inline constexpr uint32_t kSlots = 16;
inline constexpr uint32_t kReplyBytes = kEntries + kSlots * kEntryBytes;  // 404
// Within an entry.
inline constexpr uint32_t kName = 0;  // NUL-terminated, at most 15 characters
inline constexpr uint32_t kNameBytes = 16;
inline constexpr uint32_t kSize = 16;     // data bytes of the image
inline constexpr uint32_t kAddress = 20;  // arena address of its first data byte
}  // namespace list_reply

}  // namespace loom
