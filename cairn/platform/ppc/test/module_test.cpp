// The start-up module registry with modules that register as statics do:
// groups in order, duplicates and modules below -1 never started, no
// registration after the first start-up, shutdown in reverse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairn/platform/ppc/startup_module.h"

namespace cairn {
namespace {

std::vector<std::string>& events() {
  static std::vector<std::string> log;
  return log;
}

class Step : public module {
 public:
  Step(const char* group, int order, const char* name) : module(group, order), name_(name) {}
  void module_init() override { events().push_back(std::string("init ") + name_); }
  void module_finalize() override { events().push_back(std::string("finalize ") + name_); }

 private:
  const char* name_;
};

// Registered while the statics are constructed, in this order.
Step g_second("cairn0", 2, "cairn0/2");
Step g_first("cairn0", 1, "cairn0/1");
Step g_application("cairn1", 0, "cairn1/0");
Step g_duplicate("cairn0", 1, "duplicate of cairn0/1");
Step g_below("cairn0", -2, "cairn0/-2");
Step g_lowest("cairn0", -1, "cairn0/-1");
Step g_other("cairn00", 0, "cairn00/0");

using Events = std::vector<std::string>;

TEST(ModuleRegistry, GroupsStartInOrderAndStopInReverse) {
  module::startup("nothing here");  // begins the start-up phase all the same
  EXPECT_TRUE(events().empty());
  Step late("cairn0", 0, "late");  // not registered any more

  module_startup("cairn0");
  EXPECT_EQ(events(), (Events{"init cairn0/-1", "init cairn0/1", "init cairn0/2"}));
  events().clear();
  module::startup("cairn0");  // nothing left but what never starts
  EXPECT_TRUE(events().empty());

  module::startup("cairn1");
  module::startup("cairn00");
  EXPECT_EQ(events(), (Events{"init cairn1/0", "init cairn00/0"}));
  events().clear();

  module_shutdown();
  EXPECT_EQ(events(), (Events{"finalize cairn00/0", "finalize cairn1/0", "finalize cairn0/2", "finalize cairn0/1",
                              "finalize cairn0/-1"}));
}

}  // namespace
}  // namespace cairn
