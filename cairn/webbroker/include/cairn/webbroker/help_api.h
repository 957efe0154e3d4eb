// "/cgi/help": no page of its own, a redirection into the help pages under
// "/help/" at the topic of the command, action and view the query names.
#pragma once

#include <sstream>

#include "cairn/webbroker/www_common.h"

namespace cairn {

class HelpApi {
 public:
  // The help URL (kind 2) as a text on the module heap; null with kind 5
  // when the query does not parse ("cmd", "act" or "show" given empty).
  static char* ProcessRequest(wwwCommon* request, HttpResponse* response);
  // Kind 2 and the URL of the request's topic into `out`: the welcome page
  // for the web server's own help command, else "&single=true&topic=" with
  // the action ("show" when none), the command's part (unless a list view)
  // and a show page's view. The request's texts are percent-encoded but
  // for letters, digits, "-", ".", "_" and "~". Returns 1.
  static int RedirectToWebWorks(wwwCommon* request, std::ostringstream& out, HttpResponse* response);
};

}  // namespace cairn
