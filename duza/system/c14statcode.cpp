// The status codes' names.
#include "duza/system/c14statcode.h"

namespace duza {

const char* C14StatCode::ascii(uint32_t code) {
  switch (code) {
    case 0: return "OK";
    case 2: return "NOBUFF";
    case 3: return "NOSTREAMID";
    case 4: return "NOSESSIONID";
    case 5: return "NOPKTDESC";
    case 17: return "NOCONNECT";
    case 18: return "OBJPROCERR";
    case 20: return "INVALIDTRGTSESSIONSTATE";
    case 22: return "OBJSCANERR";
    case 23: return "RCVLIMIT";
    default: return "?E";
  }
}

}  // namespace duza
