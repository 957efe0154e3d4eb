// The realm master in a test kernel with the fake broker, the name server
// and a card: its process "shcRealmMaster.1" (vSwitch 1) runs the real
// signal handling, and steps of a test run inside it between two signals.
// Recording processes stand in for the probes and the results process: each
// records what it receives, answers the polling-mode signals (unless told to
// be silent), sends a probe result to its HealthCheckResultsProcId when told
// and dies when told.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "card_services.h"
#include "fulcrum/shc_realm_master.h"
#include "shc_rows.h"

namespace fulcrum::test {

// One signal a recording process received.
struct Seen {
  ose::PROCESS from = 0;
  uint32_t number = 0, size = 0, form = 0, action = 0;
  uint32_t group = 0;        // service-group form: +24
  std::string groupProfile;  // service-group form: +97
  uint32_t realm = 0;        // service-group form: +163
  std::string profile;       // profile form: the record's name
  std::vector<uint8_t> bytes;
};
// "3089/0/1 h1" (profile form: number/form/action name) or
// "3089/1000/1 g7 h1" (service-group form: group and its profile).
std::string describe(const Seen& s);

// What every recording process received, by its process name.
std::map<std::string, std::vector<Seen>>& received();
// The descriptions of what `process` received, in order.
std::vector<std::string> seen(const std::string& process);
// Polling-mode signals go unanswered while set.
extern bool recordersSilent;

// Told to a recording process: die, or send the signal whose bytes follow
// the number (its own number first) to its HealthCheckResultsProcId.
inline constexpr ose::SIGSELECT kRecorderDie = 0x7E60;
inline constexpr ose::SIGSELECT kRecorderReport = 0x7E61;

// Registers the recording process for every probe method and the results
// process (forgotten again with the recorded signals at the fixture's end).
void registerRecorders();

class RealmMasterTest : public cairn::test::AgentTest {
 protected:
  // The broker declares the tables the health checker registers and the
  // vRouters it follows.
  void declareTables();
  // Runs `body` with the broker serving the health checker's tables and
  // the realm master running; `before` runs before it starts (rows stored).
  void withRealmMaster(const std::function<void()>& body, const std::function<void()>& before = {});
  // Runs `step` inside the realm master's process and waits until it ran.
  void inRealmMaster(const std::function<void(ShcRealmMaster&)>& step);

  // corral's process "corral.1", which sends what it is given on to the
  // realm master (started by withRealmMaster), and its requests.
  void startCorral();
  void fromCorral(ose::SIGNAL* sig);
  void addGroup(uint32_t id, const char* profile, uint8_t realm = 0, uint32_t servers = 1);
  void addRealServices(uint32_t id, uint32_t first, uint32_t count);
  void deleteGroup(uint32_t id);

  // A profile request through the broker, as a front end sends it.
  cairn::test::RowAnswer askProfile(ose::SIGSELECT op, const Fields& fields);

  // Lets the processes run until `done` holds (at most `ms` of the clock).
  static bool until(const std::function<bool()>& done, int ms = 2000);
  // A live process of the name, or 0.
  static ose::PROCESS named(const std::string& name);

  ose::PROCESS realmMaster = 0;
  ose::PROCESS corral = 0;
  uint32_t requests = 0;
};

}  // namespace fulcrum::test
