// The statistics the slices report for policies and service groups: each
// report adds to the entry's totals, and to the counters of the reporting
// slice only when the entry was ever configured there.
#include <gtest/gtest.h>

#include <cstdint>

#include "duza/mgmt/osmcairntable_pp.h"
#include "duza/mgmt/osmcairntable_qp.h"
#include "duza/mgmt/osmcairntable_sg.h"
#include "osm_entry_fixture.h"

namespace duza {
namespace {

using test::kSliceA;
using test::kSliceB;

// Slice A's slot and engine index swapped: another slice.
constexpr osm_sliceId kSliceASwapped{kSliceA.engineIndex, kSliceA.slot};

// Word 0 of a report is added to none of the counters; the four after it go in order to
// policyHits, sorryServiceHits, cookieForwards and pooled. Slice A ends with 1 + 10 = 11 hits,
// while the total takes all four reports: 1 + 10 + 100 + 100 = 211.
TEST(OsmPolicies, RequestPolicyReportsAddToTheTotalsAndToSlicesThatHaveARecord) {
  osmcairntable_RequestPolicyEntry qp;
  // Indexing alone creates the record. Nothing marks it as configured, so its existence is what
  // lets the reports count for the slice.
  qp.sliceData[kSliceA];
  const scpiQpBasicStats_t first{5, 1, 2, 3, 4}, second{5, 10, 20, 30, 40};
  qp.updateStats(&first, kSliceA.slot, kSliceA.engineIndex);
  qp.updateStats(&second, kSliceA.slot, kSliceA.engineIndex);
  const scpiQpBasicStats_t elsewhere{5, 100, 200, 300, 400};
  qp.updateStats(&elsewhere, kSliceB.slot, kSliceB.engineIndex);
  // If the lookup mixed up slot and engine index, this report would land on A and give it 111 hits
  // instead of 11.
  qp.updateStats(&elsewhere, kSliceASwapped.slot, kSliceASwapped.engineIndex);

  // at() throws when the record is missing, where operator[] would add one and upset the size
  // check below.
  const osmQpData_t& onA = qp.sliceData.at(kSliceA);
  EXPECT_EQ(onA.policyHits, 11u);
  EXPECT_EQ(onA.sorryServiceHits, 22u);
  EXPECT_EQ(onA.cookieForwards, 33u);
  EXPECT_EQ(onA.pooled, 44u);
  EXPECT_EQ(qp.sliceData.size(), 1u) << "a report makes no slice record";
  EXPECT_EQ(qp.policyHits, 211u);
  EXPECT_EQ(qp.sorryServiceHits, 422u);
  EXPECT_EQ(qp.cookieForwards, 633u);
  EXPECT_EQ(qp.pooled, 844u);
}

// The same rule with three counters: two equal reports give B 1 + 1 = 2 hits, and A's report, with
// no record to go to, raises the total alone, to 12.
TEST(OsmPolicies, ResponsePolicyReportsAddToTheTotalsAndToSlicesThatHaveARecord) {
  osmcairntable_ResponsePolicyEntry pp;
  pp.sliceData[kSliceB];
  const scpiPpBasicStats_t report{9, 1, 2, 3}, elsewhere{9, 10, 20, 30};
  pp.updateStats(&report, kSliceB.slot, kSliceB.engineIndex);
  pp.updateStats(&report, kSliceB.slot, kSliceB.engineIndex);
  pp.updateStats(&elsewhere, kSliceA.slot, kSliceA.engineIndex);

  const osmPpData_t& onB = pp.sliceData.at(kSliceB);
  EXPECT_EQ(onB.policyHits, 2u);
  EXPECT_EQ(onB.sorryServiceHits, 4u);
  EXPECT_EQ(onB.cookieInserts, 6u);
  EXPECT_EQ(pp.sliceData.size(), 1u) << "a report makes no slice record";
  EXPECT_EQ(pp.policyHits, 12u);
  EXPECT_EQ(pp.sorryServiceHits, 24u);
  EXPECT_EQ(pp.cookieInserts, 36u);
}

TEST(OsmPolicies, StatisticsWrapModulo2To32) {
  osmcairntable_RequestPolicyEntry qp;
  osmcairntable_ResponsePolicyEntry pp;
  // The slice and the total start one apart, so each sum can be told from the other: 0xFFFFFFFF +
  // 3 = 2 for the slice and 0xFFFFFFFE + 3 = 1 for the total.
  qp.sliceData[kSliceA].pooled = 0xFFFFFFFF;
  qp.pooled = 0xFFFFFFFE;
  pp.sliceData[kSliceA].cookieInserts = 0xFFFFFFFF;
  pp.cookieInserts = 0xFFFFFFFF;
  const scpiQpBasicStats_t qpReport{5, 0, 0, 0, 3};
  const scpiPpBasicStats_t ppReport{9, 0, 0, 2};
  qp.updateStats(&qpReport, kSliceA.slot, kSliceA.engineIndex);
  pp.updateStats(&ppReport, kSliceA.slot, kSliceA.engineIndex);
  EXPECT_EQ(qp.sliceData.at(kSliceA).pooled, 2u);
  EXPECT_EQ(qp.pooled, 1u);
  EXPECT_EQ(pp.sliceData.at(kSliceA).cookieInserts, 1u);
  EXPECT_EQ(pp.cookieInserts, 1u);
}

// Word 1 of a report is the count. Slice A gets 3 + 4 = 7, and the group gets 3 + 4 + 5 + 5 = 17.
TEST(OsmServiceGroup, EmptyTableCountsAddToTheGroupAndToSlicesThatHaveARecord) {
  osmcairntable_ServiceGroupEntry sg;
  sg.sliceData[kSliceA];
  const scpiSgBasicStats_t three{12, 3}, four{12, 4}, five{12, 5};
  sg.updateStats(&three, kSliceA.slot, kSliceA.engineIndex);
  sg.updateStats(&four, kSliceA.slot, kSliceA.engineIndex);
  sg.updateStats(&five, kSliceB.slot, kSliceB.engineIndex);
  sg.updateStats(&five, kSliceASwapped.slot, kSliceASwapped.engineIndex);

  const uint32_t onSliceA[9] = {0, 0, 0, 0, 0, 0, 0, 0, 7};
  const uint32_t summary[9] = {0, 0, 0, 0, 0, 0, 0, 0, 17};
  // Goes over all nine counters, so an addition that lands in a neighbouring one shows as well.
  for (int counter = 0; counter < 9; ++counter) {
    EXPECT_EQ(sg.sliceData.at(kSliceA).stats[counter], onSliceA[counter]) << "slice word " << counter;
    EXPECT_EQ(sg.summaryStats[counter], summary[counter]) << "summary counter " << counter;
  }
  EXPECT_EQ(sg.sliceData.size(), 1u) << "a report makes no slice record";
}

TEST(OsmServiceGroup, EmptyTableCountsWrapModulo2To32) {
  osmcairntable_ServiceGroupEntry sg;
  sg.sliceData[kSliceA].stats[kOsmSgTableEmptyCounts] = 0xFFFFFFFF;
  // Three short of wrapping to zero, so adding 4 leaves 1; the slice's counter, one short, ends at
  // 3.
  sg.summaryStats[kOsmSgTableEmptyCounts] = 0xFFFFFFFD;
  const scpiSgBasicStats_t report{12, 4};
  sg.updateStats(&report, kSliceA.slot, kSliceA.engineIndex);
  EXPECT_EQ(sg.sliceData.at(kSliceA).stats[kOsmSgTableEmptyCounts], 3u);
  EXPECT_EQ(sg.summaryStats[kOsmSgTableEmptyCounts], 1u);
}

}  // namespace
}  // namespace duza
