// The namespace suffix: what makes service names local to their system.
//
// Every name that a process publishes or subscribes to in the name service
// is its own name followed by "-" and the local system name, so processes of
// two systems that share a name server never see each other's services.
#pragma once

#include <cstddef>

namespace utils {

// The calling process's suffix: "-<system name>", learnt once per process and
// kept (its address) in the process's pointer variable NS_SUFFIX; the text
// lives as long as the process. "<no-system-name>" (not kept) when the text
// cannot be allocated. Never null.
const char* kos_get_namespace_suffix();

// Writes `name` followed by the suffix into the `size` bytes at `buffer`.
//   >=0 : the length written
//   -1  : it would not fit (length(name) + length(suffix) + 1 > size), or
//         buffer or name is null; nothing is written
int kos_add_namespace(char* buffer, size_t size, const char* name);

// Cuts the suffix off `name` in place when the name is longer than the suffix
// and ends with it; returns `name` in every case (null stays null).
char* kos_strip_namespace(char* name);

}  // namespace utils
