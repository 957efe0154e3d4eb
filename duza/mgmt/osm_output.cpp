// The subscriber manager's diagnostics and its fatal action.
#include "duza/mgmt/osm_output.h"

#include "duza/mgmt/osm_global_data.h"
#include "duza/system/util/util_line.h"
#include "duza/system/util/util_out.h"
#include "ose/ose.h"
#include "utils/dbg.h"

namespace duza {

uint32_t util_warn_count = 0;
uint32_t g_debug = 0;

namespace {

// The subscriber manager's lines carry its tag from the start of the load
// module (this unit is linked with every user of the output functions).
[[maybe_unused]] const bool kTagSet = (utilSetAppTag(kOsmAppTag), true);

// The longest text a debug-line event carries.
constexpr uint32_t kLongestSyslogText = kDuzaEvtLineBytes - 1;

const loadmod::EventRecord* const kSyslogRecords[] = {
    &duza_osm_usyslogdebug_level_1, &duza_osm_usyslogdebug_level_2, &duza_osm_usyslogdebug_level_3,
    &duza_osm_usyslogdebug_level_4, &duza_osm_usyslogdebug_level_5,
};

const loadmod::EventRecord* syslog_record(uint32_t level) {
  return kSyslogRecords[level >= 1 && level <= 4 ? level - 1 : 4];
}

}  // namespace

void handleOut(duzaOstringstream& stream) { util_printPieces(stream); }

duzaOstringstream& osm_syslogLine(uint32_t level, const char* file, int line) {
  // A text too long for its record goes out as level 1's.
  if (loadmod::event_taken(syslog_record(level)) || loadmod::event_taken(syslog_record(1))) {
    return utilLineTerse(file, line, "", false);
  }
  oOut.dropUntilClear();
  return oOut;
}

void handleSyslogOut(uint32_t level, duzaOstringstream& stream) {
  // Raising what no one takes would change nothing.
  if (stream.dropping()) {
    stream.clear();
    return;
  }
  const uint32_t size = stream.getStringSize();
  if (size == 0) return;
  if (size - 1 > kLongestSyslogText) {
    loadmod::genevent(&duza_osm_usyslogdebug_level_1, "String too long to print!");
  } else {
    loadmod::genevent(syslog_record(level), stream.c_str());
  }
  stream.clear();
}

void handleSliceError(duzaOstringstream& stream) {
  handleOut(stream);
  errOsmFatalAction();
}

void handleSubscError(uint32_t /*subscriber*/, duzaOstringstream& stream) { handleSliceError(stream); }

void handleSliceWarn(duzaOstringstream& stream) {
  handleOut(stream);
  ++util_warn_count;
}

void handleSubscWarn(uint32_t /*subscriber*/, duzaOstringstream& stream) { handleSliceWarn(stream); }

void errOsmFatalAction() {
  const ose::PROCESS self = ose::current_process();
  const ose::OSADDRESS data = ose::get_envp(ose::get_bid(self), kOsmGlobalDataVar);
  if (data == 0) {
    utils::dbgprintf("Couldn't find OSM Global Data in environment\n");
    ose::kill_proc(self);
  }
  if (reinterpret_cast<const osm_GlobalData*>(data)->errorReboot != 0) {
    ose::kill_proc(self);
  } else {
    ose::stop(self);
  }
}

}  // namespace duza
