// The graph feeds: the page hosting the graph movie, what a table offers to
// plot (its plottable fields by view position and all its rows) and one
// sample of the series the movie polls. Nothing is kept between polls.

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/util/token.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/web_common.h"
#include "cairn/webbroker/xml_api.h"

namespace cairn {

namespace {

constexpr unsigned kNoAccess = 1;
constexpr char kSeparator[] = ";";
constexpr char kKeylessRow[] = "__KEY_NA__";

const char* text_or_empty(const char* text) { return text ? text : ""; }

// The table behind the request's cmd and show, the environment and an
// iterator to read it; empty when the command is unknown, a position of
// the request lies outside its view or the user has no right to it.
struct GraphedTable {
  const httpcmd_arg* command = nullptr;
  const httpcmd_show* view = nullptr;
  refp<cairn_env> env;
  std::unique_ptr<smdb_iterator> it;
};

bool open_graphed_table(const wwwCommon* request, GraphedTable& graphed) {
  if (!WebCommon::LookupHttpCommand(text_or_empty(request->cmd), text_or_empty(request->show), &graphed.command,
                                    &graphed.view) ||
      !graphed.view || !XmlApi::PositionsFit(request, graphed.command, graphed.view))
    return false;
  graphed.env = XmlApi::FeedEnvironment(request);
  if (WebCommon::getCommandAccessRights(graphed.env, graphed.command->name) == kNoAccess) return false;
  graphed.it.reset(graphed.command->table->makeIterator(graphed.env.get()));
  return graphed.it != nullptr;
}

bool is_vswitch_profile(const wwwCommon* request) {
  const std::string_view profile = text_or_empty(request->profile);
  return profile == "vSwitchAdmin" || profile == "vSwitchOperator";
}

// The graph's title: a system user's vRouter or vSwitch table is named
// after its vSwitch (and vRouter) before the table's description.
std::string graph_title(const wwwCommon* request, const smdb_table& table) {
  std::string prefix;
  const std::string_view cmd = text_or_empty(request->cmd);
  const bool vRouterTable = cmd.starts_with("vSwitch vRouter ");
  if (!is_vswitch_profile(request) &&
      (vRouterTable || (cmd.starts_with("vSwitch ") && !cmd.starts_with("vSwitch vRouter")))) {
    prefix = WebCommon::SubscriberNameFromId(request->vSwitchNumber);
    if (vRouterTable) {
      const std::string vRouter = WebCommon::RealmNameFromId(request->vSwitchNumber, request->vRouterNumber);
      if (!prefix.empty() && !vRouter.empty()) prefix += ":" + vRouter;
    }
    if (!prefix.empty()) prefix += " - ";
  }
  return prefix + text_or_empty(table.props->description);
}

// The URL the movie polls, as the "command" attribute carries it.
std::string data_url(const wwwCommon* request) {
  std::string url = "/cgi/xml?act=graph-data&cmd=" + queryValue(text_or_empty(request->cmd));
  if (*text_or_empty(request->show)) url += "&show=" + queryValue(request->show);
  if (*text_or_empty(request->sid)) url += "&sid=" + queryValue(request->sid);
  if (request->vSwitchNumber || request->vRouterNumber) url += "&vs=" + std::to_string(request->vSwitchNumber);
  if (request->vRouterNumber) url += "&vr=" + std::to_string(request->vRouterNumber);
  return searchReplace(searchReplace(url, ' ', "%20"), '&', "&amp;");
}

bool plottable(const smdb_table& table, unsigned fx) {
  return fx >= table.nKeys() && (table.field(fx).flags & FIELD_CHARTABLE) != 0;
}

}  // namespace

bool XmlApi::GraphSwf(std::ostringstream& out, wwwCommon* request) {
  std::string vars = "table_xml=/cgi/xml%3Fact=graph-info&cmd=" + swfValue(text_or_empty(request->cmd));
  if (*text_or_empty(request->show)) vars += "&show=" + swfValue(request->show);
  if (request->vSwitchNumber || request->vRouterNumber) vars += "&vs=" + swfValue(text_or_empty(request->vs));
  if (request->vRouterNumber) vars += "&vr=" + swfValue(text_or_empty(request->vr));
  if (*text_or_empty(request->sid)) vars += "&sid=" + swfValue(request->sid);
  return WebCommon::MakeSwfPage(request, out, "Graphing - Veyco Application Switch Manager", "/flash/graph.swf",
                                "movie", vars.c_str(), true, COLOR_GRAPH_BG, DEFAULT);
}

bool XmlApi::GraphInfo(std::ostringstream& out, wwwCommon* request) {
  GraphedTable graphed;
  if (!open_graphed_table(request, graphed)) return false;
  const smdb_table& table = *graphed.command->table;
  out << kDeclaration << "<table title=\"" << xmlAttributeEscape(graph_title(request, table)) << "\" command=\""
      << data_url(request) << "\">\n<fields>\n";
  for (unsigned p = 0; p < graphed.view->nfields; ++p)
    if (plottable(table, graphed.view->fields[p]))
      out << "<field id=\"" << p << "\" title=\""
          << xmlAttributeEscape(WebCommon::FieldHeading(graphed.command, graphed.view, p)) << "\" state=\"1\"/>\n";
  out << "</fields>\n<rows>\n";
  if (table.nKeys() == 0) {
    out << "<row id=\"" << kKeylessRow << "\" title=\"statistics\" state=\"1\"/>\n";
  } else {
    // A key value holding the separator reads as two keys, in the title too.
    while (graphed.it->next()) {
      const std::string id = graphed.it->row_identifier(kSeparator);
      out << "<row id=\"" << xmlAttributeEscape(id) << "\" title=\"" << xmlAttributeEscape(searchReplace(id, ';', "/"))
          << "\" state=\"1\"/>\n";
    }
  }
  out << "</rows>\n</table>\n";
  return true;
}

bool XmlApi::GraphData(std::ostringstream& out, wwwCommon* request) {
  if (!request->rows || request->rows->empty() || request->rows->front()->fields.empty()) return false;
  GraphedTable graphed;
  if (!open_graphed_table(request, graphed)) return false;
  const smdb_table& table = *graphed.command->table;
  smdb_iterator& it = *graphed.it;
  out << kDeclaration << "<data time_stamp=\"" << static_cast<unsigned long>(std::time(nullptr)) << "\" graph_data=\"";
  const std::vector<FieldData*>& series = request->rows->front()->fields;
  bool first = true;
  for (const RowData* named : *request->rows) {
    it.row().clearAllFields();
    it.clearPositioned();
    const char* id = text_or_empty(named->rowId);
    const bool keyed = *id && table.nKeys() > 0;
    const bool read = (!keyed || it.setKeysUsingRowId(id, kSeparator)) && it.get();
    for (const FieldData* field : series) {
      const unsigned fx = graphed.view->fields[field->fieldId];
      out << (first ? "" : ",") << (read && it.row().haveField(fx) ? xmlAttributeEscape(it.row().toString(fx)) : "0");
      first = false;
    }
  }
  out << "\"/>\n";
  return true;
}

}  // namespace cairn
