// The process descriptions of bedrock.

#include "cairn/cdbjournal/protocol/cdbj_signals.h"
#include "cairn/cdbjournal/service/cdbjournal.h"
#include "evtMgr/evt_mgr.h"
#include "loadmod/lmdef.h"
#include "oselib/ntp/ntp.h"
#include "rndmgr/rnd.h"
#include "sysLogger/syslogger.h"

namespace bedrock {

using loadmod::VAZI_ANCHOR_ADDRESS;

// Binds each bedrock process name to its entry function, at an offset from the module's anchor
// address that no other entry here uses: the first four step by 0x30 from 0x30, and "tq_ntp" sits
// apart at 0x540. The last argument is nullptr for all but "tq_ntp", which passes "%p".
VAZI_POCDEF(evtMgr_main, VAZI_ANCHOR_ADDRESS + 0x30, "evtMgr_main", "2.0", 0, evtMgr::evtMgr_main, 4096, 19, 0, 2097152,
            evtMgr::evtMgr_buffer_sizes, 1048576, 0, nullptr);
VAZI_POCDEF(sysLogger_main, VAZI_ANCHOR_ADDRESS + 0x60, "sysLogger_main", "1.0", 0, sysLogger::sysLogger_main, 12288,
            18, 0, 0, sysLogger::sysLogger_buffer_sizes, 524288, 0, nullptr);
// The process name "rndmgr" differs from the symbol rnd_main, unlike the two entries above, where
// both are the same.
VAZI_POCDEF(rnd_main, VAZI_ANCHOR_ADDRESS + 0x90, "rndmgr", "1.0", 0, rndmgr::rnd_main, 20480, 20, 0, 870400,
            rndmgr::rnd_buffer_sizes, 262144, 0, nullptr);
VAZI_POCDEF(cdbjournal_main, VAZI_ANCHOR_ADDRESS + 0xC0, "CDBJournal", "1.0", 0, cairn::cdbjournal::cdbjournal_main,
            16384, 20, 0, 0, cairn::cdbjournal::kJournalBufferSizes, 262144, 0, nullptr);
// "tq_ntp" creates its handler "tq_ntp_hand" itself.
VAZI_POCDEF(ose_ntp, VAZI_ANCHOR_ADDRESS + 0x540, "tq_ntp", "1.0", 0, ntpk::ose_ntp, 4096, 20, 0, 12288,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");

}  // namespace bedrock
