// Process families.

#include "utils/app.h"

#include <map>
#include <new>
#include <string>

#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/files.h"

namespace utils {
namespace {

constexpr const char* kParentVariable = "APP_PPID";
constexpr ose::OSADDRESS kCloneStackFallback = 4096;

// One supervised process: its death action and, so that a restart repeats it
// exactly, the arguments it was created with.
struct AppProcInfo {
  DeathActionType action;
  app_DeathCallback callback;
  uint32_t type;
  ose::OSENTRYPOINT entry;
  std::string name;
  ose::OSADDRESS stack_size;
  ose::OSPRIORITY priority;
  ose::OSTIME timeslice;
  ose::PROCESS block;
  const ose::OS_redir_entry* redir;
  ose::OSVECTOR vector;
  ose::OSUSER user;
};

// Hands `number` to the OS as the signal to send the caller when `pid` dies.
void supervise(ose::PROCESS pid, ose::SIGSELECT number) {
  ose::SIGNAL* notice = ose::alloc(4, number);
  ose::attach(&notice, pid);
}

int child_died(ose::SIGNAL* sig, uint32_t user);
int parent_died(ose::SIGNAL* sig, uint32_t user);

constexpr dispatch_map_s kTable[] = {
    {APP_CHILD_DIED, child_died},
    {APP_PARENT_DIED, parent_died},
};

}  // namespace

class Application {
 public:
  uint32_t init(Dispatcher* dispatcher);
  ose::PROCESS spawn(AppProcInfo info);
  void handleChildAttach(ose::SIGNAL** sig) { handle_death(sig); }
  void handleParentAttach(ose::SIGNAL** sig) { handle_death(sig); }

 private:
  void handle_death(ose::SIGNAL** sig);

  // The children created through this object and, in a child, its parent.
  std::map<ose::PROCESS, AppProcInfo> procs_;
};

uint32_t Application::init(Dispatcher* dispatcher) {
  uint32_t id;
  if (dispatch_Register(dispatcher, kTable, std::size(kTable), &id, ose::toWord32(this)) != DISPATCH_DONE) return 3;
  ose::PROCESS parent = app_GetParent();
  if (!parent) return 0;
  procs_[parent] = AppProcInfo{APP_KILL_SELF, nullptr, 0, {}, {}, 0, 0, 0, 0, nullptr, 0, 0};
  supervise(parent, APP_PARENT_DIED);
  return 0;
}

ose::PROCESS Application::spawn(AppProcInfo info) {
  ose::PROCESS pid = ose::create_process(info.type, info.name.c_str(), info.entry, info.stack_size, info.priority,
                                         info.timeslice, info.block, info.redir, info.vector, info.user);
  ose::efs_clone(pid);  // the child prints where its parent does, its shell commands too
  ose::set_envp(pid, kParentVariable, ose::current_process());
  supervise(pid, APP_CHILD_DIED);
  if (info.action != APP_CALLBACK) info.callback = nullptr;
  procs_.insert_or_assign(pid, std::move(info));
  return pid;
}

// A death notice names the dead process as its sender. One sent in the name
// of a process that still lives is no notice of the OS, and changes nothing.
void Application::handle_death(ose::SIGNAL** sig) {
  ose::PROCESS dead = ose::sender(sig);
  auto it = procs_.find(dead);
  if (it == procs_.end() || ose::get_ptype(dead) != ose::OS_ZOOMBIE) return;
  switch (it->second.action) {
    case APP_RESTART: ose::start(spawn(it->second)); break;
    case APP_KILL_SELF:
      procs_.clear();
      ose::kill_proc(ose::current_process());
      break;
    case APP_CALLBACK:
      if (it->second.callback) it->second.callback(dead);
      break;
  }
  procs_.erase(dead);
}

namespace {

int child_died(ose::SIGNAL* sig, uint32_t user) {
  ose::fromWord32<Application>(user)->handleChildAttach(&sig);
  return 0;
}

int parent_died(ose::SIGNAL* sig, uint32_t user) {
  ose::fromWord32<Application>(user)->handleParentAttach(&sig);
  return 0;
}

}  // namespace

uint32_t app_Init(Dispatcher* dispatcher, Application** out) {
  if (!dispatcher || !out) return 1;
  void* memory = loadmod::malloc(sizeof(Application));
  if (!memory) return 2;
  auto* app = new (memory) Application();
  if (uint32_t result = app->init(dispatcher)) {
    app->~Application();
    loadmod::free(app);
    return result;
  }
  *out = app;
  return 0;
}

ose::PROCESS app_SpawnChild(Application* app, uint32_t type, const char* name, ose::OSENTRYPOINT entry,
                            ose::OSADDRESS stack_size, ose::OSPRIORITY priority, ose::OSTIME timeslice,
                            ose::PROCESS block, const ose::OS_redir_entry* redir, ose::OSVECTOR vector,
                            ose::OSUSER user, DeathActionType action, app_DeathCallback callback) {
  if (!app) return 0;
  return app->spawn(AppProcInfo{action, callback, type, std::move(entry), name ? name : "", stack_size, priority,
                                timeslice, block, redir, vector, user});
}

ose::PROCESS app_SpawnClone(Application* app, const char* name, ose::OSENTRYPOINT entry, DeathActionType action,
                            app_DeathCallback callback) {
  ose::PROCESS self = ose::current_process();
  auto pcb = ose::get_pcb(self);
  ose::OSADDRESS stack = pcb ? pcb->stack_top - pcb->stack_limit + 1 : kCloneStackFallback;
  return app_SpawnChild(app, ose::get_ptype(self), name, std::move(entry), stack, ose::get_pri(self), 0, 0, nullptr, 0,
                        0, action, callback);
}

ose::PROCESS app_GetParent() {
  return static_cast<ose::PROCESS>(ose::get_envp(ose::current_process(), kParentVariable));
}

}  // namespace utils
