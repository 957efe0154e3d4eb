// libFuzzer over the CGI dispatch: each input is one request, its first
// byte choosing the path and how the user name meets the session, the rest
// the query (the dispatch rewrites it in place). Every input must end in a
// page, no page or an error page, without a crash or a read past a text.
// Build with the fuzz preset and run by hand, seeded with the dispatch
// tests' queries in seeds/:
//
//   cmake --preset fuzz && cmake --build --preset fuzz -j 4 --target cgi_fuzz
//   build/fuzz/cairn/webbroker/cgi_fuzz -max_total_time=600 corpus cairn/webbroker/fuzz/seeds
//
// The event and the module heap need a kernel, so every input runs in a
// process of one kernel that lives for the whole session.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cairn/webbroker/cgi_dispatch.h"
#include "loadmod/heap/heap.h"
#include "ose/fuzz_kernel.h"

namespace {

// A page of every text the dispatch filled, read to its terminator.
char* stand_in(cairn::wwwCommon* request, cairn::HttpResponse* response) {
  const std::string page = std::string(request->path) + "|" + request->query + "|" + request->user + "|" +
                           request->profile + "|" + request->clientAddress;
  auto* text = static_cast<char*>(loadmod::malloc(page.size() + 1));
  if (!text) std::abort();
  std::memcpy(text, page.c_str(), page.size() + 1);
  *response = page.size() % 2 ? cairn::kResponsePage : cairn::kResponseRedirect;
  return text;
}

void setUp() { cairn::wbCgiGenerators = {stand_in, stand_in, stand_in, stand_in, stand_in, stand_in}; }

void take(const uint8_t* data, size_t size) {
  static const char* const kPaths[] = {"/cgi/action", "/cgi/menu",  "/cgi/xml",   "/cgi/vs",
                                       "/cgi/help",   "/cgi/debug", "/cgi/other", "/cgi/action/"};
  static const char* const kUsers[] = {"admin", "12:admin", "12:root", "", ":", "admin:"};
  const uint8_t choice = size ? data[0] : 0;
  std::string path = kPaths[choice % 8];
  std::string user = kUsers[(choice >> 3) % 6];
  authentication::authRequestOrderV1 session;
  std::strcpy(session.user, "admin");
  std::strcpy(session.profile, choice & 0x40 ? "vSwitchAdmin" : "systemAdmin");
  session.vSwitch = choice & 0x40 ? 3 : 0;
  std::vector<char> query(data + (size ? 1 : 0), data + size);
  query.push_back(0);
  char client[] = "10.1.1.1";
  cairn::HttpResponse response = cairn::kResponsePage;
  char* page = cairn::ProcessCgiRequest(path.data(), query.data(), client, user.data(),
                                        choice & 0x80 ? nullptr : &session, cairn::kSessionHttp, &response);
  if (!page && response != cairn::kResponseNoPage) std::abort();
  loadmod::free(page);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ose::fuzz::start_kernel(setUp, take);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ose::fuzz::hand_over(data, size);
  return 0;
}
