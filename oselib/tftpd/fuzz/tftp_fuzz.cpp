// libFuzzer over what a TFTP peer's datagram reaches before any file is
// touched: the first-packet check, the acknowledgement and data checks, the
// name a request carries as a session resolves it, and the error packet
// that names it; of the client, the error and option-acknowledgement checks
// and the acknowledged block size. Every input must be judged within the packet's bytes and
// every error packet stay within its 516 bytes. Build with the fuzz preset
// and run by hand:
//
//   cmake --preset fuzz && cmake --build --preset fuzz -j 4 --target tftp_fuzz
//   build/fuzz/oselib/tftpd/tftp_fuzz -max_total_time=600 corpus

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "oselib/tftp/tftp_client.h"
#include "oselib/tftpd/tftp_packet.h"
#include "oselib/tftpd/tftpd_names.h"

using namespace oselib::tftpd;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's length, so that a read past it is caught.
  std::vector<uint8_t> packet(data, data + size);
  const int length = int(size);
  if (first_packet_ok(packet.data(), length)) {
    const char* name = reinterpret_cast<const char*>(packet.data() + 2);
    std::string path;
    if (tftpd_resolve(name, kTftpdDirectory, &path) && path.rfind(std::string(kTftpdDirectory) + "/", 0) != 0)
      std::abort();
    uint8_t error[kTftpMaxPacket];
    if (tftpd_error_packet(error, size % 10, name, -int(size)) > kTftpMaxPacket) std::abort();
  }
  if (size >= kTftpHeader) {
    const uint16_t block = uint16_t(packet[2] << 8 | packet[3]);
    is_proper_ack(packet.data(), length, block);
    is_proper_data(packet.data(), length, block);
  }
  oselib::tftp::is_error(packet.data(), length);
  if (oselib::tftp::oack_block_size(packet.data(), length) > oselib::tftp::kTftpMaxBlockSize) std::abort();
  return 0;
}
