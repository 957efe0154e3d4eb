// The operators' tables of the key manager: two that describe one key pair
// (read by the summary and verbose views row by row) and six actions, each
// of which turns its create request into one key-service request, calls the
// handler inside the process and turns the handler's code into the answer,
// a message of the action's list in "tessera.ktc" and the field to blame.
//
// Nothing an action receives is kept: passwords go only into the request
// handed to the handler, which is wiped before it is freed, and the
// members that held them are wiped too.
#pragma once

#include "tessera_schema.h"

namespace tessera {

class TESSERA_showTable : public TESSERA_showBaseTable {
 public:
  explicit TESSERA_showTable(::cairn::em_Lib* agent)
      : TESSERA_showBaseTable(agent, ::cairn::OWNER, ::cairn::kDefaultSubRealm) {}

 protected:
  ::cairn::cairn_err get_imp() override;
  ::cairn::cairn_err next_imp() override;
};

class TESSERA_showverboseTable : public TESSERA_showverboseBaseTable {
 public:
  explicit TESSERA_showverboseTable(::cairn::em_Lib* agent)
      : TESSERA_showverboseBaseTable(agent, ::cairn::OWNER, ::cairn::kDefaultSubRealm) {}

 protected:
  ::cairn::cairn_err get_imp() override;
  ::cairn::cairn_err next_imp() override;
};

class TESSERA_genkeypairTable : public TESSERA_genkeypairBaseTable {
 public:
  explicit TESSERA_genkeypairTable(::cairn::em_Lib* agent)
      : TESSERA_genkeypairBaseTable(agent, ::cairn::OWNER, ::cairn::kDefaultSubRealm) {}
  // 1 to 64 characters.
  bool valid_keyid() const;

 protected:
  ::cairn::cairn_err create_imp() override;
};

class TESSERA_importpasteTable : public TESSERA_importpasteBaseTable {
 public:
  explicit TESSERA_importpasteTable(::cairn::em_Lib* agent)
      : TESSERA_importpasteBaseTable(agent, ::cairn::OWNER, ::cairn::kDefaultSubRealm) {}
  bool valid_keyid() const;
  // 1 to 255 characters.
  bool valid_password() const;

 protected:
  ::cairn::cairn_err create_imp() override;
};

class TESSERA_importurlTable : public TESSERA_importurlBaseTable {
 public:
  explicit TESSERA_importurlTable(::cairn::em_Lib* agent)
      : TESSERA_importurlBaseTable(agent, ::cairn::OWNER, ::cairn::kDefaultSubRealm) {}
  bool valid_keyid() const;
  bool valid_password() const;

 protected:
  ::cairn::cairn_err create_imp() override;
};

class TESSERA_exportTable : public TESSERA_exportBaseTable {
 public:
  explicit TESSERA_exportTable(::cairn::em_Lib* agent)
      : TESSERA_exportBaseTable(agent, ::cairn::OWNER, ::cairn::kDefaultSubRealm) {}
  // 4 to 255 characters.
  bool valid_password() const;

 protected:
  ::cairn::cairn_err create_imp() override;
};

class TESSERA_sslcsrTable : public TESSERA_sslcsrBaseTable {
 public:
  explicit TESSERA_sslcsrTable(::cairn::em_Lib* agent)
      : TESSERA_sslcsrBaseTable(agent, ::cairn::OWNER, ::cairn::kDefaultSubRealm) {}
  bool valid_country() const;
  bool valid_state() const;
  bool valid_locality() const;
  bool valid_org_name() const;
  bool valid_org_unit_name() const;
  bool valid_fqdn() const;
  bool valid_email() const;
  bool valid_password() const;

 protected:
  ::cairn::cairn_err create_imp() override;
};

class TESSERA_saltTable : public TESSERA_saltBaseTable {
 public:
  explicit TESSERA_saltTable(::cairn::em_Lib* agent)
      : TESSERA_saltBaseTable(agent, ::cairn::OWNER, ::cairn::kDefaultSubRealm) {}
  // 4 to 255 characters.
  bool valid_passphrase() const;

 protected:
  ::cairn::cairn_err create_imp() override;
};

}  // namespace tessera
