// The named indexes that are value types of their own, found by the names
// schema documents give them (the tables the broker builds from metadata).

#include <map>

#include "cairn/types/NamedIndex.h"
#include "cairn/types/sharedVRouters.h"
#include "cairn/types/shcHttp.h"
#include "cairn/types/tesseraCert.h"

namespace cairn {

smdb_type* namedIndexValueType(const std::string& name) {
  static const std::map<std::string, smdb_type*> types = {
      {"sharedVRouters", &smdb_type_sharedVRouters_instance},
      {"rsaCert", &smdb_type_rsaCert_instance},
      {"dsaCert", &smdb_type_dsaCert_instance},
      {"shcHttp", &smdb_type_shcHttp_instance},
  };
  auto found = types.find(name);
  return found == types.end() ? nullptr : found->second;
}

}  // namespace cairn
