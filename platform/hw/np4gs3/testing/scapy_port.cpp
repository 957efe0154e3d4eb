// scapy on the far side of a TAP port.

#include "hw/np4gs3/scapy_port.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace hw::np4gs3 {
namespace {

// Frames in hexadecimal, one a line, as the script prints them.
std::vector<std::vector<uint8_t>> frames_of_hex(FILE* lines, size_t count) {
  std::vector<std::vector<uint8_t>> frames;
  // Room for a line of 4095 bytes in hexadecimal; the longest frame the script sends, 1518 bytes,
  // needs 3036 digits.
  char line[8192];
  // The count is tested first, so no read blocks on the pipe once enough frames are in.
  while (frames.size() < count && std::fgets(line, sizeof line, lines)) {
    std::vector<uint8_t> frame;
    // Digits are taken in pairs, 0a1f giving 0x0A and 0x1F. std::stoi throws on text that is not
    // hexadecimal.
    for (const char* c = line; c[0] && c[1] && c[0] != '\n'; c += 2)
      frame.push_back(uint8_t(std::stoi(std::string(c, 2), nullptr, 16)));
    frames.push_back(frame);
  }
  return frames;
}

}  // namespace

bool ScapyPort::available() { return std::system("/usr/bin/python3 -c 'import scapy' 2>/dev/null") == 0; }

ScapyPort::ScapyPort(const std::string& netns, const std::string& tap)
    : script_("/tmp/scapy_port_" + tap + "_" + std::to_string(::getpid()) + ".py"),
      python_("ip netns exec " + netns + " /usr/bin/python3 " + script_) {
  const std::string port = std::to_string(kPort);
  // The temporary stream closes at the end of this statement, so the script is complete before a
  // command runs it. The headers take 42 bytes, or 46 with the tag, so a 60-byte frame carries 18
  // bytes of payload.
  std::ofstream(script_) << "import sys\nfrom scapy.all import *\nconf.verb = 0\n"
                            "def udp(n, tag):\n"
                            "  e = Ether(src='02:00:00:00:00:02', dst='02:00:00:00:00:01')\n"
                            "  return (e / Dot1Q(vlan=5) if tag else e) / IP(dst='192.0.2.1', id=n) / "
                            "UDP(dport="
                         << port
                         << ") / Raw((bytes(range(256)) * 6)[:n - (46 if tag else 42)])\n"
                            "frames = [udp(60, 0), udp(61, 0), udp(1514, 0), udp(1518, 1)]\n"
                            "if sys.argv[1] == 'send':\n"
                            "  sendp(frames, iface='"
                         << tap
                         << "')\n"
                            "  for f in frames: print(bytes(f).hex())\n"
                            "else:\n"
                            "  sniff(iface='"
                         << tap
                         << "', count=int(sys.argv[2]), timeout=20, lfilter=lambda p: UDP in p and p[UDP].dport == "
                         << port
                         << ", started_callback=lambda: print('ready', flush=True), "
                            "prn=lambda p: print(bytes(p).hex(), flush=True))\n";
}

ScapyPort::~ScapyPort() {
  // pclose waits for the child, so the script is removed only after its sniff has ended.
  if (sniff_) ::pclose(sniff_);
  std::remove(script_.c_str());
}

std::vector<std::vector<uint8_t>> ScapyPort::send() {
  FILE* sent = ::popen((python_ + " send").c_str(), "r");
  if (!sent) return {};
  // Four matches the number of frames the script builds.
  std::vector<std::vector<uint8_t>> frames = frames_of_hex(sent, 4);
  ::pclose(sent);
  return frames;
}

bool ScapyPort::start_sniff(size_t count) {
  count_ = count;
  sniff_ = ::popen((python_ + " sniff " + std::to_string(count)).c_str(), "r");
  char ready[64] = {};
  // Blocks until the script prints its first line; if it exits before that, the read fails and the
  // result is false.
  return sniff_ && std::fgets(ready, sizeof ready, sniff_) && std::string(ready) == "ready\n";
}

std::vector<std::vector<uint8_t>> ScapyPort::sniffed() {
  if (!sniff_) return {};
  std::vector<std::vector<uint8_t>> frames = frames_of_hex(sniff_, count_);
  ::pclose(sniff_);
  // Cleared so that the destructor does not close the pipe a second time.
  sniff_ = nullptr;
  return frames;
}

}  // namespace hw::np4gs3
