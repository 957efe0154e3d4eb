// The event list of the TFTP server.

#include "tftpd_events.h"

namespace oselib::tftpd {

namespace {

using loadmod::evt_arg;
using loadmod::EVT_HEADER_BYTES;
using loadmod::EVT_KIND_INT;
using loadmod::EVT_KIND_STRING;
using loadmod::evt_record;

constexpr uint32_t kPathBytes = 128;
constexpr uint32_t kAddressAt = EVT_HEADER_BYTES + kPathBytes;
constexpr uint32_t kPortAt = kAddressAt + 4;
constexpr uint32_t kNumberAt = kPortAt + 4;
constexpr loadmod::EventArg kPeerArgs[] = {
    evt_arg(EVT_KIND_STRING, EVT_HEADER_BYTES, kPathBytes),
    evt_arg(EVT_KIND_INT, kAddressAt, 1),
    evt_arg(EVT_KIND_INT, kAddressAt + 1, 1),
    evt_arg(EVT_KIND_INT, kAddressAt + 2, 1),
    evt_arg(EVT_KIND_INT, kAddressAt + 3, 1),
    evt_arg(EVT_KIND_INT, kPortAt, 2),
};
constexpr loadmod::EventArg kPeerNumberArgs[] = {
    kPeerArgs[0],
    kPeerArgs[1],
    kPeerArgs[2],
    kPeerArgs[3],
    kPeerArgs[4],
    kPeerArgs[5],
    evt_arg(EVT_KIND_INT, kNumberAt, 4),
};

constexpr loadmod::EventArg kNumberArgs[] = {evt_arg(EVT_KIND_INT, EVT_HEADER_BYTES, 4)};
constexpr uint32_t kTextBytes = 64;
constexpr loadmod::EventArg kTextNumberArgs[] = {
    evt_arg(EVT_KIND_STRING, EVT_HEADER_BYTES, kTextBytes),
    evt_arg(EVT_KIND_INT, EVT_HEADER_BYTES + kTextBytes, 4),
};
constexpr uint32_t kClientAt = EVT_HEADER_BYTES;
constexpr loadmod::EventArg kClientTextArgs[] = {
    evt_arg(EVT_KIND_INT, kClientAt, 1),     evt_arg(EVT_KIND_INT, kClientAt + 1, 1),
    evt_arg(EVT_KIND_INT, kClientAt + 2, 1), evt_arg(EVT_KIND_INT, kClientAt + 3, 1),
    evt_arg(EVT_KIND_INT, kClientAt + 4, 4), evt_arg(EVT_KIND_STRING, kClientAt + 8, kTextBytes),
};

}  // namespace

const loadmod::EventRecord tftpd_evt_upload_started_msg =
    evt_record(0x430000, 7, "Starting to receive file %s from %d.%d.%d.%d:%d.", kPeerArgs);
const loadmod::EventRecord tftpd_evt_upload_receive_failure_msg =
    evt_record(0x430001, 4, "Failure receiving file %s from %d.%d.%d.%d:%d.", kPeerArgs);
const loadmod::EventRecord tftpd_evt_upload_write_failure_msg =
    evt_record(0x430002, 4, "Failure writing file %s from %d.%d.%d.%d:%d.  errno %d", kPeerNumberArgs);
const loadmod::EventRecord tftpd_evt_upload_finished_msg =
    evt_record(0x430003, 7, "Finished receiving file %s from %d.%d.%d.%d:%d.  %d bytes transferred.", kPeerNumberArgs);
const loadmod::EventRecord tftpd_evt_download_started_msg =
    evt_record(0x430004, 7, "Starting to send file %s to %d.%d.%d.%d:%d.", kPeerArgs);
const loadmod::EventRecord tftpd_evt_download_read_failure_msg =
    evt_record(0x430005, 4, "Failure reading file %s to %d.%d.%d.%d:%d.  errno %d", kPeerNumberArgs);
const loadmod::EventRecord tftpd_evt_download_send_failure_msg =
    evt_record(0x430006, 4, "Failure sending file %s to %d.%d.%d.%d:%d.", kPeerArgs);
const loadmod::EventRecord tftpd_evt_download_finished_msg =
    evt_record(0x430007, 7, "Finished sending file %s to %d.%d.%d.%d:%d.  %d bytes transferred.", kPeerNumberArgs);
const loadmod::EventRecord tftpd_evt_started_msg =
    evt_record(0x430008, 6, "TFTP server has been started listening on port %d.", kNumberArgs);
const loadmod::EventRecord tftpd_evt_stopped_msg = evt_record(0x430009, 6, "TFTP server has been stopped.");
const loadmod::EventRecord tftpd_evt_recvfrom_failed_msg =
    evt_record(0x43000a, 4, "TFTP server socket recvfrom() failed: %s (errno %lu).", kTextNumberArgs);
const loadmod::EventRecord tftpd_evt_bind_failed_msg =
    evt_record(0x43000b, 4, "TFTP server socket bind() failed: Port %lu already in use.  Retrying....", kNumberArgs);
const loadmod::EventRecord tftpd_evt_failed_tbl_reg_msg =
    evt_record(0x43000c, 4, "TFTP server failed registering %s: CAIRN error %lu.", kTextNumberArgs);
const loadmod::EventRecord tftpd_evt_beginning_initialization_msg =
    evt_record(0x43000d, 6, "TFTP server beginning initialization.");
const loadmod::EventRecord tftpd_evt_finished_initialization_msg =
    evt_record(0x43000e, 6, "TFTP server finished initialization.");
const loadmod::EventRecord tftpd_evt_config_not_null_msg =
    evt_record(0x43000f, 4, "TFTP server configuration should be NULL and is not.");
const loadmod::EventRecord tftpd_evt_could_not_get_config_msg =
    evt_record(0x430010, 4, "TFTP server could not get configuration.");
const loadmod::EventRecord tftpd_evt_data_not_null_msg =
    evt_record(0x430011, 4, "TFTP server data should be NULL and is not.");
const loadmod::EventRecord tftpd_evt_could_not_get_data_msg =
    evt_record(0x430012, 4, "TFTP server could not get data.");
const loadmod::EventRecord tftpd_evt_could_not_get_session_msg =
    evt_record(0x430013, 4, "TFTP server could not get session.");
const loadmod::EventRecord tftpd_evt_could_not_get_session_addr_msg =
    evt_record(0x430014, 4, "TFTP server could not get session address.");
const loadmod::EventRecord tftpd_evt_could_not_get_session_port_msg =
    evt_record(0x430015, 4, "TFTP server could not get session port.");
const loadmod::EventRecord tftpd_evt_could_not_get_parent_pid_msg =
    evt_record(0x430016, 4, "TFTP server could not get parent pid.");
const loadmod::EventRecord tftpd_evt_could_not_remove_session_msg = evt_record(
    0x430017, 4, "TFTP server could not remove session (address %d.%d.%d.%d, port %lu) from the session list: %s.",
    kClientTextArgs);
const loadmod::EventRecord tftpd_evt_could_not_add_session_msg = evt_record(
    0x430018, 4, "TFTP server could not add session (address %d.%d.%d.%d, port %lu) to the session list: %s.",
    kClientTextArgs);

namespace {

const loadmod::EventRecord* const kEventRecords[] = {&tftpd_evt_upload_started_msg,
                                                     &tftpd_evt_upload_receive_failure_msg,
                                                     &tftpd_evt_upload_write_failure_msg,
                                                     &tftpd_evt_upload_finished_msg,
                                                     &tftpd_evt_download_started_msg,
                                                     &tftpd_evt_download_read_failure_msg,
                                                     &tftpd_evt_download_send_failure_msg,
                                                     &tftpd_evt_download_finished_msg,
                                                     &tftpd_evt_started_msg,
                                                     &tftpd_evt_stopped_msg,
                                                     &tftpd_evt_recvfrom_failed_msg,
                                                     &tftpd_evt_bind_failed_msg,
                                                     &tftpd_evt_failed_tbl_reg_msg,
                                                     &tftpd_evt_beginning_initialization_msg,
                                                     &tftpd_evt_finished_initialization_msg,
                                                     &tftpd_evt_config_not_null_msg,
                                                     &tftpd_evt_could_not_get_config_msg,
                                                     &tftpd_evt_data_not_null_msg,
                                                     &tftpd_evt_could_not_get_data_msg,
                                                     &tftpd_evt_could_not_get_session_msg,
                                                     &tftpd_evt_could_not_get_session_addr_msg,
                                                     &tftpd_evt_could_not_get_session_port_msg,
                                                     &tftpd_evt_could_not_get_parent_pid_msg,
                                                     &tftpd_evt_could_not_remove_session_msg,
                                                     &tftpd_evt_could_not_add_session_msg,
                                                     nullptr};
const loadmod::EventTable kEvents(kEventRecords);

}  // namespace

}  // namespace oselib::tftpd
