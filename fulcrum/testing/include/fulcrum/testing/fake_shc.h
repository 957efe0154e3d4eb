// Stand-ins for the two processes of a vSwitch's health checker that the
// virtual-services layer talks to, as processes of the standalone kernel:
//
// - the realm master "shcRealmMaster.<vSwitch>" records every signal it gets
//   (the service-group adds, their continuations and the group deletes) and
//   answers nothing, as the real one does;
// - the results database "shcDatabase.<vSwitch>" answers the status queries
//   0xc1c, 0xc1e and 0xc20 in the same buffer, renumbered to query + 1, from
//   the server states the test sets; or stays silent; or dies.
//
// Both publish their name through the name service as they start. Their
// records are plain members: a test of the same Linux process reads and
// changes them between signals.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ose/ose.h"

namespace fulcrum::test {

// One signal a fake received, as it arrived.
struct ShcReceived {
  ose::SIGSELECT number;
  ose::PROCESS from;
  std::vector<uint8_t> bytes;
  uint64_t ms;  // when it came, on the kernel's clock
  // The field at `off`; 0 when it does not lie inside the signal.
  uint8_t u8(size_t off) const;
  uint16_t u16(size_t off) const;
  uint32_t u32(size_t off) const;
};

// A fake process of the health checker: its name, its life, what it got.
class FakeShcProcess {
 public:
  virtual ~FakeShcProcess() = default;
  // Starts it as "<base>.<vSwitch>" in the caller's block.
  void start(uint8_t vSwitch, ose::OSPRIORITY priority = 15);
  // Kills it; what it recorded is kept.
  void kill();
  ose::PROCESS pid() const { return pid_; }
  const std::string& name() const { return name_; }

  std::vector<ShcReceived> received;
  int count(ose::SIGSELECT number) const;
  std::vector<const ShcReceived*> of(ose::SIGSELECT number) const;

 protected:
  explicit FakeShcProcess(const char* base) : base_(base) {}
  // What the process does with a signal it recorded; it owns the buffer.
  virtual void serve(ose::SIGNAL* sig) = 0;

 private:
  void run();
  const char* base_;
  std::string name_;
  ose::PROCESS pid_ = 0;
};

// "shcRealmMaster.<vSwitch>": records and frees.
class FakeShcRealmMaster : public FakeShcProcess {
 public:
  FakeShcRealmMaster() : FakeShcProcess("shcRealmMaster") {}

 protected:
  void serve(ose::SIGNAL* sig) override;
};

// A server of a service group as the database knows it.
struct ShcServer {
  uint16_t rsIndex;
  uint32_t state = 1;  // 2: out of service
  bool active = true;  // considered up
};

// "shcDatabase.<vSwitch>": answers the three status queries.
class FakeShcDatabase : public FakeShcProcess {
 public:
  FakeShcDatabase() : FakeShcProcess("shcDatabase") {}
  static constexpr ose::SIGSELECT kVsQuery = 0xc1c, kSgQuery = 0xc1e, kRsQuery = 0xc20;

  // The servers of each service group, by group index.
  std::map<uint16_t, std::vector<ShcServer>> groups;
  // Frees the queries unanswered.
  bool silent = false;
  // Keeps the queries unanswered until the test sends the process
  // kAnswerHeld, which answers them in their order.
  bool holding = false;
  static constexpr ose::SIGSELECT kAnswerHeld = 0x7E90;
  // Writes this count of active servers into a group answer in place of
  // the true one (a database that claims more than its answer holds).
  std::optional<uint32_t> claimedActive;

 protected:
  void serve(ose::SIGNAL* sig) override;

 private:
  void answerVs(ose::SIGNAL* sig);
  void answerSg(ose::SIGNAL* sig);
  void answerRs(ose::SIGNAL* sig);
  void answer(ose::SIGNAL* sig);
  std::vector<ose::SIGNAL*> held_;
};

}  // namespace fulcrum::test
