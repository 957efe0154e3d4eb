// The debug page of the cleared-counter maps.

#include "cairn/webbroker/debug_api.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "allegro/clear_counters.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/web_common.h"

namespace cairn {

namespace {

constexpr char kUsage[] =
    "Debug Usage:\n"
    "\n"
    "act=\n"
    "    ccDump  - dump all the clearCounters maps\n"
    "    ccFlush - flush entries in all the clearCounters map\n"
    "      [&cmd=specificRO] - flush entries for a single map\n";

bool present(const char* value) { return value && *value; }

void writeSessionLine(std::ostringstream& out, const authentication::authRequestOrderV1* session) {
  out << "RO: " << ccAllKey2String(session) << ", user: " << session->user;
}

// A "vs" or "vr" value into *number; false for one that is given and is no
// decimal number.
bool parseContextNumber(const char* value, uint32_t* number) {
  if (!present(value)) return true;
  unsigned parsed = 0;
  if (!WebCommon::string2Uint32(value, &parsed, 10)) return false;
  *number = parsed;
  return true;
}

}  // namespace

std::string ccAllKey2String(const authentication::authRequestOrderV1* session) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016" PRIxPTR, reinterpret_cast<uintptr_t>(session));
  return text;
}

void DebugApi::dumpClearedCounters(std::ostringstream& out, ccmap* map) {
  for (const auto& [key, value] : *map) {
    const rkey& row = *key.row;
    out << "Table: " << row.tableId << ", vSwitch: " << unsigned(row.vSwitch) << ", vRouter: " << unsigned(row.vRouter)
        << ", rowId: " << (row.id.empty() ? "n/a" : row.id) << ", fx: " << key.fx
        << "\tValue: " << WebCommon::uint64ToString(value) << '\n';
  }
}

void DebugApi::dumpClearedCounters(std::ostringstream& out, wwwCommon*) {
  bool first = true;
  for (const allegro::ClearCountersSession& session : allegro::clearCountersSessions()) {
    if (!first) out << '\n';
    first = false;
    writeSessionLine(out, session.order);
    out << '\n';
    dumpClearedCounters(out, session.map);
  }
}

void DebugApi::flushClearedCounters(std::ostringstream& out, const authentication::authRequestOrderV1* session,
                                    ccmap* map) {
  if (!map) return;
  map->clear();
  writeSessionLine(out, session);
  out << "\t\tCLEARED\n";
}

void DebugApi::flushClearedCounters(std::ostringstream& out, wwwCommon* request) {
  if (!present(request->cmd)) {
    for (const allegro::ClearCountersSession& session : allegro::clearCountersSessions())
      flushClearedCounters(out, session.order, session.map);
    return;
  }
  unsigned long long address = 0;
  if (!WebCommon::string2Uint64(request->cmd, &address, 0)) return;
  const auto* session = reinterpret_cast<const authentication::authRequestOrderV1*>(uintptr_t(address));
  // The address is read only once it names a session.
  flushClearedCounters(out, session, allegro::getCCMap(session));
}

char* DebugApi::ProcessRequest(wwwCommon* request, HttpResponse* response) {
  const AttrRequestList wanted = {{"vs", &request->vs},   {"vr", &request->vr},     {"act", &request->act},
                                  {"cmd", &request->cmd}, {"show", &request->show}, {"sid", &request->sid}};
  if (!AttrValParser::Parse(request->query, wanted) || !request->profile ||
      std::strcmp(request->profile, "systemAdmin") != 0) {
    AttrValParser::Free(wanted);
    *response = kResponseNoPage;
    return nullptr;
  }
  *response = kResponsePage;
  std::ostringstream out;
  if (!parseContextNumber(request->vs, &request->vSwitchNumber)) {
    WebCommon::simpleHtmlErrorPage(out, request, "Invalid vSwitch");
  } else if (!parseContextNumber(request->vr, &request->vRouterNumber)) {
    WebCommon::simpleHtmlErrorPage(out, request, "Invalid vRouter");
  } else if (present(request->act) && Strcasecmp(request->act, "ccDump") == 0) {
    dumpClearedCounters(out, request);
  } else if (present(request->act) && Strcasecmp(request->act, "ccFlush") == 0) {
    flushClearedCounters(out, request);
  } else if (present(request->act) &&
             (Strcasecmp(request->act, "help") == 0 || Strcasecmp(request->act, "usage") == 0)) {
    out << kUsage;
  } else {
    *response = kResponseNoPage;
  }
  AttrValParser::Free(wanted);
  return pageOnModuleHeap(out.view());
}

}  // namespace cairn
