// The dump disk: numbered sections (0-8) of a dump store that survives a
// crash. The slot-0 card's modules reach the store through the BIOS entry
// "DMP_PROC"; every other card sends signals to the process "dumpDisk" of the
// system's slot-0 card, waiting at most 15000 ms for it to exist.
//
// Results: 0 done; 1 a local failure (a section outside 0-8, no entry or
// dump process, no signal buffer, the dump process died); otherwise the
// store's own nonzero result. On platform type 3 every operation does nothing
// and gives 0.
#pragma once

#include <cstdint>

namespace utils {

int dumpOpenSection(uint32_t section);
int dumpCloseSection(uint32_t section);
int dumpClearSection(uint32_t section);

// Appends `length` bytes to the open section; to another card in chunks of at
// most 3584 bytes, stopping at the first failure. Length 0 sends nothing.
int dumpWriteSection(uint32_t section, uint32_t length, const void* data);

// The section's size in bytes (its sectors times 512) into *bytes. The sizes
// are fetched once and kept.
int dumpGetSectionSize(uint32_t section, uint32_t* bytes);

// Asks the BIOS entry "DMP_SECT" for the section; 0, or 1 when the entry is
// missing or refuses.
int dumpSectionRequest(uint32_t section);

}  // namespace utils
