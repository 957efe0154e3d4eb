// The CGI dispatch.

#include "cairn/webbroker/cgi_dispatch.h"

#include <cstring>

#include "allegro/www_events.h"
#include "cairn/util/token.h"
#include "loadmod/event.h"

namespace cairn {

CgiGenerators wbCgiGenerators = {};

namespace {

constexpr char kFlashMark[] = "fla=1";
constexpr size_t kFlashPrefix = 8;  // "fla=1%07"
constexpr char kMask[] = "***";

// Whether the value of `key` is masked in the request event.
bool masked_key(std::string_view key) {
  return key == "fv" || key == "_multi_fv" || key == "ov" || key.substr(0, 2) == "qv";
}

// The generator of `path`, or null.
PageGenerator generator_of(const char* path) {
  const struct {
    const char* path;
    PageGenerator generator;
  } table[] = {
      {"/cgi/action", wbCgiGenerators.action}, {"/cgi/menu", wbCgiGenerators.menu},
      {"/cgi/xml", wbCgiGenerators.xml},       {"/cgi/vs", wbCgiGenerators.vs},
      {"/cgi/help", wbCgiGenerators.help},     {"/cgi/debug", wbCgiGenerators.debug},
  };
  for (const auto& entry : table)
    if (std::strcmp(path, entry.path) == 0) return entry.generator;
  return nullptr;
}

}  // namespace

void DecodeFlashQuery(char* query) {
  if (std::strncmp(query, kFlashMark, std::strlen(kFlashMark)) != 0) return;
  const size_t length = std::strlen(query);
  std::string decoded = query + (length < kFlashPrefix ? length : kFlashPrefix);
  decoded = searchReplace(searchReplace(decoded, "%08", "="), "%07", "&");
  std::memcpy(query, decoded.c_str(), decoded.size() + 1);
}

std::string MaskedQuery(const char* query) {
  std::string shown;
  const std::string_view text(query);
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(text.find('&', start), text.size());
    const std::string_view pair = text.substr(start, end - start);
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos && masked_key(pair.substr(0, equals)))
      (shown += pair.substr(0, equals + 1)) += kMask;
    else
      shown += pair;
    if (end == text.size()) return shown;
    shown += '&';
    start = end + 1;
  }
}

char* ProcessCgiRequest(char* path, char* query, char* clientAddress, char* user,
                        authentication::authRequestOrderV1* session, eSessionType sessionType, HttpResponse* response) {
  *response = kResponseNoPage;
  if (!query || !path) return nullptr;
  DecodeFlashQuery(query);
  loadmod::genevent(&allegro::www_evt_process_request, clientAddress ? clientAddress : "", path,
                    MaskedQuery(query).c_str());
  if (!*query) return nullptr;
  wwwCommon request = {};
  request.path = path;
  request.query = query;
  request.clientAddress = clientAddress;
  request.sessionType = sessionType;
  char* colon = user ? std::strchr(user, ':') : nullptr;
  request.user = colon ? colon + 1 : user;
  if (session) {
    if (!request.user || std::strncmp(session->user, request.user, sizeof session->user) != 0) return nullptr;
    request.session = session;
    request.profile = session->profile;
    request.sessionVSwitch = session->vSwitch;
    if (session->vSwitch != 0) request.vSwitchNumber = session->vSwitch;
  } else {
    if (std::strcmp(path, "/cgi/help") != 0) return nullptr;
    request.profile = "systemAdmin";
  }
  const PageGenerator generator = generator_of(path);
  return generator ? generator(&request, response) : nullptr;
}

}  // namespace cairn
