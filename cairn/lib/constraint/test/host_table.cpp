// Test support: the 10,000-row table and its iterator.
#include "host_table.h"

#include <cctype>

#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/util/token.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/type_objects.h"

namespace cairn::test {

namespace {

constexpr uint32_t kKey = FIELD_CREATABLE | FIELD_REQUIRED;
constexpr uint32_t kValue = FIELD_CREATABLE | FIELD_MODIFIABLE;

const field_range port_range{1, 65535, 0};
// The order must match the host_field enumerators, since the iterator and the host_rows
// constructor address fields by those numbers: fx_port is 4, and "port" is the fifth entry.
const field_properties host_fields[] = {
    {kKey, "rack", nullptr, "", &smdb_type_unsigned_instance, nullptr, nullptr},
    {kKey, "slot", nullptr, "", &smdb_type_unsigned_instance, nullptr, "Slot"},
    {kValue, "host", nullptr, "", &smdb_type_text_instance, nullptr, "Host"},
    {kValue, "address", nullptr, "", &smdb_type_IpAddress_instance, nullptr, nullptr},
    {kValue | FIELD_RANGE, "port", nullptr, "", &port_range, nullptr, nullptr},
    {kValue | (1u << FIELD_LIST_SHIFT), "tags", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
    {kValue, "note", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
};
table_properties host_record{{2, 5, 0, 0},
                             TABLE_CREATABLE | TABLE_MODIFIABLE,
                             0,
                             0,
                             "qHosts",
                             "",
                             host_fields,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr};
// The object has internal linkage; other files reach it through the reference hosts_table below.
smdb_table host_table_object(host_record);

// The separator goes in front of each word once text holds something, so {"rack4", "even"} becomes
// "rack4; even" with nothing trailing.
std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : "; ") + w;
  return text;
}

}  // namespace

smdb_table& hosts_table = host_table_object;

host host_of(unsigned n) {
  static const char* const names[] = {"web-", "DB-", "cache-"};
  host h{n / kSlots, n % kSlots, {}, {}, 1000 + n % 500, {}, {}};
  h.host = names[n % 3] + std::to_string(n) + (n % 3 == 1 ? ".Example.org" : ".example.com");
  h.address = "10." + std::to_string(h.rack) + "." + std::to_string(h.slot) + ".1";
  h.tags = {"rack" + std::to_string(h.rack % 10), n % 2 ? "odd" : "even"};
  if (n % 5 == 0) h.tags.push_back("five");
  if (n % 7 != 0) h.note = "room " + std::to_string(n % 13);
  return h;
}

bool host::tagged(const std::string& tag) const {
  for (const std::string& t : tags)
    if (cmp_nocase(t, tag) == 0) return true;
  return false;
}

std::string lower_case(std::string text) {
  // std::tolower is undefined for negative values other than EOF, hence the cast of a possibly
  // signed char.
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Reads the rows by their number: a get is one look-up, a step the next
// number.
class host_iterator : public smdb_iterator {
 public:
  host_iterator(cairn_env* env, host_rows& rows) : smdb_iterator(hosts_table, env), rows_(rows) {}

 protected:
  cairn_err get_imp() override { return serve(keyed()); }

  // Without both keys the walk starts at row 0. Otherwise it goes to the next slot, or to slot 0
  // of the next rack: keys 3, 5 lead to row 306, and 3, 99 (or any larger slot) to row 400. After
  // 99, 99 the number is 10000, which serve() answers with CAIRN_NO_ENTRY.
  cairn_err next_imp() override {
    if (!row().haveAllKeys()) return serve(0);
    const unsigned rack = key(fx_rack), slot = key(fx_slot);
    return serve(slot + 1 < kSlots ? rack * kSlots + slot + 1 : (rack + 1) * kSlots);
  }

 private:
  unsigned key(unsigned fx) const { return *static_cast<const uint32_t*>(row().value(fx)); }
  // The number the keys name, or kHosts when none.
  unsigned keyed() const {
    // Both bounds are checked before the number is computed; otherwise rack 2 with slot 150 would
    // name row 350, which belongs to rack 3.
    const unsigned rack = key(fx_rack), slot = key(fx_slot);
    return rack < kRacks && slot < kSlots ? rack * kSlots + slot : kHosts;
  }
  // Both get_imp() and next_imp() end here, so reads counts just the rows handed out; past the end
  // neither the count nor the current row changes.
  cairn_err serve(unsigned n) {
    if (n >= kHosts) return CAIRN_NO_ENTRY;
    ++rows_.reads;
    row() = *rows_.rows_[n];
    return CAIRN_SUCCESS;
  }

  host_rows& rows_;
};

host_rows::host_rows() {
  hosts_table.init_offsets();
  rows_.reserve(kHosts);
  // Rows are appended in ascending order, which makes the index in rows_ the row number that
  // serve() looks up.
  for (unsigned n = 0; n < kHosts; ++n) {
    const host h = host_of(n);
    std::unique_ptr<smdb_row> row(smdb_row::newInstance(hosts_table));
    // The chain stops at the first field that refuses its text. An empty note is not set at all,
    // so the row lacks the field.
    const bool filled = row->fromString(fx_rack, std::to_string(h.rack)) &&
                        row->fromString(fx_slot, std::to_string(h.slot)) && row->fromString(fx_host, h.host) &&
                        row->fromString(fx_address, h.address) && row->fromString(fx_port, std::to_string(h.port)) &&
                        row->fromString(fx_tags, joined(h.tags)) &&
                        (h.note.empty() || row->fromString(fx_note, h.note));
    CAIRN_ASSERT(filled);
    rows_.push_back(std::move(row));
  }
}

// Defined here because destroying the unique_ptr elements needs the complete smdb_row, which the
// header only declares.
host_rows::~host_rows() = default;

// The iterator keeps a reference to this object, so it must not be used after the host_rows is
// gone. No pointer to it is kept here.
smdb_iterator* host_rows::iterator(cairn_env* env) { return new host_iterator(env, *this); }

}  // namespace cairn::test
