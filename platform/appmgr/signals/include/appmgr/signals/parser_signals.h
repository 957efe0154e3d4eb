// The application manager and the schema parser: the manager starts the
// processes of a module with schema documents once the parser has the
// documents' rows in the broker, so that the module's first registrations
// find its tables there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace appmgr {

// The parser's process, on card 0.
inline constexpr char kKtcParserProcess[] = "ktcParser";

// 0x18A6, manager -> parser, 72 bytes: +4 the manager's tag, +8 the module's
// ARGV text as its control process gives it (64 bytes, NUL-terminated).
// Answered with 0x18A7 (8 bytes, +4 the tag) once every document of that
// module the parser read is in the broker: at once when they are already.
inline constexpr ose::SIGSELECT KTC_ROWS_WAIT = 0x18A6;
inline constexpr ose::SIGSELECT KTC_ROWS_READY = 0x18A7;
inline constexpr ose::OSBUFSIZE KTC_ROWS_WAIT_BYTES = 72;
inline constexpr ose::OSBUFSIZE KTC_ROWS_READY_BYTES = 8;
inline constexpr size_t KTC_ROWS_OFF_TAG = 4;
inline constexpr size_t KTC_ROWS_OFF_MODULE = 8;
inline constexpr size_t KTC_ROWS_MODULE_BYTES = 64;

// The longest a module's start waits for 0x18A7. On a loaded machine the
// parser takes tens of seconds to have every module's rows in; a start
// before its tables would find none of them, and its registrations would
// fail for good. Only a broker that never answers ends a wait this way.
inline constexpr ose::OSTIME KTC_ROWS_LONGEST_WAIT_MS = 120000;

}  // namespace appmgr
