// The broker's table access of a profile: what the rows of the persistent
// table "profile" (schema/profile.ktc) let a profile do with a table. The
// broker's build links this library, which installs profile_access as
// profile::access (cairn/smdb/smdb_iterator.h): every iterator asks it when
// it is made.
#pragma once

#include <string>

#include "cairn/smdb/smdb_iterator.h"
#include "cairn/util/refp.h"

namespace cairn {

class smdb_query;

// The rights of `profile` on table `table`, overwriting the three results:
// - "systemAdmin": all (4), no row query, query access all; the table
//   "profile" is not read;
// - else the profile's row for the table, or, when it has none, for
//   "tessera_keypairs" what it has for "tesserasummaryview", and for any
//   other table its row "DEFAULT"; with neither, no access (1, the query
//   access all);
// - a row's access and query access as stored; a value outside 1-4 is
//   taken as none (1) and raises cairn_evt_unexpected_err: one bad row must
//   not stop the broker at every iterator;
// - a row's query text, when not empty, as its compiled query: compiled
//   against the table on first use and stored back in the row, so that it is
//   compiled once and shared by every iterator of the profile.
void profile_access(const std::string& profile, const char* table, smdb_iterator::cairn_access_mode& mode,
                    refp<smdb_query>& rowQuery, smdb_iterator::cairn_access_mode& rowQueryMode);

}  // namespace cairn
