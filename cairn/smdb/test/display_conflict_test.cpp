// Two tables of one display name: the conflict is noted at registration and
// reported at the first walk of the registry, which stops the walking
// process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mlog.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_table.h"
#include "smdb_testing.h"

namespace cairn {
namespace {

const field_properties fields[] = {
    {FIELD_CREATABLE | FIELD_REQUIRED, "key", nullptr, "", &test::unsigned_type, nullptr, nullptr},
};
table_properties first_record{{1, 0, 0, 0}, 0,       0,       0,       "conflictFirst", "",     fields,
                              nullptr,      nullptr, nullptr, nullptr, nullptr,         "shown"};
table_properties second_record{{1, 0, 0, 0}, 0,       0,       0,       "conflictSecond", "",     fields,
                               nullptr,      nullptr, nullptr, nullptr, nullptr,          "shown"};
smdb_table first_table(first_record);
smdb_table second_table(second_record);

TEST(DisplayNameConflict, TheFirstWalkLogsItAndStopsTheWalker) {
  static std::vector<std::string> logged;
  smdb_log_sink = [](int level, const std::string& text) { logged.push_back(std::to_string(level) + " " + text); };
  test::in_kernel([] {
    EXPECT_EQ(smdb_table::lookupTableByDisplayName("shown"), &first_table);
    EXPECT_EQ(smdb_table::lookupTableByName("conflictSecond"), &second_table);
    bool walked = false;
    const ose::PROCESS walker = ose::test::spawn("walker", 10, [&] {
      smdb_registry::next("");
      walked = true;
    });
    ose::delay(10);
    EXPECT_FALSE(walked);
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "3 following tables had conflicting displayNames (shown: conflictSecond conflictFirst)"}));
    ose::kill_proc(walker);
  });
}

}  // namespace
}  // namespace cairn
