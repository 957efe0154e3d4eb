// The SNMP agent's own tables (schema/snmp.ktc), served by the agent
// process through its shims:
//
//   snmpusers       stored: the SNMP users (snmp_users.h)
//   snmpCommunityCDB
//                   stored: the communities
//   snmpCommunity   the RFC 3584 community table over snmpCommunityCDB
//   snmpTargetAddrExt
//                   stored: the target addresses' mask and message size
//   snmpConfGroup   stored: whether the agent serves, its port and the audit
//                   of SNMP sets; its change hook moves the agent
//   engineBoots     the boot count (SnmpPersistentData)
//   engineConf      the engine's ID, time since start and message size
//   engineID_CDB    stored: the factory engine ID; every change is taken
//   snmpMPDStats, snmpv2Stats, usmStats
//                   the engine's statistics counters
//   snmpErrorGroup  the last error of an SNMP set and its object
//   system_persistent
//                   stored: the contact, name and location
//   system          the MIB-II system group over system_persistent
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cairn/broker/sig_iterator.h"
#include "cairn/smdb/smdb_iterator.h"

namespace cairn {

// A stored table whose change hook takes every change and does nothing:
// snmpCommunityCDB, snmpTargetAddrExt, engineID_CDB,
// system_persistent. The stored tables' iterators are the broker's
// clients: what the module reads of them (the engine's look-ups, SNMP's
// gets) the broker answers from the stored rows.
class stored_iterator : public sig_iterator {
 public:
  using sig_iterator::sig_iterator;
  cairn_err notify_imp(op_t op) override;
};

// The communities as RFC 3584 shows them, each operation carried out on
// snmpCommunityCDB through the broker: the context engine ID is the agent's
// own, the context name empty and the storage type permanent (4), and a
// create or modify that gives other values is refused with 35 on the field
// (storage type first, then context name, then engine ID), nothing stored.
// A create without a transport tag stores the empty tag; a modify changes
// only the fields it gives. Other errors are the broker's (37 for a row
// that does not exist, 38 for one that does).
class snmpCommunity_iterator final : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;
  void default_imp() override;
  cairn_err get_imp() override;
  cairn_err next_imp() override;
  cairn_err create_imp() override;
  cairn_err modify_imp() override;
  cairn_err remove_imp() override;

 private:
  cairn_err sanity_check();
  void copy_values_from(const smdb_row& stored);
  // A row of snmpCommunityCDB with the request's key (none for the first).
  std::unique_ptr<smdb_iterator> stored_row();
  // The stored row's fields from the request's, those it gives.
  void copy_values_to(smdb_row& stored) const;
  // A get or next of the stored row, its values shown; a create or modify
  // of it with the request's values, once they pass the sanity check.
  cairn_err read(bool (smdb_iterator::*step)());
  cairn_err write(bool (smdb_iterator::*step)());
};

// The change hook of the stored configuration row, run before the broker
// stores a change and for the replayed row. A disable of a serving agent
// asks "This will disable SNMP access to the switch." first (1 unless
// confirmed, nothing changed). A port of 0 or 65536 (the field's range
// admits both, no socket can be bound to either) is refused with 35 on
// snmpPort. Otherwise the agent takes the values the change sets: its
// admin state, its port (a new one makes the main loop reopen the socket)
// and the audit of SNMP sets; 0.
class snmpConfGroup_iterator final : public sig_iterator {
 public:
  using sig_iterator::sig_iterator;
  cairn_err notify_imp(op_t op) override;

 private:
  bool number(unsigned fx, uint32_t& out) const;
};

// The one row of engineBoots and engineConf; never fail.
class engineBoots_iterator final : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;
  cairn_err get_imp() override;
  cairn_err next_imp() override;
};

class engineConf_iterator final : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;
  cairn_err get_imp() override;
  cairn_err next_imp() override;
};

// Before a row is created the MAC field is given the empty value when the
// request left it out; the change hook takes every change.
class engineID_CDB_iterator final : public stored_iterator {
 public:
  using stored_iterator::stored_iterator;
  void default_imp() override;
};

// The counters of the engine's statistics, by the index of each field.
class statistics_iterator : public smdb_iterator {
 public:
  statistics_iterator(smdb_table& table, cairn_env* env, std::vector<unsigned> counters)
      : smdb_iterator(table, env), counters_(std::move(counters)) {}
  cairn_err get_imp() override;
  cairn_err next_imp() override;

 private:
  std::vector<unsigned> counters_;
};

class snmpErrorGroup_iterator final : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;
  cairn_err get_imp() override;
  cairn_err next_imp() override;
};

// The system group: "Veyco Application Switch", the system object
// identifier, the up-time, the stored contact, name and location (the
// stored row read through the broker; without one the name's default), and
// the services 70. A modify writes contact, name and location through to
// the stored row and answers what the broker answered (a refused store is
// reported, the row unchanged); from a vSwitch or vRouter's context it is
// refused (36).
class system_iterator final : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;
  cairn_err get_imp() override;
  cairn_err next_imp() override;
  cairn_err modify_imp() override;
};

// The numbers of a version text, as the system object identifier carries
// them: its first character skipped, then up to three decimal numbers,
// each ended by one character that is no digit ("V2.0.6": 2, 0, 6). A
// number that is not there stays 0.
std::vector<unsigned> versionNumbers(const std::string& version);

// The system object identifier of a board of revision letter `revision`
// running `version`: the enterprise arc, 2, 165, the revision's number (A
// is 1; 0 for no letter) and the version's three numbers.
std::vector<unsigned> systemObjectId(uint8_t revision, const std::string& version);

inline constexpr char kSystemDescription[] = "Veyco Application Switch";
inline constexpr uint32_t kSystemServices = 70;  // layers 2, 3 and 7

// The largest message the engine takes and sends.
inline constexpr uint32_t kSnmpMaxMessageSize = 1450;

}  // namespace cairn
