// What the process families of the TFTP server and the TFTP client share:
// a record that the caller's block lacks ends the block, and the cleanup
// process that ends its block once the family's main process died.
#pragma once

#include "loadmod/event.h"
#include "ose/ose.h"

namespace oselib::tftpd {

// Raises `event`, waits 5 s for its line to leave, then kills the calling
// process's block.
void tftp_record_missing(const loadmod::EventRecord& event);

// The body of a cleanup process: attaches to `parent` and kills its own
// block at the parent's end. End notices of other processes are told on the
// debug output with `name` and ignored.
[[noreturn]] void tftp_serve_cleanup(ose::PROCESS parent, const char* name);

}  // namespace oselib::tftpd
