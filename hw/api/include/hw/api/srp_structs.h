// The SRP structures' members and printers written by hand (their
// Name=value dumps are generated, "srp_spec_class_vregs.h"): the records
// behind the crypto devices' messages, the descriptors of a descriptor
// block, a new record header, the connection control block's report, and
// the one-line reports of the messages, record headers, descriptors and
// statistics.
//
// Every report switches oOut's base where it prints a decimal number and
// leaves oOut hexadecimal; its line ends, like its bases, go to oOut
// whatever stream it is given (oDec, oHex and oEndl act on oOut).
#pragma once

#include "duza/system/util/duza_ostringstream.h"
#include "srp_spec_class_vregs.h"

namespace duza {

// Where the SRP's memory window begins: a descriptor block's NextPtr counts
// 64-byte units from here.
inline constexpr Address kSrpRamBase = 0x60'00000000;

// The connection control block as 65 lines: its state, queues, automatic
// command, flags, five streams, encrypt and decrypt state and session; PD
// indexes as 40-bit addresses in the SRP's memory window.
duzaOstringstream& operator<<(duzaOstringstream& os, const Ccb& ccb);

// The record's type, version and lengths, then the message's flags and
// sessions. The message's record is read where record() points: the caller's
// buffer holds the message and its record's header at least.
duzaOstringstream& operator<<(duzaOstringstream& os, const H2SMessage& message);
duzaOstringstream& operator<<(duzaOstringstream& os, const S2HMessage& message);
duzaOstringstream& operator<<(duzaOstringstream& os, const N2SMessage& message);
duzaOstringstream& operator<<(duzaOstringstream& os, const S2NMessage& message);

// "type=", ", ver=", ", len=" and a CCS record's data byte or an alert's
// level and byte where its length holds them.
duzaOstringstream& operator<<(duzaOstringstream& os, const SslRecord& record);

// One line a counter after an empty one, the byte counts as 64-bit figures.
duzaOstringstream& operator<<(duzaOstringstream& os, const SrpStats& stats);

// "validTpd=", the next block's address or NULL, (DATA) or (CTRL).
duzaOstringstream& operator<<(duzaOstringstream& os, const TpdHdr& header);

// A descriptor's kind, source, stream, sequence range with its length, an
// alert's level and byte, and its flags.
duzaOstringstream& operator<<(duzaOstringstream& os, const Tpd& tpd);

// The header's line and one line a descriptor ("INVALID" for one whose valid
// bit is clear, its words not read).
duzaOstringstream& operator<<(duzaOstringstream& os, const JumboTpd& block);

}  // namespace duza
