// The control point's output handlers and its error escalation.
#include "duza/system/c14m/c14mgr_errHnd.h"

#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/util/oasputil.h"
#include "duza/system/util/util_line.h"
#include "duza/system/util/util_out.h"
#include "hw/api/c14sys.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "utils/cfgutil.h"
#include "utils/dbg.h"

namespace duza::c14m {

int32_t util_warn_count = 0;

namespace {

const loadmod::EventRecord* syslog_record(uint32_t level) {
  static const loadmod::EventRecord* const kRecords[] = {
      &c14m_usyslogdebug_level_1, &c14m_usyslogdebug_level_2, &c14m_usyslogdebug_level_3,
      &c14m_usyslogdebug_level_4, &c14m_usyslogdebug_level_5,
  };
  return kRecords[level >= 1 && level <= 4 ? level - 1 : 4];
}

// The whole text to the debug print and into the API error event; the
// stream emptied.
void report_error(duzaOstringstream& stream) {
  if (stream.getStringSize() != 0) {
    utils::dbgprintf("%s", stream.c_str());
    loadmod::genevent(&c14m_internal_c14api_error, stream.c_str());
  }
  stream.clear();
}

// The processor never comes back to a process stopped for good: should it
// be started again, it ends itself.
[[noreturn]] void stop_for_good() {
  const ose::PROCESS self = ose::current_process();
  ose::stop(self);
  ose::kill_proc(self);
  for (;;) ose::stop(self);
}

}  // namespace

void handleOut(duzaOstringstream& stream) { util_printPieces(stream); }

void handleSyslogOut(uint32_t level, duzaOstringstream& stream) {
  const uint32_t size = stream.getStringSize();
  if (size == 0) return;
  if (size > kC14mEvtLineBytes) {
    loadmod::genevent(&c14m_usyslogdebug_level_1, "String too long to print!");
  } else {
    loadmod::genevent(syslog_record(level), stream.c_str());
  }
  stream.clear();
}

void handleSliceWarn(duzaOstringstream& stream) {
  handleOut(stream);
  ++util_warn_count;
}

void handleSubscWarn(uint32_t /*subscriber*/, duzaOstringstream& stream) { handleSliceWarn(stream); }

void handleSliceError(duzaOstringstream& stream) {
  report_error(stream);
  C14MgrErrHandler::errSliceFatal();
}

void handleSubscError(uint32_t subscriber, duzaOstringstream& stream) {
  report_error(stream);
  C14MgrErrHandler::errSubscriberFatal(uint8_t(subscriber));
}

void c14mgr_installReportHandlers() {
  utilSetAppTag(kC14mAppTag);
  util_setReportHandlers({handleOut, handleSliceWarn, handleSliceError});
}

void C14MgrErrHandler::errSliceFatalAction() {
  C14Sys::capTrigger();
  ose::PROCESS lsm = 0;
  if (ose::hunt("lsm", 0, &lsm, nullptr)) {
    ose::SIGNAL* report = ose::alloc(appmgr::LSM_C14M_REPORT_BYTES, kC14mLsmReport);
    ose::put32(report, appmgr::LSM_OFF_WORD, 0);
    ose::put32(report, appmgr::LSM_OFF_STATUS, appmgr::LSM_STATUS_RESET_CARD);
    ose::send(&report, lsm);
    loadmod::genevent(&c14m_detected_error_fatal, "function card reset required",
                      "Sent C14M detected a fatal error, sent failure signal sent to local system monitor");
  } else {
    loadmod::genevent(&c14m_hunt_failed, "lsm",
                      "Unable to send C14M detected failure signal to local system monitor, halting");
  }
  stop_for_good();
}

void C14MgrErrHandler::errSubscriberFatalAction(uint8_t /*subscriber*/) {
  C14Sys::capTrigger();
  if (utils::cfgUtilGetFieldLong(nullptr, "errorReboot", 1) == 1) {
    loadmod::genevent(&c14m_detected_error_fatal, "vSwitch removed", "promoting to function card fatal");
    errSliceFatal();
  }
  loadmod::genevent(&c14m_error_reboot_disabled, oasputil_GetSlotId());
}

}  // namespace duza::c14m
