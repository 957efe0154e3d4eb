// "/cgi/debug": the system administrator's dump and flush of the sessions'
// cleared-counter maps, as plain text lines.
//
// The maps belong to www, whose main process inserts into them for the
// request processes. www's processes and this page's request process are
// fibers of one scheduler thread, so a walk that makes no OS call (no
// signal, no wait, no event) cannot interleave with an insertion; the dump
// and the flush below make none while they walk.
#pragma once

#include <sstream>
#include <string>

#include "cairn/smdb/counter_offsets.h"
#include "cairn/webbroker/www_common.h"

namespace cairn {

class DebugApi {
 public:
  // The text on the module heap; null with kind 5 for a query that does not
  // parse, a profile other than "systemAdmin" or an unknown act. A "vs" or
  // "vr" that is no decimal number answers an error page.
  static char* ProcessRequest(wwwCommon* request, HttpResponse* response);
  // Every session's "RO:" line and its map's entries, sessions in address
  // order, an empty line between two.
  static void dumpClearedCounters(std::ostringstream& out, wwwCommon* request);
  static void dumpClearedCounters(std::ostringstream& out, ccmap* map);
  // Empties every map, or (with a "cmd") the one of the session whose
  // address "cmd" gives as the dump prints it, in hexadecimal ("0x"),
  // octal (a leading "0") or decimal; "\t\tCLEARED" after each.
  static void flushClearedCounters(std::ostringstream& out, wwwCommon* request);
  static void flushClearedCounters(std::ostringstream& out, const authentication::authRequestOrderV1* session,
                                   ccmap* map);
};

// The session's request-order address: "0x" and 16 hexadecimal digits.
std::string ccAllKey2String(const authentication::authRequestOrderV1* session);

}  // namespace cairn
