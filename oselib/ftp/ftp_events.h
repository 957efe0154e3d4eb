// The events of the FTP client (event module 0x5d), one list for all its
// processes.
#pragma once

#include "loadmod/event.h"

namespace oselib::ftp {

extern const loadmod::EventRecord ftp_evt_trace_msg;           // a text
extern const loadmod::EventRecord ftp_evt_failed_tbl_reg_msg;  // the table's name, the agent's code
extern const loadmod::EventRecord ftp_evt_beginning_initialization_msg;
extern const loadmod::EventRecord ftp_evt_finished_initialization_msg;
extern const loadmod::EventRecord ftp_evt_data_not_null_msg;
extern const loadmod::EventRecord ftp_evt_could_not_get_data_msg;
extern const loadmod::EventRecord ftp_evt_could_not_get_parent_pid_msg;

}  // namespace oselib::ftp
