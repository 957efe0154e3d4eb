// A watch on OpenSSL's allocator, which every block of the key manager's
// keys comes from: installed as the test program starts, before the
// library's first allocation. It refuses allocations when told, and tells
// whether a block of the key manager freed while it watched still held given
// bytes (a key that should have been wiped first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessera::test::mem {

// Whether the watch is installed (the library allocated before it could be).
bool installed();

// The next `succeed` allocations succeed and the one after fails; the
// others all succeed.
void refuseAfter(long succeed);
void refuseNone();
// Allocations refused since the last refuseAfter.
long refused();

// Counts the key manager's blocks (those its own sources allocated) freed
// from now on that hold one of `secrets` (its first `window` bytes at any
// place, or all of it when shorter).
void watchFor(const std::vector<std::vector<uint8_t>>& secrets, size_t window = 16);
int unwiped();
void stopWatching();

}  // namespace tessera::test::mem
