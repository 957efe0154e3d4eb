// The TFTP client's records and process variables.

#include "loadmod/heap/heap.h"
#include "oselib/tftp/tftp_main.h"
#include "oselib/tftpd/tftp_family.h"
#include "tftp_events.h"

namespace oselib::tftp {

using tftpd::tftp_own_variable;
using tftpd::tftp_set_block_variable;

namespace {

constexpr char kDataVariable[] = "TFTP_DATA";
constexpr char kParentVariable[] = "TFTP_PARENT_PID";
constexpr char kContextVariable[] = "TFTP_CONTEXT";

TftpData* data() {
  auto* d = reinterpret_cast<TftpData*>(tftp_own_variable(kDataVariable));
  if (!d) tftpd::tftp_record_missing(tftp_evt_could_not_get_data_msg);
  return d;
}

}  // namespace

void tftp_init_data() {
  if (tftp_own_variable(kDataVariable)) {
    loadmod::genevent(&tftp_evt_data_not_null_msg);
    return;
  }
  tftp_set_block_variable(kDataVariable, loadmod::calloc(1, sizeof(TftpData)));
}

void tftp_clear_data() {
  loadmod::free(reinterpret_cast<TftpData*>(tftp_own_variable(kDataVariable)));
  tftp_set_block_variable(kDataVariable, nullptr);
}

uint32_t tftp_get_tftp_main_pid() {
  const TftpData* d = data();
  return d ? d->mainPid : 0;
}
void tftp_set_tftp_main_pid(uint32_t pid) {
  if (TftpData* d = data()) d->mainPid = pid;
}
uint32_t tftp_get_tftp_cleanup_pid() {
  const TftpData* d = data();
  return d ? d->cleanupPid : 0;
}
void tftp_set_tftp_cleanup_pid(uint32_t pid) {
  if (TftpData* d = data()) d->cleanupPid = pid;
}

ose::PROCESS tftp_get_parent_pid() {
  const auto parent = ose::PROCESS(tftp_own_variable(kParentVariable));
  if (!parent) tftpd::tftp_record_missing(tftp_evt_could_not_get_parent_pid_msg);
  return parent;
}
void tftp_set_parent_pid(ose::PROCESS pid) { ose::set_envp(pid, kParentVariable, ose::current_process()); }

TftpContext* tftp_get_context() { return reinterpret_cast<TftpContext*>(tftp_own_variable(kContextVariable)); }
void tftp_set_context(ose::PROCESS pid, TftpContext* context) {
  ose::set_envp(pid, kContextVariable, reinterpret_cast<ose::OSADDRESS>(context));
}

}  // namespace oselib::tftp
