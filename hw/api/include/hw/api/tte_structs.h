// The formatted reports of the TTE's structures (their Name=value dumps are
// generated, "tte_spec_class_vregs.h"): the TCP control block, the fast
// statistics counters, and the one-line reports of the capture records and
// of a stream write's trailer. Each report that prints decimal numbers
// switches oOut to decimal first and leaves it in hexadecimal.
#pragma once

#include "duza/system/util/duza_ostringstream.h"
#include "tte_spec_class_vregs.h"

namespace duza {

// The TCB section by section: connection state and addresses, the layer-7
// engine's bits, outstanding session commands, the automatic stream and
// wake-me-up commands (their details only while pending), the receive and
// transmit state, the output queue's descriptors, and the 64 raw words.
duzaOstringstream& operator<<(duzaOstringstream& os, const Tcb& tcb);

// The counters that are not zero, the byte counts joined to 64 bits, with
// the failure and retransmission rates.
duzaOstringstream& operator<<(duzaOstringstream& os, const TcbFastStats& stats);

duzaOstringstream& operator<<(duzaOstringstream& os, const TteCapBkgrdTimer& record);
duzaOstringstream& operator<<(duzaOstringstream& os, const TteCapBkgrdTimer2& record);
duzaOstringstream& operator<<(duzaOstringstream& os, const TteCapDebug& record);
duzaOstringstream& operator<<(duzaOstringstream& os, const TteWrtStreamTrailer& trailer);

}  // namespace duza
