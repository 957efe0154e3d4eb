// The processes of the load module portico: the web server "www".

#include "allegro/as_task.h"
#include "cairn/webbroker/web_request.h"
#include "loadmod/lmdef.h"

namespace portico {
namespace {

using loadmod::VAZI_ANCHOR_ADDRESS;

// www reaches the management side (its start-up, the request processes'
// body, the login's profile check) through the hooks bound here.
void www_entry(int, char**) {
  cairn::BindWebBrokerApi();
  allegro::AsTask();
}

}  // namespace

// The web server's signals to its request processes and the socket service
// come from its own pool.
VAZI_POCDEF(AsTask, VAZI_ANCHOR_ADDRESS + 0x30, "www", "1.0", 0, www_entry, 8192, 20, 0, 327680,
            loadmod::vazi_default_sigsizes, 1048576, 0, "%p:%s.%r");

}  // namespace portico
