// The catalogue of the FTP client's tables: each table's command on the
// operator's session and the fields it takes, in the order the FTP process
// registers them.

#include "oselib/ftp/ftp_tables.h"

namespace oselib::ftp {

namespace {

using Args = FtpCommand::Arguments;

// Each table's command (the fields follow in FtpTables).
constexpr FtpCommand kAscii{ftpi_setascii};
// An entry that names only its operation leaves the argument mode and both flags at FtpCommand's
// defaults.
constexpr FtpCommand kBinary{ftpi_setbinary};
// The fourth value is true for bye, close, disconnect and quit, whose operations all run
// ftpi_disconnect and so close the session's sockets.
constexpr FtpCommand kBye{ftpi_quit, Args::asFarAsSet, false, true};
constexpr FtpCommand kCd{ftpi_cd};
constexpr FtpCommand kCdup{ftpi_cdup};
constexpr FtpCommand kClose{ftpi_disconnect, Args::asFarAsSet, false, true};
constexpr FtpCommand kCr{ftpi_setcr};
constexpr FtpCommand kDebug{ftpi_debug};
// Delete and rename share this mode. With a name missing, both operations answer 0 on a silent
// connection and send a bare command on a verbose one.
constexpr FtpCommand kDelete{ftpi_delete, Args::allOrNone};
// The third value is true for dir, get, ls, nlist and put. Their operations can return 2 while the
// data process still runs, and the final reply is read only once ftpi_wait_datadone has seen that
// process end.
constexpr FtpCommand kDir{ftpi_ls, Args::asFarAsSet, true};
constexpr FtpCommand kDisconnect{ftpi_disconnect, Args::asFarAsSet, false, true};
constexpr FtpCommand kGet{ftpi_get, Args::asFarAsSet, true};
constexpr FtpCommand kHash{ftpi_sethash};
constexpr FtpCommand kLcd{ftpi_lcd, Args::lcd};
// Runs the same operation as dir, so both send LIST; NLST is left to nlist.
constexpr FtpCommand kLs{ftpi_ls, Args::asFarAsSet, true};
constexpr FtpCommand kMdelete{ftpi_mdelete};
// The third value stays unset for mget and mput because they wait for each transfer themselves. A
// 2 from ftpi_mput therefore does not mean that a transfer is still running.
constexpr FtpCommand kMget{ftpi_mget};
constexpr FtpCommand kMkdir{ftpi_makedir};
constexpr FtpCommand kMput{ftpi_mput};
constexpr FtpCommand kNlist{ftpi_nlist, Args::asFarAsSet, true};
// ftpi_setpeer finds host, port, user and password by position, 1 to 4. A user given without a
// port must still arrive as argument 3, with a null in place 2.
constexpr FtpCommand kOpen{ftpi_setpeer, Args::open};
constexpr FtpCommand kPassive{ftpi_setpassive};
constexpr FtpCommand kPut{ftpi_put, Args::asFarAsSet, true};
constexpr FtpCommand kPwd{ftpi_pwd};
constexpr FtpCommand kQuit{ftpi_quit, Args::asFarAsSet, false, true};
constexpr FtpCommand kQuote{ftpi_quote};
constexpr FtpCommand kRstatus{ftpi_rmtstatus};
constexpr FtpCommand kRhelp{ftpi_rmthelp};
constexpr FtpCommand kRename{ftpi_renamefile, Args::allOrNone};
constexpr FtpCommand kReset{ftpi_reset};
constexpr FtpCommand kRmdir{ftpi_removedir};
constexpr FtpCommand kStatus{ftpi_status};
constexpr FtpCommand kSystem{ftpi_syst};
constexpr FtpCommand kUser{ftpi_user};
constexpr FtpCommand kVerbose{ftpi_setverbose};

}  // namespace

// Builds the tables in the order they are to be registered. The vector keeps that order,
// registrations() repeats it and the destructor runs through it backwards, so moving an add line
// changes all three.
FtpTables::FtpTables(::cairn::em_Lib* agent, uint32_t realm, FtpGlobalTable& global) {
  // Takes over the table and stores it as its base type beside the name it is registered under.
  const auto add = [&](const char* name, std::unique_ptr<::cairn::em_Table> table) {
    tables.emplace_back(name, std::move(table));
  };
  add("FtpAsciiTable", std::make_unique<FtpAsciiTable>(agent, realm, global, kAscii));
  add("FtpBinaryTable", std::make_unique<FtpBinaryTable>(agent, realm, global, kBinary));
  add("FtpByeTable", std::make_unique<FtpByeTable>(agent, realm, global, kBye));
  // The member pointers after the command name the fields that become its arguments, in the order
  // the operation reads them from argv[1] on.
  add("FtpCdTable", std::make_unique<FtpCdTable>(agent, realm, global, kCd, &FtpCdBaseTable::directory));
  add("FtpCdupTable", std::make_unique<FtpCdupTable>(agent, realm, global, kCdup));
  add("FtpCloseTable", std::make_unique<FtpCloseTable>(agent, realm, global, kClose));
  add("FtpCrTable", std::make_unique<FtpCrTable>(agent, realm, global, kCr));
  add("FtpDebugTable", std::make_unique<FtpDebugTable>(agent, realm, global, kDebug));
  add("FtpDeleteTable", std::make_unique<FtpDeleteTable>(agent, realm, global, kDelete, &FtpDeleteBaseTable::file));
  add("FtpDirTable", std::make_unique<FtpDirTable>(agent, realm, global, kDir, &FtpDirBaseTable::directory));
  add("FtpDisconnectTable", std::make_unique<FtpDisconnectTable>(agent, realm, global, kDisconnect));
  // Remote comes before local, the reverse of put, because ftpi_get reads argv[1] as the server's
  // file and argv[2] as the box's.
  add("FtpGetTable",
      std::make_unique<FtpGetTable>(agent, realm, global, kGet, &FtpGetBaseTable::remote, &FtpGetBaseTable::local));
  add("FtpHashTable", std::make_unique<FtpHashTable>(agent, realm, global, kHash));
  add("FtpLcdTable", std::make_unique<FtpLcdTable>(agent, realm, global, kLcd, &FtpLcdBaseTable::directory));
  add("FtpLsTable", std::make_unique<FtpLsTable>(agent, realm, global, kLs, &FtpLsBaseTable::directory));
  add("FtpMdeleteTable", std::make_unique<FtpMdeleteTable>(agent, realm, global, kMdelete, &FtpMdeleteBaseTable::file));
  add("FtpMgetTable", std::make_unique<FtpMgetTable>(agent, realm, global, kMget, &FtpMgetBaseTable::file));
  add("FtpMkdirTable", std::make_unique<FtpMkdirTable>(agent, realm, global, kMkdir, &FtpMkdirBaseTable::directory));
  add("FtpMputTable", std::make_unique<FtpMputTable>(agent, realm, global, kMput, &FtpMputBaseTable::file));
  // No field is bound here: ftpi_nlist ignores its arguments and sends NLST without one.
  add("FtpNlistTable", std::make_unique<FtpNlistTable>(agent, realm, global, kNlist));
  add("FtpOpenTable",
      std::make_unique<FtpOpenTable>(agent, realm, global, kOpen, &FtpOpenBaseTable::host, &FtpOpenBaseTable::port,
                                     &FtpOpenBaseTable::user, &FtpOpenBaseTable::password));
  add("FtpPassiveTable", std::make_unique<FtpPassiveTable>(agent, realm, global, kPassive));
  add("FtpPutTable",
      std::make_unique<FtpPutTable>(agent, realm, global, kPut, &FtpPutBaseTable::local, &FtpPutBaseTable::remote));
  add("FtpPwdTable", std::make_unique<FtpPwdTable>(agent, realm, global, kPwd));
  add("FtpQuitTable", std::make_unique<FtpQuitTable>(agent, realm, global, kQuit));
  add("FtpQuoteTable", std::make_unique<FtpQuoteTable>(agent, realm, global, kQuote, &FtpQuoteBaseTable::quote));
  add("FtpRstatusTable", std::make_unique<FtpRstatusTable>(agent, realm, global, kRstatus));
  add("FtpRhelpTable", std::make_unique<FtpRhelpTable>(agent, realm, global, kRhelp, &FtpRhelpBaseTable::command));
  // The order matters: the first field goes out with RNFR, the second with RNTO.
  add("FtpRenameTable", std::make_unique<FtpRenameTable>(agent, realm, global, kRename, &FtpRenameBaseTable::oldfile,
                                                         &FtpRenameBaseTable::newfile));
  add("FtpResetTable", std::make_unique<FtpResetTable>(agent, realm, global, kReset));
  add("FtpRmdirTable", std::make_unique<FtpRmdirTable>(agent, realm, global, kRmdir, &FtpRmdirBaseTable::directory));
  add("FtpStatusTable", std::make_unique<FtpStatusTable>(agent, realm, global, kStatus));
  add("FtpSystemTable", std::make_unique<FtpSystemTable>(agent, realm, global, kSystem));
  add("FtpUserTable", std::make_unique<FtpUserTable>(agent, realm, global, kUser, &FtpUserBaseTable::user,
                                                     &FtpUserBaseTable::password));
  add("FtpVerboseTable", std::make_unique<FtpVerboseTable>(agent, realm, global, kVerbose));
}

// Destroys the tables last made first. The vector's own destructor promises no order for its
// elements, hence the explicit loop.
FtpTables::~FtpTables() {
  while (!tables.empty()) tables.pop_back();
}

// Lists name and table pairs in construction order. The pointers are borrowed: the tables stay
// owned here and die with this object.
std::vector<::cairn::em_Registration> FtpTables::registrations() const {
  std::vector<::cairn::em_Registration> r;
  for (const auto& [name, table] : tables) r.emplace_back(name, table.get());
  return r;
}

}  // namespace oselib::ftp
