// The card's dump store: the signals of the dump process "dumpDisk" of the
// system's slot-0 card, and the operations of the BIOS entries "DMP_PROC" and
// "DMP_SECT" with which the slot-0 card's modules reach the store directly.
// Words are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace appmgr {

// Requests carry +4 the value 1 and +8 the section; replies +8 the result (0
// done, else the store's error below).
inline constexpr ose::SIGSELECT DUMP_OPEN_SIG_REQUEST = 0x4100;  // 12 bytes
inline constexpr ose::SIGSELECT DUMP_OPEN_SIG_REPLY = 0x4101;
inline constexpr ose::SIGSELECT DUMP_CLOSE_SIG_REQUEST = 0x4102;  // 12 bytes
inline constexpr ose::SIGSELECT DUMP_CLOSE_SIG_REPLY = 0x4103;
inline constexpr ose::SIGSELECT DUMP_WRITE_SIG_REQUEST = 0x4104;  // 20 + chunk: +12 the chunk's length, +16 its bytes
inline constexpr ose::SIGSELECT DUMP_WRITE_SIG_REPLY = 0x4105;
inline constexpr ose::SIGSELECT DUMP_SECTION_SIZE_SIG_REQUEST = 0x4108;  // 48 bytes
inline constexpr ose::SIGSELECT DUMP_SECTION_SIZE_SIG_REPLY = 0x4109;    // +8 .. +43 the nine sector counts
inline constexpr ose::SIGSELECT DUMP_CLEAR_SIG_REQUEST = 0x4118;         // 12 bytes
inline constexpr ose::SIGSELECT DUMP_CLEAR_SIG_REPLY = 0x4119;
inline constexpr ose::SIGSELECT DUMP_ATTACH_SIG = 0x4110;  // 8 bytes: "dumpDisk" died
inline constexpr ose::SIGSELECT DUMP_HUNT_SIG = 0x4116;    // 8 bytes: "dumpDisk" exists

inline constexpr uint32_t kDumpSections = 9;  // sections 0-8
inline constexpr uint32_t kDumpSectorBytes = 512;
inline constexpr uint32_t kDumpChunkBytes = 3584;  // the most one write request carries
inline constexpr size_t kDumpWriteData = 16;       // a write request's bytes
inline constexpr size_t kDumpWriteOverhead = 20;   // its size is this plus the chunk

// "DMP_PROC" operations, called (operation, section, length, data address);
// the sizes operation takes the address of a table of nine 32-bit sector
// counts (host order) in place of the section, and fills it. 0 is done.
inline constexpr uint32_t DMP_PROC_OPEN = 0x44400001;
inline constexpr uint32_t DMP_PROC_CLOSE = 0x44400002;
inline constexpr uint32_t DMP_PROC_WRITE = 0x44400003;
inline constexpr uint32_t DMP_PROC_SIZES = 0x44400004;
inline constexpr uint32_t DMP_PROC_CLEAR = 0x44400005;

// "DMP_SECT" (operation, section): asks for the section to be dumped.
inline constexpr uint32_t DMP_SECT_REQUEST = 0x44000001;

// The store's results.
inline constexpr uint32_t DUMP_OK = 0;
inline constexpr uint32_t DUMP_BAD_SECTION = 2;  // not 0-8
inline constexpr uint32_t DUMP_NOT_OPEN = 3;     // written before it was opened
inline constexpr uint32_t DUMP_FULL = 4;         // the section's sectors are used up
inline constexpr uint32_t DUMP_IO_ERROR = 5;
inline constexpr uint32_t DUMP_BAD_REQUEST = 6;  // a request shorter than its layout

}  // namespace appmgr
