// How far the logged-in user may use a web command (its blank-separated
// command path, as on the command line).
#pragma once

#include <sstream>
#include <string>
#include <string_view>

#include "cairn/smdb/cairn_env.h"
#include "cairn/util/refp.h"
#include "cairn/webbroker/www_common.h"

namespace cairn {

class WebCommon {
 public:
  // The access level (1 none, 2 read only, up to 4 all) of `command` for the
  // environment's profile: the web logout 4 for everyone; the software
  // version page 4 for "systemAdmin", else 2, and a vSwitch profile's
  // environment moved to "systemAdmin" in vSwitch 0 for the rest of the
  // request (marked systemContextLifted: it reads, never changes a row); a
  // vSwitch profile gets 1 for the command "vSwitch" itself and for system
  // commands other than the web's saveCfg; else the framework's level. Paths
  // are compared exactly.
  static unsigned getCommandAccessRights(const refp<cairn_env>& env, const std::string& command);
  // Whether the profile is "vSwitchAdmin" or "vSwitchOperator".
  static bool profileIsVSwitchContext(const refp<cairn_env>& env);
  // Whether the path does not begin with "vSwitch".
  static bool commandIsSystemContext(const std::string& command);

  // `text` as a whole unsigned 32-bit number of `base` into *value (as
  // strtoul reads it: leading blanks and a sign taken, "" is 0); false with
  // 0 for null, trailing characters or a number past 32 bits.
  static bool string2Uint32(const char* text, unsigned* value, int base);
  // A whole HTML page "Error: <message>" with the request's query below it,
  // both escaped.
  static void simpleHtmlErrorPage(std::ostringstream& page, const wwwCommon* request, const std::string& message);
};

// `text` with every octet but letters, digits, "-", ".", "_" and "~" as
// "%XX".
std::string urlEncoded(std::string_view text);

// A copy of `text` and its NUL on the module heap (loadmod::malloc), or null.
char* pageOnModuleHeap(const std::string& text);

}  // namespace cairn
