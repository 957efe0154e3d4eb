// The authorization-profile type.

#include "cairn/types/authprofile.h"

#include <ostream>

#include "cairn/util/refp.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/text_bytes.h"

namespace cairn {

std::ostream& operator<<(std::ostream& os, const authprofile& v) { return os << v.text; }

template <>
authprofile smdb_type_instance<authprofile>::minimum{};

namespace {

smdb_type_instance<authprofile> authprofile_object("authProfile", sizeof(authprofile), 0, "authprofile", false,
                                                   alignof(authprofile));

// An iterator over the table "profile"; null when it is not registered.
refp<smdb_iterator> profile_rows() {
  smdb_table* profiles = smdb_table::lookupTableByName("profile");
  return profiles ? authprofile_iterator(*profiles) : nullptr;
}

smdb_bytes text_bytes(const authprofile& v) { return textBytes(v.text); }

bool take_bytes(authprofile& v, const smdb_bytes& b) {
  v.text = bytesText(b);
  return true;
}

}  // namespace

smdb_type& smdb_type_authprofile_instance = authprofile_object;

template <>
bool smdb_type_instance<authprofile>::fromString_(authprofile& v, const std::string& s) {
  refp<smdb_iterator> rows = profile_rows();
  if (!rows || !rows->row().fromString(0, s) || !rows->next() || rows->row().toString(0) != s) return false;
  v.text = s;
  return true;
}

template <>
smdb_bytes smdb_type_instance<authprofile>::toBytes_(const authprofile& v) const {
  return text_bytes(v);
}

template <>
smdb_bytes smdb_type_instance<authprofile>::toCDB_(const authprofile& v, const smdb_iterator&) const {
  return text_bytes(v);
}

template <>
smdb_bytes smdb_type_instance<authprofile>::toSignal_(const authprofile& v, const smdb_iterator&) const {
  return text_bytes(v);
}

template <>
bool smdb_type_instance<authprofile>::fromBytes_(authprofile& v, const smdb_bytes& b) {
  return take_bytes(v, b);
}

template <>
bool smdb_type_instance<authprofile>::fromCDB_(authprofile& v, const smdb_bytes& b, const smdb_iterator&) {
  return take_bytes(v, b);
}

template <>
bool smdb_type_instance<authprofile>::fromSignal_(authprofile& v, const smdb_bytes& b, const smdb_iterator&) {
  return take_bytes(v, b);
}

template <>
const char* smdb_type_instance<authprofile>::showCommand(bool&) {
  return "security login profiles";
}

template <>
bool smdb_type_instance<authprofile>::haveChoices(const std::string&, std::vector<std::string>& choices,
                                                  std::vector<std::string>& helps, const smdb_iterator*,
                                                  const unsigned int&, token::action) const {
  refp<smdb_iterator> rows = profile_rows();
  std::string previous;
  bool first = true;
  while (rows && rows->next()) {
    std::string name = rows->row().toString(0);
    if (!first && name == previous) continue;
    first = false;
    choices.push_back(name);
    helps.emplace_back();
    previous = std::move(name);
  }
  return true;
}

}  // namespace cairn
