// libFuzzer over what a server's control connection reaches before the
// engine acts: the bytes cut into lines as ftpReadAnswer cuts them (CR LF,
// or 255 bytes), one reply after another, the 227's address and port of
// each, and the local name of every line as mget would store it. Every
// input must be judged within its bytes, and a listed name never names
// another directory. Build with the fuzz preset and run by hand:
//
//   cmake --preset fuzz && cmake --build --preset fuzz -j 4 --target ftp_reply_fuzz
//   build/fuzz/oselib/ftp/ftp_reply_fuzz -max_total_time=600 corpus

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "oselib/ftp/ftp_engine.h"

using namespace oselib::ftp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FtpReply reply;
  std::string line;
  for (size_t i = 0; i < size; ++i) {
    const bool ended = ftp_line_ends(&line, char(data[i]));
    if (!ended && line.size() < size_t(kFtpLineBytes - 1)) continue;
    std::string name;
    if (ftp_local_name(line, &name) && (name.find('/') != std::string::npos || name == "..")) abort();
    if (reply.take(line)) {
      uint32_t address = 0;
      uint16_t port = 0;
      if (reply.code() == 227) reply.passive(&address, &port);
      if (reply.code() > 999) abort();
      reply = FtpReply();
    }
    line.clear();
  }
  return 0;
}
