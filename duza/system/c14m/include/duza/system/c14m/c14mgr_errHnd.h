// The control point's output handlers and its error escalation.
//
// A caller builds one line in oOut (utilLine, "%Error: " or "%Warning: "
// for errors and warnings, the values, oEndl) and hands it to exactly one
// handler:
//   handleOut         complete lines to the debug print (511 characters a
//                     piece); an unfinished last line waits in the stream
//   handleSyslogOut   the text as a debug-line event of the level
//   handleSliceWarn,  handleOut, and one more warning counted
//   handleSubscWarn
//   handleSliceError  the whole text to the debug print and into
//                     c14m_internal_c14api_error, then the slice is fatal
//   handleSubscError  the same, then the vSwitch is fatal
// Every handler but handleOut empties the stream.
//
// Slice fatal (C14MgrErrHandler::errSliceFatal): the C14 capture is
// triggered, "lsm" is told with {0x1a01, 0, 1} (or, when it cannot be
// found, c14m_hunt_failed says so), and the calling process stops for good.
// vSwitch fatal (errSubscriberFatal): the capture is triggered and, with
// "errorReboot" absent or 1, the slice is made fatal; any other value raises
// c14m_error_reboot_disabled with the slot and the process goes on.
//
// c14mgr_installReportHandlers makes these the process's report handlers,
// so that the C14 access layer's and the shared helpers' errors escalate
// the same way.
#pragma once

#include <cstdint>

#include "duza/system/util/duza_ostringstream.h"

namespace duza::c14m {

// The warnings written since start, shared by the module's processes.
extern int32_t util_warn_count;

// The control point's application tag.
inline constexpr char kC14mAppTag[] = "CM";

void handleOut(duzaOstringstream& stream);
void handleSyslogOut(uint32_t level, duzaOstringstream& stream);
void handleSliceWarn(duzaOstringstream& stream);
void handleSubscWarn(uint32_t subscriber, duzaOstringstream& stream);
void handleSliceError(duzaOstringstream& stream);
void handleSubscError(uint32_t subscriber, duzaOstringstream& stream);

// Installs handleOut, handleSliceWarn and handleSliceError as the process's
// report handlers (duza/system/util/util_out.h) and the application tag.
void c14mgr_installReportHandlers();

class C14MgrErrHandler {
 public:
  // Does not return.
  [[noreturn]] static void errSliceFatal() { errSliceFatalAction(); }
  // Returns only when "errorReboot" leaves the vSwitch for a manual reset.
  static void errSubscriberFatal(uint8_t subscriber) { errSubscriberFatalAction(subscriber); }

 private:
  [[noreturn]] static void errSliceFatalAction();
  static void errSubscriberFatalAction(uint8_t subscriber);
};

}  // namespace duza::c14m
