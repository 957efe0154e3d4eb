// Netascii conversion of the TFTP server and client.

#include "oselib/tftpd/netascii.h"

#include <cstdio>

namespace oselib::tftpd {

namespace {
// Converts line ends byte by byte in both directions, keeping the unfinished half of a pair in the
// caller's variable, which must start clear and pass untouched between calls.
constexpr int kCr = '\r';
constexpr int kLf = '\n';
}  // namespace

int readAscii(int* owed, ose::FILE* file, uint8_t* out, int limit) {
  int n = 0;
  while (n < limit) {
    // With a limit of 512, a line feed met at out[511] puts its CR there and its LF first in the
    // next block.
    if (*owed != kNothingOwed) {
      out[n++] = uint8_t(*owed);
      *owed = kNothingOwed;
      continue;
    }
    const int c = ose::fgetc(file);
    if (c == EOF) return ose::ferror(file) ? -1 : n;
    if (c == kLf) {
      out[n++] = kCr;
      *owed = kLf;
    } else if (c == kCr) {
      out[n++] = kCr;
      *owed = 0;
    } else {
      out[n++] = uint8_t(c);
    }
  }
  return n;
}

int writeAscii(bool* cr_seen, ose::FILE* file, const uint8_t* in, int count) {
  for (int i = 0; i < count; ++i) {
    int c = in[i];
    if (*cr_seen) {
      *cr_seen = false;
      if (c == 0)
        c = kCr;
      else if (c != kLf)
        return -1;
    } else if (c == kCr) {
      *cr_seen = true;
      continue;
    }
    if (ose::fputc(c, file) == EOF) return -1;
  }
  return count;
}

}  // namespace oselib::tftpd
