// Test support: a table of 10,000 rows in memory, for walks with
// constraints and queries.
//
// "qHosts" has the keys rack and slot (0 to 99 each, row number rack * 100 +
// slot) and values of the kinds constraints read: texts in mixed case, an
// address, a range-typed port, a list of tags and a note that some rows
// lack. host_of() gives the same content as plain data, so that a test can
// compute independently which rows a constraint must select.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cairn/smdb/smdb_iterator.h"

namespace cairn {
class smdb_row;
class smdb_table;
}  // namespace cairn

namespace cairn::test {

inline constexpr unsigned kRacks = 100;
inline constexpr unsigned kSlots = 100;
inline constexpr unsigned kHosts = kRacks * kSlots;

enum host_field : unsigned { fx_rack, fx_slot, fx_host, fx_address, fx_port, fx_tags, fx_note };

// The content of row `n`.
struct host {
  unsigned rack, slot;
  std::string host;               // "web-42.example.com", "DB-43.Example.org", "cache-44.example.com"
  std::string address;            // "10.<rack>.<slot>.1"
  uint32_t port;                  // 1000 .. 1499
  std::vector<std::string> tags;  // "rack<rack % 10>", "even" or "odd", and "five" for every fifth row
  std::string note;               // "room <n % 13>"; empty: the row lacks it

  // One of the tags is `tag`, ignoring case.
  bool tagged(const std::string& tag) const;
};
host host_of(unsigned n);

// `text` in lower case.
std::string lower_case(std::string text);

extern smdb_table& hosts_table;

// The rows of the table, made in the module heap (so in a process) when
// the object is made; they stay unchanged while it lives.
class host_rows {
 public:
  host_rows();
  ~host_rows();
  host_rows(const host_rows&) = delete;
  host_rows& operator=(const host_rows&) = delete;

  // A new iterator over the rows (a null environment: the system's own).
  smdb_iterator* iterator(cairn_env* env = nullptr);

  // The rows the iterators' get_imp and next_imp handed out, for tests that
  // check how far a walk read.
  unsigned reads = 0;

 private:
  friend class host_iterator;
  std::vector<std::unique_ptr<smdb_row>> rows_;
};

}  // namespace cairn::test
