// The SSH server's management tables, as its service process serves them
// for its vSwitch and vRouter. The codecs are generated from
// schema/Sshd.ktc (sshd_schema.h); these classes translate between rows and
// the records of sshd_env.h. Until their row operations are written, each
// operation the owner serves answers as the agent's default does
// ("command failed"): those of SshdConfig and the client keys come with
// the configuration checks.
//
//   SshdConfig        the configuration (stored by the broker)
//   SshdStatus        the operational state, computed at every get
//   SshdSession       one row per session in use, keyed by client address
//                     and port
//   SshdClientKeyConfigTable, SshdClientKeyOperTable
//                     the configured client keys (stored) and those in force
#pragma once

#include <string>
#include <string_view>

#include "ssh/sshd_env.h"
#include "sshd_schema.h"

namespace ssh {

// Writes the random generator's summary into buf (size bytes, the text
// always terminated): "Have HW/SSL: ", "Use HW/SSL: ", "FSM HW/SSL: ",
// "LastRandomUsed: " and "RNG Errors: " with their values, each piece only
// while the text stays below size - 1 characters. Missing records or a
// size below 1: an error trace and no text.
void sshd_RngSummaryString(const SshdData* data, const SshdOper* oper, char* buf, int size);

// The first name of the comma list `client` that the comma list `server`
// also holds, as the protocol's algorithm negotiation picks it; empty when
// they share none.
std::string sshd_match_list(std::string_view client, std::string_view server);

// Checks the comma list `input` against the supported comma list: 1 when
// every non-empty element is supported, 0 when none is, -1 when some are
// not or a text is missing (each unsupported element traced).
int sshd_config_TestListInput(const char* input, const char* supported);

class SshdConfigTable : public SshdConfigBaseTable {
 public:
  SshdConfigTable(::cairn::em_Lib* agent, uint32_t subRealm) : SshdConfigBaseTable(agent, ::cairn::OWNER, subRealm) {}

 protected:
  ::cairn::cairn_err create_imp() override;
  ::cairn::cairn_err modify_imp() override;
};

// Every field computed from the records at each get; without them no field
// is set and the get still succeeds (an error trace).
class SshdStatusTable : public SshdStatusBaseTable {
 public:
  SshdStatusTable(::cairn::em_Lib* agent, uint32_t subRealm) : SshdStatusBaseTable(agent, ::cairn::OWNER, subRealm) {}

 protected:
  ::cairn::cairn_err get_imp() override;
};

// The slots in use, ordered by (clientIp, clientPort) as unsigned numbers.
// A modify may only destroy a session (sesStatus 6), which gives it kill
// code 4; any other value is refused with message 2.
class SshdSessionTable : public SshdSessionBaseTable {
 public:
  SshdSessionTable(::cairn::em_Lib* agent, uint32_t subRealm) : SshdSessionBaseTable(agent, ::cairn::OWNER, subRealm) {}

  // Every field from `slot` (the durations against one reading of the
  // clock); CAIRN_NO_ENTRY for a null slot.
  ::cairn::cairn_err get_values(const SshdSession* slot);

 protected:
  ::cairn::cairn_err get_imp() override;
  ::cairn::cairn_err next_imp() override;
  ::cairn::cairn_err modify_imp() override;
};

class SshdClientKeyConfigTable : public SshdClientKeyConfigTableBaseTable {
 public:
  SshdClientKeyConfigTable(::cairn::em_Lib* agent, uint32_t subRealm)
      : SshdClientKeyConfigTableBaseTable(agent, ::cairn::OWNER, subRealm) {}

 protected:
  ::cairn::cairn_err create_imp() override;
  ::cairn::cairn_err remove_imp() override;
  ::cairn::cairn_err modify_imp() override;
};

class SshdClientKeyOperTable : public SshdClientKeyOperTableBaseTable {
 public:
  SshdClientKeyOperTable(::cairn::em_Lib* agent, uint32_t subRealm)
      : SshdClientKeyOperTableBaseTable(agent, ::cairn::OWNER, subRealm) {}

 protected:
  ::cairn::cairn_err get_imp() override;
  ::cairn::cairn_err next_imp() override;
};

}  // namespace ssh
