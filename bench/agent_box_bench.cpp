// A row read across load modules: a get of the 50-field row by a client
// module, routed by the (fake) broker module to the owner module and
// answered back, timed in the client.

#include <cstdio>
#include <sstream>

#include "box_fixture.h"

int main() {
  appmgr::test::BoxRun box(
      "system.name = box\ncard.0.kind = management\n"
      "module.appMgr.cards = 0\n"
      "module.fb_broker.cards = 0\nmodule.fb_broker.program = " FB_BROKER
      "\n"
      "module.bench_owner.cards = 0\nmodule.bench_owner.program = " BENCH_OWNER
      "\n"
      "module.bench_client.cards = 0\nmodule.bench_client.program = " BENCH_CLIENT "\n");
  double us = -1;
  appmgr::test::eventually([&] { return bool(std::istringstream(box.volume_file(0, "agent_bench.txt")) >> us); }, 60);
  std::printf("get of a 50-field row from an owner in another module, through the broker: %.2f us (median)\n", us);
  return us < 0;
}
