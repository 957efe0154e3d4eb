// The FTP client's main process: its records, its start-up with the 35
// tables and the replay, the cleanup process it keeps, the notices of the
// operators' sessions, and the service for other processes.

#include "oselib/ftp/ftp_main.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ftp_events.h"
#include "loadmod/heap/heap.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "oselib/ftp/ftp_shell.h"
#include "oselib/ftp/ftp_tables.h"
#include "oselib/tftpd/tftp_family.h"
#include "utils/dispatch.h"
#include "utils/kalloc.h"

namespace oselib::ftp {

namespace {

using tftpd::tftp_own_variable;

// Brings up the FTP client's main process and then answers the signals that reach it. Each signal
// goes to serve, which chooses by its number: notices from sessions become messages to their
// operators, and service requests go back to the sender in their own buffer with a result written
// in. MainProcess, on the stack of ftp_main, holds the sessions and the handles given out.
// FtpData, found through a block variable, holds the process ids, so ftp_init_data must run before
// the functions that set them.
constexpr char kDataVariable[] = "FTP_DATA";
constexpr char kParentVariable[] = "FTP_PARENT_PID";

ose::PROCESS own_block() { return ose::get_bid(ose::current_process()); }

FtpData* data() {
  auto* d = reinterpret_cast<FtpData*>(tftp_own_variable(kDataVariable));
  // A missing record is reported as an event and not treated as fatal: the getters then give 0 and
  // the setters do nothing.
  if (!d) tftpd::tftp_record_missing(ftp_evt_could_not_get_data_msg);
  return d;
}

// A session opened through the service, usable only by its opener.
struct Opened {
  // Compared with the sender of each request, so a handle is of no use to another process.
  ose::PROCESS opener;
  ftp_connection* connection;
};

struct MainProcess {
  tftpd::FamilyMain family;
  // Points to an object of ftp_main and is set before any signal is served.
  FtpGlobalTable* global = nullptr;
  std::map<uint32_t, Opened> opened;  // by handle
  // The handle given out last; 0 is never given out, because it is the answer for a failure.
  uint32_t lastHandle = 0;
};

void refused(const char* what, ose::PROCESS from) {
  char text[96];
  std::snprintf(text, sizeof text, "ftp: %s from 0x%x refused", what, unsigned(from));
  loadmod::genevent(&ftp_evt_trace_msg, text);
}

// --- The sessions' notices

// A line of a session (or of its data process) for its operator.
void deliver(MainProcess& m, ose::SIGNAL* sig, ose::PROCESS from) {
  const ftp_connection* c = m.global->session_of(from, true);
  // The size is checked before the copy below, which takes a fixed number of bytes whether the
  // text is short or long.
  if (!c || ose::sigsize(&sig) < kFtpSignalBytes) {
    refused("line of no session", from);
    return;
  }
  char text[push_line::kTextBytes];
  // One byte less than the buffer is copied and a NUL put last, so a text sent without an end is
  // still bounded.
  std::memcpy(text, reinterpret_cast<const uint8_t*>(sig) + push_line::kText, sizeof text - 1);
  text[sizeof text - 1] = '\0';
  m.global->pushMessage(c->agent, c->mgmt_app, text, from, ose::get32(sig, push_line::kResult));
}

// A session's action ended: the operator's closing line by its status.
void action_ended(MainProcess& m, ose::SIGNAL* sig, ose::PROCESS from) {
  ftp_connection* c = m.global->session_of(from);
  // Only a busy session may report a status. Clearing busy below means that a second report for
  // the same action is refused.
  if (!c || !c->busy || ose::sigsize(&sig) < kFtpActionStatus + 4) {
    refused("action status of no busy session", from);
    return;
  }
  c->busy = 0;
  const auto status = int32_t(ose::get32(sig, kFtpActionStatus));
  // Only kFtpCommandFailed is passed on as a failure; a session that is over closes its output
  // with success.
  const uint32_t code = status == kFtpCommandFailed ? cairn::CAIRN_CMD_FAILED : cairn::CAIRN_SUCCESS;
  const uint32_t key = c->mgmt_app;
  m.global->pushMessage(c->agent, key, "\n", from, code);
  // Comes after the closing line, which still needs the session's agent and key.
  if (status == kFtpSessionOver) m.global->delete_env(key);
}

// A session process died: its operator's output ends, the session too.
void session_died(MainProcess& m, ose::PROCESS from) {
  // The notice is checked before the lookup, so a signal with this number that is no death notice
  // ends no session.
  ftp_connection* c = loadmod::is_death_notice(from) ? m.global->session_of(from) : nullptr;
  if (!c) {
    refused("session end", from);
    return;
  }
  c->session_attach = 0;  // it has just fired
  c->session_proc = 0;
  // Copied out first, since the key is needed for both the closing line and the removal.
  const uint32_t key = c->mgmt_app;
  m.global->pushMessage(c->agent, key, "\n", from, cairn::CAIRN_SUCCESS);
  m.global->delete_env(key);
}

// An operator's management application ended: its session goes, silently.
void operator_gone(MainProcess& m, ose::PROCESS from) {
  // Here the sender is the management application itself, and its process id is the key of the
  // session.
  ftp_connection* c = loadmod::is_death_notice(from) ? m.global->find_env(from) : nullptr;
  if (!c) {
    refused("front end's end", from);
    return;
  }
  for (uint32_t* pid : {&c->data_process, &c->terminal, &c->session_proc}) {
    // A process that is already dead or unknown is passed over; the id is cleared in either case.
    if (*pid && !(ose::get_ptype(*pid) & (ose::OS_ZOOMBIE | ose::OS_ILLEGAL))) ose::kill_proc(*pid);
    *pid = 0;
  }
  c->mgmt_attach = 0;  // it has just fired
  m.global->delete_env(from);
}

// --- The service

// The NUL-terminated text at `offset` within `bytes` of the signal (and
// its size); null when it has none there.
const char* text_in(ose::SIGNAL* sig, size_t offset, size_t bytes) {
  const size_t size = ose::sigsize(&sig);
  // Checked first so that size - offset below cannot wrap. In a signal of 60 bytes, a field of 64
  // bytes at offset 40 is searched for its NUL in the 20 bytes that are there.
  if (offset >= size) return nullptr;
  const auto* at = reinterpret_cast<const char*>(sig) + offset;
  return std::memchr(at, '\0', std::min(bytes, size - offset)) ? at : nullptr;
}

ftp_connection* opened_by(const MainProcess& m, ose::SIGNAL* sig, ose::PROCESS from) {
  if (ose::sigsize(&sig) < service::kHandle + 4) return nullptr;
  const auto o = m.opened.find(ose::get32(sig, service::kHandle));
  // An unknown handle and one opened by another process give the same null, which the requester
  // sees as 0.
  return o == m.opened.end() || o->second.opener != from ? nullptr : o->second.connection;
}

uint32_t service_open(MainProcess& m, ose::SIGNAL* sig, ose::PROCESS from) {
  const char* host = text_in(sig, service::kHost, service::kHostBytes);
  const char* port = text_in(sig, service::kPort, service::kPortBytes);
  const char* user = text_in(sig, service::kUser, service::kUserBytes);
  // The password has no field size of its own: it may run to the end of the signal, where text_in
  // stops the search.
  const char* password = text_in(sig, service::kPassword, ose::sigsize(&sig));
  if (!host || !port || !user || !password) return 0;
  ftp_connection* c = ftp_open(host, port, user, password);
  if (!c) return 0;
  // Steps past 0 and past handles still in use once the counter wraps: after 0xFFFFFFFF comes 0,
  // which is skipped, then 1 if it is free.
  do ++m.lastHandle;
  while (!m.lastHandle || m.opened.count(m.lastHandle));
  m.opened[m.lastHandle] = {from, c};
  return m.lastHandle;
}

uint32_t service_call(MainProcess& m, ose::SIGNAL* sig, ose::PROCESS from) {
  const ose::SIGSELECT number = ose::get32(sig, 0);
  // An open request is taken before the handle lookup because it has no handle yet.
  if (number == FTP_OPEN_REQ) return service_open(m, sig, from);
  ftp_connection* c = opened_by(m, sig, from);
  if (!c) return 0;
  const size_t size = ose::sigsize(&sig);
  switch (number) {
    case FTP_OPEN_FILE_REQ: {
      const char* name = text_in(sig, service::kName, service::kNameBytes);
      // The signal must reach past the mode byte before that byte is read.
      if (!name || size <= service::kMode) return 0;
      return uint32_t(ftp_open_file(c, name, char(ose::get8(sig, service::kMode))));
    }
    case FTP_WRITE_REQ: {
      const uint32_t count = size >= service::kBytes ? ose::get32(sig, service::kCount) : 0;
      // The count is compared with the bytes really present, by subtraction and not by a sum that
      // could overflow: 0xFFFFFFFF with 10 bytes of data is refused.
      if (size < service::kBytes || count > size - service::kBytes) return 0;
      return uint32_t(ftp_write(c, reinterpret_cast<const uint8_t*>(sig) + service::kBytes, int(count)));
    }
    // The handle is dropped before the close, so it is gone whatever the close returns.
    case FTP_CLOSE_REQ: m.opened.erase(ose::get32(sig, service::kHandle)); return uint32_t(ftp_close(c));
    case FTP_CLOSE_FILE_REQ: return uint32_t(ftp_close_file(c));
    // serve lets only the service's numbers through, so what is left here is FTP_QUOTE_REQ.
    default: {
      const char* line = text_in(sig, service::kCommand, size);
      return line ? uint32_t(ftp_quote(c, line)) : 0;
    }
  }
}

void serve_request(MainProcess& m, ose::SIGNAL** sig, ose::PROCESS from) {
  // Without room for the result there is nothing to answer in, so the signal is freed and the
  // sender gets no reply.
  if (ose::sigsize(sig) < service::kResult + 4) {
    refused("request too short", from);
    ose::free_buf(sig);
    return;
  }
  const uint32_t result = service_call(m, *sig, from);
  // Written only after the call, whose texts and data point into this same buffer.
  ose::put32(*sig, service::kResult, result);
  ose::send(sig, from);
}

// --- The loops

// A signal no dispatcher handler took; freed unless it is answered.
void serve(MainProcess& m, ose::SIGNAL** sig) {
  const ose::PROCESS from = ose::sender(sig);
  switch (ose::get32(*sig, 0)) {
    case FTP_CLEANUP_ATTACH_SIG:
      // Both tests must hold before a new cleanup process is started and its id kept; otherwise a
      // stray signal would leave two running.
      if (from == ose::PROCESS(ftp_get_ftp_cleanup_pid()) && loadmod::is_death_notice(from))
        ftp_set_ftp_cleanup_pid(ftp_create_cleanup_proc(m.family.subscriber, m.family.realm, own_block()));
      else
        refused("cleanup end", from);
      break;
    case FTP_SESSION_ATTACH_SIG: session_died(m, from); break;
    case FTP_PUSH_MESSAGE_SIG: deliver(m, *sig, from); break;
    case FTP_MGMT_ATTACH_SIG: operator_gone(m, from); break;
    case FTP_RUN_ACTION_SIG: action_ended(m, *sig, from); break;
    case FTP_OPEN_REQ:
    case FTP_OPEN_FILE_REQ:
    case FTP_WRITE_REQ:
    case FTP_CLOSE_REQ:
    case FTP_CLOSE_FILE_REQ:
    // Returns past the free below, because serve_request has already sent the buffer back or freed
    // it.
    case FTP_QUOTE_REQ: serve_request(m, sig, from); return;
    default: refused("signal", from);
  }
  ose::free_buf(sig);
}

// Passed to both the registration and the replay in ftp_main, so a failure in either names its
// table in the same event.
void registration_failed(const char* name, cairn::cairn_err err) {
  loadmod::genevent(&ftp_evt_failed_tbl_reg_msg, name, unsigned(err));
}

}  // namespace

// --- The records

void ftp_init_data() {
  // An existing record is kept and reported, so a second call does not lose the process ids.
  if (tftp_own_variable(kDataVariable)) {
    loadmod::genevent(&ftp_evt_data_not_null_msg);
    return;
  }
  // Zeroed memory makes both process ids start at 0, the value that stands for none.
  tftpd::tftp_set_block_variable(kDataVariable, loadmod::calloc(1, sizeof(FtpData)));
}

void ftp_clear_data() {
  loadmod::free(reinterpret_cast<FtpData*>(tftp_own_variable(kDataVariable)));
  // Cleared along with the free, so that a later data() finds no record instead of a stale
  // address.
  tftpd::tftp_set_block_variable(kDataVariable, nullptr);
}

uint32_t ftp_get_ftp_main_pid() {
  const FtpData* d = data();
  return d ? d->mainPid : 0;
}
void ftp_set_ftp_main_pid(uint32_t pid) {
  if (FtpData* d = data()) d->mainPid = pid;
}
uint32_t ftp_get_ftp_cleanup_pid() {
  const FtpData* d = data();
  return d ? d->cleanupPid : 0;
}
void ftp_set_ftp_cleanup_pid(uint32_t pid) {
  if (FtpData* d = data()) d->cleanupPid = pid;
}

ose::PROCESS ftp_get_parent_pid() {
  const auto parent = ose::PROCESS(tftp_own_variable(kParentVariable));
  if (!parent) tftpd::tftp_record_missing(ftp_evt_could_not_get_parent_pid_msg);
  return parent;
}
// Stores the caller's own id in the environment of the given process, so it has to be called by
// the parent.
void ftp_set_parent_pid(ose::PROCESS pid) { ose::set_envp(pid, kParentVariable, ose::current_process()); }

// --- The processes

ose::PROCESS ftp_create_cleanup_proc(uint32_t subscriber, uint32_t realm, ose::PROCESS block) {
  // Passes ftp_set_parent_pid along so that ftp_cleanup can find its parent, and names the signal
  // on which serve starts a replacement.
  return tftpd::tftp_family_cleanup_proc("ftpCleanup", ftp_cleanup, subscriber, realm, block, ftp_set_parent_pid,
                                         FTP_CLEANUP_ATTACH_SIG, kFtpSignalBytes);
}

void ftp_cleanup() { tftpd::tftp_serve_cleanup(ftp_get_parent_pid(), "ftpCleanup"); }

int ftp_main(int, char**) {
  MainProcess m;
  if (!tftpd::tftp_family_begin(m.family)) return 1;
  // The record must exist before the next line stores a process id in it.
  ftp_init_data();
  ftp_set_ftp_main_pid(ose::current_process());
  // Falls back to the upper directory when the first cannot be entered.
  if (ose::chdir("/ftl0/dist") != 0) ose::chdir("/ftl0");

  const uint32_t handle = cairn::em_Init(m.family.dispatcher, m.family.realm, nullptr);
  // Both the tables and m refer to this object, so it has to stay in scope while signals are
  // served.
  FtpGlobalTable global;
  m.global = &global;
  FtpTables tables(cairn::em_Lib::fromHandle(handle), m.family.realm, global);
  const std::vector<cairn::em_Registration> registrations = tables.registrations();
  // The replay runs only when the registration succeeded. If either fails, the process ends with 1
  // before a cleanup process or the shell command exists.
  if (!cairn::em_registerTables(registrations, registration_failed) ||
      !tftpd::tftp_family_replay(m.family.dispatcher, handle, registrations, registration_failed,
                                 ftp_evt_beginning_initialization_msg, "ftp"))
    return 1;
  loadmod::genevent(&ftp_evt_finished_initialization_msg);

  // The id is kept because serve compares it with the sender of a cleanup death notice.
  ftp_set_ftp_cleanup_pid(ftp_create_cleanup_proc(m.family.subscriber, m.family.realm, own_block()));
  // The shell command "ftp" reaches the card's shell as the module starts
  // (its commands print where this process does).
  initFtpCmds();
  // Signals that no dispatcher handler takes come to serve, with m captured by reference so that
  // handles persist from one signal to the next.
  tftpd::tftp_family_serve(m.family.dispatcher, [&m](ose::SIGNAL** sig) { serve(m, sig); });
}

}  // namespace oselib::ftp
