// Signal buffers and zeroed heap blocks.
//
// kalloc is the signal allocator of the whole system: the buffer comes from
// the calling process's pool (through the platform's pool service when the
// card has one). The others are conveniences around it and the module heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace utils {

// A buffer of `size` bytes from the caller's pool, its first word `signo`.
// With the platform's pool service "kos_pool_info", the service chooses the
// buffer (its other bytes are not cleared) and null means it refused; without
// one the OS allocates it, which never fails.
ose::SIGNAL* kalloc(ose::OSBUFSIZE size, ose::SIGSELECT signo);

// Whether the caller's pool has buffers of `size` bytes (the largest of its
// sizes at least): asking for more is an allocation error, which ends the
// caller.
bool kalloc_fits(uint64_t size);

// Stores a reserve hint for the pool service in the caller's variable
// KOSALLOC_RESERVE.
void kalloc_reserve(ose::OSADDRESS reserve);

// Called with the pool request when the pool service refuses a buffer.
void kalloc_failed(const void* request);

// A buffer of `size` bytes, every byte zero but the number in the first word.
// balloc allocates from the OS (never null); bkalloc through kalloc (null
// when kalloc gives null).
ose::SIGNAL* balloc(ose::OSBUFSIZE size, ose::SIGSELECT signo);
ose::SIGNAL* bkalloc(ose::OSBUFSIZE size, ose::SIGSELECT signo);

// A new buffer from kalloc of the same size as `sig`, holding a copy of all of
// it (its number included); null when the allocation fails.
ose::SIGNAL* sig_copy(ose::SIGNAL* sig);

// A zeroed block of the module heap, or null; bfree returns it.
void* bmalloc(size_t size);
void bfree(void* block);

}  // namespace utils
