// What the bulk-walk table holds and how net-snmp's walks print it: its
// identifier, the text of each row, and the lines of `snmpbulkwalk -Oqn`
// for rows 1 to N. Shared by the table's owner (bulk_table.h), the
// driver's tests and the bulk-walk benchmark; snmpd's module
// (bench/snmp/bulkwalk_table.c) writes the same rows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace cairn::snmp_test {

// The table; its entry is kBulkWalkTable + ".1", column 1 the row's
// number, column 2 its text, indexed by the number.
inline const std::string kBulkWalkTable = ".1.3.6.1.4.1.32473.12.1.1";

// "row" and the index, zero-padded to 16 bytes.
inline std::string bulkRowText(int32_t index) {
  char text[17];
  std::snprintf(text, sizeof text, "row%013d", int(index));
  return text;
}

// The lines `snmpbulkwalk -Oqn` prints for rows 1 to `rows`: column 1 of
// every row, then column 2.
inline std::string bulkWalkLines(int rows) {
  const std::string entry = kBulkWalkTable + ".1";
  std::string lines;
  for (int i = 1; i <= rows; ++i) lines += entry + ".1." + std::to_string(i) + " " + std::to_string(i) + "\n";
  for (int i = 1; i <= rows; ++i) lines += entry + ".2." + std::to_string(i) + " \"" + bulkRowText(i) + "\"\n";
  return lines;
}

}  // namespace cairn::snmp_test
