// The runtime's test load module for the box test: processes that die at
// once, die once, wait, or check what the runtime did, each writing what it
// sees to "/ftl0/box_rt.log".

#include <cstring>
#include <string>

#include "loadmod/lmdef.h"
#include "loadmod/vazi/vazi.h"
#include "ose/bytes.h"
#include "ose/files.h"

namespace box_rt {
namespace {

using namespace loadmod;

constexpr ose::SIGSELECT kDie = 0x7200;
constexpr char kLog[] = "/ftl0/box_rt.log";
constexpr char kFused[] = "/ftl0/box_rt.fused";

void log(const std::string& line) {
  // O_APPEND and an open and close for each line let several processes share the log, and keep
  // what an earlier life of the module wrote.
  int fd = ose::open(kLog, ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  std::string text = line + "\n";
  ose::write(fd, text.data(), text.size());
  ose::close(fd);
}

// The number is carried in the pointer value of argv[1] itself, so it must not be read as a
// string; 0 means a first start.
uint32_t restart_indication(char** argv) { return uint32_t(reinterpret_cast<uintptr_t>(argv[1])); }

// Signals other than kDie are freed and the wait goes on, so a stray one doesn't end the process.
[[noreturn]] void wait_for_ever() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    if (ose::get32(sig, 0) == kDie) ose::kill_proc(ose::current_process());
    ose::free_buf(&sig);
  }
}

// Gives 0 when no process has the name, so callers can use the result as a yes or no.
ose::PROCESS find(const char* name) {
  ose::PROCESS pid = 0;
  return ose::hunt(name, 0, &pid, nullptr) ? pid : 0;
}

// A request wrapped as 0x1802 to `to`: the status of the control process's
// answer.
uint32_t wrapped_kill(ose::PROCESS to) {
  ose::SIGNAL* s = ose::alloc(16, VAZI_WRAPPED);
  // Set to 99 beforehand, the same value a missing answer gives after 2000 ms, so neither case
  // reads as status 0 or 1.
  ose::put32(s, VAZI_OFF_STATUS, 99);
  ose::put32(s, VAZI_OFF_INNER, VAZI_KILL);
  ose::send(&s, to);
  const ose::SIGSELECT reply[] = {1, VAZI_KILL_REPLY};
  ose::SIGNAL* answer = ose::receive_w_tmo(2000, reply);
  if (!answer) return 99;
  uint32_t status = ose::get32(answer, VAZI_OFF_STATUS);
  ose::free_buf(&answer);
  return status;
}

void crasher_main(int, char** argv) {
  log(std::string("crasher ") + argv[0] + " restart=" + std::to_string(restart_indication(argv)));
  // Only the first life dies; the restarted one waits, so the log gets one restart=0 line and then
  // one restart=1 line.
  if (restart_indication(argv) == 0) ose::kill_proc(ose::current_process());
  wait_for_ever();
}

void dier_main(int, char** argv) {
  log(std::string("dier ") + argv[0] + " started");
  ose::kill_proc(ose::current_process());
}

void waiter_main(int, char**) { wait_for_ever(); }

void tester_main(int, char**) {
  ose::delay(500);  // the others started
  log(find("dier:2.2") ? "dier still there" : "dier removed");
  ose::PROCESS victim = find("victim:3.3");
  log("kill victim: status " + std::to_string(wrapped_kill(victim)));
  // Leaves time for a restart to show before the name is looked up again.
  ose::delay(200);
  log(std::string("victim restarted: ") + (find("victim:3.3") ? "yes" : "no"));
  log("kill control: status " + std::to_string(wrapped_kill(find("VAZI:box_rt"))));
  ose::Stat st;
  // The file outlasts the module's first life. Without this check each new life would light the
  // fuse again; the kill lines above are still logged in both lives.
  if (ose::stat(kFused, &st) == 0) return;  // the module's second life
  // Created before the signal goes out, because the fuse's death ends the module and this process
  // with it.
  ose::close(ose::open(kFused, ose::EFS_O_WRONLY | ose::EFS_O_CREAT, 0644));
  log("fuse lit");
  ose::SIGNAL* die = ose::alloc(4, kDie);
  ose::send(&die, find("fuse:4.4"));
}

// Entries lie 0x30 apart: At(1) is the anchor plus 0x30, At(4) the anchor plus 0xC0. Each
// description needs an index of its own, here 1 to 8.
constexpr uint32_t At(uint32_t i) { return VAZI_ANCHOR_ADDRESS + 0x30 * i; }

}  // namespace

VAZI_POCDEF(crasher_main, At(1), "crasher_main", "1.0", 0, crasher_main, 8192, 20, 0, 16384, vazi_default_sigsizes,
            32768, 0, nullptr);
VAZI_POCDEF(dier_main, At(2), "dier_main", "1.0", 0, dier_main, 8192, 20, 0, 16384, vazi_default_sigsizes, 32768, 0,
            nullptr);
VAZI_POCDEF(waiter_main, At(3), "waiter_main", "1.0", 0, waiter_main, 8192, 20, 0, 16384, vazi_default_sigsizes, 32768,
            0, nullptr);
// The last field is the name template: started with the argument port7, "lag.%1" becomes
// "lag.port7".
pocdef lag_pocdef = {"lag", "1.0", 0, waiter_main, 8192, 20, 0, 16384, vazi_default_sigsizes, 32768, 0, "lag.%1"};
pocdef c14m_pocdef = {"C14M", "1.0", 0, waiter_main, 8192, 20, 0, 16384, vazi_default_sigsizes, 32768, 0, "C14M.%l"};
pocdef nine_pocdef = {"nine", "1.0", 0, waiter_main, 8192, 20, 0, 16384, vazi_default_sigsizes, 32768, 0, "n.%9"};
pocdef fuse_pocdef = {"fuse", "1.0", 0, waiter_main, 8192, 20, 0, 16384, vazi_default_sigsizes, 32768, 0, nullptr};
VAZI_POCDEF(tester_main, At(8), "tester_main", "1.0", 0, tester_main, 8192, 20, 0, 16384, vazi_default_sigsizes, 32768,
            0, nullptr);
static const PocdefRegistration registrations[] = {
    {At(4), &lag_pocdef}, {At(5), &c14m_pocdef}, {At(6), &nine_pocdef}, {At(7), &fuse_pocdef}};

}  // namespace box_rt
