// The support functions that deal with memory, signals and processes (see
// shc_utility.h).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "fulcrum/shc_events.h"
#include "fulcrum/shc_utility.h"
#include "loadmod/heap/module_base.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "utils/dbg.h"
#include "utils/kalloc.h"
#include "utils/proc.h"

namespace fulcrum {

namespace {

// Has to stay above 20, the length up to which shcCalculateDebugProcessName refuses to write a
// name.
constexpr int kDebugNameBytes = 60;

std::string debug_name() {
  char name[kDebugNameBytes];
  shcCalculateDebugProcessName(0, name, sizeof name);
  return name;
}

}  // namespace

// Counts a failure and then acts by mallocMode. Mode 2 retries and never returns null, while the
// other modes can, so callers must check the result.
void* _shc_bmalloc(size_t size, const char* file, int line) {
  void* block = utils::bmalloc(size);
  if (block != nullptr) return block;
  ++shcEnv.mallocFailures;
  // Tested here as well, so that no process name is built when error tracing is off.
  if ((shcEnv.debugLevel & kShcDbgError) != 0) {
    shcTrace(kShcDbgError, "_shc_bmalloc: '%s' bmalloc FAILED! size %d, file: %s:%d\n", debug_name().c_str(), int(size),
             file != nullptr ? file : "unknown file", line);
  }
  switch (shcEnv.mallocMode) {
    case 2:
      for (uint32_t attempts = 0;; ++attempts) {
        // With mallocRetries at 3 there are three pauses, each followed by a new attempt, before
        // the process kills itself. With 0 it does so at once.
        if (attempts >= shcEnv.mallocRetries) {
          ++shcEnv.mallocFatals;
          ose::kill_proc(ose::current_process());
        }
        shc_delay(shcEnv.mallocDelay);
        ++shcEnv.mallocRetriesDone;
        if ((block = utils::bmalloc(size)) != nullptr) return block;
      }
    case 3:
      ose::stop(loadmod::vazi_pid);
      // Stops the caller's own block, so the null below is returned only after the block has been
      // started again.
      ose::stop(ose::get_bid(ose::current_process()));
      return nullptr;
    default: return nullptr;
  }
}

// Returns a copy of the given size under the same signal number and leaves the original with the
// caller. It never returns null: after 1000 failed tries, 50 delay units apart, the process
// reports an event and kills itself. Callers rely on this and use the copy unchecked.
ose::SIGNAL* shcCopySig(ose::SIGNAL* signal, ose::OSBUFSIZE size) {
  constexpr int kTries = 1000;
  constexpr uint32_t kPause = 50;
  ose::OSBUFSIZE have = std::min(size, ose::sigsize(&signal));
  for (int i = 0; i < kTries; ++i) {
    ose::SIGNAL* copy = utils::kalloc(size, ose::get32(signal, 0));
    if (copy != nullptr) {
      std::memcpy(copy, signal, have);
      // Copying a signal of 60 bytes into 100 clears the last 40. A smaller size cuts the copy
      // short instead.
      std::memset(reinterpret_cast<uint8_t*>(copy) + have, 0, size - have);
      return copy;
    }
    shcTrace(kShcDbgError, "shcCopySig: NULL alloc\n");
    shc_delay(kPause);
  }
  char name[32] = {};
  utils::get_proc_name(0, name, sizeof name);
  char text[kShcEvtTextBytes];
  std::snprintf(text, sizeof text, "%s terminated (shcCopySig: sig alloc failed %lu bytes)", name,
                static_cast<unsigned long>(size));
  loadmod::genevent(&fulcrumEvtRec_FulcrumWarning, text, unsigned(ose::current_process()));
  ose::kill_proc(ose::current_process());
  return nullptr;
}

void shcProcessEnvInit(ose::PROCESS processId, const char* label) {
  char* subscriber = ose::get_env(ose::get_bid(ose::current_process()), "VAZI_SUBSCRIBER");
  if (subscriber == nullptr) {
    shcTrace(kShcDbgError, "shcProcessEnvInit: %s: no VAZI_SUBSCRIBER\n", label != nullptr ? label : "");
    return;
  }
  ose::set_env(processId, "VAZI_SUBSCRIBER", subscriber);
  // The value came in a buffer that is now ours to free, unlike in the early return, where there
  // was none.
  ose::free_buf(&subscriber);
}

// Returns 0 on failure. The new process is not started here.
ose::PROCESS shcCreateProcess(const char* name, ose::OSENTRYPOINT entry, ose::OSADDRESS stack,
                              ose::OSPRIORITY priority) {
  const ose::PROCESS pid =
      ose::create_process(ose::OS_PRI_PROC, name, std::move(entry), stack, priority, 0, 0, nullptr, 0, 0);
  if (pid != 0) ose::efs_clone(pid);
  return pid;
}

// The child's half of a handshake: it writes its own process id into its supervisor's environment,
// where shcStood looks for it.
void shcTellStands(const char* supervisorVariable, const char* standsVariable) {
  const ose::PROCESS self = ose::current_process();
  const auto supervisor = ose::PROCESS(ose::get_envp(self, supervisorVariable));
  if (supervisor != 0) ose::set_envp(supervisor, standsVariable, self);
}

// Comparing ids, not just testing for a value, keeps an earlier child's mark from counting for a
// new one. A child of 0 is refused because an unset variable reads as 0 too.
bool shcStood(ose::PROCESS child, const char* standsVariable) {
  return child != 0 && ose::PROCESS(ose::get_envp(ose::current_process(), standsVariable)) == child;
}

void shcCalculateDebugProcessName(ose::PROCESS processId, char* buffer, int length) {
  if (buffer == nullptr || length <= 20) {
    if (buffer != nullptr && length > 0) std::memset(buffer, 0, size_t(length));
    shcTrace(kShcDbgError, "shcCalculateDebugProcessName: no room for a name, length %d\n", length);
    return;
  }
  std::memset(buffer, 0, size_t(length));
  ose::PROCESS pid = processId != 0 ? processId : ose::current_process();
  utils::get_proc_name(pid, buffer, size_t(length));
  char suffix[11];
  std::snprintf(suffix, sizeof suffix, "(%08x)", unsigned(pid));
  size_t used = std::strlen(buffer);
  // The suffix has 10 characters and is added whole or not at all. In a 60-byte buffer it fits
  // behind names of up to 49. The terminator is left from the memset.
  if (used + std::strlen(suffix) <= size_t(length - 1)) std::memcpy(buffer + used, suffix, std::strlen(suffix));
}

// Reads the digits after the first dot: "x.12" gives 12, while a name without a dot or without
// digits behind it gives 0.
uint32_t shcGetServiceGroupFromName() {
  char name[64] = {};
  utils::get_proc_name(0, name, sizeof name);
  const char* dot = std::strchr(name, '.');
  uint32_t group = 0;
  for (const char* p = dot != nullptr ? dot + 1 : ""; *p >= '0' && *p <= '9'; ++p)
    group = group * 10 + uint32_t(*p - '0');
  return group;
}

namespace {

// Compares whole path components, so "a/../b" matches and "a..b" does not.
bool has_parent_component(std::string_view name) {
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// On success directory receives only the prefix, which is empty if the name was found as given. It
// needs 16 bytes for the longest prefix.
int shcFindScriptFile(const char* name, char* directory) {
  if (name == nullptr || *name == '\0' || directory == nullptr) return 0;
  if (has_parent_component(name)) {
    shcTrace(kShcDbgError, "shcFindScriptFile: '%.64s' leaves the script directories\n", name);
    return 0;
  }
  constexpr size_t kMaxPath = 79;
  for (const char* dir : {"", "/ftl0/usr/home/", "/ftl0/"}) {
    std::string path = std::string(dir) + name;
    // A later, shorter prefix may still fit: a name of 70 characters is too long behind the second
    // prefix (85) but not behind the third (76).
    if (path.size() > kMaxPath) continue;
    ose::Stat st{};
    if (ose::stat(path.c_str(), &st) != 0) continue;
    bool readable = (st.mode & S_IFMT) == S_IFREG && (st.mode & S_IRUSR) != 0;
    // The first path that exists decides. A directory or unreadable file there ends the search.
    if (!readable) return 0;
    std::strcpy(directory, dir);
    return 1;
  }
  return 0;
}

void shcErrorStop(bool userCalled, uint32_t errorCode, uint32_t extra) {
  if (shcEnv.errorStop == 0) {
    shcTrace(kShcDbgError, "shcErrorStop: called, but env isn't set\n");
    return;
  }
  constexpr uint32_t kPause = 12000;
  std::string name = debug_name();
  // Holds the process here until errorStop is cleared from elsewhere, as it is read again each
  // round.
  for (uint32_t round = 1; shcEnv.errorStop != 0; ++round) {
    utils::dbgprintf(
        "shcErrorStop: error handler %s, proc '%s' %08x, %s 0x%08x, extra 0x%08x, user-called %d, round %u\n",
        round == 1 ? "just called" : "still stopped", name.c_str(), unsigned(ose::current_process()),
        (errorCode & 0x80000000) != 0 ? "Fatal-Error" : "Non-Fatal-Error", errorCode, extra, userCalled ? 1 : 0, round);
    shc_delay(kPause);
  }
}

}  // namespace fulcrum
