// Running the virtual-services layer in a test: a Corral in a process of its
// own on the standalone kernel (virtual clock, fake broker, the module's
// events seen by the test), steps run inside that process, an entity table
// of the test over the host table's codec whose hooks the test steers and
// records, and front ends that send row requests through the broker and
// acknowledge the progress messages pushed to them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "corral_schema.h"
#include "layer_fixture.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_dnlink.h"
#include "strata/corral/corral_entity.h"
#include "strata/vipr/vipr.h"

namespace strata::test {

// The vSwitch of the tests' Corral.
inline constexpr uint32_t kTestVSwitch = 3;

// A downlink whose state the test sets.
class ProbeDnlink : public CorralDnlink {
 public:
  using CorralDnlink::CorralDnlink;
  // The framework's change to `state`, as its state machine makes it.
  void force(LayerIfState state) {
    lif_state = state;
    lif_stateChanged();
  }
};

// A Corral that runs the test's steps.
class TestCorral : public Corral {
 public:
  using Corral::Corral;
  // Downlinks the test can set; none at all while `refusesInterfaces`.
  std::unique_ptr<LayerIf> l_newIf(LayerIfId id) override {
    if (dirOf(id) != kDownlink) return Corral::l_newIf(id);
    return refusesInterfaces ? nullptr : std::make_unique<ProbeDnlink>(*this, idOf(id));
  }
  bool refusesInterfaces = false;
  static constexpr ose::SIGSELECT kStep = 0x7E20;
  static constexpr ose::SIGSELECT kStepDone = 0x7E21;
  // A get request of the test, kept as the status tables keep theirs.
  static constexpr ose::SIGSELECT kHeldGet = 0x7E22;
  // Ends the loop: the Corral is destroyed.
  static constexpr ose::SIGSELECT kQuit = 0x7E23;
  bool l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) override;
  int l_rxCtl(ose::SIGNAL** sig) override;
  std::function<void()> step;
  std::vector<ose::SIGNAL*> held;
};

// The Corral's process "corral.<vSwitch>", with VAZI_SUBSCRIBER and the
// further variables of `env`.
struct CorralProcess {
  explicit CorralProcess(uint8_t vSwitch, std::map<std::string, std::string> env = {});
  // Runs `what` in the process and waits until it is done.
  void act(const std::function<void()>& what);
  // Sends the Corral a get request of the caller, which it holds; the
  // request, for the queue.
  ose::SIGNAL* holdGet();

  ose::PROCESS pid = 0;
  TestCorral* corral = nullptr;
};

// The record of the test's table.
struct TestRecord {
  uint16_t index = 0;
  std::string name;
  uint16_t flags = 0;
  uint32_t pendingMsg = 0;
  uint8_t quiescing = 0;
  uint32_t disableDelay = 0;
  uint32_t address = 0;
  std::string description;
};

// An entity table over the host table's codec. Each hook appends its name
// to `calls` and does what the test set. Without `Parks` it has no
// acknowledgement test, as the tables that never park.
template <bool Parks>
class BasicTestTable : public Host_TableBaseTable {
 public:
  BasicTestTable(Corral* corral, uint16_t kind);
  ~BasicTestTable() override;

  cairn::cairn_NamedIndex_t& entityKey() { return name; }
  TestRecord* allocEntity(const char* text, uint16_t index);
  void freeEntity(TestRecord* record);
  cairn::cairn_err checkEntity(TestRecord* record, bool creating);
  cairn::cairn_err checkConfirmation(TestRecord* record, bool removing);
  cairn::cairn_err updateEntity(TestRecord* record, bool* changed);
  cairn::cairn_err handleEntityChanges(const TestRecord* old, TestRecord* record);
  bool checkForEntityAcksPending(const char* text) requires Parks;
  const loadmod::EventRecord* entityCfgErrEvent() { return &corral_evt_host_config_failed; }
  void configureEntity(TestRecord* record);
  bool disableEntity(TestRecord* record);
  bool sendOsmDelete(TestRecord* record);
  void handleOsmDeleteComplete(TestRecord* record);
  // Appends "<kind> <name> <ms>" (the virtual clock's) to `replayLog`.
  void halReplay(TestRecord* record);

  cairn::cairn_err create_imp() override { return entities.create_imp(); }
  cairn::cairn_err modify_imp() override { return entities.modify_imp(); }
  cairn::cairn_err remove_imp() override { return entities.remove_imp(); }
  cairn::cairn_err get_imp() override { return cairn::CAIRN_CMD_FAILED; }
  cairn::cairn_err next_imp() override { return cairn::CAIRN_CMD_FAILED; }

  std::vector<std::string> calls;
  std::vector<std::string> seenNames;        // the names allocEntity got
  std::vector<std::string> oldDescriptions;  // what handleEntityChanges read of the old copy
  std::set<std::string> pending;             // names whose acknowledgements are pending
  cairn::cairn_err checkResult = cairn::CAIRN_SUCCESS;
  cairn::cairn_err confirmResult = cairn::CAIRN_SUCCESS;
  cairn::cairn_err updateResult = cairn::CAIRN_SUCCESS;
  bool disableTakesOver = false;
  bool pendsOnDisable = false;  // disableEntity makes the record wait for acknowledgements
  bool osmDeleteSent = false;
  uint32_t messageOnCreate = 0;  // the pending message a create's record gets
  int freed = 0;
  std::function<void()> onFree;     // runs as freeEntity frees a record
  std::function<void()> onAckTest;  // runs as checkForEntityAcksPending is asked
  std::vector<std::string>* replayLog = nullptr;
  uint16_t kind;
  Corral* corral;
  // Last: its end frees the records through freeEntity, which records it.
  CorralEntityTable<BasicTestTable, TestRecord> entities;
};

using TestTable = BasicTestTable<true>;
using NeverParkingTable = BasicTestTable<false>;

// The test's table of `kind` in the Corral's process in place of its host
// table, registered with the broker; the test reaches it from outside.
template <class Table = TestTable>
Table* add_test_table(CorralProcess& process, uint16_t kind = kKindHost) {
  Table* table = nullptr;
  process.act([&] {
    process.corral->hostTable.reset();
    table = new Table(process.corral, kind);
    table->registerRows();
  });
  settle();
  return table;
}

// A front end: sends a row request through the broker, acknowledges every
// message pushed to it, and keeps the messages and the answer.
struct FrontEnd {
  FrontEnd(ose::PROCESS broker, const cairn::test::Request& request);
  ~FrontEnd();
  bool answered() const { return !results.empty(); }
  ose::PROCESS pid = 0;
  std::vector<uint32_t> results;
  std::vector<uint32_t> messageNumbers;                          // the answers' schema message (0: none)
  std::vector<uint32_t> questions;                               // the message each answer asks about (0: none)
  std::vector<std::map<uint32_t, std::vector<uint8_t>>> fields;  // each answer's fields by tag
  std::vector<std::string> messages;
};

// A row request of the host table's codec: the key (name, index), and
// optionally the address and the description.
cairn::test::Request host_request(ose::SIGSELECT op, uint32_t table, const std::string& name, uint32_t index,
                                  uint16_t flags = 0, const std::string& description = {});

// The IP layer of one vRouter of the test's vSwitch, played by the
// framework's test layer: up, with its fixed uplink, it keeps a copy of
// every IP-layer control signal it gets (and hands back an application ARP
// request, as the IP layer does).
struct TestIpLayer {
  explicit TestIpLayer(uint8_t vrouter);
  // What it got of `number`, in order.
  std::vector<std::vector<uint8_t>> of(ose::SIGSELECT number) const;
  // Sends `to` an acknowledgement `number` (0xf04, 0xf14) for the interface
  // `dest`, from its interface `source`; `bytes` long.
  void acknowledge(ose::PROCESS to, ose::SIGSELECT number, uint32_t dest, uint32_t source, ose::OSBUFSIZE bytes = 40);

  std::vector<std::vector<uint8_t>> got;
  std::unique_ptr<LayerProcess> process;
};

// The real IP layer of one vRouter of the test's vSwitch in its process
// "ip.<vRouter>", started as the IP layer's own module tests start it; the
// test reads what it keeps between the processes' steps.
struct RealIpLayer {
  explicit RealIpLayer(uint8_t vrouter);
  ose::PROCESS pid = 0;
  Vipr* layer = nullptr;
};

// Lets the processes run until `done` holds, at most `ms` of the clock.
bool await(const std::function<bool()>& done, int ms = 1000);

class CorralTest : public LayerTest {
 protected:
  // LayerTest::run with the HAL binding as in a module just started: its
  // fake mode and agent are those of this run, not of an earlier case's.
  void run(const std::function<void()>& body, bool platproc = true);
  // Starts the broker with the host table.
  void startCorralBroker();
  // The texts of the Corral's debug lines.
  std::vector<std::string> debugLines() const { return texts(corral_evt_debug_msg.id); }
  std::vector<std::string> failuresOf(const loadmod::EventRecord& event) const { return texts(event.id); }
  bool hasLine(const std::string& text) const;
  int countLines(const std::string& text) const;
};

// The vRouter "default" of the tests' vSwitch.
inline constexpr uint8_t kDefault = 4;

// The Corral with the broker's tables of its vSwitch's provisioning and
// load balancing, and row requests sent through the broker as a front end
// sends them.
class CorralRowsTest : public CorralTest {
 protected:
  // The tables of the HTTP object definitions, as the broker knows them.
  void declareL7Definitions();
  // The broker with the tables of the vSwitch, and the peers.
  void startBroker();
  // Starts the broker and the Corral of kTestVSwitch, waits for its start-up
  // replay and runs `body`.
  void start(const std::function<void(CorralProcess&)>& body);
  // Sends a row request through the broker: its answer (0xFFFFFFFF: none),
  // with the answer's message and question.
  uint32_t ask(ose::SIGSELECT op, const std::string& table, uint32_t vSwitch,
               const std::function<void(cairn::cairn_SignalBuffer&)>& fill, uint32_t* message = nullptr,
               uint32_t* question = nullptr);
  static void key(cairn::cairn_SignalBuffer& b, unsigned fx, uint32_t index, const char* name);
  static void word(cairn::cairn_SignalBuffer& b, unsigned fx, uint32_t value);
  // A list field of names, indexed from 1 in their order.
  static void names(cairn::cairn_SignalBuffer& b, unsigned fx, const std::vector<std::string>& list);
  uint32_t vswitch(ose::SIGSELECT op, uint32_t vSwitch, const char* name, std::optional<uint32_t> admin);
  uint32_t vrouter(ose::SIGSELECT op, uint32_t vSwitch, uint32_t index, const char* name,
                   std::optional<uint32_t> admin);
  uint32_t host(ose::SIGSELECT op, uint32_t vSwitch, uint32_t index, const char* name, std::optional<uint32_t> address,
                const char* vrouterName = nullptr, uint32_t vrouterIndex = 0, uint32_t* message = nullptr,
                uint32_t* question = nullptr);
  // The vSwitch with its vRouter "default" (kDefault, enabled).
  void provision();
  // The flags of the requests: interactive ones may be asked a question.
  uint16_t flags = 0;
  // Starts what the Corral should find at its start, after the broker.
  std::function<void()> startPeers;
};

}  // namespace strata::test
