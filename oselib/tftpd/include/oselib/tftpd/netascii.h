// Netascii (RFC 764's line ends, as TFTP carries them) to and from a file
// of the box: a line feed travels as CR LF, a carriage return as CR NUL.
// The state of each direction lasts the whole transfer, so that a pair cut
// by a block's end is whole.
#pragma once

#include <cstdint>

#include "ose/files.h"

namespace oselib::tftpd {

// The character owed to the next block while sending: -1 for none.
inline constexpr int kNothingOwed = -1;

// Fills `out` with up to `limit` netascii bytes of `file`, the owed byte
// (`*owed`) first. Returns the bytes produced; at the end of the file fewer
// (0 too), or -1 when the file reports an error.
int readAscii(int* owed, ose::FILE* file, uint8_t* out, int limit);

// Writes the `count` netascii bytes of `in` to `file`: CR LF as LF, CR NUL
// as CR; a CR is held back (`*cr_seen`) until the byte after it. Returns
// `count`, or -1 when a byte follows a CR that is neither LF nor NUL or a
// byte cannot be written.
int writeAscii(bool* cr_seen, ose::FILE* file, const uint8_t* in, int count);

}  // namespace oselib::tftpd
