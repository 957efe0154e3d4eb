// The dispatcher of "/cgi/xml": the query parsed, the vSwitch and vRouter
// checked, a vSwitch profile kept to its own vSwitch, and the feed of the
// query's "act" run.

#include "cairn/webbroker/xml_api.h"

#include <cstring>

#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/web_common.h"

namespace cairn {

namespace {

const char* text_or_empty(const char* text) { return text ? text : ""; }

// The feeds by act, compared in this order. A feed the system profiles
// alone may ask for is passed over for the others; a null feed is not
// served yet and answers the failure document.
struct ActFeed {
  const char* act;
  XmlApi::Feed feed;
  bool systemProfilesOnly;
};
constexpr ActFeed kActFeeds[] = {
    {"sharedVRouters", XmlApi::SharedVRouters, false},  // the wizard's shared vRouters
    {"db-info", XmlApi::DashboardInfo, false},
    {"db-events", XmlApi::DashboardEventCount, false},
    {"graph-info", XmlApi::GraphInfo, false},  // the graphs
    {"graph-data", XmlApi::GraphData, false},
    {"graph-swf", XmlApi::GraphSwf, false},
    {"box-info", XmlApi::BoxInfo, true},  // the switch view
    {"box-data", XmlApi::BoxData, true},
    {"box-list", XmlApi::BoxList, true},
    {"box-swf", XmlApi::BoxSwf, true},
    {"vswGet", XmlApi::vswGet, false},  // the virtual service wizard
    {"vswAdd", XmlApi::vswAdd, false},
    {"vswModify", XmlApi::vswModify, false},
    {"vswDelete", XmlApi::vswDelete, false},
    {"vsw-swf", XmlApi::vswSwf, false},
    {"oreVars", XmlApi::oreVars, false},  // the object rule editor
    {"ore-swf", XmlApi::oreSwf, false},
};

bool is_profile(const wwwCommon* request, const char* profile) {
  return std::strcmp(text_or_empty(request->profile), profile) == 0;
}

bool not_served(std::ostringstream& /*out*/, wwwCommon* /*request*/) { return false; }

bool table_feed(std::ostringstream& out, wwwCommon* request) { return XmlApi::DumpXML(out, request, false); }

// The feed of the request's act; the table XML for any other act.
XmlApi::Feed feed_of(const wwwCommon* request) {
  const bool systemProfile = is_profile(request, "systemAdmin") || is_profile(request, "systemOperator");
  for (const ActFeed& entry : kActFeeds) {
    if (Strcasecmp(text_or_empty(request->act), entry.act) != 0) continue;
    if (entry.systemProfilesOnly && !systemProfile) continue;
    return entry.feed ? entry.feed : not_served;
  }
  return table_feed;
}

// A vSwitch or vRouter number: a whole decimal number within the 8 bits of
// the environment's context word ("" is 0); a larger one would read
// another vSwitch.
bool read_context_number(const char* text, uint32_t* number) {
  unsigned value = 0;
  if (!WebCommon::string2Uint32(text, &value, 10) || value > 0xFF) return false;
  *number = value;
  return true;
}

// The request's vSwitch and vRouter; false with the error answer written.
bool fix_context(std::ostringstream& out, wwwCommon* request) {
  if (!read_context_number(request->vs, &request->vSwitchNumber)) {
    WebCommon::simpleXmlErrorPage(out, request, "Invalid vSwitch");
    return false;
  }
  if (!read_context_number(request->vr, &request->vRouterNumber)) {
    WebCommon::simpleXmlErrorPage(out, request, "Invalid vRouter");
    return false;
  }
  if (is_profile(request, "vSwitchAdmin") || is_profile(request, "vSwitchOperator")) {
    request->vSwitchNumber = request->sessionVSwitch;
    AttrValParser::Replace(&request->vs, request->sessionVSwitch);
  }
  return true;
}

}  // namespace

char* XmlApi::ProcessRequest(wwwCommon* request, HttpResponse* response) {
  *response = kResponsePage;
  const AttrRequestList attrs = {{"vs", &request->vs},   {"vr", &request->vr},     {"act", &request->act},
                                 {"cmd", &request->cmd}, {"show", &request->show}, {"next", &request->next},
                                 {"sid", &request->sid}};
  RowList rows;
  LimitList limits;
  const bool parsed = AttrValParser::Parse(text_or_empty(request->query), attrs, rows, limits) != 0;
  request->rows = &rows;
  request->limits = &limits;
  std::ostringstream out;
  if (parsed && fix_context(out, request) && !feed_of(request)(out, request)) out << XmlApi::kFailureDocument;
  AttrValParser::Free(attrs, &rows, &limits);
  request->rows = nullptr;
  request->limits = nullptr;
  if (!parsed) {
    *response = kResponseNoPage;
    return nullptr;
  }
  // A page the module heap cannot hold is the server's error.
  char* page = pageOnModuleHeap(out.view());
  if (!page) *response = kResponseServerError;
  return page;
}

}  // namespace cairn
