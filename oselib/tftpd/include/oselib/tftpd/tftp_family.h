// What the process families of the file-transfer services (the TFTP server,
// the TFTP and FTP clients) share: the start of a main process with its
// tables, its serving loop, their records as variables of the block, a
// record that the caller's block lacks ends the block, and the cleanup
// process that ends its block once the family's main process died.
#pragma once

#include <functional>
#include <vector>

#include "cairn/embmgt/em_table.h"
#include "loadmod/event.h"
#include "ose/ose.h"
#include "utils/dispatch.h"

namespace oselib::tftpd {

// A main process: its dispatcher (also its variable "DISPATCH_HANDLE"),
// subscriber and realm.
struct FamilyMain {
  utils::Dispatcher* dispatcher = nullptr;
  uint32_t subscriber = 0, realm = 0;
};
// Makes the caller's dispatcher and reads its subscriber and realm; false
// without a dispatcher.
bool tftp_family_begin(FamilyMain& m);

// The replay of the tables registered with `agent` (`tables`), raising
// `beginning` before it: false when the broker refused one of them, which
// `failed` is told.
bool tftp_family_replay(utils::Dispatcher* dispatcher, uint32_t agent,
                        const std::vector<cairn::em_Registration>& tables, const cairn::em_RegistrationFailed& failed,
                        const loadmod::EventRecord& beginning, const char* owner);

// Serves for ever: each signal to `dispatcher` first, else to `serve`.
[[noreturn]] void tftp_family_serve(utils::Dispatcher* dispatcher, const std::function<void(ose::SIGNAL**)>& serve);

// The cleanup process "<prefix>:<subscriber>.<realm>" of `entry` in `block`,
// with the family's variables and its parent set (`set_parent`),
// attached to tell the caller its end (a signal `notice` of `bytes`); its id.
ose::PROCESS tftp_family_cleanup_proc(const char* prefix, ose::OSENTRYPOINT entry, uint32_t subscriber, uint32_t realm,
                                      ose::PROCESS block, void (*set_parent)(ose::PROCESS), ose::SIGSELECT notice,
                                      ose::OSBUFSIZE bytes);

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
