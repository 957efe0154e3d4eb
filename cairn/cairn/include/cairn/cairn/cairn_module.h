// The framework's start-up modules.
//
// After static initialisation the management load module starts the group
// "cairn0", the framework's modules, in the order of their kind: table_init
// (0) lays out every registered table, amicmdtree_init (1) builds the CLI
// command tree, extern_init (2) the running-configuration writer's command
// list. The applications' own modules follow in the group "cairn1".
#pragma once

#include "cairn/platform/ppc/startup_module.h"

namespace cairn {

// A module of the framework's group "cairn0"; `kind` is its order.
class cairn_module : public module {
 public:
  explicit cairn_module(int kind) : module("cairn0", kind) {}

 protected:
  ~cairn_module() = default;
};

// A module of the applications' group "cairn1".
class cairn_app_module : public module {
 public:
  explicit cairn_app_module(int kind) : module("cairn1", kind) {}

 protected:
  ~cairn_app_module() = default;
};

}  // namespace cairn
