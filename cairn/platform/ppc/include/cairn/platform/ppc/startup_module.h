// The start-up module registry: the framework's and the applications'
// initialisation steps, run in a fixed order.
//
// Modules are statics of the load module: each registers under a group name
// and an order number while the statics are constructed. The main process
// then starts a group ("cairn0" for the framework, then "cairn1" for the
// applications), which initialises its modules in ascending order; shutdown
// finalises every started module in the reverse order. Once the first
// start-up has begun no module registers any more. One process uses the
// registry, during static construction and the start of its main function.
#pragma once

namespace cairn {

class module {
 public:
  // Registers the module unless a start-up has begun or a module of the same
  // group and order is registered already (then it never starts). `group`
  // is kept, not copied: it must outlive the module.
  module(const char* group, int order);

  virtual void module_init() {}
  virtual void module_finalize() {}

  // Initialises the registered modules of `group` with an order of -1 or
  // more, in ascending order, and forgets them; those below -1 never start.
  // Every later registration is refused, even when the group has no modules.
  static void startup(const char* group);

  // Finalises every started module, the most recently started first.
  static void shutdown();

  struct moduleCompare;  // the order of the registry

 protected:
  ~module() = default;

 private:
  module* next_ = nullptr;  // the module started before this one
  const char* group_;
  int order_;

  static module* first_;  // the most recently started module
  static bool modInitPhase_;
};

void module_startup(const char* group);
void module_shutdown();

}  // namespace cairn
