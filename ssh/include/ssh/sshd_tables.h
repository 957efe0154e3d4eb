// The SSH server's management tables, as its service process serves them
// for its vSwitch and vRouter. The codecs are generated from
// schema/Sshd.ktc (sshd_schema.h); these classes translate between rows and
// the records of sshd_env.h.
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

// A value of a list enumeration and its algorithm name. A map ends at its
// first entry without a name and holds at most ten entries.
struct SshdListName {
  uint32_t value;
  const char* name;
};
extern const SshdListName kSshdEncryptionNames[];
extern const SshdListName kSshdHmacNames[];
extern const SshdListName kSshdUserAuthNames[];

// The algorithm name of `value` in `map`, null when it has none (a null map
// traces).
const char* sshdMib_MapCairnListEnumToString(const SshdListName* map, uint32_t value);

// The single configuration row. A modify (a create, the replay's rows) is
// checked field by field (refused: 35 with the fields and a message, the
// refusals counted in configErrors), then confirmed where it would end
// sessions (1 with the question; nothing applied until "y"), then applied
// with its side effects: a change of adminState or of the port while
// initialised ends every session and restarts the daemon.
class SshdConfigTable : public SshdConfigBaseTable {
 public:
  SshdConfigTable(::cairn::em_Lib* agent, uint32_t subRealm) : SshdConfigBaseTable(agent, ::cairn::OWNER, subRealm) {}

 protected:
  ::cairn::cairn_err create_imp() override;
  ::cairn::cairn_err modify_imp() override;

 private:
  ::cairn::cairn_err test_values();
  ::cairn::cairn_err confirm_values(const SshdConfig& current);
  ::cairn::cairn_err set_values(SshdConfig& config);
  // Each present field into the record, with its trace line (counted).
  bool traced(unsigned fx, const char* name, int* count) const;
  void set_service(SshdConfig& config, SshdOper& oper, int* count);
  void set_protocol(SshdConfig& config, SshdOper& oper, SshdData& data, int* count);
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

// The configured client keys, keyed by (host address, user name): a
// create of existing keys is refused (38); user names of at most 64
// characters, key data of at most 2048 bytes. Each change stamps
// operLastTimeConfigClientKey, from which the main loop rebuilds the keys
// in force.
class SshdClientKeyConfigTable : public SshdClientKeyConfigTableBaseTable {
 public:
  SshdClientKeyConfigTable(::cairn::em_Lib* agent, uint32_t subRealm)
      : SshdClientKeyConfigTableBaseTable(agent, ::cairn::OWNER, subRealm) {}

 protected:
  ::cairn::cairn_err create_imp() override;
  ::cairn::cairn_err remove_imp() override;
  ::cairn::cairn_err modify_imp() override;

 private:
  ::cairn::cairn_err test_values();
  ::cairn::cairn_err set_values(SshdClientKeyData* entry);
};

// The client keys in force, ordered by host address (unsigned) and then by
// user name.
class SshdClientKeyOperTable : public SshdClientKeyOperTableBaseTable {
 public:
  SshdClientKeyOperTable(::cairn::em_Lib* agent, uint32_t subRealm)
      : SshdClientKeyOperTableBaseTable(agent, ::cairn::OWNER, subRealm) {}

  ::cairn::cairn_err get_values(const SshdClientKeyData* entry);

 protected:
  ::cairn::cairn_err get_imp() override;
  ::cairn::cairn_err next_imp() override;
};

}  // namespace ssh
