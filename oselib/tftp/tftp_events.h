// The events of the TFTP client (event module 0x44), one list for all its
// processes.
#pragma once

#include "loadmod/event.h"

namespace oselib::tftp {

extern const loadmod::EventRecord tftp_evt_trace_msg;           // a text
extern const loadmod::EventRecord tftp_evt_failed_tbl_reg_msg;  // the table's name, the agent's code
extern const loadmod::EventRecord tftp_evt_beginning_initialization_msg;
extern const loadmod::EventRecord tftp_evt_finished_initialization_msg;
extern const loadmod::EventRecord tftp_evt_data_not_null_msg;
extern const loadmod::EventRecord tftp_evt_could_not_get_data_msg;
extern const loadmod::EventRecord tftp_evt_could_not_get_parent_pid_msg;

}  // namespace oselib::tftp
