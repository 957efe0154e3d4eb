// The process descriptions of helm.

#include "c14m_entry.h"
#include "loadmod/lmdef.h"

namespace helm {

using loadmod::VAZI_ANCHOR_ADDRESS;

// The control point of the slice, "C14M.<slot>", which the card's local
// system monitor starts.
VAZI_POCDEF(c14m_Main, VAZI_ANCHOR_ADDRESS + 0x30, "C14M", "1.0", 0, c14m_main, 16384, 20, 0, 1048576,
            loadmod::vazi_default_sigsizes, 0x40000, 0, "C14M.%l");

}  // namespace helm
