// The tables of the tests get their row layout before the first test, as
// the start-up module table_init gives it in a load module.
#include <gtest/gtest.h>

#include "cairn/module.h"

namespace cairn::test {
namespace {

class LayOutTables : public testing::Environment {
 public:
  void SetUp() override { module::startup("cairn0"); }
};

testing::Environment* const lay_out_tables = testing::AddGlobalTestEnvironment(new LayOutTables);

}  // namespace
}  // namespace cairn::test
