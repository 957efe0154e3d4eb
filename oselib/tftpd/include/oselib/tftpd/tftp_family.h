// What the process families of the TFTP server and the TFTP client share:
// their records as variables of the block, a record that the caller's block
// lacks ends the block, and the cleanup process that ends its block once
// the family's main process died.
#pragma once

#include "loadmod/event.h"
#include "ose/ose.h"

namespace oselib::tftpd {

// The calling process's pointer-sized variable `name` (its block's when the
// process has none), and a variable of the caller's block.
ose::OSADDRESS tftp_own_variable(const char* name);
void tftp_set_block_variable(const char* name, const void* record);

// Raises `event`, waits 5 s for its line to leave, then kills the calling
// process's block.
void tftp_record_missing(const loadmod::EventRecord& event);

// The body of a cleanup process: attaches to `parent` and kills its own
// block at the parent's end. End notices of other processes are told on the
// debug output with `name` and ignored.
[[noreturn]] void tftp_serve_cleanup(ose::PROCESS parent, const char* name);

}  // namespace oselib::tftpd
