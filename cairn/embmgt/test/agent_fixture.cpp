#include "agent_fixture.h"

#include "cairn/embmgt/em.h"
#include "loadmod/event.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"
#include "utils/module_reset.h"

namespace cairn::test {
namespace {

constexpr ose::SIGSELECT kStep = 0x7E01;
constexpr ose::SIGSELECT kStepDone = 0x7E02;

}  // namespace

void settle() { ose::delay(1); }

void AgentTest::run(const std::function<void()>& body, bool open_events) {
  ose::KernelConfig config = virtual_config();
  config.system_name = "sys";
  config.root = root.path();
  int status = in_kernel(
      [&] {
        utils::reset_module_state();
        loadmod::reset_module_state();
        start_card_block("card0", 0, "sys");
        appmgr::start_name_server(registry);
        ose::PROCESS sink = spawn("eventMgr", 10, [this] {
          for (;;) {
            ose::SIGNAL* ev = ose::receive(Sel{loadmod::EVT_SIGNAL});
            auto* b = reinterpret_cast<const char*>(ev);
            size_t size = ose::sigsize(&ev);
            size_t n = size > loadmod::EVT_HEADER_BYTES
                           ? ose::text_length(ev, loadmod::EVT_HEADER_BYTES, size - loadmod::EVT_HEADER_BYTES)
                           : 0;
            seenEvents.push_back({ose::get32(ev, loadmod::EVT_OFF_ID), std::string(b + loadmod::EVT_HEADER_BYTES, n)});
            ose::free_buf(&ev);
          }
        });
        loadmod::vazi_evtmgr_pid = sink;
        loadmod::events_registered = true;
        loadmod::filter_tables_replayed = loadmod::default_filters_created = open_events;
        body();
      },
      config);
  EXPECT_EQ(status, 0);
}

std::vector<uint32_t> AgentTest::eventIds() const {
  std::vector<uint32_t> ids;
  for (const SeenEvent& e : seenEvents) ids.push_back(e.id);
  return ids;
}

int AgentTest::events(uint32_t id) const {
  int n = 0;
  for (const SeenEvent& e : seenEvents) n += e.id == id;
  return n;
}

Owner::Owner(const char* name, uint32_t subRealm, const ose::SIGSELECT* userSignals) {
  pid = spawn(name, 16, [this, subRealm, userSignals] {
    ASSERT_EQ(utils::dispatch_Init(&dispatcher), utils::DISPATCH_DONE);
    handle = em_Init(dispatcher, subRealm, userSignals);
    ASSERT_NE(handle, 0u);
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      ose::SIGSELECT number = number_of(sig);
      if (number == kStep) {
        ose::PROCESS from = ose::sender(&sig);
        ose::free_buf(&sig);
        step_();
        send_new(kStepDone, from);
        continue;
      }
      uint8_t consumed = 0;
      utils::dispatch_DispatchSignal(dispatcher, sig, &consumed);
      if (!consumed) {
        ++seen[number];
        ose::free_buf(&sig);
      }
    }
  });
  settle();
}

void Owner::act(const std::function<void()>& what) {
  step_ = what;
  send_new(kStep, pid);
  take(kStepDone);
}

cairn_Signal_t* make_request(const Request& r) {
  cairn_SignalBuffer b;
  if (r.fill) r.fill(b);
  cairn_Signal_t* sig = b.signalBuffer();
  if (!sig) {
    sig = cairn_kalloc(kArea + 4, r.number);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kArea);
  }
  ose::put32(sig, kSigNo, r.number);
  ose::put32(sig, kSigVersion, r.version);
  ose::put32(sig, kSubRealm, r.subRealm);
  ose::put32(sig, kRequestId, r.requestId);
  ose::put32(sig, kEnvWord, ose::current_process());
  ose::put32(sig, kTableId, r.table);
  ose::put32(sig, kTableVersion, 1);
  ose::put16(sig, kFlags, r.flags);
  return sig;
}

cairn_Signal_t* ask_rows(ose::PROCESS to, const Request& r) {
  cairn_Signal_t* sig = make_request(r);
  cairn_send(&sig, to);
  cairn_Signal_t* answer = nullptr;
  cairn_receive_w_tmo(5000, Sel{CAIRN_RESPONSE}, &answer);
  return answer;
}

void put_text(cairn_SignalBuffer& b, uint32_t tag, const std::string& v) {
  b.putTag(tag);
  toSignal(v, b);
}

void put_u32(cairn_SignalBuffer& b, uint32_t tag, uint32_t v) {
  b.putTag(tag);
  toSignal(v, b);
}

}  // namespace cairn::test
