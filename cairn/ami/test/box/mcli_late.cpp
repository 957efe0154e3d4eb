// The metadata CLI box test's late module: its process only waits. The
// test starts it first from a program without documents, then, once the
// other two modules run their applications, from one that brings the
// document of the table "mcliLate", which the broker learns then.

#include "loadmod/lmdef.h"
#include "ose/ose.h"

namespace cairn::test::mcli {
namespace {

void waiter_main(int, char**) {
  for (;;) ose::delay(1000);
}

}  // namespace

VAZI_POCDEF(waiter_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "waiter", "1.0", 0, waiter_main, 4096, 20, 0, 16384,
            loadmod::vazi_default_sigsizes, 16384, 0, "%p");

}  // namespace cairn::test::mcli
