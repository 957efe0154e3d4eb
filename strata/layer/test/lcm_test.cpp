// The layer-control signals byte for byte, as the layers build them.
#include <gtest/gtest.h>

#include <vector>

#include "strata/layer/lcm.h"
#include "ose/test_kernel.h"

namespace strata {
namespace {

using namespace ose::test;

// The pointer comes by value, so &sig is the address of a local copy and the caller still owns the
// signal and has to free it. The copy starts at the signal number and is as long as sigsize()
// says, so a wrong size fails a comparison just as a wrong byte does. The signal must not be null.
std::vector<uint8_t> bytes(ose::SIGNAL* sig) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(sig);
  return std::vector<uint8_t>(b, b + ose::sigsize(&sig));
}

// The image of big-endian words, then `tail` bytes.
std::vector<uint8_t> image(std::initializer_list<uint32_t> words, std::initializer_list<uint8_t> tail = {}) {
  std::vector<uint8_t> out;
  // The shifts 24, 16, 8 and 0 put the high byte first whatever the host's byte order: 0x12345
  // becomes 00 01 23 45.
  for (uint32_t w : words)
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(w >> shift));
  out.insert(out.end(), tail);
  return out;
}

TEST(Lcm, SignalsByteForByte) {
  in_kernel([] {
    const LcmMac a{{1, 2, 3, 4, 5, 6}}, b{{7, 8, 9, 10, 11, 12}}, c{{13, 14, 15, 16, 17, 18}};
    ose::SIGNAL* rqst = LCM_connRqst::make({0x50020000}, {0x40001003}, 0x12345, 9);
    // Built with the same arguments as rqst, because answer() turns this very signal into the
    // response. The sender 0x40001003 becomes the destination, 0x50022001 the sender, 0x4000c
    // takes the place of 0x12345, and the last word goes, so the signal shrinks from 24 to 20
    // bytes.
    ose::SIGNAL* resp = LCM_connRqst::make({0x50020000}, {0x40001003}, 0x12345, 9);
    LCM_connResp::answer(resp, {0x50022001}, 0x4000c);
    struct Case {
      const char* name;
      ose::SIGNAL* sig;
      std::vector<uint8_t> expected;
    };
    // Byte fields stand at the front of their word with zeros after them: 9 is expected as
    // 0x09000000 and true as 0x01000000. In linkState, two zero bytes follow the first address, so
    // that 1000 (00 00 03 e8) starts on a word boundary.
    const Case cases[] = {
        {"hunt", LCM_hunt::make({0x40000000}, LCM_hunt::kHal), image({0xd01, 0, 0x40000000, 0x00FF0000})},
        {"peer hunt", LCM_hunt::make({0x40001003}, LCM_hunt::peer(0x5002)), image({0xd01, 0, 0x40001003, 0x50020000})},
        {"detach", LCM_detach::make(LCM_detach::kNumber, {0x40000000}, LCM_hunt::kEvtMgr, 0x2a),
         image({0xd02, 0, 0x40000000, 2, 0x2a})},
        {"HAL detach", LCM_detach::make(LCM_detach::kHalNumber, {0x40000000}, LCM_hunt::kHal, 0x2b),
         image({0xd0d, 0, 0x40000000, 0x00FF0000, 0x2b})},
        {"cairnInited", LCM_cairnInited::make({0x40001003}, 7), image({0xd03, 0, 0x40001003, 0, 7})},
        {"connRqst", rqst, image({0xd04, 0, 0x50020000, 0x40001003, 0x12345, 0x09000000})},
        {"connResp", resp, image({0xd05, 0, 0x40001003, 0x50022001, 0x4000c})},
        {"connTmo", LCM_connTmo::make({0x40001003}, {0x50020000}), image({0xd06, 0, 0x40001003, 0x50020000})},
        {"disconnect", LCM_disconnect::make({0x50022001}, {0x40001003}, true),
         image({0xd07, 0, 0x50022001, 0x40001003, 0x01000000})},
        {"linkState", LCM_linkState::make({0x40001003}, {0x50022001}, kTesting, a, b, c, 1000),
         image({0xd0b, 0, 0x40001003, 0x50022001, 2},
               {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0x03, 0xe8, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0, 0})},
        {"delIf", LCM_delIf::make({0x40001003}, 2), image({0xd0c, 0, 0x40001003, 0x40001003, 0x02000000})},
        {"preShutdown", LCM_preShutdown::make({0x50022001}), image({0xd0e, 0, 0x50022001})},
    };
    for (const Case& k : cases) {
      // A null signal ends the lambda here, before bytes() would read through it.
      ASSERT_NE(k.sig, nullptr) << k.name;
      EXPECT_EQ(bytes(k.sig), k.expected) << k.name;
      ose::SIGNAL* sig = k.sig;
      ose::free_buf(&sig);
    }
  });
}

TEST(Lcm, TheLayerStatusAndItsInterfaceRecord) {
  in_kernel([] {
    ose::SIGNAL* bare = LCM_layerStatus::make({0x70010000}, 1, kUp, 0x1234, 3, 4, nullptr);
    std::vector<uint8_t> expected = image({0xd0a, 0, 0, 0x70010000, 0x01000000, 3, 0x1234, 0x03040000, 0});
    // Nine words give 36 bytes, and resize() fills the rest with zeros: without an interface
    // record the signal keeps its full 72 bytes.
    expected.resize(72);
    EXPECT_EQ(bytes(bare), expected);
    ose::free_buf(&bare);

    LayerIfStatus lif;
    lif.id = 0x1003;
    lif.admin = 1;
    lif.state = kTesting;
    lif.mtu = 1500;
    lif.speed = 100;
    lif.lastChange = 0x55;
    lif.peerPid = 0x2a;
    lif.peer = {0x50022001};
    lif.peerLinkState = kUp;
    ose::SIGNAL* full = LCM_layerStatus::make({0x40000000}, 0, kDown, 9, 0, 1, &lif);
    // The ninth word, 0 in the bare signal, is 0x00010000 when a record follows. The id 0x1003 and
    // the admin byte 1 share the next word, 0x10030100.
    EXPECT_EQ(bytes(full), image({0xd0a, 0, 0, 0x40000000, 0, 1, 9, 0x00010000, 0x00010000, 0x10030100, 2, 1500, 100,
                                  0x55, 0, 0x2a, 0x50022001, 3}));
    ose::free_buf(&full);
  });
}

TEST(Lcm, EachVariantHasItsSize) {
  struct Case {
    ose::SIGSELECT number;
    ose::OSBUFSIZE size;
  };
  // Sizes include the four bytes of the signal number. For 0xd0a the minimum is 12, although
  // make() builds 72 bytes.
  const Case cases[] = {{0xd01, 16}, {0xd02, 20}, {0xd03, 20}, {0xd04, 24}, {0xd05, 20},
                        {0xd06, 16}, {0xd07, 20}, {0xd08, 12}, {0xd09, 12}, {0xd0a, 12},
                        {0xd0b, 48}, {0xd0c, 20}, {0xd0d, 20}, {0xd0e, 12}, {0xdff, 12}};
  for (const Case& c : cases) EXPECT_EQ(LCM_SIGNAL::minimumSize(c.number), c.size) << std::hex << c.number;
}

}  // namespace
}  // namespace strata
