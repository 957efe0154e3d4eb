// The TLS client handshake's state table until its steps are built: every
// event is ignored.
#include "duza/fastpath/xtte_engines.h"

namespace duza {
namespace {

const xtteSttRow kIgnoreAll[] = {{nullptr, nullptr, nullptr}};

}  // namespace

const xtteStt tlscStt = {kIgnoreAll, 1};

const char* xtte_engineTag(uint32_t type) {
  static const char* const kTags[kXtteEngineTypes] = {"tlsg", "tlss", "tlsc", "http", "l4fulcrum", "fpi", "fpd"};
  return type < kXtteEngineTypes ? kTags[type] : "";
}

}  // namespace duza
