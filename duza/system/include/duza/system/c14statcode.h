// The names of the C14 return status codes (the 5-bit status of a return
// message's header word), for traces and reports.
#pragma once

#include <cstdint>

namespace duza {

struct C14StatCode {
  // "OK", "NOBUFF", ...; "?E" for a code without a name.
  static const char* ascii(uint32_t code);
};

}  // namespace duza
