// "/cgi/vs": the load-balancing pages of a vSwitch: the overview of the
// vSwitches' virtual-service counts and the list of one vSwitch's virtual
// services, 50 a page.
#pragma once

#include <sstream>

#include "cairn/webbroker/www_common.h"

namespace cairn {

class smdb_iterator;
struct httpcmd_arg;
struct httpcmd_show;

class VsApi {
 public:
  // The page the query's cmd names ("summary", "list", "detail", any case)
  // as a text on the module heap, kind 0; vs or vr not a 32-bit number: the
  // "Invalid vSwitch"/"Invalid vRouter" page; a vSwitch profile only ever
  // its own vSwitch; no or another cmd: "Command not found", kind 5, and a
  // page that fails the same page, kind 0; an unparsable query null, kind 5.
  static char* ProcessRequest(wwwCommon* request, HttpResponse* response);

  // One row per vSwitch the user may see (a system user's all but vSwitch
  // 0, with their names) with its virtual services in total, active and
  // inactive, each count above 0 linked to the list; nothing to show: the
  // introduction page. 0 when a command or table is not registered.
  static int vsSummary(std::ostringstream& out, wwwCommon* request, HttpResponse* response);
  // One page of the vSwitch's virtual services, filtered by the query's
  // limits, misconfigured and unavailable ones in red. 0 when the command
  // or table is not registered, a field or limit number is out of range or
  // the user may not read the vSwitch's list (vSwitch 0 never).
  static int vsList(std::ostringstream& out, wwwCommon* request, HttpResponse* response);
  // Nothing: an empty page.
  static int vsDetail(std::ostringstream& out, wwwCommon* request, HttpResponse* response);
  // The redirection to "/intro.htm" (with the request's sid), kind 2.
  static int redirectIntro(std::ostringstream& out, wwwCommon* request, HttpResponse* response);

  static void WriteVSHeadingRow(std::ostringstream& out, smdb_iterator* it, const httpcmd_arg* command,
                                const httpcmd_show* view);
  static void WriteSingleVSRow(std::ostringstream& out, smdb_iterator* it, const httpcmd_arg* command,
                               const httpcmd_show* view);
};

}  // namespace cairn
