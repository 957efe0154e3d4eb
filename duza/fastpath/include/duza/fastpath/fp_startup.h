// The fast path's start-up settings: the configuration keys it reads, the
// optional block error handler ("FP_STOP") and the FTP PORT/227 pattern of
// the FTP engine.
#pragma once

#include <cstdint>

#include "hw/api/boot/c14boot_dlespe.h"
#include "ose/ose.h"

struct pcre2_real_code_8;

namespace duza {

struct fp_GlobalData;

// The fast path's block error handler, installed when "FP_STOP" is set:
// an error of the process stops it in place for inspection.
class ErrorHandler {
 public:
  // Reads "FP_STOP": unreadable, the reader's code; 0 (or absent as 0),
  // nothing; otherwise the event duza_rd_errhnd_init and the handler for
  // `process`, answering 0.
  int init(ose::PROCESS process);
  bool installed() const { return installed_; }

 private:
  bool installed_ = false;
};

// What start-up takes from the configuration keys.
struct fp_Settings {
  bool srvflood = false;
  uint32_t srvfloodSessions = 300;
  uint32_t useDle = 0;
  uint32_t gorBufferBytes = 4096;
  uint32_t c14TriggerMask = 0;
  bool orRedirectSvr = false;
  uint32_t debugBits = 0;
  uint32_t viDebugLevel = 0;
  uint32_t pipPortCount = 0;
};

// "errorReboot" to "orRedirectSvr" into `settings`, the kill-on-fatal flag
// into `killOnFatal`; with "useDle" 1 the policy files are loaded.
void fp_readEngineKeys(fp_Settings& settings, bool& killOnFatal, C14BootDleSpe& dle);
// "FPTRACE_DEBUG_MASK", "FPTRACE_VI_DEBUG_LEVEL" and "PIP_PORT_COUNT", with
// their "Found cfgUtil" lines; bit 1 of the debug bits sets g_debug to 999.
void fp_readDebugKeys(fp_Settings& settings);

// The compiled FTP PORT/227 pattern (null on failure, with the warning and
// the subscriber-fatal event).
pcre2_real_code_8* fp_compileFtpPattern();
// Takes the six numbers of a PORT command or a 227 answer apart with
// `pattern`; false when `text` is neither.
bool fp_ftpAddressFields(const pcre2_real_code_8* pattern, const char* text, uint32_t (&fields)[6]);
void fp_freeFtpPattern(pcre2_real_code_8* pattern);

}  // namespace duza
