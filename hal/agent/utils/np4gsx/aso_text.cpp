// The names of the driver's codes, from the driver's lists.

#include "hal/agent/utils/np4gsx/aso_text.h"

#include <algorithm>
#include <iterator>

#include "hw/np4gs3/npdd_codes.h"

namespace hal {
namespace {

// Turns the driver's numeric codes into text for traces, using tables built at compile time from
// the driver's own list macros. Single codes are found by binary search in name_of, and reasons,
// which need a component as well, by a linear scan. An unlisted code gives a fixed text, never
// null, so the result can go straight into a %s.
struct Named {
  uint32_t code;
  const char* name;
};
struct NamedReason {
  uint32_t component, reason;
  const char* name;
};

// Applied by the list macros to each entry; #name makes the entry's identifier its text.
#define ASO_NAMED(value, name) {value, #name},
#define ASO_NAMED_REASON(component, reason, name) {component, reason, #name},
// Each in increasing code, as the lists are.
constexpr Named kReturnCodes[] = {HW_NP4GS3_RETURN_CODES(ASO_NAMED)};
constexpr Named kCompletionCodes[] = {HW_NP4GS3_COMPLETION_CODES(ASO_NAMED)};
constexpr Named kComponents[] = {HW_NP4GS3_REDIRECTION_COMPONENTS(ASO_NAMED)};
constexpr NamedReason kReasons[] = {HW_NP4GS3_REDIRECTION_REASONS(ASO_NAMED_REASON)};
#undef ASO_NAMED
#undef ASO_NAMED_REASON

template <size_t N>
const char* name_of(const Named (&table)[N], uint32_t code, const char* unknown) {
  // lower_bound stops at the first code not below the wanted one, so a gap lands on a neighbour
  // and the code must be compared again.
  const Named* at =
      std::lower_bound(std::begin(table), std::end(table), code, [](const Named& n, uint32_t c) { return n.code < c; });
  return at != std::end(table) && at->code == code ? at->name : unknown;
}

}  // namespace

const char* asoRcToText(uint32_t rc) { return name_of(kReturnCodes, rc, "RC Unknown"); }

const char* asoCcToText(uint32_t cc) { return name_of(kCompletionCodes, cc, "CC Unknown"); }

const char* asoComponentToText(uint32_t component) { return name_of(kComponents, component, "Unknown"); }

const char* asoReasonToText(uint32_t component, uint32_t reason) {
  for (const NamedReason& r : kReasons)
    if (r.component == component && r.reason == reason) return r.name;
  return "Unknown";
}

}  // namespace hal
