// The event display of the CLI sessions.

#include "session_events.h"

#include <algorithm>
#include <deque>
#include <map>
#include <string>

#include "cairn/platform/ppc/cli_event.h"
#include "evtMgr/evtmgr_signals.h"
#include "loadmod/signals/event_signals.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "utils/dbg.h"

namespace cli {
namespace {

// Queues the text of CLI events per session process and hands it to the terminal layer through the
// functions in kService. watch_session_events makes the calling process's entry and registers at
// the event manager; receive_events then drains the manager's signals through default_handler into
// the queue, and pop takes out the oldest text. Every lookup goes by the current process, so these
// calls must run in the session's own process.
constexpr uint32_t kCliEventId = 0x10002;  // the logger's formatted CLI event
constexpr uint32_t kTextBytes = 500;       // its text, from the event's header on
constexpr size_t kKept = 100;              // events a session keeps while it shows none; the oldest go
constexpr char kCtrlO = 0x0F;

struct SessionEvents {
  ose::PROCESS manager = 0;  // the only sender taken
  bool display = true;
  std::deque<std::string> kept;
  std::string shown;  // the text Pop handed out last
};

// Per session process; the processes of the module never run at once.
std::map<ose::PROCESS, SessionEvents>& sessions() {
  static std::map<ose::PROCESS, SessionEvents> all;
  return all;
}

SessionEvents* own() {
  auto it = sessions().find(ose::current_process());
  return it == sessions().end() ? nullptr : &it->second;
}

void keep(SessionEvents& session, ose::SIGNAL* sig) {
  const size_t size = ose::sigsize(&sig);
  // A signal no longer than the header gives room 0 and an empty text, since the unsigned
  // subtraction would wrap; 600 bytes after the header give 500.
  const size_t room =
      size > loadmod::EVT_HEADER_BYTES ? std::min<size_t>(size - loadmod::EVT_HEADER_BYTES, kTextBytes) : 0;
  const size_t length = room ? ose::text_length(sig, loadmod::EVT_HEADER_BYTES, room) : 0;
  if (session.kept.size() == kKept) session.kept.pop_front();
  session.kept.emplace_back(reinterpret_cast<const char*>(sig) + loadmod::EVT_HEADER_BYTES, length);
}

// Returns 1 when it took the key or the signal, which it has then freed; on 0 the signal still
// belongs to the caller. A null signal means a key press.
int default_handler(ose::SIGNAL* sig, char* key) {
  SessionEvents* session = own();
  if (!session) return 0;
  if (!sig) {
    if (!key || *key != kCtrlO) return 0;
    session->display = !session->display;
    return 1;
  }
  if (ose::sender(&sig) != session->manager) return 0;
  const ose::SIGSELECT number = ose::get32(sig, 0);
  const size_t size = ose::sigsize(&sig);
  // The size is tested first so that the id is read only from a signal long enough to hold it.
  if (number == evtMgr::EVT_MGR_EVENT && size >= loadmod::EVT_OFF_ID + 4 &&
      ose::get32(sig, loadmod::EVT_OFF_ID) == kCliEventId) {
    keep(*session, sig);
  } else if (number == evtMgr::EVT_MGR_REG_REPLY && size >= evtMgr::REG_BYTES &&
             ose::get32(sig, evtMgr::REG_OFF_KEY) == kCliEventId) {
    if (ose::get32(sig, evtMgr::REG_OFF_STATUS) != evtMgr::EVT_MGR_SUCCESS)
      utils::dbgprintf("cli: the event manager refused the session's events\n");
  } else {
    return 0;
  }
  ose::free_buf(&sig);
  return 1;
}

int receive_events() {
  SessionEvents* session = own();
  if (!session || !session->manager) return 0;
  const ose::SIGSELECT selection[] = {2, evtMgr::EVT_MGR_EVENT, evtMgr::EVT_MGR_REG_REPLY};
  int handled = 0;
  // The zero time-out ends the loop once no matching signal of the manager waits.
  while (ose::SIGNAL* sig = ose::receive_from(0, selection, session->manager)) {
    if (!default_handler(sig, nullptr)) {
      utils::dbgprintf("cli: signal 0x%x of the event manager dropped\n", unsigned(ose::get32(sig, 0)));
      ose::free_buf(&sig);
      break;
    }
    ++handled;
  }
  return handled;
}

int count() {
  const SessionEvents* session = own();
  return session ? int(session->kept.size()) : 0;
}

const char* pop() {
  SessionEvents* session = own();
  if (!session || !session->display || session->kept.empty()) return nullptr;
  // The text moves to the session's entry because the returned pointer must outlive pop_front; it
  // holds until the next text is popped or the entry is erased.
  session->shown = std::move(session->kept.front());
  session->kept.pop_front();
  return session->shown.c_str();
}

const CliEventService kService{receive_events, count, pop, default_handler};

}  // namespace

void register_session_events() { cli_CliEvent_Register(&kService); }

void watch_session_events() {
  // The entry is made before the hunt, so Ctrl-O works without a manager too, and receive_events
  // sees manager 0 and returns.
  SessionEvents& session = sessions()[ose::current_process()];
  if (!ose::hunt(evtMgr::kEvtMgrProcess, 0, &session.manager, nullptr)) return;
  ose::SIGNAL* reg = ose::alloc(evtMgr::REG_BYTES, evtMgr::EVT_MGR_REG_OBS);
  ose::put32(reg, 4, 0);
  ose::put32(reg, evtMgr::REG_OFF_KEY, kCliEventId);
  ose::put32(reg, evtMgr::REG_OFF_WINDOW, 0);
  ose::put32(reg, evtMgr::REG_OFF_STATUS, 0);
  // The reply is not awaited here; receive_events picks it up later.
  ose::send(&reg, session.manager);
}

void forget_session_events() { sessions().erase(ose::current_process()); }

}  // namespace cli
