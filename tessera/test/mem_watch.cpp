/*
 * Wraps malloc, realloc and free and hands the wrappers to OpenSSL while static objects are
 * initialized. Each block carries a hidden header with its size and allocating source, which the
 * free wrapper reads to decide whether to search the block before releasing it. Tests drive two
 * independent controls: an atomic countdown that makes one allocation fail, and a list of secrets
 * kept under a mutex.
 */
#include "mem_watch.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tessera::test::mem {
namespace {

// Each block is preceded by its size and the source file that allocated it.
constexpr size_t kHeader = 16;
// The key manager's own blocks are watched; the library's internal copies
// are its own business.
constexpr char kWatchedSources[] = "tessera/";

std::atomic<long> gRefuseAfter{-1};
std::atomic<long> gRefused{0};
std::mutex gWatchLock;
bool gWatching = false;
std::vector<std::vector<uint8_t>> gSecrets;
int gUnwiped = 0;

// With a countdown of 2, two calls take it to 1 and 0 and are let through; the third finds 0,
// leaves -1 and is refused, after which the negative count admits everything.
bool refuseThisOne() {
  long left = gRefuseAfter.load();
  while (left >= 0) {
    if (gRefuseAfter.compare_exchange_weak(left, left - 1)) {
      if (left != 0) return false;
      ++gRefused;
      return true;
    }
  }
  return false;
}

void check(const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> hold(gWatchLock);
  if (!gWatching) return;
  const auto holds = [&](const std::vector<uint8_t>& secret) {
    // An empty pattern matches at the start of the data, so without the first test it would count
    // each non-empty block.
    return !secret.empty() && std::search(data, data + size, secret.begin(), secret.end()) != data + size;
  };
  if (std::any_of(gSecrets.begin(), gSecrets.end(), holds)) ++gUnwiped;
}

void* watchedMalloc(size_t n, const char* file, int) {
  if (refuseThisOne()) return nullptr;
  auto* block = static_cast<uint8_t*>(std::malloc(n + kHeader));
  if (!block) return nullptr;
  std::memcpy(block, &n, sizeof n);
  std::memcpy(block + sizeof n, &file, sizeof file);
  return block + kHeader;
}

void watchedFree(void* p, const char*, int) {
  if (!p) return;
  uint8_t* block = static_cast<uint8_t*>(p) - kHeader;
  size_t n;
  const char* file;
  std::memcpy(&n, block, sizeof n);
  std::memcpy(&file, block + sizeof n, sizeof file);
  if (file && std::strstr(file, kWatchedSources)) check(static_cast<uint8_t*>(p), n);
  std::free(block);
}

void* watchedRealloc(void* p, size_t n, const char* file, int line) {
  if (!p) return watchedMalloc(n, file, line);
  if (n == 0) {
    watchedFree(p, file, line);
    return nullptr;
  }
  // A refused move returns before the old block is touched, as realloc's contract demands. On
  // success the old copy is freed through the wrapper, so it is searched too.
  void* moved = watchedMalloc(n, file, line);
  if (!moved) return nullptr;
  size_t old;
  std::memcpy(&old, static_cast<uint8_t*>(p) - kHeader, sizeof old);
  std::memcpy(moved, p, std::min(old, n));
  watchedFree(p, file, line);
  return moved;
}

const bool gInstalled = CRYPTO_set_mem_functions(watchedMalloc, watchedRealloc, watchedFree) == 1;

}  // namespace

bool installed() { return gInstalled; }

void refuseAfter(long succeed) {
  gRefused = 0;
  gRefuseAfter = succeed;
}

void refuseNone() { gRefuseAfter = -1; }

long refused() { return gRefused; }

void watchFor(const std::vector<std::vector<uint8_t>>& secrets, size_t window) {
  std::lock_guard<std::mutex> hold(gWatchLock);
  gSecrets.clear();
  for (const std::vector<uint8_t>& s : secrets)
    gSecrets.emplace_back(s.begin(), s.begin() + long(std::min(window, s.size())));
  gUnwiped = 0;
  gWatching = true;
}

int unwiped() {
  std::lock_guard<std::mutex> hold(gWatchLock);
  return gUnwiped;
}

void stopWatching() {
  std::lock_guard<std::mutex> hold(gWatchLock);
  gWatching = false;
}

}  // namespace tessera::test::mem
