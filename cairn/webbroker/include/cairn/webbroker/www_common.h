// One web request as every page generator sees it, and the response kinds
// a page goes back with.
#pragma once

#include <cstdint>
#include <string>

#include "authentication/auth_api.h"
#include "cairn/webbroker/attr_val_parser.h"

namespace cairn {

// The response kind of a page, as www applies it to the HTTP answer: 0 and 1
// a page (200), 2 a redirect to the text, 3 not modified, 4 access not
// allowed (401), 5 no page (answered as an unknown URL), 6 server error.
enum HttpResponse : uint32_t {
  kResponsePage = 0,
  kResponseXmlPage = 1,
  kResponseRedirect = 2,
  kResponseNotModified = 3,
  kResponseNotAllowed = 4,
  kResponseNoPage = 5,
  kResponseServerError = 6,
};

// The transport of a login session.
enum eSessionType : uint32_t { kSessionHttp = 1, kSessionHttps = 2 };

// The alarm monitor's part of a request: the monitored vSwitch and
// vRouter, the statistic, the criteria ("mid", "mv"), and what the
// monitor page's commit found wrong with them.
struct MonitorData {
  char* vSwitch = nullptr;    // "mvs": a vSwitch name, "*" for all
  char* vRouter = nullptr;    // "mvr": a vRouter name, "*" for all
  char* condition = nullptr;  // "mw": the statistic's view position
  bool fieldError = false;    // the field errorField (1, 2 or 6 of the alarm row) was left out
  uint32_t errorField = 0;
  bool appError = false;  // the alarm monitor refused the row or pushed a message
  std::string errorText;
  LimitList limits;
};

// The request record. Every text is borrowed (from the request signal, the
// session record or the query parser); the record owns nothing. The
// dispatch fills session to sessionVSwitch, the preset vSwitchNumber and
// sessionType; the table page frame parses the query into the rest.
struct wwwCommon {
  authentication::authRequestOrderV1* session;  // null without a login session
  const char* profile;                          // the session's, or "systemAdmin" for a session-less help page
  char* clientAddress;                          // dotted IPv4
  char* user;                                   // the login name, without the kit's "<session>:" prefix
  char* path;
  char* query;  // after the Flash decoding
  char* vs;
  char* vr;
  uint32_t sessionVSwitch;  // 0 for system users and without a session
  uint32_t vSwitchNumber;   // preset to a vSwitch user's own
  uint32_t vRouterNumber;
  char* act;
  char* cmd;
  char* show;
  char* next;
  char* prev;
  RowList* rows;      // the parsed form's rows, or null
  LimitList* limits;  // its filter limits, or null
  MonitorData* monitor;
  char* sid;
  eSessionType sessionType;
};

// A page generator: the page as a NUL-terminated text on the module heap
// (loadmod::malloc), or null; sets *response.
using PageGenerator = char* (*)(wwwCommon* request, HttpResponse* response);

}  // namespace cairn
