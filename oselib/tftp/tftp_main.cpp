// The TFTP client's main process: its start-up with the table and the
// replay, the cleanup process it keeps, the lines of the transfer processes
// on their way to the users, and the put service.

#include "oselib/tftp/tftp_main.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "oselib/tftp/tftp_client.h"
#include "oselib/tftp/tftp_table.h"
#include "oselib/tftpd/tftp_family.h"
#include "oselib/tftpd/tftpd_names.h"
#include "tftp_events.h"
#include "utils/dispatch.h"
#include "utils/kalloc.h"

namespace oselib::tftp {

namespace {

constexpr uint32_t kBadHandle = kTftpSocketError + EBADF;
constexpr uint32_t kBadRequest = kTftpSocketError + EINVAL;

// A streaming upload of the put service, usable only by its opener.
struct Upload {
  uint32_t handle;
  ose::PROCESS opener;
  tftp_env* env;
};

struct MainProcess {
  tftpd::FamilyMain family;
  TftpTransfers transfers;
  std::vector<Upload> uploads;
  uint32_t lastHandle = 0;
};

void refused(const char* what, ose::PROCESS from) {
  char text[96];
  std::snprintf(text, sizeof text, "tftp: %s from 0x%x refused", what, unsigned(from));
  loadmod::genevent(&tftp_evt_trace_msg, text);
}

void registration_failed(const char* name, cairn::cairn_err err) {
  loadmod::genevent(&tftp_evt_failed_tbl_reg_msg, name, unsigned(err));
}

// --- The lines of the transfers

// One line of a running transfer to its user. When the user interrupted
// it the transfer is killed and the user's output ends with a line end and
// the interrupt's result (the front end waits no longer, the agent keeps no
// push state).
// The agent and the user are those of the transfer's context.
void deliver(MainProcess& m, ose::SIGNAL* sig, ose::PROCESS from) {
  const TftpContext* context = m.transfers.running(from);
  if (!context || ose::sigsize(&sig) < kTftpSignalBytes) {
    refused("line of no running transfer", from);
    return;
  }
  char text[push_line::kTextBytes];
  std::memcpy(text, reinterpret_cast<const uint8_t*>(sig) + push_line::kText, sizeof text - 1);
  text[sizeof text - 1] = '\0';
  const uint32_t result = ose::get32(sig, push_line::kResult);
  const uint32_t agent = context->agent;
  const auto user = ose::PROCESS(context->requester);
  if (TftpTable::pushMessage(agent, user, text, result) != cairn::CAIRN_CONTROL_C) return;
  m.transfers.interrupt(from);
  TftpTable::pushMessage(agent, user, "\n", cairn::CAIRN_CONTROL_C);
}

// --- The put service

Upload* upload_of(MainProcess& m, uint32_t handle, ose::PROCESS opener) {
  const auto u = std::find_if(m.uploads.begin(), m.uploads.end(),
                              [&](const Upload& x) { return x.handle == handle && x.opener == opener; });
  return u == m.uploads.end() ? nullptr : &*u;
}

// The NUL-terminated text at `offset`, within `bytes` of the signal; null
// when it has no NUL there.
const char* text_in(ose::SIGNAL* sig, size_t offset, size_t bytes) {
  const auto* at = reinterpret_cast<const char*>(sig) + offset;
  return std::memchr(at, '\0', bytes) ? at : nullptr;
}

uint32_t put_open(MainProcess& m, ose::SIGNAL* sig, ose::PROCESS from) {
  ose::put32(sig, put_request::kHandle, 0);
  const size_t size = ose::sigsize(&sig);
  const char* host = size > put_request::kRemote ? text_in(sig, put_request::kHost, put_request::kHostBytes) : nullptr;
  const char* remote = host ? text_in(sig, put_request::kRemote, size - put_request::kRemote) : nullptr;
  if (!remote) return kBadRequest;
  tftp_env* env = nullptr;
  const int tags[] = {kTftpTagBlockSize, int(kTftpDefaultBlockSize), kTftpTagEnd};
  const uint32_t result = tftp_put_open(&env, host, remote, tags);
  if (result) return result;
  do ++m.lastHandle;
  while (!m.lastHandle ||
         std::any_of(m.uploads.begin(), m.uploads.end(), [&](const Upload& u) { return u.handle == m.lastHandle; }));
  m.uploads.push_back({m.lastHandle, from, env});
  ose::put32(sig, put_request::kHandle, m.lastHandle);
  return 0;
}

uint32_t put_data(MainProcess& m, ose::SIGNAL* sig, ose::PROCESS from) {
  Upload* u = upload_of(m, ose::get32(sig, put_request::kHandle), from);
  if (!u) return kBadHandle;
  const size_t size = ose::sigsize(&sig);
  const uint32_t count = size >= put_request::kBytes ? ose::get32(sig, put_request::kCount) : 0;
  if (size < put_request::kBytes || count > size - put_request::kBytes) return kBadRequest;
  return tftp_put_data(u->env, reinterpret_cast<const uint8_t*>(sig) + put_request::kBytes, count);
}

uint32_t put_close(MainProcess& m, ose::SIGNAL* sig, ose::PROCESS from) {
  Upload* u = upload_of(m, ose::get32(sig, put_request::kHandle), from);
  if (!u) return kBadHandle;
  const uint32_t result = tftp_put_close(u->env);
  m.uploads.erase(m.uploads.begin() + (u - m.uploads.data()));
  return result;
}

// A put request, answered to its sender with the same signal.
void serve_put(MainProcess& m, ose::SIGNAL** sig, ose::PROCESS from) {
  if (ose::sigsize(sig) < put_request::kHandle + 4) {
    refused("put request too short", from);
    ose::free_buf(sig);
    return;
  }
  uint32_t result = 0;
  switch (ose::get32(*sig, 0)) {
    case TFTP_PUT_OPEN: result = put_open(m, *sig, from); break;
    case TFTP_PUT_DATA: result = put_data(m, *sig, from); break;
    default: result = put_close(m, *sig, from); break;
  }
  ose::put32(*sig, put_request::kResult, result);
  ose::send(sig, from);
}

// --- The signals of the family

// A signal no dispatcher handler took; freed unless it is answered.
void serve(MainProcess& m, ose::SIGNAL** sig) {
  const ose::PROCESS from = ose::sender(sig);
  switch (ose::get32(*sig, 0)) {
    case TFTP_CLEANUP_DIED:
      if (from == ose::PROCESS(tftp_get_tftp_cleanup_pid()) && loadmod::is_death_notice(from))
        tftp_set_tftp_cleanup_pid(
            tftp_create_cleanup_proc(m.family.subscriber, m.family.realm, ose::get_bid(ose::current_process())));
      else
        refused("cleanup end", from);
      break;
    case TFTP_SESSION_DIED:
      if (!loadmod::is_death_notice(from) || !m.transfers.ended(from)) refused("transfer end", from);
      break;
    case TFTP_PUSH_LINE: deliver(m, *sig, from); break;
    case TFTP_PUT_OPEN:
    case TFTP_PUT_DATA:
    case TFTP_PUT_CLOSE: serve_put(m, sig, from); return;
    default: refused("signal", from);
  }
  ose::free_buf(sig);
}

// The working directory of the client's relative names: "/ftl0/dist", else
// "/ftl0"; whether the first could be entered.
bool enter_working_directory() {
  if (ose::chdir(tftpd::kTftpdDirectory) == 0) return true;
  ose::chdir(tftpd::kTftpdFallbackDirectory);
  return false;
}

}  // namespace

ose::PROCESS tftp_create_cleanup_proc(uint32_t subscriber, uint32_t realm, ose::PROCESS block) {
  return tftpd::tftp_family_cleanup_proc("tftpCleanup", tftp_cleanup, subscriber, realm, block, tftp_set_parent_pid,
                                         TFTP_CLEANUP_DIED, kTftpCleanupSignalBytes);
}

void tftp_cleanup() { tftpd::tftp_serve_cleanup(tftp_get_parent_pid(), "tftpCleanup"); }

void tftp_session() {
  const ose::PROCESS self = ose::current_process();
  if (const TftpContext* c = tftp_get_context()) {
    const TftpLines lines = [](const std::string& line) { tftpPushMessage_c("%s", line.c_str()); };
    const uint32_t result =
        c->direction == kTftpGet
            ? tftp_get_file_common(c->host, c->second, c->first, c->binary, c->output, c->blockSize, lines)
            : tftp_put_file_common(c->host, c->first, c->second, c->binary, c->output, c->blockSize, lines);
    TftpTable::sendPushMessage("\n", result ? cairn::CAIRN_CMD_FAILED : cairn::CAIRN_SUCCESS);
    tftp_set_context(self, nullptr);
  }
  ose::kill_proc(self);
}

int tftp_main(int, char**) {
  MainProcess m;
  if (!tftpd::tftp_family_begin(m.family)) return 1;
  tftp_init_data();
  tftp_set_tftp_main_pid(ose::current_process());
  const bool dist_usable = enter_working_directory();

  const uint32_t handle = cairn::em_Init(m.family.dispatcher, m.family.realm, nullptr);
  TftpTable table(cairn::em_Lib::fromHandle(handle), m.family.realm, m.transfers, dist_usable);
  const std::vector<cairn::em_Registration> registrations{{"TftpTable", &table}};
  if (!cairn::em_registerTables(registrations, registration_failed) ||
      !tftpd::tftp_family_replay(m.family.dispatcher, handle, registrations, registration_failed,
                                 tftp_evt_beginning_initialization_msg, "tftp"))
    return 1;
  loadmod::genevent(&tftp_evt_finished_initialization_msg);

  tftp_set_tftp_cleanup_pid(
      tftp_create_cleanup_proc(m.family.subscriber, m.family.realm, ose::get_bid(ose::current_process())));
  tftpd::tftp_family_serve(m.family.dispatcher, [&m](ose::SIGNAL** sig) { serve(m, sig); });
}

}  // namespace oselib::tftp
