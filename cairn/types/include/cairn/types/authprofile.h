// The authorization-profile type: a field naming an authorization profile
// ("systemAdmin", or one an administrator defined). Only names of profiles
// that the table "profile" holds (one row per profile and table) are
// accepted from operators, and those names are the field's choices. Values
// from signals and the saved configuration are taken as they come.
//
// The broker's build reads the profiles from its own table, a management
// application's through the broker (each build defines
// authprofile_iterator).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cairn/smdb/smdb_type_instance.h"

namespace cairn {

class smdb_table;

struct authprofile {
  std::string text;
  bool operator<(const authprofile& other) const { return text < other.text; }
  bool operator==(const authprofile& other) const = default;
};

// The text unchanged.
std::ostream& operator<<(std::ostream& os, const authprofile& v);

template <>
authprofile smdb_type_instance<authprofile>::minimum;
// Accepted when a profile of exactly that name exists; else false and the
// value unchanged.
template <>
bool smdb_type_instance<authprofile>::fromString_(authprofile& v, const std::string& s);
// The text's bytes without terminator, pointing at the value.
template <>
smdb_bytes smdb_type_instance<authprofile>::toBytes_(const authprofile& v) const;
template <>
smdb_bytes smdb_type_instance<authprofile>::toCDB_(const authprofile& v, const smdb_iterator&) const;
template <>
smdb_bytes smdb_type_instance<authprofile>::toSignal_(const authprofile& v, const smdb_iterator&) const;
// The bytes as the text, whatever they name; always true.
template <>
bool smdb_type_instance<authprofile>::fromBytes_(authprofile& v, const smdb_bytes& b);
template <>
bool smdb_type_instance<authprofile>::fromCDB_(authprofile& v, const smdb_bytes& b, const smdb_iterator&);
template <>
bool smdb_type_instance<authprofile>::fromSignal_(authprofile& v, const smdb_bytes& b, const smdb_iterator&);
// "security login profiles", the command that lists the profiles.
template <>
const char* smdb_type_instance<authprofile>::showCommand(bool&);
// Every profile name once, in table order, with empty helps, appended to
// the lists; always true.
template <>
bool smdb_type_instance<authprofile>::haveChoices(const std::string&, std::vector<std::string>& choices,
                                                  std::vector<std::string>& helps, const smdb_iterator*,
                                                  const unsigned int&, token::action) const;

extern smdb_type& smdb_type_authprofile_instance;

// An iterator over the profile table `profiles`, without environment, as
// this build reads it. Each build defines it.
smdb_iterator* authprofile_iterator(smdb_table& profiles);

}  // namespace cairn
