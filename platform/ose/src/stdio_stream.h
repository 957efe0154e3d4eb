// A stream: a buffer over a descriptor of the process that opened it.
#pragma once

#include <cstddef>
#include <memory>

#include "ose/files.h"

namespace ose {

struct FILE {
  enum class Buffering {
    undecided,  // until the first transfer, when the descriptor is known
    full,
    line,  // a terminal: output goes at each line feed
    none,  // standard error
  };

  PROCESS owner = 0;  // the process whose descriptor `fd` is
  int fd = -1;
  int flags = 0;      // the platform's access bits
  int standard = -1;  // 0, 1 or 2 for the owner's standard streams
  Buffering buffering = Buffering::undecided;
  // One buffer per direction, each made on its first use: a device reads
  // and writes independent streams of bytes, so what was read ahead from it
  // stays while it is written to.
  std::unique_ptr<char[]> read_buffer;
  size_t read_pos = 0;  // the bytes read ahead are [read_pos, read_end)
  size_t read_end = 0;
  std::unique_ptr<char[]> write_buffer;
  size_t write_len = 0;  // the bytes not yet written out
  bool eof = false;
  bool error = false;
};

}  // namespace ose
