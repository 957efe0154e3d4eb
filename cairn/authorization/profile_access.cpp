// The broker's table access of a profile.

#include "cairn/authorization/profile_access.h"

#include <algorithm>
#include <string>

#include "cairn/broker/broker.h"
#include "cairn/broker/events/broker_events.h"
#include "cairn/cdb/smdb_cdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/types/rowquery.h"
#include "profile_cdb.h"
#include "profile_tables.h"

namespace cairn {
namespace {

enum : unsigned { kProfileName = 0, kTableName = 1, kAccess = 2, kQuery = 3, kQueryAccess = 4 };

constexpr char kSystemAdmin[] = "systemAdmin";
constexpr char kDefaultRow[] = "DEFAULT";
// A table without rows of its own that takes another's.
constexpr char kKeyPairs[] = "tessera_keypairs";
constexpr char kKeyPairsLike[] = "tesserasummaryview";

// The broker's own reads and write-backs of the table: no environment, and
// nobody is told of them.
class profile_reader final : public smdb_cdb_iterator {
 public:
  profile_reader() : smdb_cdb_iterator(smdb_table__profile, nullptr, &profile_cdb_table) {
    options |= kNoNotice | kNoJournal;
  }
};

// Reads the row (profile, table) into `it`; false when there is none.
bool read_row(profile_reader& it, const std::string& profile, const std::string& table) {
  it.row().clearAllFields();
  return it.row().fromString(kProfileName, profile) && it.row().fromString(kTableName, table) && it.get();
}

// A stored access mode; none, with the event, for one outside 1-4.
smdb_iterator::cairn_access_mode mode_of(const smdb_row& row, unsigned fx, const std::string& profile) {
  const int32_t stored = row.haveField(fx) ? *static_cast<const int32_t*>(row.value(fx)) : smdb_iterator::all;
  if (stored >= smdb_iterator::none && stored <= smdb_iterator::all) return smdb_iterator::cairn_access_mode(stored);
  const std::string what = "profile " + profile + " table " + row.toString(kTableName);
  loadmod::genevent(&cairn_evt_unexpected_err, what.c_str(), ("access " + std::to_string(stored)).c_str());
  return smdb_iterator::none;
}

bool has_query_text(const smdb_row& row) {
  return row.haveField(kQuery) && !static_cast<const rowquery*>(row.value(kQuery))->text().empty();
}

// The compiled query of the row's text, compiled and written back on first
// use; null for an empty text or one that does not compile.
refp<smdb_query> row_query(profile_reader& it, const std::string& profile, const std::string& found) {
  if (!has_query_text(it.row())) return nullptr;
  auto* query = static_cast<rowquery*>(it.row().value(kQuery));
  if (!query->query()) {
    if (!query->parse(broker_table(it.row().toString(kTableName).c_str()))) return nullptr;
    const rowquery compiled = *query;
    // Another's change of the row meanwhile keeps the text it holds.
    if (!it.modify() && read_row(it, profile, found)) query = static_cast<rowquery*>(it.row().value(kQuery));
    if (!query->query()) return compiled.query();
  }
  return query->query();
}

}  // namespace

void profile_access(const std::string& profile, const char* table, smdb_iterator::cairn_access_mode& mode,
                    refp<smdb_query>& rowQuery, smdb_iterator::cairn_access_mode& rowQueryMode) {
  mode = smdb_iterator::all;
  rowQuery = nullptr;
  rowQueryMode = smdb_iterator::all;
  if (profile == kSystemAdmin) return;
  profile_reader it;
  std::string found = table;
  if (!read_row(it, profile, found)) {
    if (found == kKeyPairs) {
      profile_access(profile, kKeyPairsLike, mode, rowQuery, rowQueryMode);
      return;
    }
    found = kDefaultRow;
    if (!read_row(it, profile, found)) {
      mode = smdb_iterator::none;
      return;
    }
  }
  mode = mode_of(it.row(), kAccess, profile);
  rowQueryMode = mode_of(it.row(), kQueryAccess, profile);
  rowQuery = row_query(it, profile, found);
  // A row whose query does not compile selects no rows to narrow: it gives
  // the lower of its two levels on every row, never the wider one.
  if (!rowQuery && has_query_text(it.row())) rowQueryMode = mode = std::min(mode, rowQueryMode);
}

namespace {

const bool installed = (profile::access = profile_access, true);

}  // namespace
}  // namespace cairn
