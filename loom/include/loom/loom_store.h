// The image store: the FPGA images the loom module carries, laid into one
// section of kStoreBytes by the build (tools/fpgastore). Words are
// big-endian:
//
//   +0      count of records
//   +4      record 0: name (16 bytes, NUL-padded), size (4), data (size bytes)
//   ...     each record starts right after the data of the one before
//
// The rest of the section, after the last record, is unused.
#pragma once

#include <cstdint>

namespace loom {

inline constexpr uint32_t kStoreBytes = 11000000;
inline constexpr uint32_t kRecordHeaderBytes = 20;  // name and size

// Fills the entries of a list reply (`reply`, list_reply::kReplyBytes,
// zeroed by the caller) from the store of `bytes` at `store`, in store order:
// the name cut to 15 characters and NUL-terminated, the size, and the arena
// address of the data. Lists at most list_reply::kSlots records, and only
// records that lie wholly inside the store: a count or a size that runs
// past it ends the walk. Writes the number listed at list_reply::kCount.
void list_images(const uint8_t* store, uint32_t bytes, uint8_t* reply);

}  // namespace loom

// The store as the build links it into the module: the section "fpga",
// kStoreBytes long, whose first byte this names.
extern "C" const uint8_t fpga_hole[];
