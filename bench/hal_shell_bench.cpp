// The debug shell's memory read: "hal dbg rdmem"'s request (4896, 16 bytes
// of D0) sent by the shell's exchange to the agent's debug module, read
// through the NP model's debug services and answered, beside the bare HAL
// request round trip of the agent core's benchmark (a request the agent's
// loop, dispatcher and module answer at once: here the same module's
// refusal of a memory name it does not know) and a bare signal of the
// request's size to an echo and back, in the same run, interleaved. Round
// trips in microseconds (median of nine repetitions, wall-clock time) and
// the ratios; a failed round trip ends the run with status 1.

#include <cstdio>
#include <cstring>
#include <memory>

#include "agent_nps.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/shell/hal_shell.h"
#include "hal/agent/testing/vipr_testing.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "ose/test_kernel.h"
#include "round_trips.h"

namespace {

using Mem = hal::HalDbgMemReq;
using bench::fail;

constexpr ose::SIGSELECT kEchoEnd = 0x7E94;
constexpr uint32_t kAddress = 0x100, kBytes = 16, kWord = 0x11223344;

// A memory request as "hal dbg rdmem" and "wrmem" build it.
ose::SIGNAL* memory_request(ose::SIGSELECT number, ose::OSBUFSIZE size, const char* memory) {
  ose::SIGNAL* sig = hal::hal_request(number, size);
  if (!sig) fail("no buffer");
  ose::put32(sig, Mem::kAddress, kAddress);
  ose::put32(sig, Mem::kLength, number == Mem::kWrite ? 4 : kBytes);
  ose::put_text(sig, Mem::kMemory, Mem::kMemoryBytes, memory);
  if (number == Mem::kWrite) ose::put32(sig, Mem::kData, kWord);
  return sig;
}

// One exchange of the shell; false unless answered as `status`, `rc`.
ose::SIGNAL* exchange(ose::SIGNAL* sig, uint8_t status, uint32_t rc) {
  ose::SIGNAL* reply = hal::hal_exchange(&sig);
  if (!reply) fail("no answer from the agent");
  if (ose::get8(reply, hal::HalHeader::kStatus) != status || ose::get32(reply, hal::HalHeader::kReturnCode) != rc)
    fail("the agent's answer is not the one expected");
  return reply;
}

void rdmem() {
  ose::SIGNAL* reply = exchange(memory_request(Mem::kRead, Mem::kReadSize, "D0"), 0, 0);
  if (ose::get16(reply, Mem::kReplyLength) != kBytes || ose::get32(reply, Mem::kReplyData) != kWord)
    fail("rdmem read other bytes than written");
  ose::free_buf(&reply);
}

void refused() {
  ose::SIGNAL* reply = exchange(memory_request(Mem::kRead, Mem::kReadSize, "X1"), 1, Mem::kBadMemoryName);
  ose::free_buf(&reply);
}

void echoed(ose::PROCESS echo) {
  ose::SIGNAL* sig = ose::alloc(Mem::kReadSize, Mem::kRead);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, Mem::kReadSize - 4);
  ose::send(&sig, echo);
  const ose::SIGSELECT back[] = {1, Mem::kRead};
  sig = ose::receive(back);
  ose::free_buf(&sig);
}

ose::PROCESS start_echo() {
  return ose::test::spawn("benchEcho", 20, [] {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      if (ose::get32(sig, 0) == kEchoEnd) return ose::free_buf(&sig);
      ose::send(&sig, ose::sender(&sig));
    }
  });
}

}  // namespace

int main() {
  bench::on_agent_card_with_nps("hal_shell_bench", [](hw::np4gs3::NpModelDriver&, hal::testing::AsoProcess& process) {
    std::unique_ptr<hal::testing::HeldAnvil> agent;
    process.act([&] {
      agent = std::make_unique<hal::testing::HeldAnvil>(2, hal::agent_plat_type_t::Vorn);
      agent->dispatcher_ = process.dispatcher;
      if (agent->dbg.init() != 0) fail("the debug module did not start");
      agent->dbg.addNp(hal::np_bit(2));
    });
    hal::hal_pid = process.pid;
    ose::SIGNAL* written = exchange(memory_request(Mem::kWrite, Mem::kSize + 4, "D0"), 0, 0);
    ose::free_buf(&written);
    const ose::PROCESS echo = start_echo();
    const auto [bare, atOnce] = bench::interleaved_medians([&] { echoed(echo); }, refused);
    const auto [atOnce2, read] = bench::interleaved_medians(refused, rdmem);
    ose::test::send_new(kEchoEnd, echo);
    process.act([&] {
      agent->dbg.cleanup();
      agent.reset();
    });
    std::printf("bare %u-byte signal to an echo and back:                 %8.2f us (median)\n", Mem::kReadSize, bare);
    std::printf("HAL request answered at once by the agent's module:       %8.2f us (median; %.2f us beside rdmem)\n",
                atOnce, atOnce2);
    std::printf("hal dbg rdmem of 16 bytes through the NP's debug services: %8.2f us (median)\n", read);
    std::printf("ratio, answered-at-once request / rdmem: %.2f (goal at least 0.9); bare / rdmem: %.2f\n",
                atOnce2 / read, bare / read);
  });
  return 0;
}
