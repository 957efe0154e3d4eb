/*
 * Runs a real realm master between a fake broker, a relay that plays corral, and recorder
 * processes that take the place of probes and results process. Requests enter through the broker
 * or the relay, the master turns them into messages, and the recorders file these in received()
 * under their process names. Test steps run inside the master's own process, passed through
 * pendingStep and confirmed by a signal. The recorders must be registered before the master
 * starts, and the shared state is reset after each run.
 */
#include "shc_realm_master_fixture.h"

#include <cstring>

#include "appmgr/shell_daemon.h"
#include "fulcrum/shc_process_entries.h"
#include "fulcrum/shc_signals.h"
#include "fulcrum/shc_utility.h"
#include "hal/agent/hal_signals.h"
#include "ose/bytes.h"
#include "utils/proc.h"

namespace fulcrum::test {

using namespace ose::test;

namespace {

// The master's loop picks out these numbers before ServeSignal sees them, so they must not equal
// any signal the master serves.
constexpr ose::SIGSELECT kStep = 0x7E62;
constexpr ose::SIGSELECT kStepDone = 0x7E63;
constexpr ose::SIGSELECT kStop = 0x7E64;
// Types whose process entry becomes the recorder. One missing here would not get a recorder when
// the master makes a process of that type.
constexpr uint32_t kMethodTypes[] = {3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 1001, 444444444};

std::string textAt(const ose::SIGNAL* sig, size_t off, size_t width) {
  return std::string(reinterpret_cast<const char*>(sig) + off, ose::text_length(sig, off, width));
}

// Copies the signal and leaves it with the caller, who still has to free it or send it back.
Seen record(ose::SIGNAL* sig) {
  Seen s;
  s.from = ose::sender(&sig);
  s.number = ose::get32(sig, 0);
  s.size = ose::sigsize(&sig);
  const auto* bytes = reinterpret_cast<const uint8_t*>(sig);
  s.bytes.assign(bytes, bytes + s.size);
  // Byte 163 is the last fixed field read below, so a shorter signal keeps form 0 and empty names.
  // The profile text at 97 is 66 wide and ends right before it.
  if ((s.number == RM_PROBE_CFG_UPDATE || s.number == RM_DB_CFG_UPDATE) && s.size >= 164) {
    s.form = ose::get32(sig, 4);
    s.action = ose::get32(sig, 8);
    if (s.form == 1000) {
      s.group = ose::get32(sig, 24);
      s.groupProfile = textAt(sig, 97, 66);
      s.realm = ose::get8(sig, 163);
    } else {
      s.profile = textAt(sig, 12 + kShcProfileName, kShcProfileNameWidth);
    }
  }
  return s;
}

// A stand-in of a probe or of the results process.
void recorder() {
  char name[64] = {};
  utils::get_proc_name(0, name, sizeof name);
  // Only the results process has this variable set. It must report that it stands, because the
  // master does not remake one that ended before doing so.
  if (ose::get_envp(ose::current_process(), kShcResultsProcess) != 0)
    shcTellStands("RealmMasterProcId", kShcResultsStands);
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    const uint32_t number = ose::get32(sig, 0);
    if (number == kRecorderDie) {
      ose::free_buf(&sig);
      ose::kill_proc(ose::current_process());
    }
    // The wrapped signal starts at byte 4 with its own number. A report of 8 bytes thus sends a
    // signal of 4 bytes that holds only that number.
    if (number == kRecorderReport) {
      const uint32_t size = ose::sigsize(&sig) - 4;
      ose::SIGNAL* report = ose::alloc(size, ose::get32(sig, 4));
      std::memcpy(report, reinterpret_cast<uint8_t*>(sig) + 4, size);
      ose::free_buf(&sig);
      // The receiver is read at each report, so a probe pointed at a new results process reports
      // there.
      ose::send(&report, ose::PROCESS(ose::get_envp(ose::current_process(), "HealthCheckResultsProcId")));
      continue;
    }
    received()[name].push_back(record(sig));
    const bool polling = number >= HC_REALMMASTER_PROBE_ABORT && number <= HC_REALMMASTER_PROBE_RESUME;
    // The signal itself goes back as the answer and its ownership with it, hence the continue past
    // free_buf. While silent, it is recorded and freed, and the master waits in vain.
    if (polling && !recordersSilent) {
      ose::send(&sig, ose::sender(&sig));
      continue;
    }
    ose::free_buf(&sig);
  }
}

// Set by inRealmMaster and read in the master's process; valid only while the test waits for
// kStepDone.
std::function<void(ShcRealmMaster&)>* pendingStep = nullptr;

// The realm master's process with the test's steps.
void realmMasterUnderTest(ose::PROCESS test) {
  ShcRealmMaster master;
  master.Initialize();
  master.PublishName();
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    const uint32_t number = ose::get32(sig, 0);
    if (number == kStop) {
      ose::free_buf(&sig);
      break;
    }
    if (number != kStep) {
      // ServeSignal takes over the signal, so it is not freed here.
      master.ServeSignal(sig);
      continue;
    }
    ose::free_buf(&sig);
    (*pendingStep)(master);
    // Sent after the step has returned, so the test goes on only once the step's results are there
    // to read.
    ose::SIGNAL* done = ose::alloc(4, kStepDone);
    ose::send(&done, test);
  }
  ose::SIGNAL* done = ose::alloc(4, kStepDone);
  ose::send(&done, test);
}

}  // namespace

bool recordersSilent = false;

std::map<std::string, std::vector<Seen>>& received() {
  static std::map<std::string, std::vector<Seen>> all;
  return all;
}

std::string describe(const Seen& s) {
  std::string text = std::to_string(s.number);
  // Other signals have no parsed form or action, so their number alone describes them.
  if (s.number != RM_PROBE_CFG_UPDATE && s.number != RM_DB_CFG_UPDATE) return text;
  text += "/" + std::to_string(s.form) + "/" + std::to_string(s.action);
  if (s.form == 1000) return text + " g" + std::to_string(s.group) + " " + s.groupProfile;
  return text + " " + s.profile;
}

std::vector<std::string> seen(const std::string& process) {
  std::vector<std::string> out;
  // Looking up an unknown name inserts an empty entry, which a later received().empty() would
  // notice.
  for (const Seen& s : received()[process]) out.push_back(describe(s));
  return out;
}

void registerRecorders() {
  for (uint32_t type : kMethodTypes) shcRegisterProcessEntry(type, recorder);
  shcRegisterProcessEntry(kShcTypeResults, recorder);
}

void RealmMasterTest::declareTables() {
  broker.declare("ServerHealthCheckType", 1, true, 1);
  broker.declare("ShcTest", 1, false, 1);
  broker.declare("WebShcTest", 1, false, 1);
  broker.declare("realmConfig", 1, true, 3);
}

void RealmMasterTest::withRealmMaster(const std::function<void()>& body, const std::function<void()>& before) {
  // Must come first: the master makes its processes from the registered entries.
  registerRecorders();
  run([&] {
    declareTables();
    if (before) before();
    broker.start();
    // The realm master registers its dump command with the daemon.
    appmgr::start_shell_daemon();
    startCorral();
    const ose::PROCESS block = ose::create_block("fulcrum", 0, false, 0, false);
    // Set on the block before the process starts; the master and the processes it makes see
    // vSwitch 1 through it, as in "shcDatabase.1".
    ose::set_env(block, "VAZI_SUBSCRIBER", "1");
    const ose::PROCESS test = ose::current_process();
    realmMaster = ose::create_process(
        ose::OS_PRI_PROC, "shcRealmMaster.1", [test] { realmMasterUnderTest(test); }, 12288, 20, 0, block, nullptr, 0,
        0);
    ose::start(realmMaster);
    // Lets the master finish its start-up and the replay, so the body begins with a quiet system.
    cairn::test::settle();
    body();
    // A failed ASSERT in the body leaves only that lambda, so the stop and the resets below still
    // run.
    ose::SIGNAL* stop = ose::alloc(4, kStop);
    ose::send(&stop, realmMaster);
    ose::SIGNAL* done = ose::receive_w_tmo(5000, Sel{kStepDone});
    EXPECT_NE(done, nullptr) << "the realm master ended";
    if (done) ose::free_buf(&done);
  });
  // These are globals shared by all tests; left set, they would leak into the next one.
  shcForgetProcessEntries();
  received().clear();
  recordersSilent = false;
  shcEnv = ShcEnv{};
}

void RealmMasterTest::startCorral() {
  corral = spawn("corral.1", 16, [] {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      ose::PROCESS to = 0;
      // Hunted anew for each signal, so a remade master is found; without one the signal is
      // dropped. Relaying makes corral.1 the sender, which the master insists on for group
      // requests.
      if (ose::hunt("shcRealmMaster.1", 0, &to, nullptr)) {
        ose::send(&sig, to);
      } else {
        ose::free_buf(&sig);
      }
    }
  });
}

void RealmMasterTest::inRealmMaster(const std::function<void(ShcRealmMaster&)>& step) {
  std::function<void(ShcRealmMaster&)> copy = step;
  pendingStep = &copy;
  ose::SIGNAL* sig = ose::alloc(4, kStep);
  ose::send(&sig, realmMaster);
  // The limit is long because a step may block for a while: a resume with silent probes takes 30
  // waits of a second.
  ose::SIGNAL* done = ose::receive_w_tmo(600000, Sel{kStepDone});
  ASSERT_NE(done, nullptr);
  ose::free_buf(&done);
  pendingStep = nullptr;
}

void RealmMasterTest::fromCorral(ose::SIGNAL* sig) {
  ose::send(&sig, corral);
  cairn::test::settle();
}

void RealmMasterTest::addGroup(uint32_t id, const char* profile, uint8_t realm, uint32_t servers) {
  using T = hal::HalCorralServiceGroupAddSig;
  using Rs = hal::hal_real_service_s;
  ose::SIGNAL* sig = ose::alloc(T::size(servers), T::kNumber);
  // Clears everything after the 4-byte number that alloc has set.
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, T::size(servers) - 4);
  ose::put32(sig, T::kSgId, id);
  ose::put_text(sig, T::kSgName, T::kNameSize, ("sg" + std::to_string(id)).c_str());
  ose::put_text(sig, T::kHealthName, T::kNameSize, profile);
  ose::put32(sig, T::kCount, servers);
  ose::put32(sig, T::kDefaultVrouter, realm);
  // Group 1 with two servers gets ids 100 and 101 at 0x0A000001 and 0x0A000002.
  for (uint32_t i = 0; i < servers; ++i) {
    const size_t at = T::kRecords + Rs::kSize * i;
    ose::put32(sig, at + Rs::kRsId, id * 100 + i);
    ose::put32(sig, at + Rs::kHostAddress, 0x0A000001 + i);
    ose::put16(sig, at + Rs::kPort, 80);
  }
  fromCorral(sig);
}

void RealmMasterTest::addRealServices(uint32_t id, uint32_t first, uint32_t count) {
  using T = hal::HalCorralRealServiceAddSig;
  using Rs = hal::hal_real_service_s;
  const ose::OSBUFSIZE size = T::kBase + Rs::kSize * count;
  ose::SIGNAL* sig = ose::alloc(size, T::kNumber);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  ose::put32(sig, T::kSgId, id);
  ose::put32(sig, T::kCount, count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = T::kRecords + Rs::kSize * i;
    ose::put32(sig, at + Rs::kRsId, first + i);
    // Another address range than addGroup's, so added services differ from the first ones. Their
    // port stays 0 from the memset.
    ose::put32(sig, at + Rs::kHostAddress, 0x0B000001 + i);
  }
  fromCorral(sig);
}

void RealmMasterTest::deleteGroup(uint32_t id) {
  using T = hal::HalCorralServiceGroupDeleteSig;
  ose::SIGNAL* sig = ose::alloc(T::kSize, T::kNumber);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, T::kSize - 4);
  ose::put32(sig, T::kSgId, id);
  fromCorral(sig);
}

cairn::test::RowAnswer RealmMasterTest::askProfile(ose::SIGSELECT op, const Fields& fields) {
  cairn::test::RowAnswer a = cairn::test::askRow(broker.pid(), {op, broker.table("ServerHealthCheckType")->id, 0x0100,
                                                                0, cairn::CAIRN_SIG_VERSION, ++requests, row(fields)});
  // Lets the messages the request set off reach the recorders before the test looks.
  cairn::test::settle();
  return a;
}

bool RealmMasterTest::until(const std::function<bool()>& done, int ms) {
  // Each round lets a tick pass so that other processes can run. The condition is tested once more
  // after the last round, so it must bear repeated calls.
  for (int i = 0; i < ms && !done(); ++i) ose::delay(1);
  return done();
}

ose::PROCESS RealmMasterTest::named(const std::string& name) {
  ose::PROCESS pid = 0;
  return ose::hunt(name.c_str(), 0, &pid, nullptr) ? pid : 0;
}

}  // namespace fulcrum::test
