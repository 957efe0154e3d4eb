// The metadata CLI box test's module compiled with the provisioning
// document: its table commands are the generator's. Once the watcher's
// module has shown its lines, it runs the same lines ("compiled shown").

#include <string>

#include "cairn/broker/broker_client.h"
#include "cairn/platform/ppc/startup_module.h"
#include "loadmod/lmdef.h"
#include "mcli_session.h"

namespace cairn::test::mcli {
namespace {

void shower_main(int, char**) {
  module::startup("cairn0");
  hunt_broker();
  while (file_text("/ftl0/mcli.log").find("watcher shown") == std::string::npos) ose::delay(200);
  show_all("compiled");
  for (;;) ose::delay(1000);
}

}  // namespace

VAZI_POCDEF(shower_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "shower", "1.0", 0, shower_main, 262144, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");

}  // namespace cairn::test::mcli
