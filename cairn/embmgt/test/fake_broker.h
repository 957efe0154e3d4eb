// A stand-in for the management broker "CAIRNBroker", as the table owners
// see it: registrations answered with a table id, replays of stored rows,
// row requests routed to the matching owners and their answers relayed, the
// rows of persistent tables stored (and served by get and next), named
// indexes assigned, observers notified, and registrations forgotten when
// their process dies.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "ose/ose.h"

namespace utils {
class Dispatcher;
}

namespace cairn::test {

struct FakeTable {
  std::string name;
  uint32_t id = 0;
  uint32_t level = 0;       // virtualization level
  uint32_t keys = 0;        // key fields (the leading fields of a row)
  bool persistent = false;  // rows stored, replayed, served by get and next
  // Field 0 is a named index of this table: an index of -1 in a create gets
  // the lowest free one of [low, high].
  bool named = false;
  uint32_t low = 0, high = 0;
  // Field 0 is a named index (of this table or another): rows are keyed by
  // its name, as the broker resolves names.
  bool byName = false;
  // Each vSwitch has rows of its own (field 0 a named index of this table):
  // rows are keyed by the vSwitch and the name, a request that names its
  // row by the index alone finds the row of that index in its vSwitch, a
  // replay brings each row under its own vSwitch, and indexes are unique
  // within a vSwitch.
  bool perVSwitch = false;
  std::map<std::vector<uint8_t>, std::vector<uint8_t>> rows;  // key fields -> the row's area
  // The sub-realm (masked to the table's level) each row was created in: a
  // replay brings only the rows of the asker's realm. A row the test stores
  // itself has none and is replayed to every realm.
  std::map<std::vector<uint8_t>, uint32_t> realms;
};

struct FakeRegistration {
  ose::PROCESS pid;
  uint32_t table;  // id
  uint32_t subRealm;
  bool observer;
  bool option;
  std::vector<uint8_t> keys;
};

class FakeBroker {
 public:
  // Declares a table before its owners register (a table registered without
  // being declared is dynamic and keyless to the broker).
  FakeTable& declare(const std::string& name, uint32_t keys, bool persistent, uint32_t level = 0);

  // Starts the broker process in the caller's block, publishing its name.
  void start();
  // Serves in the calling process instead (a broker module's process).
  [[noreturn]] void run();
  // Kills it; registrations and pending requests are lost, stored rows kept.
  void kill();

  // Stores a row of a declared table, as a replay will bring it; with a
  // sub-realm, as a row made there (a per-vSwitch table's row of that
  // vSwitch).
  void store(const std::string& name, const std::vector<uint8_t>& row);
  void store(const std::string& name, const std::vector<uint8_t>& row, uint32_t subRealm);

  // The next `times` registrations of `table` are refused with `result`.
  void refuse(const std::string& table, uint32_t result, int times);
  // The next `times` row requests `op` on `table` are answered `result`
  // without reaching an owner or the stored rows.
  void refuseRows(const std::string& table, ose::SIGSELECT op, uint32_t result, int times);

  // While set, registrations (replays) wait in the broker until release()
  // lets the oldest waiting one be handled.
  bool holdRegistrations = false;
  bool holdReplays = false;
  // While set, a row request for a table its sender has not registered yet
  // is refused with CAIRN_NO_TABLE, as the broker refuses a table it does not
  // know in the sender's realm before the registration.
  bool rowsNeedRegistration = false;
  void release();
  size_t held() const { return held_.size(); }

  ose::PROCESS pid() const { return pid_; }
  FakeTable* table(const std::string& name);
  FakeTable* table(uint32_t id);

  std::vector<FakeRegistration> registrations;
  // What the broker received, by signal number, and the tables named by the
  // registrations it received, in their order.
  std::map<ose::SIGSELECT, int> received;
  std::vector<std::string> registered;
  std::vector<std::string> replayed;
  std::vector<uint32_t> replayRealms;  // the sub-realm of each replay
  // The notices sent to observers, by table name: one a process and row.
  std::map<std::string, int> observed;

 private:
  struct Pending {
    ose::PROCESS requester;
    uint32_t requestId;  // the requester's
    uint32_t brokerId;   // as sent to the owners
    uint32_t table;
    ose::SIGSELECT op;
    std::vector<uint8_t> row;
    uint32_t subRealm;
    int owners;  // answers still to come
    bool answered;
  };

  // What the broker's loop does with a signal it received.
  void serve(ose::SIGNAL* sig);
  // Waits for the owner's answer to the replayed row `id`, serving whatever
  // else comes meanwhile (the owner may itself be waiting for the broker).
  void awaitReplayAnswer(ose::PROCESS owner, uint32_t id);
  void handle(ose::SIGNAL** sig);
  void onRegister(ose::SIGNAL* sig);
  void onDeregister(ose::SIGNAL* sig);
  void onReplay(ose::SIGNAL* sig);
  void onRow(ose::SIGNAL** sig);
  void onAnswer(ose::SIGNAL** sig);
  void onDeath(ose::PROCESS pid);
  void onResolve(ose::SIGNAL* sig);
  void storeRow(FakeTable& t, ose::SIGSELECT op, const std::vector<uint8_t>& row, uint32_t subRealm);
  void notifyObservers(const FakeTable& t, ose::SIGSELECT op, const std::vector<uint8_t>& row, uint32_t subRealm);
  void serveStored(ose::SIGNAL** sig, FakeTable& t);
  bool assignIndex(FakeTable& t, std::vector<uint8_t>& row, uint32_t subRealm);
  std::vector<const FakeRegistration*> owners(const FakeTable& t, uint32_t subRealm, const std::vector<uint8_t>& row,
                                              bool observers) const;
  std::vector<uint8_t> keyOf(const FakeTable& t, const std::vector<uint8_t>& row, uint32_t subRealm = 0) const;
  // Whether a stored row of `t` lies in the realm (a per-vSwitch table's:
  // the vSwitch) of `subRealm`.
  bool inRealm(const FakeTable& t, const std::vector<uint8_t>& key, uint32_t subRealm) const;

  ose::PROCESS pid_ = 0;
  utils::Dispatcher* dispatcher_ = nullptr;
  uint32_t nextTableId_ = 100;
  uint32_t nextRequestId_ = 0x10000;
  std::map<std::string, FakeTable> tables_;
  std::map<std::string, std::pair<uint32_t, int>> refusals_;
  std::map<std::pair<std::string, ose::SIGSELECT>, std::pair<uint32_t, int>> rowRefusals_;
  std::vector<Pending> pending_;
  std::vector<ose::PROCESS> watched_;
  std::vector<ose::SIGNAL*> held_;
};

// A resolution answer (0xA14) as the broker sends it: the result, the
// index, the table's name and the name.
ose::SIGNAL* resolve_answer(const std::string& table, const std::string& name, uint32_t index, uint32_t result);

}  // namespace cairn::test
