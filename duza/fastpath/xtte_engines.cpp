// The engines' short tags.
#include "duza/fastpath/xtte_engines.h"

namespace duza {

const char* xtte_engineTag(uint32_t type) {
  static const char* const kTags[kXtteEngineTypes] = {"tlsg", "tlss", "tlsc", "http", "l4fulcrum", "fpi", "fpd"};
  return type < kXtteEngineTypes ? kTags[type] : "";
}

}  // namespace duza
