// The process description of the NTP service: "tq_ntp", which creates its
// handler "tq_ntp_hand" itself.

#include "loadmod/lmdef.h"
#include "ntp/ntp.h"

VAZI_POCDEF(ose_ntp, loadmod::VAZI_ANCHOR_ADDRESS + 0x540, "tq_ntp", "1.0", 0, ntpk::ose_ntp, 4096, 20, 0, 12288,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");
