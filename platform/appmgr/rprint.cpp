// The remote print process of the slot-0 card.
#include "appmgr/rprint.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "appmgr/signals/rprint_signals.h"
#include "ose/bytes.h"

namespace appmgr {
namespace {

// The signal's number and sender are read for the message before free_buf takes the buffer, so the
// caller must not touch the signal afterwards.
void drop(ose::SIGNAL** sig, const char* why) {
  std::fprintf(stderr, "rprint: signal 0x%x from pid %u %s: dropped\n", unsigned(ose::get32(*sig, 0)),
               unsigned(ose::sender(sig)), why);
  ose::free_buf(sig);
}

// The answer reuses the data signal's number with a head and no data: the zero at offset 8 is its
// length. send hands the buffer over, so nothing is freed here.
void acknowledge(ose::PROCESS to) {
  ose::SIGNAL* ack = ose::alloc(kRemotePrintHead, RPRINT_DATA_SIG);
  ose::put16(ack, 4, 0);
  ose::put16(ack, 6, 0);
  ose::put16(ack, 8, 0);
  ose::send(&ack, to);
}

void run(const std::string& root) {
  std::filesystem::create_directories(root + "/rprint");
  std::ofstream file;
  ose::PROCESS streaming = 0;
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    const ose::PROCESS from = ose::sender(&sig);
    if (ose::get32(sig, 0) != RPRINT_DATA_SIG) {
      drop(&sig, "not a remote print");
      continue;
    }
    const uint32_t size = ose::sigsize(&sig);
    // The head test comes first, since a shorter signal would make the unsigned subtraction wrap
    // to a huge limit and let any length through.
    if (size < kRemotePrintHead || ose::get16(sig, 8) > size - kRemotePrintHead) {
      drop(&sig, "shorter than its data");
      continue;
    }
    // One stream at a time: the sender of its first data signal owns the file until that sender's
    // zero-length signal closes it.
    if (streaming != 0 && from != streaming) {
      drop(&sig, "while another stream is open");
      continue;
    }
    const uint32_t length = ose::get16(sig, 8);
    if (streaming == 0) {
      if (length == 0) {  // an empty stream
        ose::free_buf(&sig);
        continue;
      }
      streaming = from;
      file.open(root + "/rprint/slot" + std::to_string(ose::get16(sig, 4)) + ".dat",
                std::ios::binary | std::ios::trunc);
    }
    if (length == 0) {
      file.close();
      streaming = 0;
    } else {
      file.write(reinterpret_cast<const char*>(sig) + kRemotePrintHead, length);
      // The flush comes before the acknowledgement, which goes only to a sender that put 1 at
      // offset 6.
      file.flush();
      if (ose::get16(sig, 6) == 1) acknowledge(from);
    }
    ose::free_buf(&sig);
  }
}

}  // namespace

ose::PROCESS start_rprint(const std::string& root) {
  ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, kRemotePrintName, [root] { run(root); }, 0, 10, 0, 0, nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

}  // namespace appmgr
