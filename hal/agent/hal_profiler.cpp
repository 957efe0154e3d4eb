// The agent's CPU profiler and counter arithmetic.

#include "hal/agent/hal_profiler.h"

#include <cstdlib>
#include <new>

#include "hal/agent/hal_evt.h"
#include "kos/dozud.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/services.h"
#include "utils/dispatch.h"
#include "utils/fmt.h"
#include "utils/kalloc.h"
#include "utils/platinfo.h"

namespace hal {
namespace {

constexpr int kCmdFailed = 20;
constexpr uint32_t kTextBytes = 256;  // names and help texts: at most 255 characters

const utils::dispatch_map_s kProfileMap[] = {{HalProfileReq::kNumber, profile_handle_req_sig},
                                             {kHalProfileClear, profile_handle_clear_sig}};

hal_profiler_s* profiler_of(uint32_t user) { return ose::fromWord32<hal_profiler_s>(user); }

void put64(ose::SIGNAL* sig, size_t at, uint64_t value) {
  ose::put32(sig, at, uint32_t(value >> 32));
  ose::put32(sig, at + 4, uint32_t(value));
}

// The agent number: the process's "REALM", else its id.
uint32_t agent_number() {
  const ose::PROCESS me = ose::current_process();
  char* realm = ose::get_env(me, "REALM");
  if (!realm) return me;
  const uint32_t n = uint32_t(std::strtoul(realm, nullptr, 10));
  ose::free_buf(&realm);
  return n;
}

// The profiler and its agent, from the caller's block; false without them.
bool from_env(hal_profiler_s** profiler, ose::PROCESS* pid) {
  const ose::PROCESS block = ose::get_bid(ose::current_process());
  *profiler = reinterpret_cast<hal_profiler_s*>(ose::get_envp(block, kHalProfilerPtr));
  *pid = ose::PROCESS(ose::get_envp(block, kHalProfilerPid));
  if (*profiler && *pid) return true;
  kos::dozudPrintf("ERROR - Unable to get profiler info from env!\n");
  return false;
}

int dump_cmd(bool verbose) {
  hal_profiler_s* profiler;
  ose::PROCESS pid;
  if (!from_env(&profiler, &pid)) return kCmdFailed;
  profile_dump(pid, 0, uint32_t(profiler->frequency >> 32), uint32_t(profiler->frequency), profiler->entries, 0,
               hal_profiler_s::kPaths, pid, true, verbose);
  return 0;
}

void register_command(const char* pattern, const char* helpPattern, uint32_t n, kos::DozudCommand function) {
  char name[kTextBytes], help[kTextBytes];
  utils::snprintf(name, sizeof name, pattern, n);
  utils::snprintf(help, sizeof help, helpPattern, n, ose::current_process());
  ose::shell_add_cmd_attrs(name, name, help, function, 0, 20, nullptr);
  kos::dozudInstallCmd(name, help, function);
}

}  // namespace

void profile_clear(hal_profiler_s* profiler) {
  for (uint32_t i = 0; i < hal_profiler_s::kPaths; ++i) profiler->entries[i] = {~uint64_t{0}, 0, 0, 0};
}

void profile_init(utils::Dispatcher* dispatcher, uint32_t) {
  void* memory = loadmod::malloc(sizeof(hal_profiler_s));
  if (!memory) {
    loadmod::genevent(&hal_profiler_init_failed_event, "no memory for the profiler");
    return;
  }
  auto* profiler = new (memory) hal_profiler_s{};
  profiler->frequency = utils::platGetCyclesPerUsec();
  profile_clear(profiler);
  const ose::PROCESS me = ose::current_process();
  const ose::PROCESS block = ose::get_bid(me);
  ose::set_envp(block, kHalProfilerPtr, reinterpret_cast<ose::OSADDRESS>(profiler));
  ose::set_envp(block, kHalProfilerPid, ose::OSADDRESS(me));
  uint32_t registration = 0;
  const uint32_t rc = utils::dispatch_Register(dispatcher, kProfileMap, 2, &registration, ose::toWord32(profiler));
  if (rc != utils::DISPATCH_DONE) {
    loadmod::genevent(&hal_dispatch_reg_failed_event, "Profiler", rc);
    ose::stop(me);
  }
}

void profile_register(utils::Dispatcher* dispatcher) {
  const uint32_t n = agent_number();
  profile_init(dispatcher, n);
  register_command("hal%02d_profile_dump", "Dump HAL %02d CPU profile (PID: 0x%08x)", n, profile_dump_cmd);
  register_command("hal%02d_profile_dump_verbose", "Dump HAL %02d verbose CPU profile (PID: 0x%08x)", n,
                   profile_dump_verbose_cmd);
  register_command("hal%02d_profile_clear", "Clear HAL %02d CPU profile counters (PID: 0x%08x)", n, profile_clear_cmd);
}

int profile_handle_req_sig(ose::SIGNAL* sig, uint32_t user) {
  const hal_profiler_s* profiler = profiler_of(user);
  if (ose::sigsize(&sig) < HalProfileReq::kSize) {
    ose::free_buf(&sig);
    return 1;
  }
  const uint32_t wanted = ose::get32(sig, HalProfileReq::kWanted);
  const int32_t first = int32_t(ose::get32(sig, HalProfileReq::kFirst));
  const uint32_t n = first == -1 ? 0 : wanted < HalProfileReq::kMaxEntries ? wanted : HalProfileReq::kMaxEntries;
  ose::SIGNAL* reply =
      utils::bkalloc(HalProfileReply::kBaseSize + HalProfileReply::kEntryBytes * n, HalProfileReply::kNumber);
  if (!reply) {
    ose::free_buf(&sig);
    return 1;
  }
  // A first path outside the profiler gives none.
  uint32_t copied = 0;
  int32_t next = first;
  if (first >= 0)
    for (; copied < n && next < int32_t(hal_profiler_s::kPaths); ++copied, ++next) {
      const hal_profiler_s::Entry& e = profiler->entries[next];
      const size_t at = HalProfileReply::kEntries + HalProfileReply::kEntryBytes * copied;
      put64(reply, at, e.minimum);
      put64(reply, at + 8, e.maximum);
      put64(reply, at + 16, e.total);
      put64(reply, at + 24, e.count);
    }
  if (next < 0 || next >= int32_t(hal_profiler_s::kPaths)) next = -1;
  ose::put32(reply, HalProfileReply::kCount, copied);
  ose::put32(reply, HalProfileReply::kNext, uint32_t(next));
  put64(reply, HalProfileReply::kFrequency, profiler->frequency);
  const ose::PROCESS to = ose::sender(&sig);
  ose::free_buf(&sig);
  ose::send(&reply, to);
  return 1;
}

int profile_handle_clear_sig(ose::SIGNAL* sig, uint32_t user) {
  ose::free_buf(&sig);
  profile_clear(profiler_of(user));
  return 1;
}

int profile_dump_cmd(int, char**) { return dump_cmd(false); }

int profile_dump_verbose_cmd(int, char**) { return dump_cmd(true); }

int profile_clear_cmd(int, char**) {
  hal_profiler_s* profiler;
  ose::PROCESS pid;
  if (!from_env(&profiler, &pid)) return kCmdFailed;
  profile_clear(profiler);
  return 0;
}

void counter64_add(uint32_t low, uint32_t high, uint64_t& total) { total += uint64_t{high} << 32 | low; }

void counter24_40_add(uint32_t low, uint32_t high, uint64_t& bytes, uint32_t& frames) {
  bytes += uint64_t{high & 0xFF} << 32 | low;
  frames += high >> 8;
}

}  // namespace hal
