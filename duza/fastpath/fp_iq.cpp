// The printable texts of queue entries.
#include "duza/fastpath/fp_iq.h"

namespace duza {

const char* getTimerMsgText(uint32_t code) { return code == kTimerFired ? "TIMER_FIRED" : "TIMER - UNKNOWN"; }

const char* getTlsgMsgText(uint32_t code) {
  switch (code) {
    case 0x100: return "TLS Message Received";
    case 0x101: return "Tx Close Request";
    case 0x102: return "Tx Close Request from DUZA";
    case 0x103: return "Create Connection";
    case 0x10a: return "Send Handshake";
    case 0x10c: return "Receive";
    case 0x10d: return "Active Shutdown";
    case 0x10e: return "Passive Shutdown";
    case 0x114: return "Session Command";
    default: return "UNKNOWN";
  }
}

const char* getFtpMsgText(uint32_t code) { return code == 0x400 ? "FTPMSG_CREATE_ACTIVE_CONN" : "FTPMSG - UNKNOWN"; }

const char* getIqMsgTypeText(uint32_t code) {
  if ((code & kIqMsgTls) != 0) return "TLSG";
  if ((code & kIqMsgTimer) != 0) return "TIMER";
  if ((code & kIqMsgFtp) != 0) return "FTP";
  return "UNKNOWN";
}

const char* getIqMsgDetailText(uint32_t code) {
  if ((code & kIqMsgTimer) != 0) return getTimerMsgText(code);
  if ((code & kIqMsgTls) != 0) return getTlsgMsgText(code);
  if ((code & kIqMsgFtp) != 0) return getFtpMsgText(code);
  return "UNKNOWN";
}

}  // namespace duza
