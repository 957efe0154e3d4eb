// Trace output, the kit's log calls, the fatal path and the checked
// allocations with their memory monitor.

#include "ssh/sshd_log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "loadmod/heap/heap.h"
#include "ose/files.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_evt.h"
#include "ssh/sshd_util.h"
#include "utils/dbg.h"

namespace ssh {

// A session's fatal-cleanup list: the functions to run, most recent first,
// and whether they are running (a fatal error inside one ends the process
// at once).
struct SshdFatalCleanup {
  SshdFatalCleanup* next;
  SshdCleanupFunction function;
  void* argument;
};
struct SshdFatalState {
  SshdFatalCleanup* head;
  bool running;
};

namespace {

constexpr size_t kLineBytes = 512;
constexpr size_t kFatalBytes = 250;
constexpr size_t kTermCauseLimit = 119;
constexpr int kMaxCleanups = 11;
constexpr ose::OSTIME kCleanupWaitMs = 500;

// --- The trace sink

void debug_print(const char* line) {
  if (const char* percent = std::strchr(line, '%')) {
    const std::string before(line, size_t(percent - line));
    utils::dbgprintf("_sshd_dPrint: Truncating FMT msg: %s", before.c_str());
  } else {
    utils::dbgprintf("%s", line);
  }
}

// --- The kit's levels
struct LogLevel {
  uint32_t mask;  // 0: never printed
  const char* prefix;
};
constexpr LogLevel kLevels[] = {
    {SSHD_DBG_ERROR, "LOGLVL:internal-error"},
    {SSHD_DBG_ERROR, "fatal"},
    {SSHD_DBG_ERROR, "error"},
    {SSHD_DBG_INFO, "info"},
    {SSHD_DBG_TRACE, "info"},
    {0, "debug1"},
    {0, "debug2"},
    {SSHD_DBG_NOISY, "debug3"},
};

void log_at(int level, const char* format, va_list args) { do_log(level, format, args); }

// --- The memory monitor

struct XmmEntry {
  bool inUse;
  uintptr_t address;
  uintptr_t marker;
  size_t size;
  const char* file;
  int line;
  const char* ownerFile;
  int ownerLine;
  uint32_t watch;
};

struct XmmTable {
  uint32_t mode;  // 1: on
  uint32_t loggedAllocations, loggedFrees, unloggedAllocations, unloggedFrees, badFrees;
  uint32_t watchSize, watchCount;
  XmmEntry entries[kXmmEntries];
};
XmmTable gXmm;

bool monitoring() { return gXmm.mode == 1; }

bool marker_intact(const XmmEntry& e) {
  return std::memcmp(reinterpret_cast<const void*>(e.marker), kXmmMarker, sizeof kXmmMarker) == 0;
}

XmmEntry* entry_of(const void* block) {
  for (XmmEntry& e : gXmm.entries)
    if (e.inUse && e.address == reinterpret_cast<uintptr_t>(block)) return &e;
  return nullptr;
}

void xmm_log(void* block, size_t size, const char* file, int line) {
  std::memcpy(static_cast<uint8_t*>(block) + size, kXmmMarker, sizeof kXmmMarker);
  for (XmmEntry& e : gXmm.entries) {
    if (e.inUse) continue;
    e = {true,
         reinterpret_cast<uintptr_t>(block),
         reinterpret_cast<uintptr_t>(block) + size,
         size,
         file,
         line,
         nullptr,
         0,
         0};
    ++gXmm.loggedAllocations;
    if (size == gXmm.watchSize) {
      e.watch = ++gXmm.watchCount;
      _sshd_dTrace("xmm_Log: watch-size of %d, hit: %d", int(size), int(e.watch));
    }
    return;
  }
  ++gXmm.unloggedAllocations;
}

// Forgets the block's entry, reporting a damaged marker.
void xmm_unlog(const void* block) {
  XmmEntry* e = entry_of(block);
  if (!e) {
    ++gXmm.unloggedFrees;
    return;
  }
  if (!marker_intact(*e)) {
    _sshd_dError("xxmm_UnLog: **********buffer marker is OVERWRITTEN *****from***%s:%d\n", e->file ? e->file : "?file?",
                 e->line);
    ++gXmm.badFrees;
  }
  *e = {};
  ++gXmm.loggedFrees;
}

[[noreturn]] void out_of_memory(size_t size, const char* format) {
  sshd_MemoryFailure("xmalloc", uint32_t(size));
  ssh_fatal(format, static_cast<unsigned long>(size));
}

// Appends `text` to the cause, cut to what is left of its 119 characters.
void append_cut(SshdSession* slot, const std::string& text) {
  const size_t used = std::strlen(slot->sesTermCause);
  const size_t blank = used ? 1 : 0;
  if (used + blank >= kTermCauseLimit) return;
  std::string add = (blank ? " " : "") + text;
  add.resize(std::min(add.size(), kTermCauseLimit - used));
  std::memcpy(slot->sesTermCause + used, add.c_str(), add.size() + 1);
}

// The calling process ends: a session process with its block.
[[noreturn]] void end_caller(const SshdSession* slot) {
  const ose::PROCESS me = ose::current_process();
  ose::kill_proc(slot && slot->spawnPid == me ? ose::get_bid(me) : me);
  std::abort();
}

}  // namespace

void _sshd_dPrint(uint32_t level, uint32_t mask, const char* format, va_list args) {
  if (!(level & mask)) return;
  char line[kLineBytes];
  std::vsnprintf(line, sizeof line, format, args);
  const bool debugClass = mask == SSHD_DBG_ERROR || mask == SSHD_DBG_WARN;
  if (sshd_evt_SendThisEvent(debugClass ? SSHD_EVT_DEBUG : SSHD_EVT_TRACE)) {
    debugClass ? sshd_evt_DumpDebug(line) : sshd_evt_DumpTrace(line);
    return;
  }
  debug_print(line);
}

void _sshd_dPrintf(uint32_t level, uint32_t mask, const char* format, ...) {
  va_list args;
  va_start(args, format);
  _sshd_dPrint(level, mask, format, args);
  va_end(args);
}

void sshd_DumpPrintf(int target, const char* format, ...) {
  char line[kLineBytes];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (target == SSHD_DUMP_TRACE)
    _sshd_dPrintf(sshd_DebugLevel(), SSHD_DBG_INFO, "%s", line);
  else if (target == SSHD_DUMP_CONSOLE)
    ose::write(1, line, std::strlen(line));
}

void do_log(int level, const char* format, va_list args) {
  const LogLevel& l = level >= 1 && level <= 7 ? kLevels[level] : kLevels[0];
  const uint32_t debugLevel = sshd_DebugLevel();
  if (!(debugLevel & l.mask)) return;
  char message[kLineBytes];
  std::vsnprintf(message, sizeof message, format, args);
  _sshd_dPrintf(debugLevel, l.mask, "%s: %s", l.prefix, message);
}

#define SSHD_LOG_AT(level)       \
  va_list args;                  \
  va_start(args, format);        \
  log_at((level), format, args); \
  va_end(args)

void ssh_error(const char* format, ...) { SSHD_LOG_AT(2); }
void ssh_log(const char* format, ...) { SSHD_LOG_AT(3); }
void verbose(const char* format, ...) { SSHD_LOG_AT(4); }
void debug(const char* format, ...) { SSHD_LOG_AT(5); }
void debug2(const char* format, ...) { SSHD_LOG_AT(6); }
void debug3(const char* format, ...) { SSHD_LOG_AT(7); }

#undef SSHD_LOG_AT

void ssh_fatal(const char* format, ...) {
  char message[kFatalBytes];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  _sshd_dError("ssh_fatal: %s\n", message);
  SshdSession* slot = sshd_FindPidSessionPtr(ose::current_process());
  if (slot) append_cut(slot, std::string("(ssh_fatal) ") + message);
  fatal_cleanup();
}

void sshd_LogTermInfo(SshdSession* slot, const char* text) {
  if (!slot || !text) return;
  const size_t used = std::strlen(slot->sesTermCause), length = std::strlen(text);
  if (used == 0) {
    if (length < kTermCauseLimit) std::memcpy(slot->sesTermCause, text, length + 1);
  } else if (used + length + 3 < sizeof slot->sesTermCause) {
    slot->sesTermCause[used] = ' ';
    std::memcpy(slot->sesTermCause + used + 1, text, length + 1);
  }
}

bool sshd_fatal_init() {
  SshdSession* slot = sshd_GetPidSessionPtr();
  if (!slot) return false;
  if (slot->fatal) return true;
  auto* state = static_cast<SshdFatalState*>(loadmod::calloc(1, sizeof(SshdFatalState)));
  if (!state) return false;
  slot->fatal = state;
  return true;
}

void fatal_add_cleanup(SshdCleanupFunction function, void* argument) {
  SshdSession* slot = sshd_FindPidSessionPtr(ose::current_process());
  if (!slot || !slot->fatal) {
    _sshd_dError("fatal_add_cleanup: no cleanup list\n");
    return;
  }
  auto* entry = static_cast<SshdFatalCleanup*>(_xmalloc(sizeof(SshdFatalCleanup), __FILE__, __LINE__));
  *entry = {slot->fatal->head, function, argument};
  slot->fatal->head = entry;
}

void fatal_remove_cleanup(SshdCleanupFunction function, void* argument) {
  SshdSession* slot = sshd_FindPidSessionPtr(ose::current_process());
  for (SshdFatalCleanup** link = slot && slot->fatal ? &slot->fatal->head : nullptr; link && *link;
       link = &(*link)->next) {
    SshdFatalCleanup* entry = *link;
    if (entry->function != function || entry->argument != argument) continue;
    *link = entry->next;
    _xfree(entry);
    return;
  }
  ssh_fatal("fatal_remove_cleanup: no such cleanup function: 0x%lx 0x%lx",
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(function)),
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(argument)));
}

void fatal_cleanup() {
  SshdSession* slot = sshd_FindPidSessionPtr(ose::current_process());
  SshdFatalState* state = slot ? slot->fatal : nullptr;
  if (!state || state->running) end_caller(slot);
  state->running = true;
  int called = 0;
  for (SshdFatalCleanup* entry = state->head; entry;) {
    if (called == kMaxCleanups) {
      _sshd_dError("fatal_cleanup: called too many times \n");
      break;
    }
    SshdFatalCleanup* next = entry->next;
    ose::delay(kCleanupWaitMs);
    debug("Calling cleanup 0x%lx(0x%lx)", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(entry->function)),
          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(entry->argument)));
    entry->function(entry->argument);
    ++called;
    entry = next;
  }
  end_caller(slot);
}

void* _xmalloc(size_t size, const char* file, int line) {
  if (size == 0) ssh_fatal("xmalloc: zero size");
  const bool monitored = monitoring();
  void* block = loadmod::malloc(monitored ? size + kXmmExtraBytes : size);
  if (!block) out_of_memory(size, "xmalloc: out of memory (allocating %lu bytes)");
  if (monitored) xmm_log(block, size, file, line);
  return block;
}

void* _xrealloc(void* pointer, size_t size, const char* file, int line) {
  if (size == 0) ssh_fatal("xrealloc: zero size");
  const XmmEntry* old = pointer ? entry_of(pointer) : nullptr;
  const char* ownerFile = old ? old->ownerFile : nullptr;
  const int ownerLine = old ? old->ownerLine : 0;
  if (pointer && monitoring()) xmm_unlog(pointer);
  const bool monitored = monitoring();
  void* block = loadmod::realloc(pointer, monitored ? size + kXmmExtraBytes : size);
  if (!block) out_of_memory(size, "xrealloc: out of memory (new_size %lu bytes)");
  if (monitored) {
    xmm_log(block, size, file, line);
    if (ownerFile) _xMemAppLog(block, ownerFile, ownerLine);
  }
  return block;
}

void _xfree(void* pointer) {
  if (!pointer) {
    _sshd_dTrace("xfree: NULL pointer given as argument\n");
    return;
  }
  if (monitoring()) xmm_unlog(pointer);
  loadmod::free(pointer);
}

char* _xstrdup(const char* text, const char* file, int line) {
  if (!text) {
    _sshd_dTrace("xstrdup: NULL pointer given as argument, file: %s:%d\n", file ? file : "?file?", line);
    auto* empty = static_cast<char*>(_xmalloc(4, file, line));
    std::memset(empty, 0, 4);
    return empty;
  }
  const size_t length = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(_xmalloc(length, file, line));
  std::memcpy(copy, text, length);
  return copy;
}

void _xMemAppLog(void* pointer, const char* file, int line) {
  if (XmmEntry* e = entry_of(pointer)) {
    e->ownerFile = file;
    e->ownerLine = line;
  }
}

void xmm_Monitor() {
  gXmm = {};
  gXmm.mode = 1;
}

void xmm_Clear() { gXmm = {}; }

void xmm_MonWatchSize(uint32_t size) { gXmm.watchSize = size; }

void xmm_Dump(int target) {
  sshd_DumpPrintf(target, "xmm_Dump: \n");
  sshd_DumpPrintf(target, "  mode         %d\n", int(gXmm.mode));
  sshd_DumpPrintf(target, "  logged req   %d\n", int(gXmm.loggedAllocations));
  sshd_DumpPrintf(target, "  logged free  %d\n", int(gXmm.loggedFrees));
  sshd_DumpPrintf(target, "  unloged req  %d\n", int(gXmm.unloggedAllocations));
  sshd_DumpPrintf(target, "  unloged free %d\n", int(gXmm.unloggedFrees));
  sshd_DumpPrintf(target, "  BAD free     %d\n", int(gXmm.badFrees));
  sshd_DumpPrintf(target, "  Watch Size   %d\n", int(gXmm.watchSize));
  sshd_DumpPrintf(target, "  Watch Count  %d\n", int(gXmm.watchCount));
  sshd_DumpPrintf(target, "  Outstanding entries...\n");
  unsigned long requested = 0, total = 0;
  for (const XmmEntry& e : gXmm.entries) {
    if (!e.inUse) continue;
    const std::string owner = e.ownerFile ? std::string(e.ownerFile) + ":" + std::to_string(e.ownerLine) : "";
    sshd_DumpPrintf(target, "   %s - %08x/%08x  %d/%d  %s:%d %s (watch-count: %d)\n",
                    marker_intact(e) ? " ok  " : "ERROR", unsigned(e.address), unsigned(e.marker), int(e.size),
                    int(e.size + kXmmExtraBytes), e.file ? e.file : "?file?", e.line, owner.c_str(), int(e.watch));
    requested += e.size;
    total += e.size + kXmmExtraBytes;
  }
  sshd_DumpPrintf(target, "  outstanding-req: %lu\n", requested);
  sshd_DumpPrintf(target, "  outstanding-tot: %lu\n", total);
}

int xmm_ErrorCount() {
  int errors = 0;
  for (const XmmEntry& e : gXmm.entries)
    if (e.inUse && !marker_intact(e)) ++errors;
  return errors;
}

}  // namespace ssh
