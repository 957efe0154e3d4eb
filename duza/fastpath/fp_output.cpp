// The forwarding module's diagnostics and its subscriber-fatal action.
#include "duza/fastpath/fp_output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "duza/mgmt/duza_events.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "duza/system/util/util_line.h"
#include "duza/system/util/util_out.h"
#include "ose/ose.h"
#include "utils/dbg.h"

namespace duza::fp {

uint32_t util_warn_count = 0;
uint32_t g_debug = 0;

namespace {

constexpr uint32_t kLongestEventText = kDuzaEvtLineBytes - 1;

const loadmod::EventRecord* const kSyslogRecords[] = {
    &duza_fp_usyslogdebug_level_1, &duza_fp_usyslogdebug_level_2, &duza_fp_usyslogdebug_level_3,
    &duza_fp_usyslogdebug_level_4, &duza_fp_usyslogdebug_level_5,
};

void print(std::string_view piece) { utils::dbgprintf("%.*s", int(piece.size()), piece.data()); }

}  // namespace

void handleOut(duzaOstringstream& stream) { util_printPieces(stream); }

void handleSliceWarn(duzaOstringstream& stream) {
  handleOut(stream);
  ++util_warn_count;
}

void handleSubscWarn(uint32_t /*subscriber*/, duzaOstringstream& stream) { handleSliceWarn(stream); }

void handleSliceError(duzaOstringstream& stream) {
  const std::string_view text = stream.view();
  const size_t kept = util_outPieces(text, print);
  if (kept != 0) print(text.substr(text.size() - kept));  // the whole stream, its unfinished line too
  loadmod::genevent(&duza_fp_internal_error, stream.c_str());
  // Emptied before the fatal action: a killed process never comes back to
  // it, and the stream is the module's.
  stream.clear();
  errSubscriberFatalAction();
}

void handleSubscError(uint32_t /*subscriber*/, duzaOstringstream& stream) { handleSliceError(stream); }

void fp_installC14ReportHandlers() { c14SetReportHandlers({handleOut, handleSliceWarn, handleSliceError}); }

void handleSyslogOut(uint32_t level, duzaOstringstream& stream) {
  const uint32_t size = stream.getStringSize();
  if (size == 0) return;
  if (size - 1 > kLongestEventText) {
    loadmod::genevent(&duza_fp_usyslogdebug_level_1, "String too long to print!");
  } else {
    const uint32_t index = level >= 1 && level <= 4 ? level - 1 : 4;
    loadmod::genevent(kSyslogRecords[index], stream.c_str());
  }
  stream.clear();
}

void fp_beginReport() {
  if (oOut.getStringSize() == 0) return;
  if (oOut.view().back() != '\n') oEndl(oOut);
  handleOut(oOut);
}

namespace {

void report_line(const char* module, int line, const char* kind, const char* text) {
  fp_beginReport();
  utilLine(__FILE__, line, module, 0) << kind << text;
  if (oOut.view().back() != '\n') oEndl(oOut);
}

}  // namespace

void fp_warnLine(const char* module, int line, const char* text) {
  report_line(module, line, "%Warning: ", text);
  handleSliceWarn(oOut);
}

void fp_errorLine(const char* module, int line, const char* text) {
  report_line(module, line, "%Error: ", text);
  handleSliceError(oOut);
}

std::string fp_hex(uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

void fp_publishFatalSettings(const fp_FatalSettings* settings) {
  ose::set_envp(ose::current_process(), kFpGlobalDataVar, reinterpret_cast<ose::OSADDRESS>(settings));
}

void errSubscriberFatalAction() {
  const ose::PROCESS self = ose::current_process();
  const ose::OSADDRESS data = ose::get_envp(self, kFpGlobalDataVar);
  if (data == 0) {
    utils::dbgprintf("Couldn't find FP Global Data in environment\n");
    ose::kill_proc(self);
  }
  C14Sys::capTrigger();
  if (reinterpret_cast<const fp_FatalSettings*>(data)->killOnFatal) {
    ose::kill_proc(self);
  } else {
    ose::stop(self);
  }
}

void fpErrHandler::errSubscriberFatal(const char* text) {
  loadmod::genevent(&duza_fp_internal_error, text);
  errSubscriberFatalAction();
}

void fpErrHandler::errSubscriberFatal(const char* text, const char* name, int number) {
  loadmod::genevent(&duza_fp_internal_error_fn, text, name, number);
  errSubscriberFatalAction();
}

void fpErrHandler::errSubscriberFatal(const loadmod::EventRecord* record, ...) {
  va_list args;
  va_start(args, record);
  loadmod::vgenevent(record, args);
  va_end(args);
  errSubscriberFatalAction();
}

}  // namespace duza::fp
