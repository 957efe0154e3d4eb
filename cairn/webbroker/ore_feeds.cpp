// The object rule editor's feeds: the page of its movie with the rule it
// edits, and the variables a rule may use.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/webbroker/web_common.h"
#include "cairn/webbroker/xml_api.h"

namespace cairn {

namespace {

constexpr char kRuleTestCommand[] = "vSwitch loadBalance debug vsWizard testRule";
constexpr unsigned kModifyOnly = 3;
constexpr unsigned kNamespaceField = 1;

const char* text_or_empty(const char* text) { return text ? text : ""; }

// The names of the parsed variables, derived variables and parsed lists
// outside the namespace "system", sorted.
std::vector<std::string> rule_variables(cairn_env* env) {
  std::vector<std::string> names;
  for (const char* viewName : {"www_ore_variable", "www_ore_derivedvariable", "www_ore_list"}) {
    smdb_table* view = nullptr;
    if (!WebCommon::LookupSmdbTable(viewName, &view)) continue;
    const std::unique_ptr<smdb_iterator> it(view->makeIterator(env));
    if (!it) continue;
    it->addQuery(kNamespaceField, "!system");
    while (it->next()) names.push_back(it->row().toString(0));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

bool XmlApi::oreSwf(std::ostringstream& out, wwwCommon* request) {
  if (request->vSwitchNumber == 0) return false;
  const std::string script = HtmlFormat::AddScriptFile("/scripts/orEditor.js", "text/javascript", "Javascript");
  const std::string vars = "desc=" + flashVariableEncoded(text_or_empty(request->cmd)) +
                           "&fid=" + text_or_empty(request->show) +
                           "&fv=" + flashVariableEncoded(text_or_empty(request->next)) +
                           "&vs=" + text_or_empty(request->vs) + "&sid=" + text_or_empty(request->sid);
  return WebCommon::MakeSwfPage(request, out, "Object Rule Editor - Veyco Application Switch Manager",
                                "/flash/orEditor.swf", "movie", vars.c_str(), false, COLOR_OREDITOR_BG, script.c_str());
}

// The names are read as the editor's variables are; the movie has no form
// agreed for them, so the document carries none.
bool XmlApi::oreVars(std::ostringstream& out, wwwCommon* request) {
  const refp<cairn_env> env = FeedEnvironment(request);
  if (WebCommon::getCommandAccessRights(env, kRuleTestCommand) < kModifyOnly) return false;
  rule_variables(env.get());
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vars></vars>";
  return true;
}

}  // namespace cairn
