// The least control point "C14M.<slot>" that the forwarding processes need
// until the C14 control point lands: it opens the VI provider on the
// slice's model, serves the VI requests through VipaMgr, and takes a
// forwarding process of a non-zero subscriber as registered at once.
#pragma once

#include <cstdint>

namespace helm {

// What the stand-in answers a forwarding process's first VI request: 0
// registered; a test sets 1 (refused) or 2 (pending).
extern uint32_t g_c14mRegistrationStatus;

// The process's entry (argv[0] its name, 1 to 3 the runtime's restart
// indication, subscriber and realm; argv[4], the first word its start gives,
// the provider's debug level: 1 tells each VI created, shut down and closed).
// It starts the slice's thread.
void c14m_main(int argc, char** argv);
// Ends the slice's thread the entry started (the module's end).
void c14m_serveStop();

}  // namespace helm
