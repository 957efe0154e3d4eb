#include "agent_fixture.h"

#include "cairn/embmgt/em.h"
#include "loadmod/event.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "runtime_fixture.h"
#include "utils/dispatch.h"

namespace cairn::test {

void settle() { ose::delay(1); }

void AgentTest::run(const std::function<void()>& body, bool open_events) {
  ose::KernelConfig config = virtual_config();
  config.root = root.path();
  int status = loadmod::test::in_fresh_kernel(
      [&](const std::string&) {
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
            seenEvents.push_back({ose::get32(ev, loadmod::EVT_OFF_ID), std::string(b + loadmod::EVT_HEADER_BYTES, n),
                                  size > loadmod::EVT_HEADER_BYTES
                                      ? std::string(b + loadmod::EVT_HEADER_BYTES, size - loadmod::EVT_HEADER_BYTES)
                                      : std::string()});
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
  start(name, 16, [this, subRealm, userSignals](utils::Dispatcher* dispatcher) {
    handle = em_Init(dispatcher, subRealm, userSignals);
    ASSERT_NE(handle, 0u);
  });
  settle();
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
