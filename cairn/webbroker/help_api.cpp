// The help redirection.

#include "cairn/webbroker/help_api.h"

#include <cctype>

#include "cairn/util/token.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/web_common.h"

namespace cairn {

namespace {

// Turns a help request into the address of its help page, built from the query's cmd, show and
// act. ProcessRequest parses these into the request, RedirectToWebWorks writes the address from
// them, and only then are they freed.
constexpr char kWelcomeCommand[] = "switchServices httpd debug help";

std::string lowered(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The topic's command part: the event log's debug command named as the
// log, lower case, without a "_soon" or "_todo" end, blanks as "_" and no
// "-".
std::string command_part(const char* cmd) {
  std::string command = cmd;
  if (Strcasecmp(cmd, "event debug wwwlog") == 0) command = "event log";
  if (Strcasecmp(cmd, "vSwitch event debug wwwlog") == 0) command = "vSwitch event log";
  command = lowered(command);
  if (command.ends_with("_soon") || command.ends_with("_todo")) command.resize(command.size() - 5);
  return searchReplace(searchReplace(command, ' ', "_"), '-', "");
}

}  // namespace

int HelpApi::RedirectToWebWorks(wwwCommon* request, std::ostringstream& out, HttpResponse* response) {
  *response = kResponseRedirect;
  out << "/help/wwhelp.htm?context=KX10";
  const bool hasCmd = request->cmd && *request->cmd;
  if (hasCmd && Strcasecmp(request->cmd, kWelcomeCommand) == 0) {
    out << "&file=welcome.html";
    return 1;
  }
  out << "&single=true&topic=";
  const bool hasAct = request->act && *request->act;
  const char* act = hasAct ? request->act : "show";
  const bool showPage = Strcasecmp(act, "show") == 0;
  // These topics are named by the action alone: act=filter gives topic=filter, while the command
  // "event debug wwwlog" without act or show gives topic=show_event_log.
  const bool listView =
      hasAct && (Strcasecmp(act, "filter") == 0 || Strcasecmp(act, "monitor") == 0 || Strcasecmp(act, "clear") == 0);
  out << urlEncoded(act);
  if (!listView && hasCmd) out << '_' << urlEncoded(command_part(request->cmd));
  if (showPage && request->show && *request->show) out << '_' << urlEncoded(lowered(request->show));
  return 1;
}

char* HelpApi::ProcessRequest(wwwCommon* request, HttpResponse* response) {
  std::ostringstream out;
  const AttrRequestList wanted = {{"cmd", &request->cmd}, {"show", &request->show}, {"act", &request->act}};
  if (!AttrValParser::Parse(request->query, wanted)) {
    // An attribute given with an empty value fails the parse, yet the others are still looked up
    // and copied, so they are freed here too.
    AttrValParser::Free(wanted);
    *response = kResponseNoPage;
    return nullptr;
  }
  RedirectToWebWorks(request, out, response);
  AttrValParser::Free(wanted);
  return pageOnModuleHeap(out.view());
}

}  // namespace cairn
