// The event module of corral: its 110 records in the runtime's list, in id
// order from 0x310000, with their levels, formats and argument sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loadmod/event.h"
#include "strata/corral/corral_evt.h"

namespace strata {
namespace {

std::vector<const loadmod::EventRecord*> module_records() {
  for (loadmod::EventTable* t = loadmod::EventTable::EventRecordList; t; t = t->next)
    if (t->records[0] && t->records[0]->id == kCorralEvtModule) {
      std::vector<const loadmod::EventRecord*> out;
      for (const loadmod::EventRecord* const* r = t->records; *r; ++r) out.push_back(*r);
      return out;
    }
  return {};
}

TEST(CorralEvents, TheModuleListsItsRecordsInIdOrder) {
  const std::vector<const loadmod::EventRecord*> records = module_records();
  ASSERT_EQ(records.size(), 110u);
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i]->id, kCorralEvtModule + i) << i;
  EXPECT_EQ(records.back(), &corral_evt_babel_file_not_found);
}

TEST(CorralEvents, RecordsCarryTheirLevelFormatAndArguments) {
  struct Case {
    const loadmod::EventRecord* record;
    uint32_t level;
    std::string format;
    std::vector<uint32_t> sizes;
  };
  const Case cases[] = {
      {&corral_evt_trace_msg, 7, "%s", {200}},
      {&corral_evt_bad_hal_reg, 4, "%s network processor registration failed for vSwitch %d", {12, 1}},
      {&corral_evt_config_success, 5, "User configuration success - %s %s, vSwitch %d", {32, 64, 1}},
      {&corral_evt_hal_ack_invalid_id, 4, "Invalid ACK from Network Processor %s id %d, action %d", {12, 4, 4}},
      {&corral_evt_internal_error, 2, "%s:%u Internal error encountered - %s", {24, 4, 128}},
      {&corral_evt_bad_tandem_reg, 4, "TANDEM registration failed", {}},
      {&corral_evt_babel_file_stuck, 3, "Problem deleting file \"%s\", used in policy compilation", {128}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.record->level, c.level) << c.format;
    EXPECT_EQ(c.record->format, c.format);
    ASSERT_EQ(c.record->nargs, c.sizes.size()) << c.format;
    for (size_t i = 0; i < c.sizes.size(); ++i) EXPECT_EQ(c.record->args[i].size, c.sizes[i]) << c.format << " " << i;
  }
}

}  // namespace
}  // namespace strata
