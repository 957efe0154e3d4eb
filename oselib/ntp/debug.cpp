// The service's debug output: levels filtered by the debug mask, the names of
// its signals and the dump of a packet header.

#include <cstdarg>
#include <cstdio>

#include "ntp_impl.h"
#include "ose/bytes.h"
#include "utils/dbg.h"

namespace ntpk {
namespace {

// Filters and prints the service's trace lines, and turns signal numbers, addresses and packet
// headers into readable text. The ntp_dbgprintf functions hand their arguments to print, which
// tests ntp.debugMask and writes through utils::dbgprintf; ntpDumpPacket sends its lines through
// the level 3 function. ntpDumpSignal and dotted print nothing themselves and return text for the
// caller to use.
void print(int level, const char* format, va_list args) {
  // Level n needs bit n - 1, so level 3 passes when the mask has 0x04. Levels start at 1, because
  // level 0 would shift by a negative count.
  if (!(ntp.debugMask & 1u << (level - 1))) return;
  // A longer message is cut to 511 characters and a terminator.
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  utils::dbgprintf("L%d-%s", level, text);
}

}  // namespace

// A variadic function cannot pass its `...` on directly, so each level opens a va_list for print.
// The argument must be a plain digit, because it is also pasted into the function's name.
#define NTP_DBGPRINTF(n)                           \
  void ntp_dbgprintf##n(const char* format, ...) { \
    va_list args;                                  \
    va_start(args, format);                        \
    print(n, format, args);                        \
    va_end(args);                                  \
  }
NTP_DBGPRINTF(1)
NTP_DBGPRINTF(2)
NTP_DBGPRINTF(3)
NTP_DBGPRINTF(4)
NTP_DBGPRINTF(5)
#undef NTP_DBGPRINTF

const char* ntpDumpSignal(ose::SIGSELECT number, char* buffer, size_t size) {
  struct Name {
    ose::SIGSELECT number;
    const char* text;
  };
  // Static, because the texts are handed out by pointer. Each ends in a newline, as the fallback
  // below does, so a caller can log either one unchanged.
  static const Name names[] = {
      {NTP_START_REQUEST, "NTP_START_REQUEST\n"},
      {NTP_ADD_IP_SERVER_REQUEST, "NTP_ADD_IP_SERVER_REQUEST\n"},
      {NTP_ADD_LNH_SERVER_REQUEST, "NTP_ADD_LNH_SERVER_REQUEST\n"},
      {NTP_DEL_IP_SERVER_REQUEST, "NTP_DEL_IP_SERVER_REQUEST\n"},
      {NTP_DEL_LNH_SERVER_REQUEST, "NTP_DEL_LNH_SERVER_REQUEST\n"},
      {NTP_ADD_IP_PEER_REQUEST, "NTP_ADD_IP_PEER_REQUEST\n"},
      {NTP_ADD_LNH_PEER_REQUEST, "NTP_ADD_LNH_PEER_REQUEST\n"},
      {NTP_DEL_IP_PEER_REQUEST, "NTP_DEL_IP_PEER_REQUEST\n"},
      {NTP_DEL_LNH_PEER_REQUEST, "NTP_DEL_LNH_PEER_REQUEST\n"},
      {NTP_ADD_BROADCAST_REQUEST, "NTP_ADD_BROADCAST_REQUEST\n"},
      {NTP_DEL_BROADCAST_REQUEST, "NTP_DEL_BROADCAST_REQUEST\n"},
      {NTP_ADD_MANYCAST_CLIENT_REQUEST, "NTP_ADD_MANYCAST_CLIENT_REQUEST\n"},
      {NTP_DEL_MANYCAST_CLIENT_REQUEST, "NTP_DEL_MANYCAST_CLIENT_REQUEST\n"},
      {NTP_ADD_MANYCAST_SERVER_REQUEST, "NTP_ADD_MANYCAST_SERVER_REQUEST\n"},
      {NTP_DEL_MANYCAST_SERVER_REQUEST, "NTP_DEL_MANYCAST_SERVER_REQUEST\n"},
      {NTP_ADD_MULTICAST_CLIENT_REQUEST, "NTP_ADD_MULTICAST_CLIENT_REQUEST\n"},
      {NTP_DEL_MULTICAST_CLIENT_REQUEST, "NTP_DEL_MULTICAST_CLIENT_REQUEST\n"},
      {NTP_SET_PARAMETERS_REQUEST, "NTP_SET_PARAMETERS_REQUEST\n"},
      {NTP_GET_PARAMETERS_REQUEST, "NTP_GET_PARAMETERS_REQUEST\n"},
      {NTP_AUTH_KEYS_REQUEST, "NTP_AUTH_KEYS_REQUEST\n"},
      {NTP_NEW_DRIFT, "NTP_NEW_DRIFT\n"},
      {NTP_NOTIFY, "NTP_NOTIFY\n"},
      {NTP_ADD_LOCAL_CLOCK_REQUEST, "NTP_ADD_LOCAL_CLOCK_REQUEST\n"},
      {NTP_DEL_LOCAL_CLOCK_REQUEST, "NTP_DEL_LOCAL_CLOCK_REQUEST\n"},
      {NTP_GLOBAL_CONFIG_REQUEST, "NTP_GLOBAL_CONFIG_REQUEST\n"},
      {NTP_GLOBAL_OPER_REQUEST, "NTP_GLOBAL_OPER_REQUEST\n"},
      {NTP_PEER_OPER_REQUEST, "NTP_PEER_OPER_REQUEST\n"},
      {NTP_REQUEST_CONFIG, "NTP_REQUEST_CONFIG\n"},
      {NTP_HUNT, "NTP_HUNT\n"},
      {NTP_ATTACH, "NTP_ATTACH\n"},
      {NTP_TIC, "NTP_TIC\n"},
      {NTP_LNH_PACKET, "NTP_LNH_PACKET\n"},
      {NTP_RECEIVE_PACKET, "NTP_RECEIVE_PACKET\n"},
      {0x171E, "INET_UDP\n"},
  };
  for (const Name& n : names)
    if (n.number == number) return n.text;
  // Only an unlisted number writes to `buffer`, and the result is then valid no longer than that
  // buffer.
  std::snprintf(buffer, size, "unknown signal (%lu)\n", static_cast<unsigned long>(number));
  return buffer;
}

const char* dotted(uint32_t address, char* buffer) {
  std::snprintf(buffer, 16, "%u.%u.%u.%u", address >> 24, address >> 16 & 0xFF, address >> 8 & 0xFF, address & 0xFF);
  return buffer;
}

void ntpDumpPacket(const uint8_t* p) {
  // The same bit that print tests for level 3, checked early to spare the decoding and formatting
  // when no line would come out.
  if (!(ntp.debugMask & 0x04)) return;
  ntp_dbgprintf3("Leap indicator........%u\n", pkt_leap(p));
  ntp_dbgprintf3("Version...............%u\n", pkt_version(p));
  ntp_dbgprintf3("Mode..................%u\n", pkt_mode(p));
  ntp_dbgprintf3("Stratum...............%u\n", p[kPktStratum]);
  ntp_dbgprintf3("pPoll.................%u\n", p[kPktPoll]);
  // The byte is a signed exponent: 0xEC prints as -20, not 236.
  ntp_dbgprintf3("Precision.............%d\n", int8_t(p[kPktPrecision]));
  ntp_dbgprintf3("Root delay............%lu\n", static_cast<unsigned long>(ose::get32(p, kPktRootDelay)));
  ntp_dbgprintf3("Root dispersion.......%lu\n", static_cast<unsigned long>(ose::get32(p, kPktRootDispersion)));
  ntp_dbgprintf3("Reference id..........0x%08lX\n", static_cast<unsigned long>(ose::get32(p, kPktRefid)));
  struct Line {
    const char* format;
    size_t offset;
  };
  static const Line lines[] = {{"Reference time stamp.. %s\n", kPktReftime},
                               {"Originate time stamp.. %s\n", kPktOrg},
                               {"Receive time stamp.... %s\n", kPktRec},
                               {"Transmit time stamp... %s\n", kPktXmt}};
  for (const Line& l : lines) {
    // ntpDumpTime needs 24 of these bytes: 19 for date and time, 4 for the milliseconds and the
    // terminator.
    char text[32];
    ntpDumpTime(text, get_ts(p, l.offset));
    ntp_dbgprintf3(l.format, text);
  }
}

}  // namespace ntpk
