// The sixteen provisioning tables, which the box test's management
// application names and the test finds in the broker's list.
#pragma once

namespace roster::box_test {

// Gives the lister and the test one shared set of names, so adding or dropping an entry changes
// both sides at once; neither relies on the order. The lister looks up each name every second and
// goes on only when none is missing, so one name the broker doesn't know keeps "ran" out of the
// log and fails the test's 60-second wait. The test matches a name up to its line end, so
// "loadRecordsStats" can't pass for "loadRecords".
inline constexpr const char* kProvisioningTables[] = {"subscriberConfig",
                                                      "subscriberStatistics",
                                                      "loadRecords",
                                                      "loadRecordsStats",
                                                      "realmConfig",
                                                      "realmStatistics",
                                                      "systemRealmConfig",
                                                      "flashResource",
                                                      "portBandwidthResource",
                                                      "portBandwidthDynamic",
                                                      "serviceEngineBandwidthResource",
                                                      "systemFlashResource",
                                                      "systemPortBandwidthResource",
                                                      "systemServiceEngineBandwidthResource",
                                                      "systemVlan",
                                                      "systemPortBandwidthDynamic"};

}  // namespace roster::box_test
