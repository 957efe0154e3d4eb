// The key-pair table `tessera_keypairs`: every key pair of every vSwitch is
// one row, kept by the management framework in the saved configuration.
//
// The process registers one object of it at start. Rows come in as create
// requests (the replay at every start, and any create the broker routes
// here), each loaded into the store; an operator's delete comes as a remove
// request and drops the pair from the store. The store writes and deletes
// the rows itself, through the same object as a client of the broker;
// modify requests are not expected and only reported.
#pragma once

#include "tessera_schema.h"

namespace tessera {

class tessera_keypairsTable : public tessera_keypairsBaseTable {
 public:
  explicit tessera_keypairsTable(::cairn::em_Lib* agent)
      : tessera_keypairsBaseTable(agent, ::cairn::OWNER, ::cairn::kDefaultSubRealm) {}

  bool valid_algo() const { return algo == 1 || algo == 2; }
  bool valid_key_len() const { return key_len == 512 || key_len == 1024 || key_len == 2048; }
  bool valid_pubkey_type() const { return pubkey_type == 1 || pubkey_type == 2; }
  // The store judges the contents of these when it decodes them.
  bool valid_privkey() const { return true; }
  bool valid_pubkey() const { return true; }
  bool valid_ca_cert(int) const { return true; }

 protected:
  ::cairn::cairn_err create_imp() override;
  ::cairn::cairn_err remove_imp() override;
  ::cairn::cairn_err modify_imp() override;
};

// Raises `tessera_TableHandlerCalled` for the request's vSwitch with the
// operation's text ("<table>::<operation>() called\n").
void tessera_tableHandlerCalled(uint8_t subscriber, const char* text);

}  // namespace tessera
