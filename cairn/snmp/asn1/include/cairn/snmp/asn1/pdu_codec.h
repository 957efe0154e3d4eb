// The PDU codec: PDUs into BER and back, and their printed and logged forms.
//
// Message processing writes and reads the envelope around the PDU; the
// decoder leaves the PDU's item and its binding list open on the stream.
// Callers judge a decoding by badbit alone and an encoding by any state bit.
#pragma once

#include <iosfwd>

#include "cairn/snmp/asn1/asn1stream.h"
#include "cairn/snmp/asn1/pdu.h"

namespace cairn {

// Decodes one PDU with its bindings into a new PDU that `pdu` then holds.
// A context tag that is no PDU (or of length 0), or a type above 8, fails
// the stream and leaves `pdu` as it was. A v1 trap whose agent address is
// no IpAddress fails the stream and is still taken. Bindings are read until
// the list's item is consumed, badbit, or the array's end (eofbit and
// failbit, not badbit: an empty list ending the message is no error); a
// binding that failed stays, partly filled, in the PDU.
asn1istream& operator>>(asn1istream& is, refp<snmpPdu>& pdu);
// Whether that decoding gave a whole PDU: a good stream, or an empty list
// complete at the array's end. A PDU cut short anywhere is not.
bool decodedWhole(const asn1istream& is, const refp<snmpPdu>& pdu);
// One binding: SEQUENCE, an OBJECT IDENTIFIER name, a value of any tag the
// value decoder reads; the SEQUENCE's length must be consumed exactly.
asn1istream& operator>>(asn1istream& is, snmpVarBind& b);

// Encodes the PDU with as many bindings as fit: before each binding the
// encoder estimates its end (8 octets more while privacy is pending) and,
// when that reaches the array's end, sets failbit (not badbit) and writes no
// further binding; the list and the PDU are closed either way, so the octets
// hold a well-formed PDU of the bindings written. A type above 8 sets
// failbit at once, the PDU's item left open.
asn1ostream& operator<<(asn1ostream& os, const snmpPdu& pdu);
// One binding; a binding that fails while written is cancelled (the stream
// failed, the write position back at its tag).
asn1ostream& operator<<(asn1ostream& os, const snmpVarBind& b);

// The PDU over several lines: its type and header, "var-bind list:", then a
// line per binding.
std::ostream& operator<<(std::ostream& out, const snmpPdu& pdu);
// The PDU and one more line end. 0.
int print_snmp_pdu(std::ostream& out, const snmpPdu* pdu);
// ".1.3.6.1.2.1.1.3.0 = 12345".
std::ostream& operator<<(std::ostream& out, const snmpVarBind& b);

// Logs the PDU at `level` with the prefix "snmp": one message for the
// header, one per binding (its printed form, passed as data: never a
// format).
void log_pdu(unsigned int level, const snmpPdu& pdu);

}  // namespace cairn
