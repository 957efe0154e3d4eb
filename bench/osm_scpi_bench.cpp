// The subscriber manager's requests to its slices: one subscriber at its
// limits (512 virtual services, 512 groups, 1,024 real services) configured
// on two slices whose fast paths answer at once, through the work queues
// and the state machine, beside a bare loop that builds the same requests
// with scpitlv_AddTLV and makes the same round trips.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "bench_main.h"
#include "duza/mgmt/osm_scpi_machine.h"
#include "duza/mgmt/osm_scpi_messages.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/mgmt/scpitlv.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "ose/kernel.h"
#include "ose/ose.h"

namespace {

using namespace duza;

constexpr uint32_t kServices = 512, kGroups = 512, kRealServices = 1024, kSlices = 2;
constexpr uint32_t kRequests = kSlices * (kServices + kGroups + kRealServices);
constexpr uint16_t kTlvTteGroup = 28, kTlvPolicy = 38, kTlvExtra = 43;

template <class F>
void in_kernel(F body) {
  ose::KernelConfig config;
  config.name = "bench";
  ose::run(config, "bench", [&] {
    loadmod::reset_module_state();
    body();
  });
}

// A fast path more urgent than the bench: each request is answered as soon
// as it is sent, its transaction word echoed, status 0, and a session
// handle and NP ids for a virtual service.
ose::PROCESS start_fast_path(const char* name) {
  ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, name,
      [] {
        for (;;) {
          ose::SIGNAL* request = ose::receive(ose::kAnySignal);
          const ose::SIGSELECT number = ose::get32(request, 0);
          const uint32_t requestBytes = ose::sigsize(&request);
          constexpr uint32_t kCapacity = 64, kBytes = kScpiTlvData + kCapacity;
          ose::SIGNAL* answer = ose::alloc(kBytes, number);
          auto* msg = reinterpret_cast<uint8_t*>(answer);
          std::memcpy(msg + 4, reinterpret_cast<const uint8_t*>(request) + 4, 12);
          scpitlv_ResetTLVs(msg, kBytes, kCapacity);
          uint16_t length = 0;
          const uint8_t* opaque = nullptr;
          scpitlv_GetTLV(reinterpret_cast<const uint8_t*>(request), requestBytes, kScpiTlvOpaque, &length, &opaque);
          scpitlv_AddTLV(msg, kBytes, kScpiTlvOpaque, 4, opaque);
          uint8_t word[4] = {};
          scpitlv_AddTLV(msg, kBytes, kScpiTlvStatus, 4, word);
          if (number == OS_VSCF) {
            scpitlv_AddTLV(msg, kBytes, kScpiTlvSessionHandle, 4, word);
            scpitlv_AddTLV(msg, kBytes, kScpiTlvNpId, 4, word);
          }
          const ose::PROCESS from = ose::sender(&request);
          ose::free_buf(&request);
          ose::send(&answer, from);
        }
      },
      0, 10, 0, 0, nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

uint8_t* put_word(uint8_t* at, uint32_t value) {
  ose::put32(at, 0, value);
  return at;
}

// The TLVs of one entity's configure: its id, and for a service its TTE
// group, for a service or group its compiled policy (no segment), and one
// field of its own.
struct Entity {
  uint32_t item;
  ose::SIGSELECT request;
  uint16_t idTag;
  uint32_t capacity;
  bool policy;
};
constexpr Entity kService{OI_VSCF, OS_VSCF, 2, kScpiLargeCapacity, true};
constexpr Entity kGroup{OI_SGCF, OS_SGCF, 11, kScpiCapacity, true};
constexpr Entity kReal{OI_RSCF, OS_RSCF, 22, kScpiLargeCapacity, false};

void add_fields(uint8_t* msg, uint32_t bytes, const Entity& e, uint32_t id) {
  uint8_t word[4];
  scpitlv_AddTLV(msg, bytes, e.idTag, 4, put_word(word, id));
  if (e.item == OI_VSCF) scpitlv_AddTLV(msg, bytes, kTlvTteGroup, 4, put_word(word, id % 512));
  if (e.policy) {
    uint8_t record[36];
    std::memset(record, 0xFF, sizeof record);
    scpitlv_AddTLV(msg, bytes, kTlvPolicy, sizeof record, record);
  }
  scpitlv_AddTLV(msg, bytes, kTlvExtra, 4, put_word(word, id));
}

// A configure item as the entries build theirs, in a buffer of the slice's.
ose::SIGNAL* work_item(osmscpisl_SliceInfo& slice, const Entity& e, uint32_t id) {
  auto* item = reinterpret_cast<uint8_t*>(slice.allocWorkItem(kOiItemBytes));
  ose::put32(item, 0, e.item);
  scpitlv_ResetTLVs(item, kOiItemBytes, kOiItemCapacity);
  add_fields(item, kOiItemBytes, e, id);
  return reinterpret_cast<ose::SIGNAL*>(item);
}

int respond(osmscpisl_SliceInfo* slice, ose::SIGNAL** answer) {
  switch (ose::get32(*answer, 0)) {
    case OS_VSCF: return slice->processConfigureVSResponse(answer);
    case OS_SGCF: return slice->processConfigureSGResponse(answer);
    default: return slice->processConfigureRSResponse(answer);
  }
}

using Slices = std::unique_ptr<osmscpisl_SliceInfo>[kSlices];

// Queues the subscriber's configure items on the slice and starts its
// queue.
void queue_subscriber(osmscpisl_SliceInfo& slice) {
  const std::pair<const Entity*, uint32_t> kinds[] = {
      {&kService, kServices}, {&kGroup, kGroups}, {&kReal, kRealServices}};
  for (const auto& [entity, count] : kinds) {
    for (uint32_t id = 0; id < count; ++id) {
      ose::SIGNAL* item = work_item(slice, *entity, id);
      slice.addSignalToWorkQueue(&item);
    }
  }
  slice.processWorkQueue();
}

// Takes every answer to its slice, as the process's loop does, and runs
// that slice's queue after it.
void take_answers(Slices& slices) {
  for (uint32_t answered = 0; answered < kRequests; ++answered) {
    ose::SIGNAL* answer = ose::receive(ose::kAnySignal);
    osmscpisl_SliceInfo* slice = ose::sender(&answer) == slices[0]->fastPathPid ? slices[0].get() : slices[1].get();
    respond(slice, &answer);
    if (answer != nullptr) ose::free_buf(&answer);
    slice->processWorkQueue();
  }
}

void BM_ScpiThroughQueuesAndStateMachine(benchmark::State& state) {
  in_kernel([&] {
    Timer wheel;
    Slices slices;
    for (uint32_t i = 0; i < kSlices; ++i) {
      slices[i] = std::make_unique<osmscpisl_SliceInfo>();
      slices[i]->init({i + 3, 0}, start_fast_path(i == 0 ? "RD.5.3" : "RD.5.4"), osmscpism_StateRows, &wheel, nullptr);
      slices[i]->initSBlock(0x40000000, 0x100000);
    }
    for (auto _ : state) {
      for (auto& slice : slices) queue_subscriber(*slice);
      take_answers(slices);
      // The next round configures them afresh.
      state.PauseTiming();
      for (auto& slice : slices) {
        slice->vsRemoveAll();
        slice->sgRemoveAll();
        slice->rsRemoveAll();
      }
      state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
  });
}

void BM_BareRequestRoundTrips(benchmark::State& state) {
  in_kernel([&] {
    const ose::PROCESS fastPaths[kSlices] = {start_fast_path("RD.5.3"), start_fast_path("RD.5.4")};
    uint32_t sequence = 0;
    auto exchange = [&](ose::PROCESS to, const Entity& e, uint32_t id) {
      const uint32_t bytes = kScpiTlvData + e.capacity;
      ose::SIGNAL* request = ose::alloc(bytes, e.request);
      auto* msg = reinterpret_cast<uint8_t*>(request);
      scpitlv_ResetTLVs(msg, bytes, e.capacity);
      uint8_t word[4];
      scpitlv_AddTLV(msg, bytes, kScpiTlvOpaque, 4, put_word(word, sequence++ & 0xFFFF));
      add_fields(msg, bytes, e, id);
      ose::send(&request, to);
      ose::SIGNAL* answer = ose::receive(ose::kAnySignal);
      ose::free_buf(&answer);
    };
    for (auto _ : state) {
      for (ose::PROCESS to : fastPaths) {
        for (uint32_t id = 0; id < kServices; ++id) exchange(to, kService, id);
        for (uint32_t id = 0; id < kGroups; ++id) exchange(to, kGroup, id);
        for (uint32_t id = 0; id < kRealServices; ++id) exchange(to, kReal, id);
      }
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
  });
}

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("BM_ScpiThroughQueuesAndStateMachine", BM_ScpiThroughQueuesAndStateMachine)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("BM_BareRequestRoundTrips", BM_BareRequestRoundTrips)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true);
  bench::report_ratio(
      "a subscriber's configure requests on two slices through the queues and the state machine "
      "against their bare builds and round trips",
      "BM_ScpiThroughQueuesAndStateMachine", "BM_BareRequestRoundTrips");
  return true;
}();

}  // namespace
