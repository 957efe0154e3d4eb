// The TFTP client's action table `Tftp` ("switchServices tftp"): a create
// starts a transfer in a process of its own and answers that messages
// follow; the transfer's lines reach the user as pushed messages. The codec
// `TftpBaseTable` is generated from schema/Tftp.ktc (tftp_schema.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "oselib/tftp/tftp_main.h"
#include "tftp_schema.h"

namespace oselib::tftp {

// The local path and the remote name of a transfer.
struct TftpNames {
  std::string local;
  std::string remote;
};

// The names of a transfer of `source` (and `destination`, when given) in
// `direction`: a relative local path lies under "/ftl0/dist/" while
// `dist_usable`, else under "/ftl0/"; a missing remote name or get
// destination is the base name of `source`. None when a base name is needed
// and `source` has none, or when a name passes 99 characters.
std::optional<TftpNames> tftp_transfer_names(uint32_t direction, const std::string& source,
                                             const std::optional<std::string>& destination, bool dist_usable);

// The transfers the main process runs, each a process with its context.
class TftpTransfers {
 public:
  // Makes and starts the transfer process of `context` in the caller's
  // block, attached to give its end notice (0x3701); it inherits the
  // caller's "OSE_TFTP_PORT". False when no process or context could be
  // made.
  bool start(const TftpContext& context);
  // The context of a live transfer process of this client (null for any
  // other process, and for one whose user interrupted it).
  const TftpContext* running(ose::PROCESS pid) const;
  // The user interrupted the transfer: its process is killed (its end
  // notice releases the context) and the part of a download removed.
  void interrupt(ose::PROCESS pid);
  // A transfer process ended: its context is released. False when `pid`
  // was no transfer process of this client.
  bool ended(ose::PROCESS pid);

 private:
  struct Transfer {
    ose::PROCESS pid;
    TftpContext* context;
    bool interrupted;
  };
  Transfer* find(ose::PROCESS pid);
  std::vector<Transfer> transfers_;
};

class TftpTable : public TftpBaseTable {
 public:
  TftpTable(::cairn::em_Lib* agent, uint32_t subRealm, TftpTransfers& transfers, bool dist_usable)
      : TftpBaseTable(agent, ::cairn::OWNER, subRealm), transfers_(transfers), dist_usable_(dist_usable) {}

  // From a transfer process: `text` (in pieces of 99 characters) with
  // `result` to the main process, for its user.
  static void sendPushMessage(const char* text, uint32_t result);
  // In the main process: one line to the user of the request from
  // `requester`; the front end's answer (47 when the user interrupted).
  static ::cairn::cairn_err pushMessage(uint32_t agent, ose::PROCESS requester, const char* text, uint32_t result);

 protected:
  // Starts a transfer: 4, or 36 when its names cannot be made or no
  // process can run it.
  ::cairn::cairn_err create_imp() override;

 private:
  TftpTransfers& transfers_;
  bool dist_usable_;
};

// A line of the calling transfer process to its user (printf style, at most
// 999 characters), with result 4.
void tftpPushMessage_c(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace oselib::tftp
