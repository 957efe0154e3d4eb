// The configuration journal's signals, between the broker's journal client
// and the journal service "cdbJournal" of bedrock. Every layout is
// big-endian, the signal number in the first word, read and written through
// ose::get32/put32.
//
// An entry (CDBJ_LOG_ENTRY) carries one change of a persistent table: the
// client sends it to be stored, the service sends a stored one back when the
// client asks for the next after a sequence number. Its buffer is
// kEntryHeaderBytes + n bytes for n bytes of row data (the last four bytes
// are spare, never read).
#pragma once

#include <cstdint>
#include <cstring>

#include "ose/bytes.h"
#include "ose/ose.h"

namespace cairn::cdbjournal {

inline constexpr ose::SIGSELECT CDBJ_LOG_ENTRY = 0x3400;
inline constexpr ose::SIGSELECT CDBJ_LOG_ENTRY_ACK = 0x3401;    // 4 bytes: the entry was stored
inline constexpr ose::SIGSELECT CDBJ_LOG_ENTRY_NACK = 0x3402;   // 4 bytes: it was not
inline constexpr ose::SIGSELECT CDBJ_NEXT_LOG_ENTRY = 0x3403;   // +4 version, +8 the sequence number to pass
inline constexpr ose::SIGSELECT CDBJ_NO_MORE_ENTRIES = 0x3404;  // 4 bytes: none has a greater number
inline constexpr ose::SIGSELECT CDBJ_PURGE = 0x3405;            // +4 version, 80 zero bytes; never answered
inline constexpr ose::SIGSELECT CDBJ_HUNT = 0x3406;             // the client's hunt signal (4 bytes)
inline constexpr ose::SIGSELECT CDBJ_ATTACH = 0x3407;           // the client's attach signal (4 bytes)
inline constexpr ose::SIGSELECT CDBJ_TIMEOUT = 0x3408;          // the client's start-up alarm (12 bytes)

inline constexpr uint32_t kJournalVersion = 1;
inline constexpr char kJournalService[] = "cdbJournal";

// The entry's fields.
inline constexpr uint32_t kOffVersion = 4;
inline constexpr uint32_t kOffSequence = 8;
inline constexpr uint32_t kOffSubRealm = 12;  // low 16 bits: vSwitch (high byte), vRouter (low byte)
inline constexpr uint32_t kOffTableName = 16;
inline constexpr uint32_t kTableNameBytes = 68;  // at most 67 characters and the NUL
inline constexpr uint32_t kOffTableVersion = 84;
inline constexpr uint32_t kOffOperation = 88;  // 0x0A02 create, 0x0A03 modify, 0x0A04 delete
inline constexpr uint32_t kOffCommitted = 92;  // a byte: 0 marks a pending entry
inline constexpr uint32_t kOffLength = 96;
inline constexpr uint32_t kOffData = 100;
inline constexpr uint32_t kEntryHeaderBytes = 104;  // the fields, and the spare word after the data

// The largest buffer either end allocates, and so the most row data one
// entry carries.
inline constexpr uint32_t kLargestSignal = 8192;
inline constexpr uint32_t kMaxRowData = kLargestSignal - kEntryHeaderBytes;

inline constexpr uint32_t kReplyBytes = 4;
inline constexpr uint32_t kNextBytes = 12;
inline constexpr uint32_t kPurgeBytes = 88;
inline constexpr uint32_t kTimeoutBytes = 12;

// Whether an entry signal holds its whole layout: its header, a table name
// terminated within its field, and the n bytes of row data it announces.
inline bool entry_is_sound(ose::SIGNAL* entry) {
  const uint64_t size = ose::sigsize(&entry);
  if (size < kEntryHeaderBytes) return false;
  if (!std::memchr(reinterpret_cast<const uint8_t*>(entry) + kOffTableName, 0, kTableNameBytes)) return false;
  return kOffData + uint64_t(ose::get32(entry, kOffLength)) <= size;
}

// The signal-buffer size classes of the service's process.
inline constexpr uint32_t kJournalBufferSizes[] = {32, 64, 128, 256, 1024, 2048, 4096, 8192, 0};

}  // namespace cairn::cdbjournal
