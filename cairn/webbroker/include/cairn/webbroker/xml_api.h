// "/cgi/xml": the XML feeds the Flash front end and the table pages read
// (the rows of any web command's table, the dashboard's masthead and event
// counts) and the dispatcher that picks one by the query's "act".
#pragma once

#include <sstream>
#include <string>

#include "cairn/smdb/cairn_env.h"
#include "cairn/util/refp.h"
#include "cairn/webbroker/www_common.h"

namespace cairn {

class smdb_iterator;
struct httpcmd_arg;
struct httpcmd_show;

class XmlApi {
 public:
  // A feed: writes its whole document and answers true, or answers false
  // for the dispatcher to append the failure document.
  using Feed = bool (*)(std::ostringstream& out, wwwCommon* request);
  // The first line of every document.
  static constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The answer of a feed that failed.
  static constexpr char kFailureDocument[] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response>\n    <result>Failed</result>\n</response>\n";

  // The body of one request on the module heap (kind 0), or null: an
  // unparsable query, or one of vs, vr, act, cmd, show, next, sid given
  // empty, gets no body (kind 5). vs or vr not a whole decimal number up to
  // 255: the XML error answer "Invalid vSwitch"/"Invalid vRouter". A
  // vSwitch profile always works in its own vSwitch. The feed is chosen by
  // act (any case); an act of no feed gets the table XML of cmd and show.
  static char* ProcessRequest(wwwCommon* request, HttpResponse* response);

  // The rows of the table behind cmd and show as the user may read them,
  // in the request's vSwitch and vRouter: the rows the request's row
  // elements name (RowXML), else the table from "next" on (TableXML); as
  // elements per field, or with `attributeForm` as "field" elements of
  // name and value. False when the command is unknown, the user has no
  // right to it or a field position lies outside the view.
  static bool DumpXML(std::ostringstream& out, wwwCommon* request, bool attributeForm);
  // At most 50 rows from "next" (else the first), filtered by the first
  // row element's valued fields and by the limits, showing its fields
  // given empty (else the whole view); a "next" element leads to the rest.
  static bool TableXML(std::ostringstream& out, wwwCommon* request, const httpcmd_arg* command,
                       const httpcmd_show* view, smdb_iterator* it, bool attributeForm);
  // The rows the row elements name, at most 50 (a "msg" says when more
  // were asked); rows that cannot be read are left out.
  static bool RowXML(std::ostringstream& out, wwwCommon* request, const httpcmd_arg* command, const httpcmd_show* view,
                     smdb_iterator* it, bool attributeForm);

  // "db-info": the dashboard's masthead (prompt, user, role, system name
  // and management address, the event counts' poll and links, the
  // buttons).
  static bool DashboardInfo(std::ostringstream& out, wwwCommon* request);
  // "db-events": the time and the events of each severity counted so far,
  // the system's in vSwitch 0/vRouter 0 for a system profile, else the
  // request's vSwitch and vRouter's.
  static bool DashboardEventCount(std::ostringstream& out, wwwCommon* request);

  // "vsw-swf": the page of the virtual service wizard's movie, told the
  // request's vSwitch (and sid); false in vSwitch 0.
  static bool vswSwf(std::ostringstream& out, wwwCommon* request);
  // "vswGet": the rows of the "www_vsw_" table named by cmd, as the table
  // feed writes them with `attributeForm`. False for another cmd, an
  // unknown table or no right to the wizard.
  static bool vswGet(std::ostringstream& out, wwwCommon* request);
  // "vswAdd", "vswModify", "vswDelete": vswActHelper with "commitNew",
  // "commitModify" and "commitDelete".
  static bool vswAdd(std::ostringstream& out, wwwCommon* request);
  static bool vswModify(std::ostringstream& out, wwwCommon* request);
  static bool vswDelete(std::ostringstream& out, wwwCommon* request);
  // The first posted row written to the "www_vsw_" table named by cmd and
  // answered "result=success" or "result=failure" with the owner's text
  // as "&msg=". A delete removes it (a missing row is no failure); an
  // action's row is created; any other row is created when it does not
  // exist, left alone when it holds the posted values, made again when its
  // type-based view selector changes (the row as it was made again when
  // the new one cannot be), else modified. False for another cmd, no rows,
  // a right below 3, an unknown table or a field number past its fields.
  static bool vswActHelper(std::ostringstream& out, wwwCommon* request, const char* action);
  // "sharedVRouters": the shared vRouters the request's vSwitch may use, in
  // their order, each a row of its escaped name.
  static bool SharedVRouters(std::ostringstream& out, wwwCommon* request);

  // "ore-swf": the page of the object rule editor's movie, told the rule's
  // description (cmd), field (show) and text (next); false in vSwitch 0.
  static bool oreSwf(std::ostringstream& out, wwwCommon* request);
  // "oreVars": the variables a rule may use, for a right of 3 or more to
  // the rule test (false else). The names are read; the document holds
  // an empty "vars", the one form the movie is known to read.
  static bool oreVars(std::ostringstream& out, wwwCommon* request);

  // "box-swf": the page hosting the switch view's movie, its variables
  // leading to "box-info" (and the sid).
  static bool BoxSwf(std::ostringstream& out, wwwCommon* request);
  // "box-info": the box the movie draws (the URLs of the other box feeds,
  // the chassis layout and model, the function cards, the management port
  // and the Ethernet ports, a placeholder for each missing port number).
  static bool BoxInfo(std::ostringstream& out, wwwCommon* request);
  // "box-data": the link states of the management port and the ports.
  static bool BoxData(std::ostringstream& out, wwwCommon* request);
  // "box-list": the list "cmd" names (system, ports, lag, vlan, mirror, any
  // case); false for any other cmd.
  static bool BoxList(std::ostringstream& out, wwwCommon* request);
  static bool BoxListSystem(std::ostringstream& out, wwwCommon* request);
  static bool BoxListPorts(std::ostringstream& out, wwwCommon* request);
  static bool BoxListLag(std::ostringstream& out, wwwCommon* request);
  // Each VLAN of www_system_vlan read in its own vSwitch and vRouter.
  static bool BoxListVlan(std::ostringstream& out, wwwCommon* request);
  static bool BoxListMirror(std::ostringstream& out, wwwCommon* request);
  // "&amp;sid=" and the request's sid (its octets XML cannot hold
  // percent-encoded, "'" as "&#39;") when it has one: the end of the URLs
  // of the dashboard's and the switch view's documents.
  static std::string SessionSuffix(const wwwCommon* request);
  // The box feeds read every view in this environment: the request's user
  // and profile, its own vSwitch in bits 31-24, vSwitch 0 and vRouter 0.
  static refp<cairn_env> BoxEnvironment(const wwwCommon* request);

  // "graph-swf": the page hosting the graph movie, its variables leading
  // to "graph-info" of the request's cmd, show, vs, vr and sid.
  static bool GraphSwf(std::ostringstream& out, wwwCommon* request);
  // "graph-info": the title, the plottable fields of the view (not keys,
  // graph flag set; by view position), every row of the table (a keyless
  // table's "__KEY_NA__") and the data URL to poll. False when the command
  // is unknown, a position lies outside the view or the user has no right.
  static bool GraphInfo(std::ostringstream& out, wwwCommon* request);
  // "graph-data": the time and one value per requested row and field (the
  // first row element's fields), row after row; "0" for what cannot be
  // read. False as GraphInfo, and without a row or field element.
  static bool GraphData(std::ostringstream& out, wwwCommon* request);

  // Whether every field position of the request's row elements and limits
  // lies in the view (an action table: among its fields).
  static bool PositionsFit(const wwwCommon* request, const httpcmd_arg* command, const httpcmd_show* view);

  // The environment a feed reads tables in: the request's user under its
  // profile, the context word of its own vSwitch (bits 24-31), the
  // request's vSwitch (8-15) and vRouter (0-7), and with a sid its login
  // session's cleared counters; `type` the front end its writes are
  // audited as.
  static refp<cairn_env> FeedEnvironment(const wwwCommon* request, cairn_app_type type = CAIRN_APP_HTTP);
};

// The query text without its first "name=value" pair: at the start the
// pair and the "&" after it, else "&name=" and the value up to the next
// "&"; unchanged when it has none.
std::string removeNameValue(std::string query, const std::string& name);

}  // namespace cairn
