// The events of the TFTP server (event module 0x43), one list for all its
// processes.
#pragma once

#include "loadmod/event.h"

namespace oselib::tftpd {

// The transfers': the path, the client's four address bytes and port, then
// the byte total or the error number.
extern const loadmod::EventRecord tftpd_evt_upload_started_msg;
extern const loadmod::EventRecord tftpd_evt_upload_receive_failure_msg;
extern const loadmod::EventRecord tftpd_evt_upload_write_failure_msg;
extern const loadmod::EventRecord tftpd_evt_upload_finished_msg;
extern const loadmod::EventRecord tftpd_evt_download_started_msg;
extern const loadmod::EventRecord tftpd_evt_download_read_failure_msg;
extern const loadmod::EventRecord tftpd_evt_download_send_failure_msg;
extern const loadmod::EventRecord tftpd_evt_download_finished_msg;
// The daemon's.
extern const loadmod::EventRecord tftpd_evt_started_msg;  // the port
extern const loadmod::EventRecord tftpd_evt_stopped_msg;
extern const loadmod::EventRecord tftpd_evt_recvfrom_failed_msg;  // the error's text and number
extern const loadmod::EventRecord tftpd_evt_bind_failed_msg;      // the port
// The main process's and the records'.
extern const loadmod::EventRecord tftpd_evt_failed_tbl_reg_msg;  // the table's name, the agent's code
extern const loadmod::EventRecord tftpd_evt_beginning_initialization_msg;
extern const loadmod::EventRecord tftpd_evt_finished_initialization_msg;
extern const loadmod::EventRecord tftpd_evt_config_not_null_msg;
extern const loadmod::EventRecord tftpd_evt_could_not_get_config_msg;
extern const loadmod::EventRecord tftpd_evt_data_not_null_msg;
extern const loadmod::EventRecord tftpd_evt_could_not_get_data_msg;
extern const loadmod::EventRecord tftpd_evt_could_not_get_session_msg;
extern const loadmod::EventRecord tftpd_evt_could_not_get_session_addr_msg;
extern const loadmod::EventRecord tftpd_evt_could_not_get_session_port_msg;
extern const loadmod::EventRecord tftpd_evt_could_not_get_parent_pid_msg;
// The client's four address bytes, its port and the list's error text.
extern const loadmod::EventRecord tftpd_evt_could_not_remove_session_msg;
extern const loadmod::EventRecord tftpd_evt_could_not_add_session_msg;

}  // namespace oselib::tftpd
