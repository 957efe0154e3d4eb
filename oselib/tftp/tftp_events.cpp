// The event list of the TFTP client.

#include "tftp_events.h"

namespace oselib::tftp {

namespace {

using loadmod::evt_arg;
using loadmod::EVT_HEADER_BYTES;
using loadmod::EVT_KIND_INT;
using loadmod::EVT_KIND_STRING;
using loadmod::evt_record;

constexpr uint32_t kTextBytes = 128;
constexpr loadmod::EventArg kTextArgs[] = {evt_arg(EVT_KIND_STRING, EVT_HEADER_BYTES, kTextBytes)};
constexpr loadmod::EventArg kTextNumberArgs[] = {
    evt_arg(EVT_KIND_STRING, EVT_HEADER_BYTES, kTextBytes),
    evt_arg(EVT_KIND_INT, EVT_HEADER_BYTES + kTextBytes, 4),
};

}  // namespace

const loadmod::EventRecord tftp_evt_trace_msg = evt_record(0x440000, 7, "%s", kTextArgs);
const loadmod::EventRecord tftp_evt_failed_tbl_reg_msg =
    evt_record(0x440001, 4, "TFTP client failed registering %s: CAIRN error %lu.", kTextNumberArgs);
const loadmod::EventRecord tftp_evt_beginning_initialization_msg =
    evt_record(0x440002, 6, "TFTP client beginning initialization.");
const loadmod::EventRecord tftp_evt_finished_initialization_msg =
    evt_record(0x440003, 6, "TFTP client finished initialization.");
const loadmod::EventRecord tftp_evt_data_not_null_msg =
    evt_record(0x440004, 4, "TFTP client data should be NULL and is not.");
const loadmod::EventRecord tftp_evt_could_not_get_data_msg = evt_record(0x440005, 4, "TFTP client could not get data.");
const loadmod::EventRecord tftp_evt_could_not_get_parent_pid_msg =
    evt_record(0x440006, 4, "TFTP client could not get parent pid.");

namespace {

const loadmod::EventRecord* const kEventRecords[] = {&tftp_evt_trace_msg,
                                                     &tftp_evt_failed_tbl_reg_msg,
                                                     &tftp_evt_beginning_initialization_msg,
                                                     &tftp_evt_finished_initialization_msg,
                                                     &tftp_evt_data_not_null_msg,
                                                     &tftp_evt_could_not_get_data_msg,
                                                     &tftp_evt_could_not_get_parent_pid_msg,
                                                     nullptr};
const loadmod::EventTable kEvents(kEventRecords);

}  // namespace

}  // namespace oselib::tftp
