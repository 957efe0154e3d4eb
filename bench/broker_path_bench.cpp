// The code of a get through the broker: the client, the broker and the
// owner as processes of one kernel (fibers of one Linux process), so that a
// get costs what the three do and the hand-overs between them, without a
// kernel wake-up. The client writes its request and reads the answer as a
// management application's request iterator does; the broker is the real
// broker process; the owner serves the 50-field row through the agent.
// Beside it, the bare road: signals of the get's sizes passed by a relay
// process in the broker's place to an echo in the owner's, and back.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "appmgr/name_server.h"
#include "appmgr/shell_daemon.h"
#include "bench_main.h"
#include "bench_row.h"
#include "bench_row_tables.h"
#include "cairn/broker/broker.h"
#include "cairn/cdb/stored_rows.h"
#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "dispatch_loop.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "round_trips.h"
#include "runtime_fixture.h"

namespace {

using cairn::cairn_Signal_t;

// The sizes of a get's request and of its answer with the row.
constexpr ose::OSBUFSIZE kRequestBytes = 136;
constexpr ose::OSBUFSIZE kAnswerBytes = 888;
constexpr ose::SIGSELECT kPing = 0x6000;

// Runs `body` as a process of a fresh kernel on the real clock, with the
// card, the name server, and the module's events open to a process that
// drops them.
void in_kernel(const std::function<void()>& body) {
  ose::KernelConfig config;
  config.name = "bench";
  appmgr::NameRegistry names("sys");
  loadmod::test::in_fresh_kernel(
      [&](const std::string&) {
        ose::test::start_card_block("card0", 0, "sys");
        appmgr::start_name_server(names);
        loadmod::test::open_events_to(ose::test::spawn("eventMgr", 10, [] {
          for (;;) {
            ose::SIGNAL* event = ose::receive(ose::kAnySignal);
            ose::free_buf(&event);
          }
        }));
        body();
      },
      config);
}

// The broker process in a block of its own, with its load module's pool.
ose::PROCESS start_broker() {
  appmgr::start_shell_daemon();
  constexpr size_t kPoolBytes = 1u << 20;
  std::vector<ose::OSBUFSIZE> sizes;
  for (const uint32_t* size = cairn::broker_sigsizes; *size; ++size) sizes.push_back(*size);
  const ose::PROCESS pool = ose::create_pool("broker", ose::arena::alloc_pages(kPoolBytes), kPoolBytes, sizes.data(),
                                             unsigned(sizes.size()), nullptr, 0);
  const ose::PROCESS block = ose::create_block("cairn", 0, false, pool, false);
  return ose::test::spawn(
      "CAIRNBroker:255.0", cairn::kBrokerPriority, [] { cairn::broker_main(); }, block);
}

// The owner of benchRow: an agent in a serving process, its table
// registered with the broker.
class Owner : public loadmod::test::ServingProcess {
 public:
  Owner() {
    start("owner", 16, [this](utils::Dispatcher* dispatcher) { agent_ = cairn::em_Init(dispatcher, 0, nullptr); });
    act([this] {
      rows_ = std::make_unique<bench::BenchRowTable>(cairn::em_Lib::fromHandle(agent_));
      rows_->registerRows();
    });
  }

 private:
  uint32_t agent_ = 0;
  std::unique_ptr<bench::BenchRowTable> rows_;
};

// A get of the row by the client's iterator, made fresh for it: the request
// written and the answer read as a request iterator of a management
// application does (broker_bench's client keeps its iterator the same way).
// False when no row came.
bool get_row(cairn::smdb_iterator& it, ose::PROCESS broker, uint32_t requestId) {
  it.reset();
  it.row().fromString(0, "row-of-fifty");
  const unsigned char* payload;
  uint32_t length;
  if (!it.toSignalScratch(payload, length)) return false;
  cairn_Signal_t* request = cairn::cairn_kalloc(length + 80, cairn::CAIRN_GET);
  cairn::CairnHeader header;
  cairn::cairn_env::setupCairnHeader(header, nullptr);
  ose::put32(header.bytes, cairn::CairnHeader::kRequestId, requestId);
  ose::put32(header.bytes, cairn::CairnHeader::kTableId, bench::smdb_table__benchRow.id());
  ose::put32(header.bytes, cairn::CairnHeader::kTableVersion, bench::smdb_table__benchRow.version());
  auto* bytes = reinterpret_cast<uint8_t*>(request);
  std::memcpy(bytes + cairn::kSubRealm, header.bytes, cairn::CairnHeader::kBytes);
  ose::put32(bytes, cairn::kSigVersion, cairn::CAIRN_SIG_VERSION);
  ose::put32(bytes, cairn::kAreaLength, length);
  std::memcpy(bytes + cairn::kArea, payload, length);
  ose::put32(bytes, cairn::kArea + length, 0);
  cairn::cairn_send(&request, broker);
  const ose::SIGSELECT answers[] = {1, cairn::CAIRN_RESPONSE};
  cairn_Signal_t* answer = ose::receive(answers);
  const auto* row = reinterpret_cast<const uint8_t*>(answer) + cairn::kArea;
  const bool got = ose::get32(answer, cairn::kResult) == cairn::CAIRN_SUCCESS &&
                   it.fromSignal(row, ose::get32(answer, cairn::kAreaLength));
  cairn::cairn_free_buf(&answer);
  return got;
}

void BM_GetThroughTheBroker(benchmark::State& state) {
  in_kernel([&] {
    const ose::PROCESS broker = start_broker();
    // The broker's start lays out the rows.
    while (bench::smdb_table__benchRow.rowSize == 0) ose::delay(1);
    Owner owner;
    cairn::smdb_iterator it(bench::smdb_table__benchRow, nullptr);
    uint32_t requestId = 0;
    // The owner's registration has reached the broker once a get is served.
    while (!get_row(it, broker, ++requestId)) ose::delay(1);
    for (auto _ : state)
      if (!get_row(it, broker, ++requestId)) state.SkipWithError("a get failed");
    cairn::test::clear_stored_rows();
  });
}
BENCHMARK(BM_GetThroughTheBroker)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_BareRoad(benchmark::State& state) {
  in_kernel([&] {
    const ose::PROCESS echo = ose::test::spawn("echo", 16, [] {
      for (;;) {
        ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
        ose::send(&sig, ose::sender(&sig));
      }
    });
    const ose::PROCESS relayer = ose::test::spawn("relay", cairn::kBrokerPriority, [echo] { bench::relay(echo); });
    const ose::SIGSELECT answers[] = {1, kPing};
    for (auto _ : state) {
      ose::SIGNAL* sig = ose::alloc(kRequestBytes, kPing);
      ose::put32(sig, 8, kAnswerBytes);
      ose::send(&sig, relayer);
      sig = ose::receive(answers);
      ose::free_buf(&sig);
    }
  });
}
BENCHMARK(BM_BareRoad)->Repetitions(9)->ReportAggregatesOnly(true);

const bool ratio =
    (bench::report_ratio("a get through the broker against the bare road", "BM_GetThroughTheBroker", "BM_BareRoad"),
     true);

}  // namespace
