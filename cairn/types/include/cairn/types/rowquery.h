// The row-query type "rowquery": the rows of a table that an authorization
// profile's rights are limited to, kept as the query text the operator
// typed and the query built from that text once the table it applies to is
// known (the profile tables' owners call parse with the table their row
// names). The query never travels or is saved: every form of a value is its
// text, and a value decoded or parsed from text has no query until parse.
#pragma once

#include <iosfwd>
#include <string>

#include "cairn/util/refp.h"
#include "cairn/smdb/smdb_query.h"
#include "cairn/smdb/smdb_type_instance.h"

namespace cairn {

class smdb_table;

class rowquery {
 public:
  // An empty text and no query.
  rowquery() = default;
  // The text and no query.
  explicit rowquery(const std::string& text) : text_(text) {}
  // Copies share the query (assignment takes the new reference before it
  // drops the old one), which lives while a value holds it.
  rowquery(const rowquery&) = default;
  rowquery& operator=(const rowquery&) = default;

  // Builds the query of the text for `table`: the text is read as the
  // arguments of a command line over the table's fields, split at blanks
  // (cairn/lib/query_parser.h). True with the new query; true without change
  // for a blank text; false for a null table, a text that does not split
  // (an unclosed quote or group) or that the parser refuses, the query held
  // before then kept.
  bool parse(smdb_table* table);

  const std::string& text() const { return text_; }
  // Null until parse built one.
  const refp<smdb_query>& query() const { return query_; }

  // Texts byte by byte; the query plays no part.
  bool operator<(const rowquery& other) const { return text_ < other.text_; }
  bool operator==(const rowquery& other) const { return text_ == other.text_; }

  // The empty value.
  static const rowquery nullquery;

 private:
  std::string text_;
  refp<smdb_query> query_;
};

// The text.
std::ostream& operator<<(std::ostream& os, const rowquery& v);

// The empty value.
template <>
rowquery smdb_type_instance<rowquery>::minimum;
// Any text, as a value without query; always true.
template <>
bool smdb_type_instance<rowquery>::fromString_(rowquery& v, const std::string& s);
// The characters of the text, pointing at the value.
template <>
smdb_bytes smdb_type_instance<rowquery>::toBytes_(const rowquery& v) const;
// All the bytes (NULs too) as the text of a value without query; always
// true.
template <>
bool smdb_type_instance<rowquery>::fromBytes_(rowquery& v, const smdb_bytes& b);

extern smdb_type& smdb_type_rowquery_instance;

}  // namespace cairn
