// The tests' start-up: lays out the rows of every table they registered.
#include <gtest/gtest.h>

#include "cairn/platform/ppc/startup_module.h"

namespace cairn::test {
namespace {

// Lays out the rows of every table the tests registered, as the start-up
// module table_init does in a load module.
class LayOutTables : public testing::Environment {
 public:
  void SetUp() override { module::startup("cairn0"); }
};

testing::Environment* const lay_out_tables = testing::AddGlobalTestEnvironment(new LayOutTables);

}  // namespace
}  // namespace cairn::test
