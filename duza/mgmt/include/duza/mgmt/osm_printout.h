// Pieces of the entries' debug printouts that more than one kind prints:
// the TCP template, the leading known SSL codes and the certificate bytes.
// Every piece goes through the caller's printf-like printer, one call per
// line or byte, so the debug shell can collect it.
#pragma once

#include <cstdint>

namespace duza {

using osm_Printer = int (*)(const char* format, ...);

// "yes" for a set flag, else "no".
const char* osm_yesNo(uint8_t flag);

// The text of an IP type-of-service value: "Normal", "MinCost",
// "MaxReliability", "MaxThroughput", "MinDelay", else "Illegal".
const char* osm_ipTosToString(uint32_t tos);

// The template's lines from "TCB parameters:" to estShortTimeout, from the
// 40-byte template record (big-endian, as the request carries it).
void osm_printTcbHead(osm_Printer printer, const uint8_t* tcb);

// The template's ipTos line.
void osm_printTcbTos(osm_Printer printer, const uint8_t* tcb);

// The address-space record of a compiled program (36 bytes): the parse
// length and mode, then the four segments' handles and lengths (words in
// the compiler's byte order, as the policy memory reads them).
void osm_printAddressSpace(osm_Printer printer, const uint8_t* record);

// The two protocol codes and nine cipher suites, each list up to its first
// code without a name.
void osm_printSslCodes(osm_Printer printer, const uint16_t* protos, const uint16_t* ciphers);

// The certificate's bytes as "%02x ", 16 to a line, each line begun with a
// break and the indent, a break after the last.
void osm_printCertificate(osm_Printer printer, const uint8_t* cert, uint32_t length);

}  // namespace duza
