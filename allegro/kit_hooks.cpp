#include "allegro/kit_hooks.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "allegro/sessions.h"

namespace allegro {

void RpCheckQuery(httpd::RpRequest* request, const char* query) {
  if (!query || !*query) return;
  if (std::isdigit(static_cast<unsigned char>(*query))) return httpd::RpStoreQueryValues(request, query);
  const char* second = std::strchr(query, '?');
  const size_t length = second ? size_t(second - query) : std::strlen(query);
  httpd::RpSetArgumentText(request, query, length);
  const std::string argument(query, length);
  tqAddSessionIdToUsername(httpd::RpGetUserNameBuffer(request), argument.c_str());
  if (second) httpd::RpStoreQueryValues(request, second + 1);
}

int RpHandleFileStates(httpd::RpRequest* request, int result, httpd::RpFileObject* object) {
  if (result == httpd::kSfsNoFileTable) return httpd::kRpFileAbort;
  if (result != 0) return result;
  object->access = tqDetermineObjectAccess(object->url);
  object->soft_page = false;
  if (object->mime == httpd::kRpMimeHtml && !std::string_view(object->url).starts_with("/help/")) {
    object->soft_page = true;
    PreprocessSoftPage(request, 0);
  }
  return httpd::kRpFileServe;
}

void PreprocessSoftPage(httpd::RpRequest* request, unsigned) {
  const char* form = httpd::RpGetFormBuffer(request);
  if (!*form) return;
  char* cookie = httpd::RpGetCookieBuffer(request);
  std::memset(cookie, 0, httpd::kRpCookieBytes);
  std::string name, value;
  while (httpd::RpGetFormItem(&form, &name, &value)) {
    if (name != "sid") continue;
    value.copy(cookie, httpd::kRpCookieBytes - 1);
    return;
  }
}

const char* RpSoftPageFunction(httpd::RpRequest* request, int operation, const char* name) {
  if (operation != httpd::kRpSoftPageGet) return "";
  if (std::strcmp(name, "sessionId") == 0) return httpd::RpGetCookieBuffer(request);
  if (std::strcmp(name, "accessMode") == 0) return httpd::RpRequestIsSecure(request) ? "https" : "http";
  return "";
}

const char* SpGetIndexedString(httpd::RpData*, unsigned) { return "The Indexed String"; }

}  // namespace allegro
