// The event list of the FTP client.

#include "ftp_events.h"

namespace oselib::ftp {

namespace {

using loadmod::evt_arg;
using loadmod::EVT_HEADER_BYTES;
using loadmod::EVT_KIND_INT;
using loadmod::EVT_KIND_STRING;
using loadmod::evt_record;

// Defines the event records that the FTP client generates and gathers them into one table. Each
// record joins an event number to its format text and, where that text takes values, to a layout
// saying where each argument lies. The main process passes these records to genevent, with
// arguments in the order of the layout.
constexpr uint32_t kTextBytes = 200;
constexpr loadmod::EventArg kTextArgs[] = {evt_arg(EVT_KIND_STRING, EVT_HEADER_BYTES, kTextBytes)};
// The number lies straight after the 200 bytes of text, and the order matches "%s" and "%lu" in
// the format.
constexpr loadmod::EventArg kTextNumberArgs[] = {
    evt_arg(EVT_KIND_STRING, EVT_HEADER_BYTES, kTextBytes),
    evt_arg(EVT_KIND_INT, EVT_HEADER_BYTES + kTextBytes, 4),
};

}  // namespace

// Carries a text that the caller has already formatted, as the refusals in the main process do.
const loadmod::EventRecord ftp_evt_trace_msg = evt_record(0x5d0000, 7, "%s", kTextArgs);
const loadmod::EventRecord ftp_evt_failed_tbl_reg_msg =
    evt_record(0x5d0001, 4, "FTP server failed registering %s: CAIRN error %lu.", kTextNumberArgs);
const loadmod::EventRecord ftp_evt_beginning_initialization_msg =
    evt_record(0x5d0002, 6, "FTP server beginning initialization.");
const loadmod::EventRecord ftp_evt_finished_initialization_msg =
    evt_record(0x5d0003, 6, "FTP server finished initialization.");
const loadmod::EventRecord ftp_evt_data_not_null_msg =
    evt_record(0x5d0004, 4, "FTP server data should be NULL and is not.");
const loadmod::EventRecord ftp_evt_could_not_get_data_msg = evt_record(0x5d0005, 4, "FTP server could not get data.");
const loadmod::EventRecord ftp_evt_could_not_get_parent_pid_msg =
    evt_record(0x5d0006, 4, "FTP server could not get parent pid.");

namespace {

// The null closes the list, so a new record has to be put before it.
const loadmod::EventRecord* const kEventRecords[] = {&ftp_evt_trace_msg,
                                                     &ftp_evt_failed_tbl_reg_msg,
                                                     &ftp_evt_beginning_initialization_msg,
                                                     &ftp_evt_finished_initialization_msg,
                                                     &ftp_evt_data_not_null_msg,
                                                     &ftp_evt_could_not_get_data_msg,
                                                     &ftp_evt_could_not_get_parent_pid_msg,
                                                     nullptr};
// Defined after the records and their list, because objects within one source file are initialised
// in the order they are written.
const loadmod::EventTable kEvents(kEventRecords);

}  // namespace

}  // namespace oselib::ftp
