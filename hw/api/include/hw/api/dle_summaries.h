// The summaries of the DLE's records written beside their generated
// classes (hw/api/vregs/dle_private.xml).
#pragma once

#include "dle_private_class_vregs.h"
#include "duza/system/util/duza_ostringstream.h"

namespace duza {

// A session context block as eight lines: words 0 to 7 raw, the subscriber,
// service category, statuses, source chip and state, the scan flags, mode
// and stream, the sequence numbers (nsnTsn's distance from curSn and curSn
// in decimal), the handles, the scan progress and detail, and the next
// queued session. Leaves oOut in hexadecimal; ends no line.
duzaOstringstream& operator<<(duzaOstringstream& stream, const DleSessCtxBlk& block);

}  // namespace duza
