// The HAL shell box test's client: once the card's shell daemon runs the
// agents' "hal" command, it runs an operator's lines through the daemon, as
// a telnet session's shell would, each line's status appended to
// "/ftl0/shell.log" as "<line>: <status>"; after the event trace's
// configuration and the last line it writes a picocode event into the
// trace of each NP of the card, "event taken" logged once an agent took it;
// then, the NPs up, it gives each NP's picocode a rope queue for table 6
// and shows the ropes, and at the test's step 1 the learn tree and the
// leaf pool.

#include <string>

#include "board/np_devices.h"
#include "box_calls.h"
#include "client_log.h"
#include "hw/np4gs3/np_tsm.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"

namespace anvil_box {
namespace {

constexpr const char* kLog = "/ftl0/shell.log";

uint32_t run(const char* line) {
  const uint32_t status = cairn::box_test::run_shell_command(line);
  appendLine(kLog, std::string(line) + ": " + std::to_string(status));
  return status;
}

// An event in entry 1 of each NP's trace: the validity word, record type 1,
// event code 3, thread 7; written again while no agent took it (cleared it
// to 0xEE), as an NP's reset during its bring-up clears its tables. Whether
// an agent took it within two minutes.
bool post_event() {
  uint8_t event[64] = {};
  ose::put32(event, 0, 0xDEADBEEF);
  ose::put16(event, 4, 1);
  ose::put16(event, 6, 3);
  ose::put16(event, 10, 7);
  for (int seconds = 0; seconds < 120; ++seconds, ose::delay(1000)) {
    for (uint32_t n = 0; hw::np4gs3::NpDevice* np = board::card_np_model(n); ++n) {
      uint8_t now[4] = {};
      hw::np4gs3::np_tsm_read(np, hw::np4gs3::NP_TSM_EVENT_TRACE, 1, 1, 0, 4, now);
      if (ose::get32(now, 0) == 0xEEEEEEEE) return true;
      if (ose::get32(now, 0) != 0xDEADBEEF)
        hw::np4gs3::np_tsm_write(np, hw::np4gs3::NP_TSM_EVENT_TRACE, 1, 1, 64, event, 64);
    }
  }
  return false;
}

// The rope queue entry of table 6 on each NP: its two pointers, three
// entries and the guard word.
void give_rope_queue() {
  uint8_t entry[16] = {};
  const uint32_t words[] = {0x100, 0x200, 3, 0xCAFEBABE};
  for (uint32_t i = 0; i < 4; ++i) ose::put32(entry, 4 * i, words[i]);
  for (uint32_t n = 0; hw::np4gs3::NpDevice* np = board::card_np_model(n); ++n)
    hw::np4gs3::np_tsm_write(np, hw::np4gs3::NP_TSM_ROPE_QUEUES, 6, 1, sizeof entry, entry, 0);
}

void halShellClient_main(int, char**) {
  // The agents register the command as they start.
  for (int tries = 0; tries < 600 && cairn::box_test::run_shell_command("hal agent show") != 0; ++tries)
    ose::delay(100);
  run("hal");
  run("hal agent select 2");
  run("hal dbg rdmem 100 16 D0");
  run("hal dbg event 1 ffffffff");
  run("hal plat type show");
  appendLine(kLog, post_event() ? "event taken" : "event not taken");
  give_rope_queue();
  run("hal dbg rope 6");
  // The daemon runs each line in a process of its own: the leaf pool's
  // check, whose reads are the rope's kind (one at a time), waits until the
  // test saw the rope shown.
  awaitStep(1);
  run("hal dbg walk l2lrn");
  run("hal dbg mtv 4");
  appendLine(kLog, "1 ran");
  idle();
}

}  // namespace

VAZI_POCDEF(halShellClient_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "halShellClient", "1.0", 0, halShellClient_main,
            32768, 20, 0, 262144, loadmod::vazi_default_sigsizes, 262144, 0, "%p");

}  // namespace anvil_box
