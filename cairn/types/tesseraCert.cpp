// The key-pair types "rsaCert" and "dsaCert".

#include "cairn/types/tesseraCert.h"

namespace cairn {

namespace {

using T = smdb_type_instance_tesseraCert;

T rsaCert_object("rsaCert", T::rsa);
T dsaCert_object("dsaCert", T::dsa);

constexpr unsigned kAlgo = 1;
constexpr unsigned kRowType = 2;

}  // namespace

smdb_type& smdb_type_rsaCert_instance = rsaCert_object;
smdb_type& smdb_type_dsaCert_instance = dsaCert_object;

smdb_type_instance_tesseraCert::smdb_type_instance_tesseraCert(const char* kind, algorithm_selector algorithm_)
    : smdb_type_NamedIndex_class(kind, "tessera_keypairs", 0, 0xFFFFFFFE), algorithm(algorithm_) {}

bool smdb_type_instance_tesseraCert::haveChoices(const std::string& prefix, std::vector<std::string>& choices,
                                                 std::vector<std::string>& helps, const smdb_iterator* it,
                                                 const unsigned int&, token::action action) const {
  if (algorithm == rsa)
    return baseRowChoices(prefix, choices, helps, it, action, nullptr, {{kAlgo, "rsa"}, {kRowType, "certifiedPair"}});
  return baseRowChoices(prefix, choices, helps, it, action, nullptr,
                        {{kAlgo, "dsa"}, {kRowType, "certifiedPair|uncertifiedPair"}});
}

}  // namespace cairn
