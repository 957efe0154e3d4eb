// The FTP client's action tables: one per command of the client (ftp.ktc,
// "switchServices ftp ..."), the operators' sessions they run on, and the
// road of a session's lines to its operator.
//
// A session belongs to the operator's management application (the CLI
// session that created the row): the directory `FtpGlobalTable` keeps one
// `ftp_connection` per such process, with a session process
// "ftpSession:0x<key>" that runs one action at a time. A create makes the
// action (the table's command with copies of the row's values), hands it
// to the session and answers 4; the session's lines reach the operator as
// pushed messages, the last one "\n" with the command's result.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cairn/embmgt/em_lib.h"
#include "cairn/embmgt/em_table.h"
#include "ftp_schema.h"
#include "oselib/ftp/ftp_engine.h"

namespace oselib::ftp {

// An engine operation (ftp_engine.h).
using FtpOperation = int (*)(ftp_connection&, int, const char* const*);

// What a table's create runs on the session.
struct FtpCommand {
  enum class Arguments : uint8_t {
    asFarAsSet,  // the fields' values up to the first one not given
    allOrNone,   // every field given, else no call (status 0)
    lcd,         // the directory, else the session's working directory
    open,        // as far as set; without a host no call (status -1)
  };
  FtpOperation operation;
  Arguments arguments = Arguments::asFarAsSet;
  bool transfer = false;  // a transfer or a listing: its end awaited
  bool ends = false;      // the session ends after it (bye, quit, close, disconnect)
};

// One command of an operator's session: the table's command with copies of
// the row's values.
class FtpAction {
 public:
  FtpAction(const FtpCommand& command, std::vector<std::optional<std::string>> values)
      : command_(command), values_(std::move(values)) {}
  // Runs the command on the session: the action status (kFtpSessionOver,
  // kFtpCommandFailed, or the engine's answer).
  int32_t run_action(ftp_connection& c) const;

 private:
  const FtpCommand& command_;
  std::vector<std::optional<std::string>> values_;
};

// The operators' sessions of the FTP process, by management application.
class FtpGlobalTable {
 public:
  FtpGlobalTable() = default;
  FtpGlobalTable(const FtpGlobalTable&) = delete;
  FtpGlobalTable& operator=(const FtpGlobalTable&) = delete;
  ~FtpGlobalTable();

  ftp_connection* find_env(uint32_t key) const;
  // The session of `key`, made when there is none (attached to the
  // management application's end, 0x4703); null when it cannot be made.
  ftp_connection* create_env(uint32_t key, uint32_t agent);
  // Ends the session of `key`: its attaches, data and session processes,
  // action and record.
  void delete_env(uint32_t key);
  // The session whose session process is `pid`, or whose data process it
  // is or was last (`data_too`); null for any other process.
  ftp_connection* session_of(uint32_t pid, bool data_too = false) const;

  // A new session of `key` with its session process: 0; 36 when the key
  // has one; 41 when it cannot be made.
  ::cairn::cairn_err create_action(uint32_t key, uint32_t agent);
  // Hands `action` to the session of `key`: 4; 36 without a session, 42
  // while it runs an action, 41 without a signal.
  ::cairn::cairn_err fork_action(uint32_t key, std::unique_ptr<FtpAction> action);

  // In the FTP process: `text` to the operator of `key`'s open request; on
  // the operator's interrupt (47) the data process of `sender`'s session is
  // killed. The front end's answer.
  ::cairn::cairn_err pushMessage(uint32_t agent, uint32_t key, const char* text, uint32_t sender, uint32_t code);
  // In a session process or its data process: `text` with `code` to the FTP
  // process, for the session's operator (dropped without a session).
  static void sendPushMessage(const char* text, uint32_t code);

 private:
  std::map<uint32_t, ftp_connection*> sessions_;
  std::map<uint32_t, std::unique_ptr<FtpAction>> actions_;  // each session's last
};

// The session process: runs each action handed to it (0x4704) and sends
// the signal back with the status.
void ftp_session();

// A line of a session (printf style, cut at 1999 characters) to its
// operator, with result 4; dropped outside a session.
void ftpPushMessage_c(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A table of the catalogue: a create runs `command` with the values of
// `fields` (the schema's order) on the operator's session; every other row
// operation answers 36.
template <class Base>
class FtpTable : public Base {
 public:
  using Field = std::string Base::*;
  template <class... Fields>
  FtpTable(::cairn::em_Lib* agent, uint32_t realm, FtpGlobalTable& global, const FtpCommand& command, Fields... fields)
      : Base(agent, ::cairn::OWNER, realm), global_(global), command_(command), fields_{fields...} {}

 protected:
  ::cairn::cairn_err create_imp() override {
    std::vector<std::optional<std::string>> values;
    for (unsigned fx = 0; fx < fields_.size(); ++fx)
      values.push_back(this->isPresent(fx) ? std::optional(this->*fields_[fx]) : std::nullopt);
    const uint32_t key = this->getMgmtAppPid();
    if (command_.arguments == FtpCommand::Arguments::open) {
      const ::cairn::cairn_err made = global_.create_action(key, this->agent()->handle());
      if (made == ::cairn::CAIRN_CMD_FAILED) this->message(kSessionAlreadyOpen);
      if (made != ::cairn::CAIRN_SUCCESS) return made;
    }
    const ::cairn::cairn_err handed =
        global_.fork_action(key, std::make_unique<FtpAction>(command_, std::move(values)));
    if (handed == ::cairn::CAIRN_CMD_FAILED) this->message(kSessionNotOpen);
    return handed;
  }

 private:
  // The table messages.
  static constexpr uint8_t kSessionNotOpen = 2, kSessionAlreadyOpen = 3;
  FtpGlobalTable& global_;
  const FtpCommand& command_;
  std::vector<Field> fields_;
};

using FtpAsciiTable = FtpTable<FtpAsciiBaseTable>;
using FtpBinaryTable = FtpTable<FtpBinaryBaseTable>;
using FtpByeTable = FtpTable<FtpByeBaseTable>;
using FtpCdTable = FtpTable<FtpCdBaseTable>;
using FtpCdupTable = FtpTable<FtpCdupBaseTable>;
using FtpCloseTable = FtpTable<FtpCloseBaseTable>;
using FtpCrTable = FtpTable<FtpCrBaseTable>;
using FtpDebugTable = FtpTable<FtpDebugBaseTable>;
using FtpDeleteTable = FtpTable<FtpDeleteBaseTable>;
using FtpDirTable = FtpTable<FtpDirBaseTable>;
using FtpDisconnectTable = FtpTable<FtpDisconnectBaseTable>;
using FtpGetTable = FtpTable<FtpGetBaseTable>;
using FtpHashTable = FtpTable<FtpHashBaseTable>;
using FtpLcdTable = FtpTable<FtpLcdBaseTable>;
using FtpLsTable = FtpTable<FtpLsBaseTable>;
using FtpMdeleteTable = FtpTable<FtpMdeleteBaseTable>;
using FtpMgetTable = FtpTable<FtpMgetBaseTable>;
using FtpMkdirTable = FtpTable<FtpMkdirBaseTable>;
using FtpMputTable = FtpTable<FtpMputBaseTable>;
using FtpNlistTable = FtpTable<FtpNlistBaseTable>;
using FtpOpenTable = FtpTable<FtpOpenBaseTable>;
using FtpPassiveTable = FtpTable<FtpPassiveBaseTable>;
using FtpPutTable = FtpTable<FtpPutBaseTable>;
using FtpPwdTable = FtpTable<FtpPwdBaseTable>;
using FtpQuitTable = FtpTable<FtpQuitBaseTable>;
using FtpQuoteTable = FtpTable<FtpQuoteBaseTable>;
using FtpRstatusTable = FtpTable<FtpRstatusBaseTable>;
using FtpRhelpTable = FtpTable<FtpRhelpBaseTable>;
using FtpRenameTable = FtpTable<FtpRenameBaseTable>;
using FtpResetTable = FtpTable<FtpResetBaseTable>;
using FtpRmdirTable = FtpTable<FtpRmdirBaseTable>;
using FtpStatusTable = FtpTable<FtpStatusBaseTable>;
using FtpSystemTable = FtpTable<FtpSystemBaseTable>;
using FtpUserTable = FtpTable<FtpUserBaseTable>;
using FtpVerboseTable = FtpTable<FtpVerboseBaseTable>;

// The 35 tables of the FTP process, in their order of registration, each
// with its class name.
struct FtpTables {
  FtpTables(::cairn::em_Lib* agent, uint32_t realm, FtpGlobalTable& global);
  // In the reverse order (a destroyed table leaves the broker).
  ~FtpTables();
  std::vector<::cairn::em_Registration> registrations() const;
  std::vector<std::pair<const char*, std::unique_ptr<::cairn::em_Table>>> tables;
};

}  // namespace oselib::ftp
