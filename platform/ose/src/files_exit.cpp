// Ending a process: exit handlers, release of its files, and the exit
// status that a waiting parent receives.

#include <cstdlib>

#include "files_state.h"
#include "ose/bytes.h"

namespace ose {

using detail::fail;
using detail::g_library;
using detail::ProcessFiles;

namespace {

// The attach signal wait_child asks for: its own number, so that it takes
// no attach signal the caller asked for itself.
constexpr SIGSELECT kChildGoneSignal = kExitStatusSignal + 1;

constexpr OSBUFSIZE kExitStatusSize = 12;

// Runs the exit handlers of `pid`, last registered first, each taken off the
// list before it runs. False when a handler released the state itself.
bool run_exit_handlers(PROCESS pid) {
  for (;;) {
    ProcessFiles* files = g_library->find(pid);
    if (files == nullptr) return false;
    if (files->exit_handlers.empty()) return true;
    std::function<void()> handler = std::move(files->exit_handlers.back());
    files->exit_handlers.pop_back();
    // The exit goes on whatever a handler throws.
    try {
      handler();
    } catch (...) {
    }
  }
}

void send_exit_status(PROCESS parent, int status, int error) {
  SIGNAL* sig = alloc(kExitStatusSize, kExitStatusSignal);
  put32(sig, 4, static_cast<uint32_t>(status));
  put32(sig, 8, static_cast<uint32_t>(error));
  send(&sig, parent);
}

}  // namespace

int atexit(std::function<void()> handler) {
  ProcessFiles* self = detail::caller_files();
  if (self == nullptr) return -1;
  self->exit_handlers.push_back(std::move(handler));
  return 0;
}

void efs_release(int status) {
  if (!detail::library_running()) return;
  int saved_errno = errno;
  PROCESS self = current_process();
  if (g_library->find(self) == nullptr || !run_exit_handlers(self)) return;
  detail::close_streams(self);
  errno = saved_errno;

  ProcessFiles* files = g_library->find(self);
  if (files == nullptr) return;
  PROCESS parent = files->waiting_parent;
  // Descriptors and walks go with the state. It goes before the parent
  // hears: a parent that waits again then finds a fresh state to wait on.
  g_library->drop(self);
  if (parent != 0) send_exit_status(parent, status, saved_errno);
  errno = saved_errno;
}

void exit(int status) {
  efs_release(status);
  kill_proc(current_process());
  std::abort();  // killing oneself does not return
}

int wait_child(PROCESS child, int* status) {
  if (!detail::library_running()) return fail(BSD_EINVAL);
  PROCESS parent = current_process();
  if (child == parent || !detail::is_live_local_process(child)) return fail(BSD_EINVAL);
  g_library->state(child).waiting_parent = parent;

  SIGNAL* gone = alloc(4, kChildGoneSignal);
  OSATTREF attached = attach(&gone, child);
  static const SIGSELECT kEnded[] = {2, kExitStatusSignal, kChildGoneSignal};
  SIGNAL* sig = receive_from(OS_NO_TIMEOUT, kEnded, child);
  if (get32(sig, 0) != kExitStatusSignal) {
    free_buf(&sig);
    return fail(BSD_EINVAL);
  }
  detach(&attached);
  if (status) *status = static_cast<int>(get32(sig, 4));
  int child_errno = static_cast<int>(get32(sig, 8));
  free_buf(&sig);
  errno = child_errno;
  return 0;
}

}  // namespace ose
