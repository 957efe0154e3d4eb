// The FTP control lines that carry a data-connection address, the client's
// PORT command and the server's 227 reply: matched with the fast path's
// compiled pattern, their six numbers read, and the line rewritten around a
// new address with everything else kept as it was. Also the checks the
// control engine makes of the addresses such a line names.
#pragma once

#include <cstdint>

struct pcre2_real_code_8;

namespace duza {

// What a matched line is.
enum ftp_lineType : uint32_t {
  FTP_NOMATCH = 0,
  FTP_PORT = 1,
  FTP_227 = 2,
};

// Where a matched line's parts are, as byte offsets into the line: the
// prefix (from the line's start to the first address digit), the seven
// address groups (the whole comma-separated address text, then each of its
// six numbers) and the trailer (from the address's end up to and including
// the last CR or LF of the match).
struct ftp_ctldata_t {
  const char* line = nullptr;
  uint32_t prefixStart = 0;
  uint32_t groupStart[7] = {};
  uint32_t groupEnd[7] = {};
  uint32_t trailerStart = 0;
  uint32_t trailerEnd = 0;
};

struct ftp_addr_t {
  uint32_t address = 0;
  uint16_t port = 0;
};

// Matches exactly `length` bytes of `line` with the compiled FTP pattern;
// FTP_NOMATCH also when the matcher fails.
ftp_lineType parse_data(const pcre2_real_code_8* pattern, const char* line, ftp_ctldata_t& ctldata, uint32_t length);

// The address and port a matched line names. Every number contributes its
// low 8 bits (the first one too).
ftp_addr_t ftp_parse_ip_port(const char* line, const ftp_ctldata_t& ctldata);

// The matched line with `address` in place of its own, NUL-terminated, in
// `out` of `room` bytes; `length` excludes the NUL. False, with nothing
// written, when the line would not fit.
bool rewrite(const char* line, const ftp_ctldata_t& ctldata, const ftp_addr_t& address, char* out, uint32_t room,
             uint32_t& length);

// The decimal text of `byte`, without leading zeros, and its length.
const char* numtoasc(uint8_t byte, uint32_t& length);

// Room ftp_print_ip_addr needs: "255.255.255.255" and its NUL.
inline constexpr uint32_t kFtpIpTextBytes = 16;
// `address` in dotted decimal in `buffer` (kFtpIpTextBytes), which it returns.
const char* ftp_print_ip_addr(uint32_t address, char* buffer);

// A PORT command may name only the control connection's own client and a
// port outside the privileged ones: anything else would have the appliance
// connect to a third host or a system service on the client's behalf
// (the FTP bounce and data-port theft of RFC 2577).
inline constexpr uint16_t kFtpFirstUnprivilegedPort = 1024;
bool ftp_portCommandAllowed(uint32_t controlClientAddress, const ftp_addr_t& named);

// Where the data connection of a 227 reply goes: always to the real service
// that sent it, on the port it names. `otherHost` says the reply named
// another address (a server behind NAT announces its outside one), which is
// not followed.
ftp_addr_t ftp_passiveTarget(uint32_t realServiceAddress, const ftp_addr_t& named, bool& otherHost);

}  // namespace duza
