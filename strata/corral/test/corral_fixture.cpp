/*
 * Runs a corral in an OSE process of its own and surrounds it with a broker, scripted tables,
 * front ends and IP layers, so that a test can issue row requests and inspect the outcome. The
 * usual path declares the tables, starts the broker, creates the corral process, waits for its
 * registration and then sends requests through short-lived front ends. These processes share plain
 * pointers and containers with the test and take no locks here; a reply signal or a call to
 * settle() separates handing work over from reading its result.
 */
#include "corral_fixture.h"

#include <algorithm>
#include <list>
#include <cstring>
#include <utility>

#include "agent_fixture.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/embmgt/transport.h"
#include "hal/api/halapi.h"
#include "ose/bytes.h"
#include "strata/layer/layer_descr.h"
#include "switchProvisioning_schema.h"

namespace strata::test {

// Serves two signal numbers that exist for the tests and passes the rest to Corral untouched.
// Returning true tells the caller that the signal was consumed.
bool TestCorral::l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) {
  if (ose::get32(*sig, 0) == kHeldGet) {
    ose::put32(*sig, 0, cairn::CAIRN_GET);
    // The exchange leaves null in *sig, so the caller no longer refers to a buffer that now
    // belongs to held.
    held.push_back(std::exchange(*sig, nullptr));
    return true;
  }
  if (ose::get32(*sig, 0) != kStep) return Corral::l_rxSig(sig, sender);
  ose::free_buf(sig);
  step();
  // The reply goes out after step has returned, which is what lets act() treat its arrival as
  // proof that the step is finished. Four bytes hold the signal number and nothing else.
  ose::SIGNAL* done = ose::alloc(4, kStepDone);
  ose::send(&done, sender);
  return true;
}

int TestCorral::l_rxCtl(ose::SIGNAL** sig) {
  if (ose::get32(*sig, 0) != kQuit) return Corral::l_rxCtl(sig);
  ose::free_buf(sig);
  return kEnd;
}

// The environment is taken by value and filled with try_emplace, so defaults never override the
// caller: a given VAZI_REALM of "2" stays "2", while a missing one becomes "0".
CorralProcess::CorralProcess(uint8_t vSwitch, std::map<std::string, std::string> env) {
  env.try_emplace("VAZI_SUBSCRIBER", std::to_string(vSwitch));
  env.try_emplace("VAZI_REALM", "0");
  const std::string name = "corral." + std::to_string(vSwitch);
  pid = ose::create_process(
      ose::OS_PRI_PROC, name.c_str(),
      [=, this] {
        {
          TestCorral self(vSwitch);
          // Publishes an object on the new process's stack; the pointer is usable only while that
          // process is inside this block.
          corral = &self;
          self.l_main();
        }
        // The inner block has already destroyed self, so the pointer stays set during the
        // destructor and is cleared once the object is gone.
        corral = nullptr;
      },
      0, 20, 0, 0, nullptr, 0, 0);
  // A created process stays stopped until start(), so the variables are in place before the
  // corral's constructor can read them.
  for (const auto& [key, value] : env) ose::set_env(pid, key.c_str(), value.c_str());
  ose::start(pid);
  settle();
}

// Runs what inside the corral's process and blocks until it has returned, so the callable may
// capture the caller's locals by reference. The corral must already have been constructed, because
// its pointer is used at once.
void CorralProcess::act(const std::function<void()>& what) {
  corral->step = what;
  send_new(TestCorral::kStep, pid);
  take(TestCorral::kStepDone);
}

// Sends a request that l_rxSig renumbers to CAIRN_GET and parks instead of answering. The returned
// buffer still belongs to held. The corral has to run before back() is read, hence the settle().
ose::SIGNAL* CorralProcess::holdGet() {
  ose::SIGNAL* get = cairn::test::make_request({TestCorral::kHeldGet, 0, 0, 0, cairn::CAIRN_SIG_VERSION, 1, {}});
  ose::send(&get, pid);
  settle();
  return corral->held.back();
}

template <bool Parks>
BasicTestTable<Parks>::BasicTestTable(Corral* c, uint16_t kind)
    : Host_TableBaseTable(c->l_agent()), kind(kind), corral(c), entities(c, this, kind) {}

template <bool Parks>
BasicTestTable<Parks>::~BasicTestTable() = default;

// The text must not be null, since strings are built from it. The new record is released by
// freeEntity.
template <bool Parks>
TestRecord* BasicTestTable<Parks>::allocEntity(const char* text, uint16_t index) {
  calls.push_back("allocEntity");
  seenNames.emplace_back(text);
  auto* record = new TestRecord;
  record->index = index;
  record->name = text;
  return record;
}

template <bool Parks>
void BasicTestTable<Parks>::freeEntity(TestRecord* record) {
  calls.push_back("freeEntity");
  ++freed;
  // The hook runs after the count is raised and before the delete, so it sees this call included
  // in freed while the record still exists.
  if (onFree) onFree();
  delete record;
}

template <bool Parks>
cairn::cairn_err BasicTestTable<Parks>::checkEntity(TestRecord*, bool creating) {
  calls.push_back(creating ? "checkEntity(create)" : "checkEntity(modify)");
  return checkResult;
}

template <bool Parks>
cairn::cairn_err BasicTestTable<Parks>::checkConfirmation(TestRecord*, bool removing) {
  calls.push_back(removing ? "checkConfirmation(remove)" : "checkConfirmation(modify)");
  return confirmResult;
}

// Copies only fields that are present and differ from the record. A null changed pointer selects
// the create path, which stores messageOnCreate in the record; otherwise the flag reports whether
// anything differed. The scripted updateResult is returned after these changes, so a failure code
// does not mean the record was left alone.
template <bool Parks>
cairn::cairn_err BasicTestTable<Parks>::updateEntity(TestRecord* record, bool* changed) {
  calls.push_back("updateEntity");
  bool differs = false;
  if (isPresent(IPaddress_fx) && record->address != IPaddress) {
    record->address = IPaddress;
    differs = true;
  }
  if (isPresent(description_fx) && record->description != description) {
    // A new text replaces the record's, whose old buffer is gone.
    record->description = description;
    record->description.shrink_to_fit();
    differs = true;
  }
  if (changed) *changed = differs;
  if (!changed) record->pendingMsg = messageOnCreate;
  return updateResult;
}

template <bool Parks>
cairn::cairn_err BasicTestTable<Parks>::handleEntityChanges(const TestRecord* old, TestRecord*) {
  calls.push_back("handleEntityChanges");
  oldDescriptions.push_back(old->description);
  return cairn::CAIRN_SUCCESS;
}

template <bool Parks>
bool BasicTestTable<Parks>::checkForEntityAcksPending(const char* text) requires Parks {
  calls.push_back("checkForEntityAcksPending");
  // Runs before the lookup, so a hook that edits pending decides this very answer. A null text is
  // never pending.
  if (onAckTest) onAckTest();
  return text && pending.count(text);
}

template <bool Parks>
void BasicTestTable<Parks>::configureEntity(TestRecord*) {
  calls.push_back("configureEntity");
}

template <bool Parks>
bool BasicTestTable<Parks>::disableEntity(TestRecord* record) {
  calls.push_back("disableEntity");
  // Entering the name here makes a later checkForEntityAcksPending for it return true. The return
  // value is scripted separately, so the two can be combined freely.
  if (pendsOnDisable) pending.insert(record->name);
  return disableTakesOver;
}

template <bool Parks>
bool BasicTestTable<Parks>::sendOsmDelete(TestRecord*) {
  calls.push_back("sendOsmDelete");
  return osmDeleteSent;
}

template <bool Parks>
void BasicTestTable<Parks>::handleOsmDeleteComplete(TestRecord*) {
  calls.push_back("handleOsmDeleteComplete");
}

template <bool Parks>
void BasicTestTable<Parks>::halReplay(TestRecord* record) {
  // system_tick() is in microseconds, so 250 ticks of 4000 give 1,000,000 / 1000 = 1000 ms.
  // Widening first matters: a 32-bit product would wrap after about 71 minutes of uptime.
  const uint64_t ms = uint64_t(ose::get_ticks()) * ose::system_tick() / 1000;
  if (replayLog) replayLog->push_back(std::to_string(kind) + " " + record->name + " " + std::to_string(ms));
}

// The member definitions live in this source file, so other units can link against these two
// instantiations only. The false variant has no checkForEntityAcksPending, because its requires
// clause is not met.
template class BasicTestTable<true>;
template class BasicTestTable<false>;

// Sends the request from a spawned process, so that the answers come back to that process and not
// to the test. The loop has no exit and writes through this, so the object must stay where it is
// until its destructor kills the process.
FrontEnd::FrontEnd(ose::PROCESS broker, const cairn::test::Request& request) {
  pid = spawn("frontEnd", 16, [this, broker, request] {
    cairn::cairn_Signal_t* sig = cairn::test::make_request(request);
    ose::send(&sig, broker);
    for (;;) {
      ose::SIGNAL* in = ose::receive(Sel{cairn::CAIRN_APPPUSHMSG, cairn::CAIRN_RESPONSE});
      if (number_of(in) == cairn::CAIRN_RESPONSE) {
        RowAnswer answer = decodeRow(&in);
        // The first answer of a request that will see messages only says so.
        if (answer.result == cairn::CAIRN_APP_MESSAGES_RESPONSE) continue;
        // These four containers grow together, once per final answer, so equal positions describe
        // the same answer.
        results.push_back(answer.result);
        messageNumbers.push_back(answer.message);
        fields.push_back(answer.fields);
        // The question travels in field 18: its fifth byte is the message.
        const auto question = answer.fields.find(18);
        // Five bytes are needed to reach index 4: the bytes 0 0 0 0 7 record 7, while a missing or
        // four-byte field records 0.
        questions.push_back(question != answer.fields.end() && question->second.size() > 4 ? question->second[4] : 0);
        continue;
      }
      // The text is read before the send, because sending gives the buffer away. The same buffer
      // serves as the reply, with its abort and last flags cleared.
      messages.emplace_back(reinterpret_cast<char*>(in) + cairn::kPushArea + 8);
      ose::put8(in, cairn::kPushAbort, 0);
      ose::put8(in, cairn::kPushLast, 0);
      ose::send(&in, ose::sender(&in));
    }
  });
  settle();
}

FrontEnd::~FrontEnd() { ose::kill_proc(pid); }

// The filler captures by value because it runs after this function has returned. An empty name is
// sent as a null one, leaving the index to identify the row, and an empty description is left out
// entirely.
cairn::test::Request host_request(ose::SIGSELECT op, uint32_t table, const std::string& name, uint32_t index,
                                  uint16_t flags, const std::string& description) {
  return {op, table, kTestVSwitch << 8, flags, cairn::CAIRN_SIG_VERSION, 1, [=](cairn::cairn_SignalBuffer& b) {
            b.putTag(256 + Host_TableBaseTable::name_fx);
            toSignal(cairn::cairn_NamedIndex_t(index, name.empty() ? nullptr : name.c_str()), b);
            if (!description.empty()) {
              b.putTag(256 + Host_TableBaseTable::description_fx);
              toSignal(description, b);
            }
          }};
}

// Starts a scripted layer process and raises it to kUp from within that process through act().
TestIpLayer::TestIpLayer(uint8_t vrouter) {
  std::unique_ptr<char[]> name = LayerDescr::ld_allocLayerProcName(makeIfIndex(makeLayerId(kIp, vrouter)));
  process = std::make_unique<LayerProcess>(
      name.get(), LayerDescr::ld_find(kIp), vrouter,
      std::map<std::string, std::string>{{"VAZI_SUBSCRIBER", std::to_string(kTestVSwitch)},
                                         {"VAZI_REALM", std::to_string(vrouter)}},
      [this](TestLayer& layer) {
        fixedUplink(layer);
        layer.forcedSelfTest = kUp;
        layer.takesControl = [this](ose::SIGNAL** sig) {
          const ose::SIGSELECT number = ose::get32(*sig, 0);
          // Takes 0xf01 to 0xfff; 0xf00 and 0x1000 fall outside and are left to the layer.
          if (number <= 0xf00 || number >= 0x1000) return false;
          const auto* bytes = reinterpret_cast<const uint8_t*>(*sig);
          // The bytes are copied first, since both branches below give the buffer up: 0xf1c is
          // returned to its sender as it came, and other numbers are freed.
          got.emplace_back(bytes, bytes + ose::sigsize(sig));
          if (number == 0xf1c)
            ose::send(sig, ose::sender(sig));
          else
            ose::free_buf(sig);
          return true;
        };
      });
  process->act([this] { process->layer->l_updateState(kUp); });
}

std::vector<std::vector<uint8_t>> TestIpLayer::of(ose::SIGSELECT number) const {
  std::vector<std::vector<uint8_t>> out;
  for (const std::vector<uint8_t>& sig : got)
    if (ose::get32(sig.data(), 0) == number) out.push_back(sig);
  return out;
}

// Sends from inside the layer's process, so the receiver sees the layer as the sender. The size
// must be at least 4; the clearing skips those bytes because alloc has stored the signal number
// there.
void TestIpLayer::acknowledge(ose::PROCESS to, ose::SIGSELECT number, uint32_t dest, uint32_t source,
                              ose::OSBUFSIZE bytes) {
  process->act([&] {
    ose::SIGNAL* ack = ose::alloc(bytes, number);
    std::memset(reinterpret_cast<uint8_t*>(ack) + 4, 0, bytes - 4);
    // The two words occupy bytes 12 to 19, so a buffer shorter than 20 carries neither and dest
    // and source are ignored.
    if (bytes >= 20) {
      ose::put32(ack, 12, dest);
      ose::put32(ack, 16, source);
    }
    ose::send(&ack, to);
  });
  settle();
}

// Runs a Vipr in place of the scripted layer, under a process name computed as in TestIpLayer, so
// both use the same name for the same vrouter.
RealIpLayer::RealIpLayer(uint8_t vrouter) {
  std::unique_ptr<char[]> name = LayerDescr::ld_allocLayerProcName(makeIfIndex(makeLayerId(kIp, vrouter)));
  pid = ose::create_process(
      ose::OS_PRI_PROC, name.get(),
      [this, vrouter] {
        Vipr self(kTestVSwitch, vrouter);
        layer = &self;
        self.l_main();
      },
      0, 16, 0, 0, nullptr, 0, 0);
  const std::map<std::string, std::string> env = {{"VAZI_SUBSCRIBER", std::to_string(kTestVSwitch)},
                                                  {"VAZI_REALM", std::to_string(vrouter)},
                                                  {"LAYER_MGR", "1"},
                                                  {"SLOT", "1"}};
  for (const auto& [key, value] : env) ose::set_env(pid, key.c_str(), value.c_str());
  ose::start(pid);
  settle();
}

// The limit counts settle() calls, and the condition is tested once more than that: with ms = 2 it
// is tested, settled, tested, settled, tested, then given up. Zero tests once without waiting; ms
// must not be negative.
bool await(const std::function<bool()>& done, int ms) {
  for (int waited = 0; !done(); ++waited) {
    if (waited == ms) return false;
    settle();
  }
  return true;
}

void CorralTest::run(const std::function<void()>& body, bool platproc) {
  LayerTest::run(
      [&] {
        // Resets the module state within the prepared environment and ahead of the body, so each
        // run begins without HAL state from an earlier one.
        hal::halapi_reset_module_state();
        body();
      },
      platproc);
}

void CorralTest::startCorralBroker() {
  broker.declare("Host_Table", 1, false, 1);
  broker.start();
}

void CorralRowsTest::start(const std::function<void(CorralProcess&)>& body) {
  run([&] {
    startBroker();
    CorralProcess process(kTestVSwitch);
    // A failed assertion returns from this lambda, so body never runs against a corral that has
    // not finished registering.
    ASSERT_TRUE(await([&] { return process.corral->cairnInitComplete != 0; }));
    body(process);
  });
}

void CorralRowsTest::startBroker() {
  broker.declare("DynNatTable", 1, true, 1);
  broker.declare("NatHostIPRangeTable", 2, true, 1);
  broker.declare("DynNatStats", 1, false, 1);
  broker.declare("subscriberConfig", 1, true);
  broker.declare("realmConfig", 1, true, 1);
  broker.declare("Host_Table", 1, true, 1);
  broker.declare("Real_Svc_Table", 1, true, 1);
  broker.declare("SG_Table", 1, true, 1);
  broker.declare("CORRAL", 1, true, 1);
  broker.declare("VSGroup", 1, true, 1);
  for (const char* table : {"RequestPolicyTable", "ResponsePolicyTable", "RequestTransformTable",
                            "ResponseTransformTable", "ObjectRules", "CookiePersistence", "SorryDataTable"})
    broker.declare(table, 1, true, 1);
  for (const char* table : {"QP_oper", "PP_oper", "QT_oper", "PT_oper", "www_vsw_testRule"})
    broker.declare(table, 1, false, 1);
  broker.declare("serviceEngineBandwidthResource", 1, true, 1);
  declareL7Definitions();
  broker.start();
  // Peers start once the broker runs and, when called from start(), before the corral process is
  // created.
  if (startPeers) startPeers();
}

void CorralRowsTest::declareL7Definitions() {
  broker.declare("namespacePrecedence_table", 1, true, 1);
  broker.declare("namespacePrecedence_dynTable", 1, false, 1);
  for (const char* kind :
       {"httpHeader", "httpRegularExpression", "httpParsedVariable", "httpParsedList", "httpDerivedVariable"}) {
    cairn::test::FakeTable& table = broker.declare(std::string(kind) + "_table", 2, true, 1);
    table.named = table.byName = true;
    table.low = 1;
    table.high = 512;
    broker.declare(std::string(kind) + "_dynTable", 2, false, 1);
  }
}

// Issues one request through a front end that lives for this call and returns the last result
// code. Without an answer it returns 0xFFFFFFFF and leaves message and question unwritten. The
// switch number sits above the low eight bits, so 3 is sent as 0x300; flags comes from the fixture
// and affects every request until changed.
uint32_t CorralRowsTest::ask(ose::SIGSELECT op, const std::string& table, uint32_t vSwitch,
                             const std::function<void(cairn::cairn_SignalBuffer&)>& fill, uint32_t* message,
                             uint32_t* question) {
  FrontEnd front(broker.pid(), {op, tableId(table), vSwitch << 8, flags, cairn::CAIRN_SIG_VERSION, 1, fill});
  if (!await([&] { return front.answered(); })) return 0xFFFFFFFF;
  // Gives further answers a chance to arrive before back() picks the last one.
  settle();
  if (message) *message = front.messageNumbers.back();
  if (question) *question = front.questions.back();
  return front.results.back();
}

void CorralRowsTest::key(cairn::cairn_SignalBuffer& b, unsigned fx, uint32_t index, const char* name) {
  b.putTag(256 + fx);
  toSignal(cairn::cairn_NamedIndex_t(index, name), b);
}

void CorralRowsTest::word(cairn::cairn_SignalBuffer& b, unsigned fx, uint32_t value) {
  b.putTag(256 + fx);
  toSignal(value, b);
}

// Numbers the entries from 1 in list order: {"a", "b"} is sent as (1, "a") and (2, "b").
void CorralRowsTest::names(cairn::cairn_SignalBuffer& b, unsigned fx, const std::vector<std::string>& list) {
  std::list<cairn::cairn_NamedIndex_t> values;
  uint32_t index = 0;
  for (const std::string& name : list) values.emplace_back(++index, name.c_str());
  b.putTag(256 + fx);
  toSignal(values, b);
}

// The ID field accompanies creates only, and an absent admin leaves that field out of the request
// instead of sending a zero.
uint32_t CorralRowsTest::vswitch(ose::SIGSELECT op, uint32_t vSwitch, const char* name, std::optional<uint32_t> admin) {
  using roster::subscriberConfigBaseTable;
  return ask(op, "subscriberConfig", vSwitch, [=](cairn::cairn_SignalBuffer& b) {
    key(b, subscriberConfigBaseTable::subscriberName_fx, vSwitch, name);
    if (op == cairn::CAIRN_CREATE) word(b, subscriberConfigBaseTable::subscriberID_fx, vSwitch);
    if (admin) word(b, subscriberConfigBaseTable::adminState_fx, *admin);
  });
}

uint32_t CorralRowsTest::vrouter(ose::SIGSELECT op, uint32_t vSwitch, uint32_t index, const char* name,
                                 std::optional<uint32_t> admin) {
  using roster::realmConfigBaseTable;
  return ask(op, "realmConfig", vSwitch, [=](cairn::cairn_SignalBuffer& b) {
    key(b, realmConfigBaseTable::realmName_fx, index, name);
    if (admin) word(b, realmConfigBaseTable::adminState_fx, *admin);
  });
}

// An optional address keeps "not sent" apart from an address of 0. A null vrouterName omits the
// vrouter field, and vrouterIndex is then ignored.
uint32_t CorralRowsTest::host(ose::SIGSELECT op, uint32_t vSwitch, uint32_t index, const char* name,
                              std::optional<uint32_t> address, const char* vrouterName, uint32_t vrouterIndex,
                              uint32_t* message, uint32_t* question) {
  return ask(
      op, "Host_Table", vSwitch,
      [=](cairn::cairn_SignalBuffer& b) {
        key(b, Host_TableBaseTable::name_fx, index, name);
        if (address) word(b, Host_TableBaseTable::IPaddress_fx, *address);
        if (vrouterName) key(b, Host_TableBaseTable::vrouter_fx, vrouterIndex, vrouterName);
      },
      message, question);
}

// Creates the switch before the vrouter that is addressed under it. A failed assertion leaves only
// this function, so callers have to check for a fatal failure themselves.
void CorralRowsTest::provision() {
  ASSERT_EQ(vswitch(cairn::CAIRN_CREATE, kTestVSwitch, "vs3", 1), 0u);
  ASSERT_EQ(vrouter(cairn::CAIRN_CREATE, kTestVSwitch, kDefault, "default", 1), 0u);
}

bool CorralTest::hasLine(const std::string& text) const { return countLines(text) > 0; }

// Compares whole lines, so searching for "up" does not count a line reading "up 1".
int CorralTest::countLines(const std::string& text) const {
  const std::vector<std::string> lines = debugLines();
  return int(std::count(lines.begin(), lines.end(), text));
}

}  // namespace strata::test
