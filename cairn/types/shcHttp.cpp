// The health-check HTTP profile type "shcHttp".

#include "cairn/types/shcHttp.h"

namespace cairn {

namespace {

smdb_type_instance_shcHttp shcHttp_object;

constexpr unsigned kProbeType = 1;

}  // namespace

smdb_type& smdb_type_shcHttp_instance = shcHttp_object;

smdb_type_instance_shcHttp::smdb_type_instance_shcHttp()
    : smdb_type_NamedIndex_class("shcHttp", "ServerHealthCheckType", 0, 0xFFFFFFFE) {}

bool smdb_type_instance_shcHttp::haveChoices(const std::string& prefix, std::vector<std::string>& choices,
                                             std::vector<std::string>& helps, const smdb_iterator* it,
                                             const unsigned int&, token::action action) const {
  return baseRowChoices(prefix, choices, helps, it, action, nullptr, {{kProbeType, "HTTP"}});
}

}  // namespace cairn
