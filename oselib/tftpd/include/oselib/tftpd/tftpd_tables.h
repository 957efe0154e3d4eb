// The TFTP server's management tables, as its main process serves them. The
// codecs are generated from schema/Tftpd.ktc (tftpd_schema.h); these classes
// translate between rows and the records of tftpd_main.h.
//
//   TftpdConfig    the configuration (stored by the broker)
//   TftpdStatus    the operational state and the session counts
//   TftpdSession   one row per listed session, keyed by client address
//                  and port
#pragma once

#include "tftpd_schema.h"

namespace oselib::tftpd {

// The single configuration row. A create (the replay's row) applies its
// values; a modify first asks question 1 when it would disable the server
// or change its port (nothing applied until "y"), and a disable ends every
// session. A daemon whose server is disabled or whose port changed is
// killed (the main process makes a new one, on the new port, started only
// while enabled); one whose server is enabled is started. Out-of-range
// values are refused (35 with the field).
class TftpdConfigTable : public TftpdConfigBaseTable {
 public:
  TftpdConfigTable(::cairn::em_Lib* agent, uint32_t subRealm) : TftpdConfigBaseTable(agent, ::cairn::OWNER, subRealm) {}

 protected:
  ::cairn::cairn_err create_imp() override;
  ::cairn::cairn_err modify_imp() override;

 private:
  bool values_in_range();
  void store_present_values();
};

class TftpdStatusTable : public TftpdStatusBaseTable {
 public:
  TftpdStatusTable(::cairn::em_Lib* agent, uint32_t subRealm) : TftpdStatusBaseTable(agent, ::cairn::OWNER, subRealm) {}

 protected:
  ::cairn::cairn_err get_imp() override;
};

// The listed sessions, ordered by (clientIp, clientPort) as unsigned numbers.
class TftpdSessionTable : public TftpdSessionBaseTable {
 public:
  TftpdSessionTable(::cairn::em_Lib* agent, uint32_t subRealm)
      : TftpdSessionBaseTable(agent, ::cairn::OWNER, subRealm) {}

 protected:
  ::cairn::cairn_err get_imp() override;
  ::cairn::cairn_err next_imp() override;

 private:
  ::cairn::cairn_err fill(const struct TftpdSessionEntry* entry);
};

}  // namespace oselib::tftpd
