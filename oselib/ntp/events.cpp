// The service's events (module 0x54).

#include "ntp_impl.h"

namespace ntpk {
namespace {

// Defines the service's events and the functions that raise them. Each function writes a level 3
// debug line and then passes its record to loadmod::genevent, with a text when the record's format
// has a %s. Two of them also stamp the shared state `ntp` with the current operTime.
constexpr uint32_t kTextBytes = 150;    // 149 characters and the terminator
constexpr uint32_t kAddressBytes = 80;  // 79 characters and the terminator

// The string starts right after the event header, so a record using this descriptor must give its
// size as EVT_HEADER_BYTES + kTextBytes; change the two together.
constexpr loadmod::EventArg kTextArg[] = {
    loadmod::evt_arg(loadmod::EVT_KIND_STRING, loadmod::EVT_HEADER_BYTES, kTextBytes)};
constexpr loadmod::EventArg kAddressArg[] = {
    loadmod::evt_arg(loadmod::EVT_KIND_STRING, loadmod::EVT_HEADER_BYTES, kAddressBytes)};

}  // namespace

// The extern declarations in ntp_impl.h give these const records external linkage; without them
// each would be local to this file.
const loadmod::EventRecord ntpkEvtRec_Start = {
    0x540000, loadmod::EVT_HEADER_BYTES + kTextBytes, 0, 7, "NTP Kernel subsystem start - %s", 1, kTextArg};
const loadmod::EventRecord ntpkEvtRec_ReceivedGlobalConfig = {
    0x540001, loadmod::EVT_HEADER_BYTES, 0, 7, "NTP Kernel received initial configuration", 0, nullptr};
const loadmod::EventRecord ntpkEvtRec_Initialized = {
    0x540002, loadmod::EVT_HEADER_BYTES, 0, 7, "NTP Kernel Initialized", 0, nullptr};
const loadmod::EventRecord ntpkEvtRec_ServerTimeout = {
    0x540003, loadmod::EVT_HEADER_BYTES + kAddressBytes, 0, 6, "NTP Kernel server timeout - %s", 1, kAddressArg};
const loadmod::EventRecord ntpkEvtRec_InternalError = {
    0x540004, loadmod::EVT_HEADER_BYTES + kTextBytes, 0, 3, "NTP Kernel component error - %s", 1, kTextArg};
const loadmod::EventRecord ntpkEvtRec_InternalWarning = {
    0x540005, loadmod::EVT_HEADER_BYTES + kTextBytes, 0, 4, "NTP Kernel component warning - %s", 1, kTextArg};

namespace {

// The table receives this array without a count, so the null entry must stay last and new records
// go before it.
const loadmod::EventRecord* const kRecords[] = {&ntpkEvtRec_Start,
                                                &ntpkEvtRec_ReceivedGlobalConfig,
                                                &ntpkEvtRec_Initialized,
                                                &ntpkEvtRec_ServerTimeout,
                                                &ntpkEvtRec_InternalError,
                                                &ntpkEvtRec_InternalWarning,
                                                nullptr};
const loadmod::EventTable kTable(kRecords);

}  // namespace

void ntpk_evt_Start(const char* text) {
  // Replaced before both uses, since each formats the text with %s.
  if (!text) text = "unspecified msg";
  ntp_dbgprintf3("NTPK-EVT>> ntpk_evt_Start: event %s'\n", text);
  loadmod::genevent(&ntpkEvtRec_Start, text);
}

void ntpk_evt_ReceivedGlobalConfig() {
  ntp_dbgprintf3("NTPK-EVT>> ntpk_evt_ReceivedGlobalConfig: event at %lu\n", static_cast<unsigned long>(ntp.operTime));
  // operTime counts handler ticks in seconds from 1, so this is not a calendar time.
  ntp.configEventTime = ntp.operTime;
  loadmod::genevent(&ntpkEvtRec_ReceivedGlobalConfig);
}

void ntpk_evt_Initialized() {
  ntp_dbgprintf3("NTPK-EVT>> ntpk_evt_Initialized: event at %lu\n", static_cast<unsigned long>(ntp.operTime));
  ntp.initEventTime = ntp.operTime;
  loadmod::genevent(&ntpkEvtRec_Initialized);
}

void ntpk_evt_ServerTimeout(uint32_t address) {
  char text[16];
  dotted(address, text);
  ntp_dbgprintf3("NTPK-EVT>> ntpk_evt_ServerTimeout: event  '%s' (%08x)\n", text, address);
  loadmod::genevent(&ntpkEvtRec_ServerTimeout, text);
}

void ntpk_evt_IntWarning(const char* text) {
  ntp_dbgprintf3("NTPK-EVT>> ntpk_evt_IntWarning: %s", text);
  loadmod::genevent(&ntpkEvtRec_InternalWarning, text);
}

}  // namespace ntpk
