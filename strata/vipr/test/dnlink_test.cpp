// IP interfaces and their addresses, through the ipIfAdd and ipIfAddr rows.
#include <gtest/gtest.h>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "vipr_fixture.h"

namespace strata::test {
namespace {
}  // namespace
}  // namespace strata::test
