// The switch-fabric driver.

#include "appmgr/swfab_service.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "appmgr/signals/name_signals.h"
#include "appmgr/signals/swfab_signals.h"
#include "ose/bytes.h"

namespace appmgr {
namespace {

// The first element is the count of signal numbers that follow, so this selection admits one.
constexpr ose::SIGSELECT kAddReply[] = {1, NS_ADD_REPLY};
constexpr ose::OSTIME kNameServerWaitMs = 5000;

// Consumes the request: the sender and status are read before the buffer is freed, and the answer
// goes out in a new one. Only status 1 reports the port up; 0, 2 or anything else gives 0.
void answer_status(ose::SIGNAL* request) {
  const ose::PROCESS from = ose::sender(&request);
  const uint32_t status = ose::get32(request, kSwFabDevStatus);
  ose::free_buf(&request);
  ose::SIGNAL* reply = ose::alloc(kSwFabPortDevStatusBytes, SWFAB_PORT_DEV_STATUS_REPLY);
  // Starts at +4 to keep the signal number; the zeros also make the result at +16 read as done.
  std::memset(reinterpret_cast<uint8_t*>(reply) + 4, 0, kSwFabPortDevStatusBytes - 4);
  ose::put32(reply, kSwFabPortState, status == 1 ? 1 : 0);
  ose::send(&reply, from);
}

void run(const std::string& name) {
  if (!publish_name(name.c_str())) std::fprintf(stderr, "swFabService: the name server did not take its name\n");
  // The switchover asked for, and its answer's two ends.
  ose::PROCESS asker = 0, asked = 0;
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    const ose::SIGSELECT number = ose::get32(sig, 0);
    const ose::OSBUFSIZE size = ose::sigsize(&sig);
    if (number == SWFAB_PORT_DEV_STATUS_REQUEST && size >= kSwFabPortDevStatusBytes) {
      answer_status(sig);
    } else if (number == SWFAB_SWITCHOVER_ASK && size >= kSwFabAskAgent + 4) {
      // One switchover is tracked at a time: a newer ask replaces both ends, and a reply from any
      // agent but the latest asked is then freed below.
      asker = ose::sender(&sig);
      const ose::PROCESS agent = asked = ose::get32(sig, kSwFabAskAgent);
      ose::free_buf(&sig);
      ose::SIGNAL* request = ose::alloc(kSwFabSwitchoverBytes, SWFAB_SWITCHOVER_REQUEST);
      ose::put32(request, 4, 0);
      ose::put32(request, kSwFabSwitchoverResult, 0);
      ose::send(&request, agent);
    } else if (number == SWFAB_SWITCHOVER_REPLY && asker && ose::sender(&sig) == asked) {
      // The agent's buffer itself is passed on. Clearing both ends afterwards makes a repeated
      // reply fall through to the last branch.
      ose::send(&sig, asker);
      asker = asked = 0;
    } else {
      // Undersized requests end up here too; the other branches have already sent or freed the
      // buffer.
      ose::free_buf(&sig);
    }
  }
}

}  // namespace

bool publish_name(const char* name) {
  ose::PROCESS server = 0;
  if (!ose::hunt("ose_ns", 0, &server, nullptr) || !server) return false;
  // Counts the terminating NUL: "swFabService" gives 13, so the request takes 17 bytes.
  const size_t length = std::strlen(name) + 1;
  ose::SIGNAL* add = ose::alloc(ose::OSBUFSIZE(4 + length), NS_ADD_REQUEST);
  std::memcpy(reinterpret_cast<char*>(add) + 4, name, length);
  ose::send(&add, server);
  // Selects by number and sender, so other signals stay queued for the caller's own receive; null
  // means the wait ran out.
  ose::SIGNAL* reply = ose::receive_from(kNameServerWaitMs, kAddReply, server);
  if (!reply) return false;
  const bool done = ose::get32(reply, 4) == 0;
  ose::free_buf(&reply);
  return done;
}

// The suffix changes only the published name, not the process's. Publishing happens in the new
// process, so the name may not be registered yet on return.
ose::PROCESS start_swfab_service(const std::string& nameSuffix) {
  const std::string published = kSwFabServiceName + nameSuffix;
  const ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, kSwFabServiceName, [published] { run(published); }, 0, 20, 0, 0, nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

}  // namespace appmgr
