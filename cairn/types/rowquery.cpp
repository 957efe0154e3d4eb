// The row-query type.

#include "cairn/types/rowquery.h"

#include <ostream>
#include <vector>

#include "cairn/lib/query.h"
#include "cairn/lib/query_parser.h"
#include "cairn/util/token.h"
#include "cairn/types/text_bytes.h"

namespace cairn {

const rowquery rowquery::nullquery;

bool rowquery::parse(smdb_table* table) {
  if (!table) return false;
  std::vector<refp<token>> words;
  if (!token(text_, 0, token::none, token::plain, false).split(words, ' ')) return false;
  if (words.empty()) return true;
  refp<query_parser> parser = query_parser::create(*table, nullptr, nullptr, 0, false, false);
  if (!parser->parseQuery(words, query_parser::everyField, 0, 0, nullptr, true, -1, false, false)) return false;
  query_ = parser->theQuery().get();
  return true;
}

std::ostream& operator<<(std::ostream& os, const rowquery& v) { return os << v.text(); }

template <>
rowquery smdb_type_instance<rowquery>::minimum{};

template <>
bool smdb_type_instance<rowquery>::fromString_(rowquery& v, const std::string& s) {
  v = rowquery(s);
  return true;
}

template <>
smdb_bytes smdb_type_instance<rowquery>::toBytes_(const rowquery& v) const {
  return textBytes(v.text());
}

template <>
bool smdb_type_instance<rowquery>::fromBytes_(rowquery& v, const smdb_bytes& b) {
  v = rowquery(bytesText(b));
  return true;
}

namespace {
smdb_type_instance<rowquery> rowquery_object("rowquery", sizeof(rowquery), 20, "rowquery", false, alignof(rowquery));
}  // namespace

smdb_type& smdb_type_rowquery_instance = rowquery_object;

}  // namespace cairn
