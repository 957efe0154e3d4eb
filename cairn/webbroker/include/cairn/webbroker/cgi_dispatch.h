// The CGI dispatch of a web request process: the Flash front end's query
// decoded, the request recorded as an event, its user checked against its
// login session, and the page generator of its path called.
#pragma once

#include <string>

#include "cairn/webbroker/www_common.h"

namespace cairn {

// The generators of the six CGI paths, matched exactly and case-sensitively
// in this order. Each is bound by the code that writes its pages; a path
// whose generator is null gets no page (kind 5).
struct CgiGenerators {
  PageGenerator action;  // "/cgi/action": the table pages
  PageGenerator menu;    // "/cgi/menu"
  PageGenerator xml;     // "/cgi/xml"
  PageGenerator vs;      // "/cgi/vs"
  PageGenerator help;    // "/cgi/help": also served without a session
  PageGenerator debug;   // "/cgi/debug"
};
extern CgiGenerators wbCgiGenerators;

// The page of one request, or null; *response is its kind. `query` may be
// rewritten in place (never lengthened). `session` is the login session's
// record, null without one: then only "/cgi/help" is served, as
// "systemAdmin" in vSwitch 0. A user name "<n>:<user>" is checked by its
// user part. Refused requests (a null or empty query, a user that is not the
// session's, a path without a generator) get no page and kind 5.
char* ProcessCgiRequest(char* path, char* query, char* clientAddress, char* user,
                        authentication::authRequestOrderV1* session, eSessionType sessionType, HttpResponse* response);

// The Flash front end's query ("fla=1%07" and then '=' as "%08" and '&' as
// "%07") decoded in place; any other query unchanged.
void DecodeFlashQuery(char* query);

// The query as the request event shows it: the values of the form keys
// that may carry what the operator typed ("fv", "_multi_fv", "ov" and the
// answers "qv...") as "***", the rest unchanged.
std::string MaskedQuery(const char* query);

}  // namespace cairn
