// libFuzzer over one kit connection: each input is a client's stream,
// given in pieces (its first byte sets their size) to a connection over the
// memory porting layer, with a CGI exit that answers at once and a file
// layer of memory with a soft page (its value the request's form). Every input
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

// A file layer of memory: a soft page, a help page and a script. Every
// path the kit hands it must be decoded already: beginning with "/",
// without a NUL or a backslash.
struct Page {
  const char* path;
  const char* text;
};
constexpr Page kPages[] = {{"/index.htm", "<p><!--sp:sessionId--><!--sp#2--></p>"},
                           {"/help/a.htm", "<!--sp:x-->"},
                           {"/scripts/a.js", "var a;"}};
const Page* g_open[httpd::kRpConnections] = {};
size_t g_read[httpd::kRpConnections] = {};

int open_file(unsigned entry, const char* path) {
  if (path[0] != '/' || std::strchr(path, '\\')) std::abort();
  for (const Page& page : kPages)
    if (std::strcmp(page.path, path) == 0) {
      g_open[entry] = &page;
      g_read[entry] = 0;
      return 0;
    }
  return httpd::kSfsNoSuchFile;
}
int open_status(unsigned entry, bool* complete, httpd::SfsFileInfo* info) {
  *complete = true;
  info->size = uint32_t(std::strlen(g_open[entry]->text));
  info->mime = httpd::RpMimeTypeOfName(g_open[entry]->path);
  return 0;
}
int read_file(unsigned entry, uint8_t* buffer, uint32_t count) {
  const char* text = g_open[entry]->text + g_read[entry];
  const size_t n = std::min<size_t>(count, std::strlen(text));
  std::memcpy(buffer, text, n);
  g_read[entry] += n;
  return 0;
}
int read_status(unsigned entry, int* status, uint32_t* count) {
  static size_t last[httpd::kRpConnections] = {};
  *count = uint32_t(g_read[entry] - last[entry]);
  *status = *count ? httpd::kSfsData : httpd::kSfsEndOfFile;
  last[entry] = g_read[entry];
  return 0;
}
int close_file(unsigned entry) {
  g_open[entry] = nullptr;
  return 0;
}
int complete_at_once(unsigned, bool* complete) {
  *complete = true;
  return 0;
}
int no_files(unsigned) { return 0; }
int no_files_end() { return 0; }
const httpd::SfsPort kFiles = {no_files,  no_files_end, open_file,  open_status,
                               read_file, read_status,  close_file, complete_at_once};

int realm_of(httpd::RpRequest*, int result, httpd::RpFileObject* object) {
  object->soft_page = object->mime == httpd::kRpMimeHtml && std::strncmp(object->url, "/help/", 6) != 0;
  return result;
}
const char* value_of(httpd::RpRequest* request, int, const char*) { return httpd::RpGetFormBuffer(request); }

void take(const uint8_t* data, size_t size) {
  httpd::test::loopback_reset();
  httpd::RpPorting porting;
  porting.tcp = httpd::test::loopback_port();
  porting.cgi = answer;
  porting.files = &kFiles;
  porting.file_states = realm_of;
  porting.soft_page_function = value_of;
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
