// Reading the rows of the metadata tables.

#include "cairn/metadata/reading.h"

#include <new>

#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/hexstring.h"

namespace cairn::metadata {

uint32_t u32_of(const smdb_row& r, unsigned fx) { return *static_cast<const uint32_t*>(r.value(fx)); }
int32_t i32_of(const smdb_row& r, unsigned fx) { return *static_cast<const int32_t*>(r.value(fx)); }
const std::string& text_of(const smdb_row& r, unsigned fx) { return *static_cast<const std::string*>(r.value(fx)); }
bool has_text(const smdb_row& r, unsigned fx) { return r.haveField(fx) && !text_of(r, fx).empty(); }

std::span<const uint8_t> bytes_of(const smdb_row& r, unsigned fx) {
  const auto& bytes = *static_cast<const HexString*>(r.value(fx));
  return {bytes.data(), bytes.size()};
}

reading::reading(smdb_table& table) : env_(new (std::nothrow) cairn_env(false, CAIRN_APP_INTERNAL)) {
  if (env_) it_ = table.makeIterator(env_.get());
}
reading::~reading() = default;
reading::reading(reading&&) noexcept = default;

reading row_by_number(smdb_table& table, uint32_t key) {
  reading it(table);
  if (it) {
    *static_cast<uint32_t*>(it->row().value(0)) = key;
    it->row().markField(0);
  }
  return it;
}

reading row_by_text(smdb_table& table, const std::string& key) {
  reading it(table);
  if (it && !it->row().fromString(0, key)) return reading(table);
  return it;
}

}  // namespace cairn::metadata
