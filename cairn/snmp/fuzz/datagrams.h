// What the SNMP engine's fuzzer feeds: one datagram, copied into a heap
// array of exactly its size (AddressSanitizer catches a read one byte past
// it), read by
//   - the value decoder over a loop of items, each value printed;
//   - the identifier decoder over a loop of items;
//   - the v1/v2c message envelope (SEQUENCE, version, community) and the PDU
//     decoder; a PDU that decoded is printed, logged and written again, and
//     every binding's name goes through the key maps of the tests' MIB unit
//     and both look-ups of the MIB tree, and every binding through the SET
//     of the MIB groups' test tables (TestSet, CommitSet and CommitRow);
//   - the engine's inbound processing (the version's model, SNMPv1, SNMPv2c
//     or SNMPv3, and its security model) and, for a message it accepts, the
//     application of its type: the command responder over the tests' MIB
//     unit, the trap handler, the response handler;
//   - the engine's whole packet flow (inPktHandler), reports included, over
//     a fresh copy (the user-based model decrypts a PDU over its datagram).
// The tables hold two communities, "public" and "t" (net-snmp's datagrams),
// each from anywhere with a user of the same name, the engine's view (its
// ID 80 00 7E D9 03 02 00 00 00 00 01, boots and time 0) and four
// user-based users of net-snmp's SNMPv3 seeds, u0 without authentication,
// u1 MD5, u2 SHA-1, u3 SHA-1 and DES, under the keys of "maplesyrup"; every
// other row is missing and every write refused.
//
// Both run in a process of a kernel: set_up once, then read_one for each
// datagram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cairn/snmp/snmp/snmp_stats.h"

namespace cairn::snmp_fuzz {

// What became of one datagram on the engine's inbound path.
struct Outcome {
  bool accepted = false;                         // the version's model and its security model took it
  snmpStats::Type outcome = snmpStats::noError;  // the model's, then the application's
  std::vector<uint8_t> answer;                   // what the application sent back
  std::vector<uint8_t> flowed;                   // what the packet flow sent back
  int notified = 0;                              // trap call-outs that ran
};

// The tables' rows laid out as a load module's start-up lays them out, every
// table's rows from the refusing owner, and the session's engine.
void set_up();

// The datagram through every reader above.
Outcome read_one(const uint8_t* data, size_t size);

}  // namespace cairn::snmp_fuzz
