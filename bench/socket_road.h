// The socket road alone, beside a benchmark of a protocol over it: the
// lines bench/socket_bench prints from a given one on, run now.
#pragma once

#include <cstdio>
#include <string>

#include "box_fixture.h"

namespace bench {

inline void print_socket_road(const char* socket_bench, const char* from) {
  std::printf("bench/socket_bench, the socket road alone:\n");
  const std::string out = appmgr::test::output_of(std::string(socket_bench) + " 2>&1");
  const size_t at = out.find(from);
  std::printf("%s", at == std::string::npos ? ("  not measured: " + out.substr(0, 500) + "\n").c_str()
                                            : out.substr(at).c_str());
}

}  // namespace bench
