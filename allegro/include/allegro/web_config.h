// The web server's management tables (schema/www.ktc), served by www
// itself: the stored configuration row wwwConfig, whose changes reach the
// server through its control block; the status wwwStatus; the login
// sessions wwwSessions (listing and removal); the action wwwLogout, which the
// pages run and the table refuses; and their registration at www's start.
#pragma once

#include <cstdint>

#include "allegro/server_control_block.h"
#include "cairn/smdb/smdb_iterator.h"

namespace utils {
class Dispatcher;
class EZNS;
}  // namespace utils

namespace allegro {

// The configuration row: checks a change against the control block and
// writes it there (before the state loop runs) or stages it in the block's
// change flags for the loop (once it runs, loopState not 0).
class wwwConfig_iterator final : public cairn::smdb_iterator {
 public:
  using cairn::smdb_iterator::smdb_iterator;

  // Create and modify: 0; 35 with the invalid field and message 1 when HTTP
  // and HTTPS would share a port (nothing of the row applied after that
  // field); 1 when the person behind the request declined to take the
  // server down (message 3) or to change a running HTTPS server's key
  // (message 2). Other operations: 0, nothing done. Without a control
  // block only the audit switches follow the row.
  cairn::cairn_err notify_imp(op_t op) override;
  // Applies the staged changes: the sessions a port or mode change
  // invalidates end, the block takes the row's values. 1 when any flag was
  // set; the flags stay for the state loop.
  int copy_config_to_local_datastore(ServerControlBlock& block);

 private:
  // The row's field `fx` as a number, when present.
  bool number(unsigned fx, uint32_t& out) const;
  // Whether `fx` is present and differs from `current`.
  bool changes(unsigned fx, uint32_t current) const;
  // 35 on `fx` with message 1.
  cairn::cairn_err samePort(unsigned fx);
  // The port checks for `fx` (one port) against the block's `own` and
  // `other` port: 35 or 0.
  cairn::cairn_err portChange(ServerControlBlock& block, unsigned fx, uint32_t& changed, bool running);
  // The server key the row names, and whether it differs from the block's.
  bool keyChange(const ServerControlBlock& block, int32_t& index, const char*& name) const;
  void writeKey(ServerControlBlock& block, int32_t index, const char* name) const;
  // The administrative transition and the key's change; 0 or 1.
  cairn::cairn_err transition(ServerControlBlock& block, bool running, uint32_t oldMode);
  void followAudit() const;
};

// The status row, from the control block (empty without one).
class wwwStatus_iterator final : public cairn::smdb_iterator {
 public:
  using cairn::smdb_iterator::smdb_iterator;
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
};

// The login sessions, keyed by (login name, session id; "0" without one).
class wwwSessions_iterator final : public cairn::smdb_iterator {
 public:
  using cairn::smdb_iterator::smdb_iterator;
  // 0 and the session's fields, or 37.
  cairn::cairn_err get_imp() override;
  // The session after the row's keys (empty keys: the first); 37 at the
  // end; 41 without memory for the keys.
  cairn::cairn_err next_imp() override;
  // 36: sessions start by logging in.
  cairn::cairn_err create_imp() override;
  // Ends the session (code 11); 0 also when there is none.
  cairn::cairn_err remove_imp() override;
};

// The log-out action: the pages log out themselves; through the table, 40
// with message 2.
class wwwLogout_iterator final : public cairn::smdb_iterator {
 public:
  using cairn::smdb_iterator::smdb_iterator;
  cairn::cairn_err create_imp() override;
};

// The owner's iterator of the configuration row, the one www's agent gives
// the broker's notices. The row itself is read and changed through the
// broker (the load module's default factory serves the table), so that the
// pages' reads of the row, and of the view wwwView over it, find the
// stored row.
cairn::smdb_iterator* makeWwwConfigIterator(cairn::cairn_env* env);

// Sets the control block's saved configuration to the server's defaults
// (disabled, mode HTTP, 10 minutes, the card's "port.http" and "port.https",
// 80 and 443 without them), then starts www's management agent on its
// dispatcher and name-service client, registers the four tables
// (wwwStatus, wwwLogout, wwwSessions, wwwConfig, in this order) and has the
// stored configuration row replayed into the block. A refused
// registration or replay raises the registration event with the table's
// name and start-up goes on. 0; without memory for the tables the memory
// event, a second's pause, and the process kills itself.
struct WebConfig {
  static int init(utils::Dispatcher* dispatcher, utils::EZNS* ezns);
};

}  // namespace allegro
