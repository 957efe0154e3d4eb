#include "allegro/random.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstring>

#include "allegro/www_events.h"
#include "appmgr/signals/ddal_signals.h"
#include "kos/ddal.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "utils/platinfo.h"

namespace allegro {
namespace {

constexpr const char* kRngDevice = "HIFN7951";
constexpr uint32_t kRngRead = 11;  // the device's request that reads random bytes
constexpr uint32_t kNoGeneratorPlatform = 3;
constexpr uint32_t kGeneratorFeature = 2;
constexpr int kFirstBytes = 500, kLaterBytes = 4;

void random_event(const char* text) { loadmod::genevent(&www_evt_random_data, text); }

kos::DdalClient* ddal_client(const ServerControlBlock* block) {
  return block && block->ddalHandle ? ose::fromWord32<kos::DdalClient>(block->ddalHandle) : nullptr;
}

// Each device step's result, its bit added to *failed when it is not 1.
void step(int32_t result, uint32_t bit, const char* what, uint32_t* failed) {
  if (result == kos::DDAL_SUCCESS) return;
  random_event(what);
  *failed |= bit;
}

}  // namespace

int tqIsHwRngAvailable() {
  const uint8_t* platform = utils::platGetInfo();
  return platform && utils::platGetPlatType(platform) != kNoGeneratorPlatform &&
                 utils::platHasFeature(platform, kGeneratorFeature)
             ? 1
             : 0;
}

int tqInitHwRngDevice(ServerControlBlock* block) {
  kos::DdalClient* client = nullptr;
  if (kos::ddal_sync_init(&client) != kos::DDAL_SUCCESS) {
    random_event("(tqInitHwRngDevice) ddal_sync_init failed");
    return -1;
  }
  block->ddalHandle = ose::toWord32(client);
  return 1;
}

int tqGetHwRngData(uint8_t* buffer, int size) {
  kos::DdalClient* client = ddal_client(ktcsDataPtr());
  if (!client) return -1;
  if (!buffer || size <= 0) {
    char text[80];
    std::snprintf(text, sizeof text, "(tqGetHwRngData) bad input params. buf: %08x, max: %d",
                  unsigned(uintptr_t(buffer)), size);
    random_event(text);
    return -1;
  }
  uint32_t failed = 0;
  char* path = nullptr;
  step(kos::ddal_sync_query(client, appmgr::DDAL_QUERY_TYPE, kRngDevice, "", &path), 1,
       "(tqGetHwRngData) ddal_sync_query failed", &failed);
  // The query names every such device, blank-separated: the first serves.
  if (path)
    if (char* blank = std::strchr(path, ' ')) *blank = '\0';
  kos::DdalHandle* device = nullptr;
  step(kos::ddal_sync_open(client, path ? path : "", "x", &device), 2, "(tqGetHwRngData) ddal_sync_open failed",
       &failed);
  if (path) loadmod::free(path);
  step(kos::ddal_sync_ioctl(client, device, kRngRead, ose::toWord32(buffer), uint32_t(size), 0, 0), 4,
       "(tqGetHwRngData) ddal_sync_ioctl failed", &failed);
  step(kos::ddal_sync_close(client, device), 8, "(tqGetHwRngData) ddal_sync_close failed", &failed);
  if (failed) {
    char text[80];
    std::snprintf(text, sizeof text, "(tqGetHwRngData) HW failure, Error %02x", unsigned(failed));
    random_event(text);
    return -1;
  }
  random_event("(tqGetHwRngData) HW OK. Got random data");
  return 1;
}

int tqGetSwRngData(httpd::RpData*, uint8_t* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  uint8_t bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return 0;
  const int written = std::snprintf(reinterpret_cast<char*>(buffer), size_t(size), "%10.10u%10.10u",
                                    unsigned(ose::get32(bytes, 0)), unsigned(ose::get32(bytes, 4)));
  OPENSSL_cleanse(bytes, sizeof bytes);
  return written < size ? written : size - 1;
}

int AcGetDeviceRandomInfo(httpd::RpData* kit, const uint8_t** data, uint32_t* length) {
  *data = nullptr;
  *length = 0;
  ServerControlBlock* block = ktcsDataPtr();
  if (!block) return 0;
  uint8_t* buffer = block->randomBuffer;
  *data = buffer;
  if (block->hwRandom == 1) {
    const int want = block->firstRandom ? kFirstBytes : kLaterBytes;
    block->firstRandom = 0;
    const int result = tqGetHwRngData(buffer, want);
    if (result == 1) {
      *length = uint32_t(want);
      return result;
    }
  }
  const int written = tqGetSwRngData(kit, buffer, int(sizeof block->randomBuffer));
  *length = uint32_t(written);
  return written;
}

}  // namespace allegro
