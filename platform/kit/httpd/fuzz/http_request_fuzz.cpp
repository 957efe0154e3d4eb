// libFuzzer over one kit connection: each input is a client's stream,
// given in pieces (its first byte sets their size) to a connection over the
// memory porting layer, with a CGI exit that answers at once. Every input
// must end in an answer or a close, without a crash or a read past a
// buffer. Build with the fuzz preset and run by hand, seeded with the
// requests of curl and chromium in seeds/:
//
//   cmake --preset fuzz && cmake --build --preset fuzz -j 4 --target http_request_fuzz
//   build/fuzz/platform/kit/httpd/http_request_fuzz -max_total_time=600 corpus \
//       platform/kit/httpd/fuzz/seeds
//
// The kit reads the kernel's clock, so every input runs in a process of one
// kernel that lives for the whole session.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kit/httpd/httpd.h"
#include "loopback_port.h"
#include "ose/fuzz_kernel.h"

namespace {

void answer(httpd::RpData*, httpd::rpCgi* cgi) {
  static const char kPage[] = "<HTML>fuzz</HTML>";
  cgi->fResponseState = httpd::kRpCgiFinal;
  cgi->fResponseType = cgi->fArgumentBufferLength % 7;
  cgi->fResponseBufferPtr = kPage;
  cgi->fResponseBufferLength = sizeof kPage - 1;
  // The exit reads every text it is given, to their terminators.
  volatile size_t sum = std::strlen(cgi->fPathPtr) + std::strlen(cgi->fUserNamePtr);
  if (cgi->fArgumentBufferPtr) sum = sum + std::strlen(cgi->fArgumentBufferPtr);
}

void take(const uint8_t* data, size_t size) {
  httpd::test::loopback_reset();
  httpd::RpPorting porting;
  porting.tcp = httpd::test::loopback_port();
  porting.cgi = answer;
  httpd::RpData* kit = httpd::AllegroTaskInitMemory(porting);
  if (!kit) std::abort();
  httpd::AllegroTaskInitPort(kit, 80, httpd::kRpPortHttp);
  if (httpd::AllegroTaskInitStart(kit) != 0) std::abort();
  httpd::test::pump(kit);
  const int client = httpd::test::loopback_connect(80);
  const size_t piece = size ? 1 + data[0] % 64 : 1;
  for (size_t at = size ? 1 : 0; at < size; at += piece) {
    httpd::test::loopback_send(client,
                               std::string(reinterpret_cast<const char*>(data) + at, std::min(piece, size - at)));
    httpd::test::pump(kit);
  }
  httpd::test::loopback_close(client);
  httpd::test::pump(kit);
  // The client's end: the connection must be closed by now.
  if (!httpd::test::loopback_closed(client)) std::abort();
  httpd::AllegroTaskDeInit(kit);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ose::fuzz::start_kernel(nullptr, take);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ose::fuzz::hand_over(data, size);
  return 0;
}
