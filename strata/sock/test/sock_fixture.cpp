// The socket layer's test fixture.

#include "sock_fixture.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ose/bytes.h"
#include "strata/layer/lcm.h"

namespace strata::test {

using Sig = SockSignals;

// Runs a socket layer in a process of its own beside a scripted IP layer, and builds the datagrams
// fed to it. start() brings both up; the sending helpers then act as the IP layer or as a stranger
// and call settle() before they return. The step signal is caught here before the layer sees it:
// `step` runs in the layer's process and the same buffer goes back as the answer act() waits for,
// while other signals pass on to Sock. The datagram builders compute checksums with their own
// code, so they can be held against the layer's.
bool TestSock::l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) {
  if (ose::get32(*sig, 0) != kStep) return Sock::l_rxSig(sig, sender);
  if (step) step();
  ose::put32(*sig, 0, kStepDone);
  ose::send(sig, sender);
  return true;
}

LayerIfIndex SockTest::downlink() const { return makeIfIndex(makeLayerId(kSock, kRealm), makeLayerIfId(kDownlink, 1)); }
LayerIfIndex SockTest::ipUplink() const { return makeIfIndex(makeLayerId(kIp, kRealm), makeLayerIfId(kUplink, 1)); }

void SockTest::start(bool registered, uint32_t flag) {
  startBroker();
  // The peer is made before the layer's process starts, so that it is there for the connection
  // request. Its handler owns each signal: it answers with it or frees it.
  ip = std::make_unique<FakePeer>("ip.1", [this](ose::SIGNAL** sig) {
    const uint32_t number = number_of(*sig);
    if (number == LCM_connRqst::kNumber) {
      answerConnectLinkUp(sig, LcmMac{}, 1000);
    } else if (number == Sig::kSaLookup && !lookupSilent) {
      // The request itself becomes the answer, so its id comes back unchanged unless lookupWrongId
      // raises it by one.
      ose::put32(*sig, 0, Sig::kSaAnswer);
      ose::put32(*sig, Sig::kSaSource, lookupAnswer);
      if (lookupWrongId) ose::put32(*sig, Sig::kSaId, ose::get32(*sig, Sig::kSaId) + 1);
      ose::send(sig, ose::sender(sig));
    } else {
      ose::free_buf(sig);
    }
  });
  sockBlock = ose::create_block("sockBlock", 0, false, 0, false);
  sockPid = ose::create_process(
      ose::OS_PRI_PROC, "sock.1",
      [this] {
        // The layer lives on its process's stack, so `sock` is good only while l_main() runs.
        TestSock self(0, kRealm);
        sock = &self;
        self.l_main();
      },
      0, 20, 0, sockBlock, nullptr, 0, 0);
  // Set between creation and start, so the process finds its environment complete when it first
  // runs.
  for (auto [key, value] : {std::pair{"VAZI_SUBSCRIBER", "0"}, std::pair{"VAZI_REALM", "1"},
                            std::pair{"LAYER_MGR", "1"}, std::pair{"SLOT", "1"}})
    ose::set_env(sockPid, key, value);
  ose::start(sockPid);
  // Waits at most 200 times 10 ms for the registration and then goes on without failing; a test
  // that depends on it has to check.
  for (int i = 0; i < 200 && !ip->count(Sig::kProtoReg); ++i) ose::delay(10);
  // 24 bytes are the 12 before the words and three words: to, from, flag.
  if (registered) fromIp(Sig::kProtoReged, {downlink().word, ipUplink().word, flag}, 24);
  settle();
}

// Blocks until the step has run, so `what` may refer to the caller's locals.
void SockTest::act(const std::function<void()>& what) {
  sock->step = what;
  ose::SIGNAL* step = ose::alloc(8, TestSock::kStep);
  ose::send(&step, sockPid);
  take(TestSock::kStepDone);
}

namespace {

ose::SIGNAL* control(ose::SIGSELECT number, const std::vector<uint32_t>& words, ose::OSBUFSIZE size) {
  // Size 0 means just enough room: three words make 24 bytes. A larger size leaves zeros at the
  // end, a smaller one cuts words off, which the loop's bound sees to.
  if (!size) size = ose::OSBUFSIZE(12 + 4 * words.size());
  ose::SIGNAL* sig = ose::alloc(size, number);
  // The first four bytes hold the signal's number and must not be cleared.
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  for (size_t i = 0; i < words.size() && 12 + 4 * i + 4 <= size; ++i) ose::put32(sig, 12 + 4 * i, words[i]);
  return sig;
}

}  // namespace

void SockTest::fromIp(ose::SIGSELECT number, const std::vector<uint32_t>& words, ose::OSBUFSIZE size) {
  ose::SIGNAL* sig = control(number, words, size);
  // Sent in the name of the IP peer, where fromStranger() sends as the calling process.
  ose::send_w_s(&sig, ip->pid, sockPid);
  settle();
}

void SockTest::fromStranger(ose::SIGSELECT number, const std::vector<uint32_t>& words) {
  ose::SIGNAL* sig = control(number, words, 0);
  ose::send(&sig, sockPid);
  settle();
}

void SockTest::addAddresses(const std::vector<uint32_t>& addresses) {
  // The count lies at +20 and the first address at +24; two addresses make a signal of 32 bytes.
  std::vector<uint32_t> words = {downlink().word, ipUplink().word, uint32_t(addresses.size())};
  words.insert(words.end(), addresses.begin(), addresses.end());
  fromIp(Sig::kAddAddr, words);
}

void SockTest::removeAddresses(const std::vector<uint32_t>& addresses) {
  std::vector<uint32_t> words = {downlink().word, ipUplink().word, uint32_t(addresses.size())};
  words.insert(words.end(), addresses.begin(), addresses.end());
  fromIp(Sig::kRemAddr, words);
}

void SockTest::packet(const std::vector<uint8_t>& datagram) {
  constexpr uint32_t kRoom = 14;
  // The end counts from kData and includes the room in front: a datagram of 29 bytes ends at 43.
  const uint32_t end = kRoom + uint32_t(datagram.size());
  ose::SIGNAL* pdu = ose::alloc(ose::OSBUFSIZE(PduSig::kOverhead + end), PduSig::kNumber);
  // Clears the header after the number and the room, up to where the datagram is copied in.
  std::memset(reinterpret_cast<uint8_t*>(pdu) + 4, 0, PduSig::kData + kRoom - 4);
  ose::put32(pdu, PduSig::kDest, downlink().word);
  ose::put32(pdu, PduSig::kSource, ipUplink().word);
  ose::put8(pdu, PduSig::kRoom, kRoom);
  ose::put32(pdu, PduSig::kEnd, end);
  std::memcpy(reinterpret_cast<uint8_t*>(pdu) + PduSig::kData + kRoom, datagram.data(), datagram.size());
  // The guard word stands directly after the last data byte, whatever its alignment.
  ose::put32(pdu, PduSig::kData + end, PduSig::kGuard);
  ose::send_w_s(&pdu, ip->pid, sockPid);
  settle();
}

uint32_t SockTest::activeVariable() const { return uint32_t(ose::get_envp(sockBlock, "ACTIVE_ADDR")); }

std::string SockTest::netns() const {
  char* text = ose::get_env(sockBlock, "REALM_NETNS");
  std::string path = text ? text : "";
  // The text is a buffer handed to the caller, so it is freed once copied.
  if (text) ose::free_buf(&text);
  return path;
}

std::vector<std::vector<uint8_t>> SockTest::packets() const {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& g : ip->got)
    if (ose::get32(g.data(), 0) == PduSig::kNumber) out.push_back(g);
  return out;
}

bool SockTest::awaitPackets(size_t n) const {
  // Gives up after 500 waits of 2 ms, about a second.
  for (int i = 0; i < 500 && packets().size() < n; ++i) ose::delay(2);
  return packets().size() >= n;
}

int SockTest::realmSocket(int type) const {
  // A socket stays in the namespace its thread was in when it was made. So the thread enters the
  // realm's, makes the socket and returns to the one opened here; -1 comes back when the realm's
  // cannot be entered.
  const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int there = ::open(netns().c_str(), O_RDONLY | O_CLOEXEC);
  int s = -1;
  if (there >= 0 && ::setns(there, CLONE_NEWNET) == 0) {
    s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    ::setns(home, CLONE_NEWNET);
  }
  ::close(there);
  ::close(home);
  return s;
}

// The command's exit status is not passed on; a failure shows only in the text, which includes its
// error output.
std::string SockTest::inRealm(const std::string& command) const {
  std::string out;
  FILE* p = ::popen(("nsenter --net=" + netns() + " " + command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// --- Datagrams

namespace {

uint32_t sum(const uint8_t* p, size_t n) {
  uint64_t s = 0;
  // Even offsets are high bytes, so an odd last byte counts as if a 0 followed: 01 02 03 gives
  // 0x0102 + 0x0300 = 0x0402.
  for (size_t i = 0; i < n; ++i) s += (i % 2 == 0) ? uint64_t(p[i]) << 8 : p[i];
  while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
  return uint32_t(s);
}

// Folds again because callers may add two folded sums: 0xFFFF + 0xFFFF = 0x1FFFE folds to 0xFFFF
// and gives 0.
uint16_t complement(uint32_t s) {
  while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
  return uint16_t(~s);
}

std::vector<uint8_t> ipv4(uint32_t src, uint32_t dst, uint8_t protocol, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> d(20 + payload.size());
  // Version 4 and a header of 5 words, thus no options; the fixed offset 20 in the other helpers
  // rests on this.
  d[0] = 0x45;
  ose::put16(d.data(), 2, uint16_t(d.size()));
  d[8] = 64;
  d[9] = protocol;
  ose::put32(d.data(), 12, src);
  ose::put32(d.data(), 16, dst);
  // The checksum field is still 0 here, as the sum requires.
  ose::put16(d.data(), 10, complement(sum(d.data(), 20)));
  std::memcpy(d.data() + 20, payload.data(), payload.size());
  return d;
}

// The pseudo-header's sum and the segment's, complemented.
uint16_t pseudoSum(const std::vector<uint8_t>& d, size_t segment) {
  uint8_t pseudo[12];
  std::memcpy(pseudo, d.data() + 12, 8);
  pseudo[8] = 0;
  pseudo[9] = d[9];
  ose::put16(pseudo, 10, uint16_t(segment));
  // The segment is summed with its checksum field as it stands: a cleared field yields the value
  // to store, a right one yields 0.
  return complement(sum(pseudo, 12) + sum(d.data() + 20, segment));
}

}  // namespace

uint16_t Datagram::segmentSum(const std::vector<uint8_t>& d) { return pseudoSum(d, d.size() - 20); }

std::vector<uint8_t> Datagram::udp(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport,
                                   const std::string& payload, bool checksum) {
  std::vector<uint8_t> u(8 + payload.size());
  ose::put16(u.data(), 0, sport);
  ose::put16(u.data(), 2, dport);
  ose::put16(u.data(), 4, uint16_t(u.size()));
  std::memcpy(u.data() + 8, payload.data(), payload.size());
  std::vector<uint8_t> d = ipv4(src, dst, 17, u);
  // Offset 26 is the UDP checksum, 20 + 6. Left at 0 it means, over IPv4, that the sender computed
  // none.
  if (checksum) ose::put16(d.data(), 26, pseudoSum(d, u.size()));
  return d;
}

std::vector<uint8_t> Datagram::tcp(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport,
                                   const std::string& payload) {
  std::vector<uint8_t> t(20 + payload.size());
  ose::put16(t.data(), 0, sport);
  ose::put16(t.data(), 2, dport);
  // A header of 5 words, and in the next byte the flags PSH and ACK.
  t[12] = 0x50;
  t[13] = 0x18;
  ose::put16(t.data(), 14, 1024);
  std::memcpy(t.data() + 20, payload.data(), payload.size());
  std::vector<uint8_t> d = ipv4(src, dst, 6, t);
  // Offset 36 is the TCP checksum, 20 + 16.
  ose::put16(d.data(), 36, pseudoSum(d, t.size()));
  return d;
}

std::vector<uint8_t> Datagram::icmpEcho(uint32_t src, uint32_t dst, uint8_t type, const std::string& payload) {
  std::vector<uint8_t> m(8 + payload.size());
  m[0] = type;
  std::copy(payload.begin(), payload.end(), m.begin() + 8);
  // ICMP sums its own message only, without a pseudo-header.
  ose::put16(m.data(), 2, complement(sum(m.data(), m.size())));
  return ipv4(src, dst, 1, m);
}

std::vector<uint8_t> Datagram::raw(uint32_t src, uint32_t dst, uint8_t protocol, size_t payload) {
  return ipv4(src, dst, protocol, std::vector<uint8_t>(payload, 0xAB));
}

bool have(const char* cmd) { return std::system(("command -v " + std::string(cmd) + " >/dev/null").c_str()) == 0; }

}  // namespace strata::test
