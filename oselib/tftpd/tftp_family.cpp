// The records' and the cleanup processes' common end of a TFTP family.

#include "oselib/tftpd/tftp_family.h"

#include "utils/dbg.h"

namespace oselib::tftpd {

namespace {
constexpr ose::OSTIME kMissingRecordDelayMs = 5000;
constexpr ose::SIGSELECT kParentEnded[] = {1, ose::OS_ATTACH_SIG};
}  // namespace

ose::OSADDRESS tftp_own_variable(const char* name) { return ose::get_envp(ose::current_process(), name); }

void tftp_set_block_variable(const char* name, const void* record) {
  ose::set_envp(ose::get_bid(ose::current_process()), name, reinterpret_cast<ose::OSADDRESS>(record));
}

void tftp_record_missing(const loadmod::EventRecord& event) {
  loadmod::genevent(&event);
  ose::delay(kMissingRecordDelayMs);
  ose::kill_proc(ose::get_bid(ose::current_process()));
}

void tftp_serve_cleanup(ose::PROCESS parent, const char* name) {
  ose::attach(nullptr, parent);
  for (;;) {
    ose::SIGNAL* ended = ose::receive(kParentEnded);
    const ose::PROCESS from = ose::sender(&ended);
    ose::free_buf(&ended);
    if (from == parent) ose::kill_proc(ose::get_bid(ose::current_process()));
    utils::dbgprintf("%s: end notice from 0x%x is not the main process's\n", name, unsigned(from));
  }
}

}  // namespace oselib::tftpd
