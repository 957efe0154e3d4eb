// Pieces of the tests that run the fast path's engines on the slice's C14
// model: the VI they open on it, its provider, and the addresses and socket
// addresses of their kernel peers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdint>

#include "duza/system/c14vi.h"

namespace duza::test {

class ModelVi : public C14Vi {
 public:
  using C14Vi::C14Vi;
};

// The pools register their memory with the VI's provider; the model's page
// table grants the whole arena already.
inline const C14ViProvider kModelProvider = [] {
  C14ViProvider p;
  p.registerMem = [](uint32_t, const void*, uint32_t) {};
  return p;
}();

// A loopback address of each run of a suite's own (127.<pid>.<last>), so
// that runs side by side never meet.
inline uint32_t run_address(uint32_t last) { return 0x7F000000 | (uint32_t(getpid()) % 0xFFFF) << 8 | last; }

inline sockaddr_in inet(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  return a;
}

}  // namespace duza::test
