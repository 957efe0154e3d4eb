// The TTE's and the SRP's counter blocks, one per statistics group.
#include "model_state.h"
#include "ose/bytes.h"

namespace hw::c14::model {

namespace {

// Returns null for a group at or past kStatGroups, so the callers count nothing for it. The blocks
// lie end to end: with 10 words a block, group 2 starts 80 bytes in.
uint8_t* group_words(C14Model* model, uint64_t array, uint32_t words, uint32_t group) {
  if (group >= kStatGroups) return nullptr;
  return c14_register(model, array + uint64_t(4) * words * group, 4 * words);
}

// Adds through one 64-bit value so that a carry out of the low word, which follows the high one,
// reaches it: 0:FFFFFFFF plus 1 becomes 1:00000000.
void add64(uint8_t* block, uint32_t highWord, uint64_t bytes) {
  const uint64_t was = uint64_t(ose::get32(block, 4 * highWord)) << 32 | ose::get32(block, 4 * highWord + 4);
  const uint64_t now = was + bytes;
  ose::put32(block, 4 * highWord, uint32_t(now >> 32));
  ose::put32(block, 4 * highWord + 4, uint32_t(now));
}

}  // namespace

void tte_count(C14Model* model, uint32_t group, TteStat word, uint32_t by) {
  // A single 32-bit word, which wraps to 0 past its top with no carry into its neighbour.
  if (uint8_t* block = group_words(model, kTteStatFastCntrs, kTteStatWords, group))
    ose::put32(block, 4 * word, ose::get32(block, 4 * word) + by);
}

void tte_count_bytes(C14Model* model, uint32_t group, TteStat highWord, uint64_t bytes) {
  if (uint8_t* block = group_words(model, kTteStatFastCntrs, kTteStatWords, group)) add64(block, highWord, bytes);
}

void srp_count(C14Model* model, uint32_t group, SrpStat word) {
  if (uint8_t* block = group_words(model, kSrpStats, kSrpStatWords, group))
    ose::put32(block, 4 * word, ose::get32(block, 4 * word) + 1);
}

void srp_count_record(C14Model* model, uint32_t group, SrpStat recordWord, uint64_t bytes) {
  srp_count(model, group, recordWord);
  // The byte count's high and low words must directly follow the record count, at recordWord + 1
  // and + 2.
  if (uint8_t* block = group_words(model, kSrpStats, kSrpStatWords, group)) add64(block, recordWord + 1, bytes);
}

}  // namespace hw::c14::model
