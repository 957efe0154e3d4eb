// Configuration keys.

#include "utils/cfgutil.h"

#include <cstdlib>
#include <cstring>

#include "loadmod/heap/heap.h"
#include "loadmod/heap/module_base.h"
#include "loadmod/signals/control_signals.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "utils/dbg.h"
#include "utils/kalloc.h"

namespace utils {
namespace {

// The module's cache. A nonzero length means "loaded", whether the load
// succeeded or not; the status is the result of that load.
struct Cache {
  bool enabled = true;
  char* buffer = nullptr;
  uint32_t length = 0;
  int status = CFG_UTIL_SUCCESS;
};
Cache g_cache;

constexpr size_t kFillRequestBytes = 20;
constexpr size_t kFillName = 16;

// Makes the buffer hold at least n bytes (0 releases it). Its contents are
// not kept.
int size_buffer(uint32_t n) {
  if (n == 0 || n > g_cache.length) {
    loadmod::free(g_cache.buffer);
    g_cache.buffer = n ? static_cast<char*>(loadmod::malloc(n)) : nullptr;
    g_cache.length = g_cache.buffer ? n : 0;
  }
  return g_cache.buffer ? CFG_UTIL_SUCCESS : CFG_UTIL_OUT_OF_MEMORY;
}

bool volume_present() {
  ose::Stat st;
  return ose::stat("/ftl0", &st) == 0;
}

void await_volume() {
  while (!volume_present()) {
    dbgprintf("\r\nWaiting for /ftl0...\r\n");
    ose::delay(1000);
  }
}

int load(const char* file) {
  if (size_buffer(10) != CFG_UTIL_SUCCESS) return CFG_UTIL_OUT_OF_MEMORY;
  std::memset(g_cache.buffer, 0, 5);
  ose::FILE* f;
  for (;;) {
    await_volume();
    if ((f = ose::fopen(file, "r"))) break;
    if (volume_present()) return CFG_UTIL_FILE_NOT_PRES;
  }
  ose::fclose(f);
  ose::Stat st;
  if (ose::stat(file, &st) != 0) return CFG_UTIL_FILE_STAT_FAILURE;
  if (st.size > UINT32_MAX - 10) return CFG_UTIL_OUT_OF_MEMORY;
  auto size = uint32_t(st.size);
  if (size_buffer(size + 10) != CFG_UTIL_SUCCESS) return CFG_UTIL_OUT_OF_MEMORY;
  std::memset(g_cache.buffer, 0, size + 5);
  if (!(f = ose::fopen(file, "r"))) return CFG_UTIL_FILE_OPEN_FAILURE;
  ose::fread(g_cache.buffer, 1, size, f);  // the bytes after the text stay zero
  ose::fclose(f);
  return CFG_UTIL_SUCCESS;
}

// Has the control process fill the cache from the key file, or fills it here
// when the caller is the control process or the module is still starting.
void fill() {
  ose::PROCESS control = loadmod::vazi_pid;
  if (!control || control == ose::current_process()) {
    cfgUtilFillCache(kCfgUtilFile);
    return;
  }
  ose::SIGNAL* request = kalloc(kFillRequestBytes, loadmod::VAZI_CFG_FILL);
  ose::SIGNAL* death = kalloc(4, loadmod::VAZI_CONTROL_DIED);
  if (!request || !death) {
    g_cache.status = CFG_UTIL_OUT_OF_MEMORY;
    if (request) ose::free_buf(&request);
    if (death) ose::free_buf(&death);
    return;
  }
  char name[sizeof kCfgUtilFile];  // on this process's stack, in the arena
  std::memcpy(name, kCfgUtilFile, sizeof name);
  ose::OSATTREF ref = ose::attach(&death, control);
  ose::put32(request, kFillName, ose::toWord32(name));
  ose::send(&request, control);
  const ose::SIGSELECT selection[] = {2, loadmod::VAZI_CFG_FILL_REPLY, loadmod::VAZI_CONTROL_DIED};
  ose::SIGNAL* reply = ose::receive_from(ose::OS_NO_TIMEOUT, selection, control);
  if (ose::get32(reply, 0) != loadmod::VAZI_CONTROL_DIED) ose::detach(&ref);
  ose::free_buf(&reply);
}

// The value of `key` in the cached text into value (at most size - 1
// characters and a NUL); false when no line holds the key.
bool scan(const char* text, const char* key, char* value, uint32_t size, uint32_t* length) {
  size_t key_length = std::strlen(key);
  for (const char* p = text; *p;) {
    if (std::strncmp(p, key, key_length) == 0 && p[key_length] == ' ') {
      const char* q = std::strchr(p + key_length, '"');
      q = q ? q + 1 : p + std::strlen(p);  // no quote at all: an empty value
      uint32_t n = 0;
      while (q[n] && q[n] != '"' && int64_t(n) < int64_t(size) - 1) {
        value[n] = q[n];
        ++n;
      }
      if (size) value[n] = '\0';
      *length = n;
      return true;
    }
    p += std::strcspn(p, "\n");
    p += std::strspn(p, "\n");
  }
  return false;
}

}  // namespace

void cfgUtilInit() { g_cache = Cache{}; }  // a buffer held from before is not freed

int cfgUtilFillCache(const char* file) {
  if (g_cache.length == 0) g_cache.status = load(file);
  return g_cache.status;
}

void cfgUtilSetCachable(int flag) { g_cache.enabled = flag != 0; }

int cfgUtilGetField(const char* file, const char* key, char* value, uint32_t* length) {
  if (!key || !value || !length) return CFG_UTIL_BAD_PARAM;
  uint32_t size = *length;
  if (size) value[0] = '\0';
  *length = 0;
  if (!file) file = kCfgUtilFile;
  if (std::strcmp(file, kCfgUtilFile) != 0) return CFG_UTIL_BAD_PARAM;
  if (g_cache.length == 0) fill();
  if (g_cache.status != CFG_UTIL_SUCCESS) return g_cache.status;
  // An empty cache here means the control process died while filling it.
  bool found = g_cache.buffer && scan(g_cache.buffer, key, value, size, length);
  if (!g_cache.enabled) size_buffer(0);
  return found ? CFG_UTIL_SUCCESS : CFG_UTIL_VAL_NOT_PRES;
}

uint32_t cfgUtilGetFieldLong(const char* file, const char* key, uint32_t fallback) {
  char value[100];
  uint32_t length = sizeof value;
  if (cfgUtilGetField(file, key, value, &length) != CFG_UTIL_SUCCESS) return fallback;
  return uint32_t(std::strtoul(value, nullptr, 0));
}

const char* cfgUtilGetContents() {
  if (g_cache.length == 0) fill();
  if (g_cache.status != CFG_UTIL_SUCCESS) return cfgUtilPrintErr(g_cache.status);
  return g_cache.buffer ? g_cache.buffer : "";
}

const char* cfgUtilPrintErr(int code) {
  switch (code) {
    case CFG_UTIL_SUCCESS: return "CFG_UTIL_SUCCESS";
    case CFG_UTIL_BAD_PARAM: return "CFG_UTIL_BAD_PARAM";
    case CFG_UTIL_FILE_NOT_PRES: return "CFG_UTIL_FILE_NOT_PRES";
    case CFG_UTIL_KEY_NOT_PRES: return "CFG_UTIL_KEY_NOT_PRES";
    case CFG_UTIL_VAL_NOT_PRES: return "CFG_UTIL_VAL_NOT_PRES";
    case CFG_UTIL_BAD_VAL_FORMAT: return "CFG_UTIL_BAD_VAL_FORMAT";
    case CFG_UTIL_FILE_STAT_FAILURE: return "CFG_UTIL_FILE_STAT_FAILURE";
    case CFG_UTIL_FILE_OPEN_FAILURE: return "CFG_UTIL_FILE_OPEN_FAILURE";
    case CFG_UTIL_OUT_OF_MEMORY: return "CFG_UTIL_OUT_OF_MEMORY";
    default: return "UNKNOWN CFGUTIL ERROR";
  }
}

void cfgUtilServeFill(ose::SIGNAL** request) {
  // The name's address comes from another process: it is read only when it
  // lies in the arena, and only as far as the key file's name goes.
  if (ose::sigsize(request) >= kFillRequestBytes) {
    void* name = reinterpret_cast<void*>(uintptr_t(ose::get32(*request, kFillName)));
    if (ose::arena::contains(name, sizeof kCfgUtilFile) && std::memcmp(name, kCfgUtilFile, sizeof kCfgUtilFile) == 0)
      cfgUtilFillCache(kCfgUtilFile);
  }
  ose::put32(*request, 0, loadmod::VAZI_CFG_FILL_REPLY);
  ose::send(request, ose::sender(request));
}

}  // namespace utils
