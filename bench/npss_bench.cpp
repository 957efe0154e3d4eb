// The driver's system services and frame codecs in an agent process: a
// timer started and stopped among 10 and among 100,000 running timers (the
// two must cost the same), a buffer got and returned beside a bare heap
// block of the same size, a d205 frame encoded and a d204 frame decoded
// beside copying their bytes, a D6 buffer allocated and released (the
// transport's pools) beside a bare stack's pop and push; and the IP
// routing module's fragment reassembly: a 5920-byte UDP datagram in 4
// fragments of 1480 bytes taken, completed and handed to the send (which
// gives the buffer back, as the transport does), with the module's debug
// traces off and with the agent's default trace masks, beside a bare copy
// of the same bytes into one buffer; and the layer-2 address module's
// delivery of one bridge PDU: a 64-byte configuration BPDU that an NP
// handed up on a port, turned into its listener's packet signal and sent
// (the listener is the bench's own process, which takes the signal and
// frees it), with the module's debug traces off and with the default
// masks, beside a bare packet signal of the same size allocated, its
// header cleared, the frame copied in, sent to the same process, taken and
// freed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_main.h"
#include "hal/agent/anvil_np.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/support/np4gsx/aso/npdd/ts/np_ts_data_fmt.h"
#include "hal/agent/support/np4gsx/aso/pts/ose/d6mms.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_tim.h"
#include "hal/agent/svcmod/np4gsx/svcmod_vipr_np_frag.h"
#include "hw/np4gs3/npdd_ts.h"
#include "loadmod/heap/heap.h"
#include "loadmod/runtime.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/kernel.h"
#include "ose/ose.h"
#include "utils/kalloc.h"
#include "utils/module_reset.h"

namespace {

using hal::_np_timer_s;

// Runs `body` in a process of a fresh kernel.
template <class Body>
void in_agent(Body body) {
  ose::KernelConfig config;
  config.name = "bench";
  config.arena_bytes = 512u << 20;
  ose::run(config, "bench", [&] {
    utils::reset_module_state();
    loadmod::reset_module_state();
    body();
  });
}

void never(_np_timer_s*, void*) {}

// One timer started and stopped among `running` others.
void timer_start_stop(benchmark::State& state, uint32_t running) {
  in_agent([&] {
    std::vector<_np_timer_s> others(running);
    std::mt19937 random(60);
    for (auto& t : others) {
      hal::np_ss_mgr_init_timer(&t);
      hal::np_ss_mgr_start_timer(&t, 1000 + random() % 1000000, never, nullptr);
    }
    _np_timer_s timer;
    hal::np_ss_mgr_init_timer(&timer);
    for (auto _ : state) {
      hal::np_ss_mgr_start_timer(&timer, 500000, never, nullptr);
      hal::np_ss_mgr_stop_timer(&timer);
    }
    for (auto& t : others) hal::np_ss_mgr_stop_timer(&t);
  });
}

void rbuf_get_return(benchmark::State& state) {
  in_agent([&] {
    for (auto _ : state) {
      uint8_t* rbuf = hal::np_ss_get_Rbuf(1500);
      benchmark::DoNotOptimize(rbuf);
      hal::np_ss_ret_Rbuf(rbuf);
    }
  });
}

void heap_block(benchmark::State& state) {
  in_agent([&] {
    for (auto _ : state) {
      void* block = loadmod::malloc(1500 + hal::kXbufOverhead);
      benchmark::DoNotOptimize(block);
      loadmod::free(block);
    }
  });
}

void d205_encode(benchmark::State& state) {
  in_agent([&] {
    hw::np4gs3::np_ts_init(0);
    uint8_t* rbuf = hal::np_ss_get_Rbuf(64);
    hal::np_d205_s d205;
    d205.fhf = 1;
    d205.lid.type = d205.fhe.type = hal::NP_HFH_U1;
    d205.fhe.u.u1.next_hop_ip_addr = 0x0A000001;
    for (auto _ : state) {
      hal::np_ss_reset_Rbuf(rbuf);
      benchmark::DoNotOptimize(hal::np_ts_fmt_enc_d205(rbuf, &d205));
    }
    hal::np_ss_ret_Rbuf(rbuf);
  });
}

void d204_decode(benchmark::State& state) {
  in_agent([&] {
    hw::np4gs3::np_ts_init(0);
    uint8_t* rbuf = hal::np_ss_get_Rbuf(64);
    hal::np_d204_s d204;
    d204.hfh.type = d204.hfh.u.uc.lid.type = d204.hfh.u.uc.fhe.type = hal::NP_HFH_U5;
    d204.hfh.u.uc.mc_uc = 1;
    d204.hfh.u.uc.fhf = 5;
    hal::np_ts_fmt_enc_d204(rbuf, &d204);
    const uint32_t address = ose::get32(rbuf, 12) + hal::NP_ETH_HEADER_BYTES, length = ose::get32(rbuf, 16);
    for (auto _ : state) {
      ose::put32(rbuf, 12, address);
      ose::put32(rbuf, 16, length - hal::NP_ETH_HEADER_BYTES);
      hal::np_d204_s back;
      benchmark::DoNotOptimize(hal::np_ts_fmt_dec_d204(rbuf, &back, 0));
      benchmark::DoNotOptimize(back);
    }
    hal::np_ss_ret_Rbuf(rbuf);
  });
}

// A buffer of the small pool allocated and released, the pools laid out as
// the PCI transport lays them out (65010 small buffers, half of them out).
void d6_alloc_free(benchmark::State& state) {
  in_agent([&] {
    uint32_t huge = 0x10080, large = 1558, small = 256, cbAddr = 0, correlator = 0;
    hal::d6mms_init(0x40000000, 37, 8005, 65010, &huge, &large, &small, 4, 5, 5, &cbAddr);
    std::vector<uint32_t> held;
    for (int i = 0; i < 32505; ++i) held.push_back(hal::d6mms_alloc(200, &correlator, hal::D6MMS_BUF_DATA));
    for (auto _ : state) {
      const uint32_t buffer = hal::d6mms_alloc(200, &correlator, hal::D6MMS_BUF_DATA);
      benchmark::DoNotOptimize(buffer);
      hal::d6mms_free(buffer, correlator);
    }
    for (uint32_t buffer : held) hal::d6mms_free(buffer, hal::D6MMS_SMALL);
  });
}

// A bare stack of addresses popped and pushed, the floor under the pools.
void stack_pop_push(benchmark::State& state) {
  std::vector<uint32_t> stack(32505, 0x40000000);
  for (auto _ : state) {
    const uint32_t buffer = stack.back();
    stack.pop_back();
    benchmark::DoNotOptimize(buffer);
    stack.push_back(buffer);
  }
}

// The bytes of a frame copied, the floor under its codecs.
void copy_bytes(benchmark::State& state, size_t bytes) {
  uint8_t from[64] = {1, 2, 3}, to[64];
  for (auto _ : state) {
    benchmark::DoNotOptimize(from);
    std::memcpy(to, from, bytes);
    benchmark::DoNotOptimize(to);
  }
}

constexpr uint32_t kFragments = 4, kFragmentData = 1480, kHeader = 20;

// The module's side: counters, subscriber 0, and a send that takes the
// buffer as the transport would.
class Owner : public hal::IpFragOwner {
 public:
  hal::IpFragCounters& fragCounters(uint8_t) override { return counters; }
  uint8_t fragSubscriber(uint8_t) override { return 0; }
  uint32_t fragSend(uint8_t* rbuf, const hal::np_ts_prot_parms_s&) override {
    benchmark::DoNotOptimize(rbuf);
    hal::np_ss_ret_Rbuf(rbuf);
    return 0;
  }
  hal::IpFragCounters counters;
};

// The datagram's fragments, in order.
std::vector<std::vector<uint8_t>> fragments() {
  std::vector<std::vector<uint8_t>> out;
  for (uint32_t i = 0; i < kFragments; ++i) {
    std::vector<uint8_t> ip(kHeader + kFragmentData);
    ip[0] = 0x45;
    ose::put16(ip.data(), 2, uint16_t(ip.size()));
    ose::put16(ip.data(), 4, 0x4711);
    ose::put16(ip.data(), 6, uint16_t((i + 1 < kFragments ? 0x2000 : 0) | i * kFragmentData / 8));
    ip[8] = 64;
    ip[9] = 17;
    ose::put32(ip.data(), 12, 0x0A010203);
    ose::put32(ip.data(), 16, 0xC0A80917);
    for (uint32_t j = kHeader; j < ip.size(); ++j) ip[j] = uint8_t(i * 31 + j);
    out.push_back(std::move(ip));
  }
  return out;
}

void reassemble(benchmark::State& state, bool traces) {
  in_agent([&] {
    const uint32_t debugMask = hal::kHalTraceInitialMasks[hal::HAL_LVL_DEBUG];
    hal::haltrace_set_comp_mask(traces ? debugMask : debugMask & ~(1u << hal::HAL_COMP_SM_VIPR), hal::HAL_LVL_DEBUG);
    const auto frags = fragments();
    Owner owner;
    hal::IpFragReassembly reassembly(owner);
    for (auto _ : state)
      for (const auto& ip : frags) reassembly.handle_fragment({1, 0x123, ip.data(), uint32_t(ip.size())});
    if (owner.counters.ip_frags_CompletedPktsSent != uint64_t(state.iterations()))
      state.SkipWithError("datagrams not sent");
  });
}

void bare_copy(benchmark::State& state) {
  const auto frags = fragments();
  std::vector<uint8_t> datagram(kHeader + kFragments * kFragmentData);
  for (auto _ : state) {
    std::memcpy(datagram.data(), frags[0].data(), kHeader);
    for (uint32_t i = 0; i < kFragments; ++i)
      std::memcpy(datagram.data() + kHeader + i * kFragmentData, frags[i].data() + kHeader, kFragmentData);
    benchmark::DoNotOptimize(datagram.data());
    benchmark::ClobberMemory();
  }
}

constexpr uint32_t kBpduPort = 0x80000001, kBpduBytes = 64;
const ose::SIGSELECT kPacket[] = {1, hal::kHalPacketSend};

// A Vorn device that never starts: the module needs only the agent's
// tables.
class QuietNp : public hal::NP_Vorn {
 public:
  using NP_Vorn::NP_Vorn;
  void devInit() override {}
  void devCleanup() override {}
};

class MasterAgent : public hal::AnvilNP_Board<QuietNp> {
 public:
  MasterAgent() : AnvilNP_Board(2, hal::agent_plat_type_t::Vorn, hal::anvil_plat_config_s{}, 4, "/pci.0/np4gs3.0") {}
};

std::vector<uint8_t> bpdu() {
  std::vector<uint8_t> f = {0x01, 0x80, 0xC2, 0, 0, 0, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x26, 0x42, 0x42, 3};
  for (uint8_t b = 1; f.size() < kBpduBytes; ++b) f.push_back(b);
  return f;
}

void deliver_bpdu(benchmark::State& state, bool traces) {
  in_agent([&] {
    const uint32_t debugMask = hal::kHalTraceInitialMasks[hal::HAL_LVL_DEBUG];
    hal::haltrace_set_comp_mask(traces ? debugMask : debugMask & ~(1u << hal::HAL_COMP_SM_L2AM), hal::HAL_LVL_DEBUG);
    auto agent = std::make_unique<MasterAgent>();
    agent->eth.ifIndexTableAdd(kBpduPort);
    agent->l2am.addBpduListener(kBpduPort, ose::current_process());
    const std::vector<uint8_t> frame = bpdu();
    uint8_t* rbuf = hal::np_ss_get_Rbuf(kBpduBytes);
    std::memcpy(hw::np4gs3::np_rbuf_payload(rbuf), frame.data(), frame.size());
    ose::put32(rbuf, hw::np4gs3::np_rbuf::kLength, kBpduBytes);
    const uint8_t redirection[20] = {};
    for (auto _ : state) {
      agent->l2am.if_data_upcall(kBpduPort, rbuf, 0, 6, 0, redirection);
      ose::SIGNAL* pdu = ose::receive_w_tmo(0, kPacket);
      if (!pdu) {
        state.SkipWithError("no BPDU delivered");
        break;
      }
      ose::free_buf(&pdu);
    }
    hal::np_ss_ret_Rbuf(rbuf);
  });
}

void bare_packet_signal(benchmark::State& state) {
  in_agent([&] {
    const std::vector<uint8_t> frame = bpdu();
    const ose::PROCESS self = ose::current_process();
    for (auto _ : state) {
      ose::SIGNAL* sig = utils::kalloc(kBpduBytes + 56, hal::kHalPacketSend);
      auto* s = reinterpret_cast<uint8_t*>(sig);
      std::memset(s + 4, 0, 48);
      std::memcpy(s + 52, frame.data(), kBpduBytes);
      ose::put32(s, 52 + kBpduBytes, 0xEEEEEEEE);
      ose::send(&sig, self);
      ose::SIGNAL* back = ose::receive_w_tmo(0, kPacket);
      ose::free_buf(&back);
    }
  });
}

void add(const char* name, std::function<void(benchmark::State&)> run) {
  auto* b = benchmark::RegisterBenchmark(name, std::move(run));
  b->Unit(benchmark::kNanosecond)->Repetitions(5)->ReportAggregatesOnly(true);
  b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
  b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

const bool kRegistered = [] {
  add("TimerStartStop/10", [](benchmark::State& s) { timer_start_stop(s, 10); });
  add("TimerStartStop/100000", [](benchmark::State& s) { timer_start_stop(s, 100000); });
  bench::report_ratio("a timer started and stopped, 100,000 running over 10", "TimerStartStop/100000",
                      "TimerStartStop/10");
  add("RbufGetReturn", rbuf_get_return);
  add("HeapBlock", heap_block);
  bench::report_ratio("a buffer got and returned over a bare heap block", "RbufGetReturn", "HeapBlock");
  add("D205Encode", d205_encode);
  add("Copy32", [](benchmark::State& s) { copy_bytes(s, 32); });
  bench::report_ratio("a d205 frame encoded over 32 bytes copied", "D205Encode", "Copy32");
  add("D204Decode", d204_decode);
  add("Copy36", [](benchmark::State& s) { copy_bytes(s, 36); });
  bench::report_ratio("a d204 frame decoded over 36 bytes copied", "D204Decode", "Copy36");
  add("D6AllocFree", d6_alloc_free);
  add("StackPopPush", stack_pop_push);
  bench::report_ratio("a D6 buffer allocated and released over a bare stack's pop and push", "D6AllocFree",
                      "StackPopPush");
  add("Reassemble4Fragments", [](benchmark::State& s) { reassemble(s, false); });
  add("Reassemble4FragmentsTraced", [](benchmark::State& s) { reassemble(s, true); });
  add("BareCopy4Fragments", bare_copy);
  bench::report_ratio("a 4-fragment datagram reassembled over a bare copy of its bytes", "Reassemble4Fragments",
                      "BareCopy4Fragments");
  bench::report_ratio("the same with the default debug traces over a bare copy", "Reassemble4FragmentsTraced",
                      "BareCopy4Fragments");
  add("BpduDelivery", [](benchmark::State& s) { deliver_bpdu(s, false); });
  add("BpduDeliveryTraced", [](benchmark::State& s) { deliver_bpdu(s, true); });
  add("BarePacketSignal", bare_packet_signal);
  bench::report_ratio("a BPDU delivered to its listener over a bare packet signal", "BpduDelivery", "BarePacketSignal");
  bench::report_ratio("the same with the default debug traces over a bare packet signal", "BpduDeliveryTraced",
                      "BarePacketSignal");
  return true;
}();

}  // namespace
