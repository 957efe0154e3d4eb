// The health-check HTTP profile type "shcHttp": a named index into the
// server health-check profile table "ServerHealthCheckType" that offers
// only the profiles whose probe method is HTTP. It is the element type of
// the list fields that aggregate HTTP profiles into one profile.
//
// Fields of "ServerHealthCheckType" that the choices read: 0 name (the
// profile's name, its named-index key), 1 type (an enumeration of probe
// methods naming "HTTP").
//
// Both builds of the named-index type carry this kind alike.
#pragma once

#include <string>
#include <vector>

#include "cairn/types/NamedIndex.h"

namespace cairn {

class smdb_type_instance_shcHttp : public smdb_type_NamedIndex_class {
 public:
  smdb_type_instance_shcHttp();

  // For completion and help (action 1 or 2) of a field of `it`'s row: the
  // HTTP profiles that follow `prefix` in key order (all of them when the
  // name refuses it, as it does the empty text), each with an empty help;
  // false without choices as for the key-pair types (tesseraCert.h).
  bool haveChoices(const std::string& prefix, std::vector<std::string>& choices, std::vector<std::string>& helps,
                   const smdb_iterator* it, const unsigned int& fx, token::action action) const override;
};

extern smdb_type& smdb_type_shcHttp_instance;

}  // namespace cairn
