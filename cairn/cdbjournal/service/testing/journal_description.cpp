// The journal service's process description for the tests' modules, as
// bedrock describes it.

#include "cairn/cdbjournal/protocol/cdbj_signals.h"
#include "cairn/cdbjournal/service/cdbjournal.h"
#include "cairn/cdbjournal/service/journal_description.h"

namespace cairn::cdbjournal::test {

VAZI_POCDEF(cdbjournal_main, kJournalAt, "CDBJournal", "1.0", 0, cdbjournal_main, 16384, 20, 0, 0, kJournalBufferSizes,
            262144, 0, nullptr);

}  // namespace cairn::cdbjournal::test
