// The dashboard's feeds: the masthead (who is logged in where, the event
// counts' poll and links, the buttons) and the event counts it polls.

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/util/token.h"
#include "cairn/webbroker/web_common.h"
#include "cairn/webbroker/xml_api.h"

namespace cairn {

namespace {

constexpr char kSaveCommand[] = "switchServices httpd debug saveCfg";
constexpr unsigned kModifyOnly = 3;
constexpr size_t kCut = 30;

const char* text_or_empty(const char* text) { return text ? text : ""; }

bool is_profile(const wwwCommon* request, std::string_view profile) {
  return text_or_empty(request->profile) == profile;
}

bool is_system_profile(const wwwCommon* request) {
  return is_profile(request, "systemAdmin") || is_profile(request, "systemOperator");
}

bool is_vswitch_profile(const wwwCommon* request) {
  return is_profile(request, "vSwitchAdmin") || is_profile(request, "vSwitchOperator");
}

// The first 30 characters of a value, escaped.
std::string cut(const std::string& text) { return xmlAttributeEscape(text.substr(0, kCut)); }

// A value from the request as a query value of these documents' URLs: the
// octets XML cannot hold percent-encoded, the rest as `xmlAttributeEscape` writes it.
std::string query_value(std::string_view text) { return searchReplace(xmlQueryText(text), '\'', "&#39;"); }

// Field `fx` of the one row of `view` read in `env` (a keyed view's
// first row, after `condition` on its field 0 when given), or `otherwise`.
std::string view_field(const char* view, const refp<cairn_env>& env, unsigned fx, const std::string& otherwise,
                       const char* condition = nullptr) {
  smdb_table* table = nullptr;
  if (!WebCommon::LookupSmdbTable(view, &table)) return otherwise;
  const std::unique_ptr<smdb_iterator> it(table->makeIterator(env.get()));
  if (!it || (condition && !it->addQuery(0, condition))) return otherwise;
  const bool read = table->nKeys() ? it->next() : it->get();
  return read && it->row().haveField(fx) ? it->row().toString(fx) : otherwise;
}

// The event log of the request's user, its commands' blanks as "+".
std::string event_log_link(const wwwCommon* request) {
  std::string link = "/cgi/action?";
  if (is_vswitch_profile(request)) link += "vs=" + query_value(text_or_empty(request->vs)) + "&amp;";
  link += is_system_profile(request) ? "cmd=event+debug+wwwlog" : "cmd=vSwitch+event+debug+wwwlog";
  return link + XmlApi::SessionSuffix(request);
}

constexpr const char* kSeverities[] = {"emergency", "alert",  "critical",      "error",
                                       "warning",   "notice", "informational", "debug"};

void write_status_panel(std::ostringstream& out, const wwwCommon* request) {
  const std::string suffix = XmlApi::SessionSuffix(request), link = event_log_link(request);
  out << "    <statusPanel poll_rate='10' enabled='true' data_url='/cgi/xml?act=db-events" << suffix << "'>\n";
  for (const char* severity : kSeverities)
    out << "        <" << severity << " url='" << link << "&amp;lid=2&amp;lv=" << severity << "' path='event log ["
        << severity << "]'/>\n";
  out << "    </statusPanel>\n";
}

void write_button_bar(std::ostringstream& out, const wwwCommon* request, bool save) {
  const std::string suffix = XmlApi::SessionSuffix(request);
  out << "    <buttonBar>\n"
      << "        <home url='/welcome.htm?act=welcome" << suffix << "' target='" << HTML_FRAME_MAIN << "' path=''/>\n"
      << "        <version url='/cgi/action?cmd=switchServices+httpd+debug+version" << suffix << "' target='"
      << HTML_FRAME_MAIN << "' path='version'/>\n"
      << "        <refresh/>\n";
  if (save)
    out << "        <save url='/cgi/action?cmd=switchServices+httpd+debug+saveCfg" << suffix << "' target='"
        << HTML_FRAME_MAIN << "' path='saveCfg'/>\n";
  out << "        <logout url='/cgi/action?cmd=switchServices+httpd+debug+logout" << suffix << "' target='"
      << HTML_FRAME_MAIN << "' path='logout'/>\n"
      << "        <help url='/cgi/help?cmd=switchServices+httpd+debug+help' target='" << HTML_WINDOW_NEW << "'/>\n"
      << "    </buttonBar>\n";
}

}  // namespace

std::string XmlApi::SessionSuffix(const wwwCommon* request) {
  return *text_or_empty(request->sid) ? "&amp;sid=" + query_value(request->sid) : "";
}

bool XmlApi::DashboardInfo(std::ostringstream& out, wwwCommon* request) {
  // The information panel is the system's, whoever asks.
  const refp<cairn_env> system = WebCommon::RequestEnvironment(request, "systemAdmin", 0);
  out << XmlApi::kDeclaration << "<masthead prompt='" << cut(view_field("www_dashboard_prompt", system, 0, "veyco"))
      << "'>\n    <infoPanel>\n"
      << "        <user>" << cut(text_or_empty(request->user)) << "</user>\n"
      << "        <role>" << cut(text_or_empty(request->profile)) << "</role>\n"
      << "        <name>" << cut(view_field("www_dashboard_sysinfo", system, 0, "N/A")) << "</name>\n"
      << "        <ip>" << cut(view_field("www_dashboard_ipaddress", system, 1, "N/A", "ethMgmt.*")) << "</ip>\n"
      << "    </infoPanel>\n";
  write_status_panel(out, request);
  const bool save = WebCommon::getCommandAccessRights(FeedEnvironment(request), kSaveCommand) >= kModifyOnly;
  write_button_bar(out, request, save);
  out << "</masthead>\n";
  return true;
}

bool XmlApi::DashboardEventCount(std::ostringstream& out, wwwCommon* request) {
  const refp<cairn_env> env = FeedEnvironment(request);
  out << XmlApi::kDeclaration << "<errors time_stamp=\"" << static_cast<unsigned long>(std::time(nullptr)) << '"';
  const bool system = request->vSwitchNumber == 0 && request->vRouterNumber == 0 && is_system_profile(request);
  smdb_table* table = nullptr;
  if (WebCommon::LookupSmdbTable(system ? "www_dashboard_event" : "www_dashboard_vs_event", &table)) {
    const std::unique_ptr<smdb_iterator> it(table->makeIterator(env.get()));
    if (it && (table->nKeys() ? it->next() : it->get())) {
      out << " count=\"";
      for (unsigned fx = 0; fx < table->nFields(); ++fx)
        out << (fx ? "," : "") << (it->row().haveField(fx) ? xmlEscape(it->row().toString(fx)) : "N/A");
      out << '"';
    }
  }
  out << "/>\n";
  return true;
}

}  // namespace cairn
