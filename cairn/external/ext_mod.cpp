// The start-up module of the running-configuration writer.

#include "cairn/cairn/cairn_module.h"
#include "cairn/external/externalize.h"

namespace cairn {
namespace {

// Orders the writer's command list once every table is laid out and the
// CLI's command tree is built, so that each command is bound to its CLI
// command.
class extern_init_module final : public cairn_module {
 public:
  extern_init_module() : cairn_module(2) {}
  void module_init() override { externalize::initList(); }
};

extern_init_module extern_init;

}  // namespace
}  // namespace cairn
