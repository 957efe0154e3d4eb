// What the connection engines share about the C14's faults and their
// sessions' release: the thirteen DFA error counters of the global data,
// the bits of the capture-trigger mask ("c14TriggerMask"), the handling of
// a status an engine does not expect (counted, triggered, subscriber-fatal)
// and the SessionCmd that closes a session.
#pragma once

#include <cstdint>

namespace duza {

struct fp_GlobalData;
class C14Vi;

// The DFA error counters, in the order of fp_GlobalData::dfaErrCount.
enum xtte_DfaCounter : uint32_t {
  DFA_AUTOSTRR_INVALIDTRGTSESSIONSTATE = 0,
  DFA_AUTOSTRR_NOPKTDESC = 1,
  DFA_SENDSTRR_INVALIDTRGTSESSIONSTATE = 2,
  DFA_SENDSTRR_NOPKTDESC = 3,
  DFA_RPARSR_OBJSCANERR = 4,
  DFA_RPARSR_NOSTREAMID = 5,
  DFA_GETOBJR_OBJSCANERR = 6,
  DFA_GETOBJR_OBJPROCERR = 7,
  DFA_GETOBJR_RCVLIMIT = 8,
  DFA_CRSES2R_NOCONNECT = 9,
  DFA_CRSES2R_NOSTREAMID = 10,
  DFA_CRSES2R_NOSESSIONID = 11,
  DFA_OTHER = 12,
};

// The bits of the capture-trigger mask, by their single keys.
enum xtte_TriggerBit : uint32_t {
  TRIGGER_SORRY = 0,           // "c14TriggerSorry"
  TRIGGER_NO_CONN = 1,         // "c14TriggerNoConn"
  TRIGGER_OBJ_SCAN_ERR = 2,    // "c14TriggerObjScanErr"
  TRIGGER_OBJ_PROC_ERR = 3,    // "c14TriggerObjProcErr"
  TRIGGER_DFA_OTHER = 4,       // "c14TriggerDfaOther"
  TRIGGER_NO_STREAM_ID = 5,    // "c14TriggerNoStreamId"
  TRIGGER_NO_SESSION_ID = 6,   // "c14TriggerNoSessionId"
  TRIGGER_INV_TRGT_STATE = 7,  // "c14TriggerInvTrgtState"
  TRIGGER_NO_PKT_DESC = 8,     // "c14TriggerNoPktDesc"
  TRIGGER_NONE = 32,           // counted without a trigger
};

// Fires the C14 capture trigger when `bit` of the mask is set.
void xtte_captureOn(fp_GlobalData* gd, xtte_TriggerBit bit);
// Counts one fault of `counter` and fires the trigger on `bit`.
void xtte_countFault(fp_GlobalData* gd, xtte_DfaCounter counter, xtte_TriggerBit bit);
// A status the handler does not expect: "OTHER" counted, the trigger on
// "c14TriggerDfaOther", then the subscriber-fatal error line
// "Unexpected C14StatCode=" with the status's name (from `module`, `line`).
void xtte_unexpectedStatus(fp_GlobalData* gd, const char* module, int line, uint32_t status);

// The flags of a SessionCmd (word 0).
enum : uint32_t {
  SESC_DISCARD_RX_DATA = 1u << 17,
  SESC_AUTO_DEC_USE = 1u << 16,
  SESC_ABORT_SESSION = 1u << 11,
  SESC_RLS_SESSION = 1u << 10,
  SESC_SEND_FIN = 1u << 9,
  SESC_SEND_RST = 1u << 8,
};
inline constexpr uint32_t kSessionCmdBytes = 12;
// The chips a SessionCmd goes to: the TTE, or DuZA for a session whose TLS
// is terminated by a TLS glue context (the TLS engines shut it down).
inline constexpr uint32_t kSessionChipTte = 3;
inline constexpr uint32_t kSessionChipDuza = 0;

// Sends SessionCmd with NoAck and no callback for `sessionId` to `chip`.
void xtte_sendSessionCmd(C14Vi* vi, uint32_t chip, uint32_t flags, uint32_t sessionId);

}  // namespace duza
