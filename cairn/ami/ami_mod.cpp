// The start-up module of the command interpreter.

#include "cairn/ami/ami.h"
#include "cairn/cairn/cairn_module.h"

namespace cairn {
namespace {

// Once every table is laid out: the running-configuration writer finds its
// commands in the tree, and the tree's command modes are set up before the
// writer binds its list (the next module).
class amicmdtree_init_module final : public cairn_module {
 public:
  amicmdtree_init_module() : cairn_module(1) {}
  void module_init() override { ami::initInterpreter(); }
};

amicmdtree_init_module amicmdtree_init;

}  // namespace
}  // namespace cairn
