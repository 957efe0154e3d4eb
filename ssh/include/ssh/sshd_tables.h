// The SSH server's management tables, as its service process serves them
// for its vSwitch and vRouter. The codecs are generated from
// schema/Sshd.ktc (sshd_schema.h); these classes translate between rows and
// the records of sshd_env.h. Until their row operations are written, each
// operation the owner serves answers as the agent's default does
// ("command failed").
//
//   SshdConfig        the configuration (stored by the broker)
//   SshdStatus        the operational state, computed at every get
//   SshdSession       one row per session in use, keyed by client address
//                     and port
//   SshdClientKeyConfigTable, SshdClientKeyOperTable
//                     the configured client keys (stored) and those in force
#pragma once

#include "sshd_schema.h"

namespace ssh {

class SshdConfigTable : public SshdConfigBaseTable {
 public:
  SshdConfigTable(::cairn::em_Lib* agent, uint32_t subRealm) : SshdConfigBaseTable(agent, ::cairn::OWNER, subRealm) {}

 protected:
  ::cairn::cairn_err create_imp() override;
  ::cairn::cairn_err modify_imp() override;
};

class SshdStatusTable : public SshdStatusBaseTable {
 public:
  SshdStatusTable(::cairn::em_Lib* agent, uint32_t subRealm) : SshdStatusBaseTable(agent, ::cairn::OWNER, subRealm) {}

 protected:
  ::cairn::cairn_err get_imp() override;
};

class SshdSessionTable : public SshdSessionBaseTable {
 public:
  SshdSessionTable(::cairn::em_Lib* agent, uint32_t subRealm) : SshdSessionBaseTable(agent, ::cairn::OWNER, subRealm) {}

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
