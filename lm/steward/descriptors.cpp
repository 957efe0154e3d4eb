// The process description of steward.

#include "duza/mgmt/osm.h"
#include "loadmod/lmdef.h"

namespace duza {

using loadmod::VAZI_ANCHOR_ADDRESS;

// The subscriber manager of a vSwitch, "OSM.<vSwitch>", described by the
// library that carries it.
static const loadmod::PocdefRegistration oMgmtMain_registration{VAZI_ANCHOR_ADDRESS + 0x30, &oMgmtMain_pocdef};

}  // namespace duza
