// Trace output, the protocol kit's log calls, the fatal path with its
// cleanup functions, and the checked allocations with their memory monitor.
//
// Every trace line of the SSH server ends in _sshd_dPrint: filtered by the
// class bits of the configured debugLevel, then raised as a debug or trace
// event when the event bits let that class out, else written to the card's
// debug output. The kit's log levels map to classes (do_log). A fatal error
// of a session's process records its cause in the slot, runs the cleanup
// functions the process registered and ends the process.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace ssh {

struct SshdSession;

// --- Trace sink

// Nothing unless level & mask is nonzero. The line is formatted into 512
// bytes; it goes out as the debug event (masks 1 and 2) or the trace event
// (any other) when that class may be sent, else to the debug output, where
// a line holding "%" is cut before it and written as
// "_sshd_dPrint: Truncating FMT msg: <the rest>".
void _sshd_dPrint(uint32_t level, uint32_t mask, const char* format, va_list args);
[[gnu::format(printf, 3, 4)]] void _sshd_dPrintf(uint32_t level, uint32_t mask, const char* format, ...);

// Where a dump goes: the information trace class, or the console (the
// caller's descriptor 1: the developer command's); any other target
// prints nothing.
inline constexpr int SSHD_DUMP_TRACE = 0;
inline constexpr int SSHD_DUMP_CONSOLE = 1;
[[gnu::format(printf, 2, 3)]] void sshd_DumpPrintf(int target, const char* format, ...);

// --- The kit's log calls: fatal (1), error (2), log (3), verbose (4),
// debug (5), debug2 (6), debug3 (7); each goes to do_log.

// Prints only when debugLevel has the level's class bit (fatal and error
// 0x1, log 0x8, verbose 0x20, debug3 0x800; debug and debug2 never; another
// level 0x1), as "<prefix>: <message>", the message formatted into 512
// bytes.
void do_log(int level, const char* format, va_list args);
[[gnu::format(printf, 1, 2)]] void ssh_error(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void ssh_log(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void verbose(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void debug(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void debug2(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void debug3(const char* format, ...);

// --- The fatal path

// Formats the message (250 bytes), writes "ssh_fatal: <message>" to the
// error trace, appends "(ssh_fatal) <message>" to the caller's sesTermCause
// (both together at most 119 characters, cut to fit), runs fatal_cleanup
// and ends the caller. Does not return.
[[noreturn, gnu::format(printf, 1, 2)]] void ssh_fatal(const char* format, ...);

// Appends a reason to the slot's sesTermCause: an empty cause takes a text
// shorter than 119 characters; otherwise a blank and the text are added
// when the present length plus the text's plus 3 is below 120. What does
// not fit is dropped.
void sshd_LogTermInfo(SshdSession* slot, const char* text);

using SshdCleanupFunction = void (*)(void* argument);

// Gives the caller's slot its cleanup list (the session process does so
// first); false without a slot or memory.
bool sshd_fatal_init();
// Puts a cleanup at the head of the caller's list.
void fatal_add_cleanup(SshdCleanupFunction function, void* argument);
// Removes the first entry with both equal; none is fatal
// ("fatal_remove_cleanup: no such cleanup function: 0x%lx 0x%lx").
void fatal_remove_cleanup(SshdCleanupFunction function, void* argument);
// Runs the caller's cleanups from the head, waiting 500 ms before each and
// stopping after the eleventh ("fatal_cleanup: called too many times \n"),
// then ends the caller. Called again while it runs (a cleanup failed
// fatally) it ends the caller at once. Does not return.
[[noreturn]] void fatal_cleanup();

// --- Checked allocation over the module heap (loadmod/heap/heap.h)

// Size 0 is fatal ("xmalloc: zero size"); out of memory the failure is
// counted and reported (sshd_MemoryFailure), then fatal.
void* _xmalloc(size_t size, const char* file, int line);
void* _xrealloc(void* pointer, size_t size, const char* file, int line);
// Null is only traced.
void _xfree(void* pointer);
// Null is traced and answered with a zeroed 4-byte block.
char* _xstrdup(const char* text, const char* file, int line);
// Records an owner for a monitored block (one the kit grows later keeps
// where it was asked for).
void _xMemAppLog(void* pointer, const char* file, int line);

// The memory monitor: one table for every process of the module's SSH
// servers. A monitored block has 20 bytes more, and the 14-byte marker
// "|-----+-----|" with its NUL is written right after the bytes asked for;
// its free reports a damaged marker.
inline constexpr char kXmmMarker[] = "|-----+-----|";
inline constexpr size_t kXmmExtraBytes = 20;
inline constexpr int kXmmEntries = 1000;

// Clears the table and switches monitoring on.
void xmm_Monitor();
// Clears the table and switches it off.
void xmm_Clear();
// Allocations of exactly `size` bytes are counted and traced.
void xmm_MonWatchSize(uint32_t size);
// Prints the table to `target` (sshd_DumpPrintf).
void xmm_Dump(int target);
// The entries in use whose marker is damaged.
int xmm_ErrorCount();

}  // namespace ssh
