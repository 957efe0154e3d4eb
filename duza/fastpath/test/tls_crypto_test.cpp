// The public-key interface and the random pools on the card's Nitrox, the
// record processor's interface on its HIFN (the models of hw/crypto),
// opened through the device server and controlled through the device layer
// as the fast path does it.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "appmgr/ddal_server.h"
#include "appmgr/signals/ddal_signals.h"
#include "board/devices.h"
#include "duza/fastpath/tls_crypto.h"
#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/osm_events_seen.h"
#include "duza/system/util/duza_ostringstream.h"
#include "duza/system/testing/c14_double.h"
#include "fp_run_failing.h"
#include "hw/crypto/nitrox.h"
#include "hw/crypto/test_key.h"
#include "hw/crypto/tls_prf.h"
#include "kos/ddal.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/services.h"
#include "runtime_fixture.h"

namespace duza {
namespace {

using hw::crypto::test::TestKey;
using hw::crypto::test::tls_prf;
using loadmod::test::be_the_event_manager;

// A send of the Nitrox refused by the driver, for the test that asks; the
// sends counted.
bool g_refuseSends = false;
// This count is not set back between tests, unlike g_refuseSends, so a test takes its value first
// and compares against that: equal for nothing sent, one more for a single send.
uint32_t g_sends = 0;

// Stands in front of the board's own rootbios. Other operations, and sends while no refusal is
// asked for, pass through with their arguments unchanged, so the device model behaves the same
// with or without this layer.
ose::OSADDRESS refusing_rootbios(ose::OSADDRESS operation, ose::OSADDRESS words, ose::OSADDRESS result,
                                 ose::OSADDRESS length) {
  // The operation is named by the first word of the parameter block. A null block is passed on
  // without being read.
  if (words && reinterpret_cast<const uint32_t*>(words)[0] == hw::crypto::kNitroxSend) {
    // Counted before the refusal is decided, so a refused send counts as well.
    ++g_sends;
    if (g_refuseSends) return board::kNitroxSendFailure;
  }
  return board::rootbios(operation, words, result, length);
}

// The card's Nitrox opened as the fast path opens it, on the real clock (the
// model's cores run on it), the test being the event manager.
struct Nitrox {
  kos::DdalClient* ddal = nullptr;
  kos::DdalHandle* handle = nullptr;
  hw::crypto::Nitrox& model() const { return board::card_nitrox(); }
};

// Runs the body in a fresh kernel with the device already open. The ASSERTs in here return from
// this lambda alone: a failed setup step skips the body, while a failed ASSERT in the body returns
// here and the device is still closed. The second argument opens another device by the same path,
// which the failed query test uses.
void with_nitrox(const std::function<void(Nitrox&)>& body, const char* device = "NITROX1") {
  ose::KernelConfig config = ose::test::virtual_config();
  config.virtual_clock = false;
  // A test may leave the refusal switched on, as
  // ARefusedInstructionGivesBadIoctlWithTheDriversCode does. Without this reset the next test's
  // first send would be refused too.
  g_refuseSends = false;
  const int status = loadmod::test::in_fresh_kernel_to_the_end(
      [&](const std::string&) {
        be_the_event_manager();
        // Installed before the device server starts, so the whole life of the device runs through
        // the counting function. A send during start-up would be counted as well, one more reason
        // to compare g_sends with an earlier value.
        ose::bios_install("rootbios", refusing_rootbios);
        appmgr::start_ddal();
        Nitrox n;
        ASSERT_EQ(kos::ddal_sync_init(&n.ddal), kos::DDAL_SUCCESS);
        char* name = nullptr;
        // The query turns the device's identifier into the name that the open needs. The name is
        // handed over as a heap block, which the caller frees with the module heap's free once the
        // open has used it.
        ASSERT_EQ(kos::ddal_sync_query(n.ddal, appmgr::DDAL_QUERY_DEVICE, device, "", &name), kos::DDAL_SUCCESS);
        ASSERT_EQ(kos::ddal_sync_open(n.ddal, name, "x", &n.handle), kos::DDAL_SUCCESS);
        loadmod::free(name);
        body(n);
        // The handle was opened through this client, so it is closed while the client still
        // exists; finalizing comes last.
        kos::ddal_sync_close(n.ddal, n.handle);
        kos::ddal_finalize(&n.ddal);
      },
      config);
  EXPECT_EQ(status, 0);
}

// Arena bytes of the module heap, zeroed, freed at the end of the case.
struct ArenaBytes {
  uint8_t* p;
  // The zeroing matters to the tests, not just the memory: several of them show that nothing was
  // laid out by comparing a buffer with zeros. The block comes from the arena because its address
  // is passed on as a 32-bit word.
  explicit ArenaBytes(size_t n) : p(static_cast<uint8_t*>(loadmod::calloc(1, n))) {}
  ~ArenaBytes() { loadmod::free(p); }
  // Two copies would free the same block twice. This also makes the structs holding such members
  // uncopyable, which RsaCall and HandshakeCall need because they store addresses of their own
  // fields.
  ArenaBytes(const ArenaBytes&) = delete;
  ArenaBytes& operator=(const ArenaBytes&) = delete;
};

// Waits (10 s at most) for a completion word to leave 255.
uint8_t await(const uint8_t* completion) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  uint8_t code;
  // The word is read before the clock is looked at, so a finished call returns without sleeping.
  // After the deadline the result is still CAPI_NOT_DONE, and the caller's comparison fails
  // instead of the test hanging.
  while ((code = capi_completionCode(completion)) == CAPI_NOT_DONE && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  return code;
}

TEST(Capi, EveryResultAndDriverCodeHasItsText) {
  // The last two rows are values without a text of their own: 1 lies between the known 0 and 2,
  // and 256 directly behind the known 255. Both must give the fallback text, not a neighbour's.
  const std::pair<uint32_t, const char*> results[] = {
      {0, "OK"},
      {2, "BAD_RECORD"},
      {11, "BAD_SIZE_OR_DLEN_VAL"},
      {12, "BAD_PKCS_PAD_OR_LENGTH"},
      {14, "BAD_PKCS_TYPE"},
      {255, "NOT_DONE"},
      {258, "BAD_IOCTL"},
      {259, "KEY_ALLOC_FAILURE"},
      {260, "BAD_KEY_HANDLE"},
      {384, "ILLEGAL_INPUT_LENGTH"},
      {385, "ILLEGAL_OUTPUT_LENGTH"},
      {386, "ILLEGAL_KEY_LENGTH"},
      {387, "ILLEGAL_INPUT_ALIGNMENT"},
      {1, "unknown code"},
      {256, "unknown code"},
  };
  for (const auto& [rc, text] : results) EXPECT_STREQ(capi_rcToString(rc), text) << rc;

  // The Nitrox codes run without a gap from 0x1A000000 to 0x1A000016. The values just outside at
  // either end, 0x1A000017 and 0x19FFFFFF, must give the fallback text, while the device layer's
  // general codes give their own names.
  const std::pair<int32_t, const char*> driver[] = {
      {0x1A000000, "Nitrox device has not been started"},
      {0x1A000001, "Nitrox device driver memory allocation failure"},
      {0x1A000002, "Nitrox device driver received a bad control parameter"},
      {0x1A000003, "Nitrox device has already been started"},
      {0x1A000004, "Nitrox device driver failed to deallocate memory"},
      {0x1A000005, "Nitrox device driver couldn't locate microcode in instruction"},
      {0x1A000006, "Nitrox device driver failed to find microcode data"},
      {0x1A000007, "Nitrox boot microcode load failed"},
      {0x1A000008, "Nitrox device returned an invalid number of cores"},
      {0x1A000009, "Nitrox device failed to execute the boot init instruction"},
      {0x1A00000A, "Nitrox device failed to execute boot setup instruction"},
      {0x1A00000B, "Nitrox admin microcode load failed"},
      {0x1A00000C, "Nitrox device failed to execute admin setup instruction"},
      {0x1A00000D, "Nitrox main microcode load failed"},
      {0x1A00000E, "Nitrox device returned an invalid number of cores for normal operation"},
      {0x1A00000F, "Nitrox device driver failed to initialize key memory"},
      {0x1A000010, "Nitrox device driver failed to allocate memory for key memory init operation"},
      {0x1A000011, "Nitrox device driver failed to send instruction to the device"},
      {0x1A000012, "Nitrox device driver failed to administrative send instruction to the device"},
      {0x1A000013, "Nitrox device driver failed to send init key memory request to the device"},
      {0x1A000014, "Nitrox device driver failed to send boot init instruction to the device"},
      {0x1A000015, "Nitrox device driver failed to send boot setup ucode instruction to the device"},
      {0x1A000016, "Nitrox device driver did not recognize the requested operation"},
      {0x1A000017, "Unknown DDAL ERROR"},
      {0x19FFFFFF, "Unknown DDAL ERROR"},
      {kos::DDAL_ERR_NOT_FOUND, "DDAL_ERR_NOT_FOUND"},
      {kos::DDAL_FAILURE, "DDAL_FAILURE"},
  };
  for (const auto& [code, text] : driver) EXPECT_STREQ(nitrox1_err(code), text) << std::hex << code;
}

TEST(Capi, TheModulusLengthOfCrtAndPlainBlobs) {
  // The second byte of the blob tells the kinds apart: 3 for CRT, 2 for plain. The lengths below
  // include the 8-byte header, so 8 + 5 * 64 = 328 gives (656 - 16) / 5 = 128.
  const uint8_t crt[2] = {0, 3}, plain[2] = {0, 2};
  EXPECT_EQ(capi_pkeyModLen(crt, 8 + 5 * 64), 128u) << "1024-bit CRT: (2L - 16) / 5";
  EXPECT_EQ(capi_pkeyModLen(crt, 8 + 5 * 128), 256u);
  EXPECT_EQ(capi_pkeyModLen(plain, 8 + 2 * 128), 128u) << "plain: (L - 8) / 2";
  EXPECT_EQ(capi_pkeyModLen(plain, 8 + 2 * 256), 256u);
  // A plain blob's length read with the CRT flag: L = 520 gives (1040 - 16) / 5 = 204.8, cut to
  // 204 by the integer division. No error is reported for the mismatch.
  EXPECT_EQ(capi_pkeyModLen(crt, 8 + 2 * 256), 204u) << "the flag decides, not the length";
}

TEST(Capi, InitTakesItsLimitsFromTheDevicesCores) {
  with_nitrox([](Nitrox& n) {
    Capi capi;
    EXPECT_FALSE(capi.initialised());
    ASSERT_TRUE(capi.init(n.ddal, n.handle, ose::current_process()));
    EXPECT_TRUE(capi.initialised());
    // The two limits below follow from the number of cores, so the model's count is checked first.
    // A different count would then show here as the cause.
    EXPECT_EQ(n.model().cores(), 4u);
    EXPECT_EQ(capi.maxLatency(), 10200u) << "4 x 2550";
    // 10200 / 87 is 117 in integer division, and 2 more make 119.
    // ASilentDeviceIsPolledPollLimitTimes relies on this number.
    EXPECT_EQ(capi.pollLimit(), 119u) << "10200 / 87 + 2";
  });
}

TEST(Capi, AFailedQueryIsAFailedInit) {
  with_nitrox(
      [](Nitrox& n) {
        Capi capi;
        // The client and handle are both valid here, so the failure comes from the device's answer
        // and not from the check for missing arguments.
        EXPECT_FALSE(capi.init(n.ddal, n.handle, ose::current_process())) << "the HIFN does not answer the query";
        EXPECT_FALSE(capi.initialised());
      },
      "HIFN8154");
}

TEST(Capi, AMissingHandleOrDescriptorIsTheFastPathsError) {
  struct Case {
    const char* text;
    bool client, device;
  };
  const Case cases[] = {{"CapiHw: ddalHandle is NULL in init()!", false, true},
                        {"CapiHw: fd is NULL in init()!", true, false}};
  // Each case leaves out exactly one of the two arguments, so the text of the event shows which
  // check stopped it. The double and the settings are made anew for each round, so the second case
  // does not start from what the first left behind.
  with_nitrox([&](Nitrox& n) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      test::C14SysDouble c14;
      fp::fp_FatalSettings settings;
      // init is expected not to return, so it runs inside run_failing, which reports the death as
      // an outcome and lets the test carry on to look at the event.
      const test::Outcome outcome = test::run_failing(&settings, [&] {
        Capi capi;
        capi.init(c.client ? n.ddal : nullptr, c.device ? n.handle : nullptr, 0);
      });
      EXPECT_TRUE(outcome.died) << "the subscriber's process ends";
      const test::SeenOsmEvent seen = test::next_event();
      EXPECT_EQ(seen.id, duza_fp_internal_error.id);
      // The wanted text is searched for within the event's first string, so anything around it
      // does not matter to the test.
      EXPECT_NE(seen.first.find(std::string("%Error: ") + c.text), std::string::npos) << seen.first;
    }
  });
}

TEST(Capi, RandomBytesArriveAndTheCallIsFinishedOnce) {
  with_nitrox([](Nitrox& n) {
    Capi capi;
    ASSERT_TRUE(capi.init(n.ddal, n.handle, ose::current_process()));
    // The 8 bytes beyond the 64 asked for take the completion word, which the device writes
    // directly behind the result. A buffer of just the result's size would be overrun.
    ArenaBytes instruction(32), out(64 + 8);
    uint8_t* completion = nullptr;
    uint32_t wait = 0, handle = 0;
    ASSERT_EQ(capi.random(instruction.p, 64, out.p, &completion, &wait, &handle), CAPI_OK);
    EXPECT_EQ(completion, out.p + 64);
    EXPECT_EQ(wait, 2550u);
    const uint8_t expected[32] = {1, 1, 0, 8};  // opcode 1, mode 1, 64 / 8 words, no input
    // Compares the first 16 bytes: the 8-byte head and the input address, which is zero because a
    // random call has no input. The result address and the last word are checked separately below,
    // as the former is known only at run time.
    EXPECT_EQ(std::memcmp(instruction.p, expected, 16), 0);
    EXPECT_EQ(ose::get64(instruction.p, 16), ose::toWord32(out.p));
    EXPECT_EQ(ose::get64(instruction.p, 24), 0u);
    EXPECT_EQ(capi.pollUntilDone(completion, wait), CAPI_OK);
    // Shows that the device wrote something. Sixty-four random bytes could be zero by chance, but
    // with a probability of 1 in 2^512.
    EXPECT_NE(std::vector<uint8_t>(out.p, out.p + 64), std::vector<uint8_t>(64, 0));
    // Finishing gives the request back to the driver, so the handle is good for one call. The
    // second attempt is turned down by the driver and arrives as CAPI_BAD_IOCTL.
    EXPECT_EQ(capi.finishCall(instruction.p, handle), CAPI_OK);
    EXPECT_EQ(capi.finishCall(instruction.p, handle), CAPI_BAD_IOCTL) << "the driver forgot it";
  });
}

TEST(Capi, ARefusedInstructionGivesBadIoctlWithTheDriversCode) {
  with_nitrox([](Nitrox& n) {
    Capi capi;
    ASSERT_TRUE(capi.init(n.ddal, n.handle, ose::current_process()));
    ArenaBytes instruction(32);
    uint32_t handle = 0;
    // Switched on after init, so the refusal can only strike the send below.
    g_refuseSends = true;
    EXPECT_EQ(capi.sendInstruction(instruction.p, &handle), CAPI_BAD_IOCTL);
    // On a refused send the handle's word carries the driver's code instead of a handle. A caller
    // must look at the result before using the word as either.
    EXPECT_EQ(handle, board::kNitroxSendFailure);
  });
}

TEST(Capi, ASilentDeviceIsPolledPollLimitTimes) {
  with_nitrox([](Nitrox& n) {
    Capi capi;
    ASSERT_TRUE(capi.init(n.ddal, n.handle, ose::current_process()));
    // From here the model accepts requests and leaves their completion words alone, so the poll
    // can end only by running out of tries.
    n.model().set_forced_code(hw::crypto::Nitrox::kSilent);
    ArenaBytes instruction(32), out(16);
    uint8_t* completion = nullptr;
    uint32_t wait = 0, handle = 0;
    ASSERT_EQ(capi.random(instruction.p, 8, out.p, &completion, &wait, &handle), CAPI_OK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(capi.pollUntilDone(completion, 0), CAPI_NOT_DONE);
    // Only a lower bound can be checked: a sleep lasts at least its time, but a busy machine may
    // stretch it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(119)) << "119 sleeps of 1 ms";
    n.model().set_forced_code(hw::crypto::kNitroxBadPkcsType);
    // The same buffers serve again, so the completion word must have been put back to not done by
    // the new call. The poll then ends with the code the device wrote, which it passes on
    // unchanged.
    ASSERT_EQ(capi.random(instruction.p, 8, out.p, &completion, &wait, &handle), CAPI_OK);
    EXPECT_EQ(capi.pollUntilDone(completion, 0), CAPI_BAD_PKCS_TYPE);
  });
}

// Finishing a call with scatter components puts the head and tail bytes the
// device left in the result area at the components' unaligned ends.
TEST(Capi, FinishingAScatterCallCopiesTheHeadsAndTailsIntoPlace) {
  with_nitrox([](Nitrox& n) {
    Capi capi;
    ASSERT_TRUE(capi.init(n.ddal, n.handle, ose::current_process()));
    // A finished request to finish: a random instruction.
    ArenaBytes random(32), out(16);
    uint8_t* completion = nullptr;
    uint32_t wait = 0, handle = 0;
    // finishCall needs a handle the driver knows, and this real request supplies it. The
    // instruction given to finishCall is the hand-made one below, so the driver's part is genuine
    // while the copying works on lists the test controls.
    ASSERT_EQ(capi.random(random.p, 8, out.p, &completion, &wait, &handle), CAPI_OK);
    ASSERT_EQ(await(completion), CAPI_OK);

    ArenaBytes buffer(1024);
    // One buffer holds the four areas: the instruction at 0, the list at 64, the result area at
    // 256 and the target at 512. They are far enough apart for none to reach into the next.
    uint8_t* instruction = buffer.p;
    uint8_t* list = buffer.p + 64;
    uint8_t* result = buffer.p + 256;
    uint8_t* target = buffer.p + 512;  // 8-aligned
    // Bit 0x80 of this byte is set in the instructions that come with a gather and scatter list,
    // as the RSA and handshake layouts further down show. The random instruction has no list and
    // carries 1.
    instruction[1] = 0x83;
    ose::put64(instruction, 8, ose::toWord32(list));
    ose::put64(instruction, 16, ose::toWord32(result));
    // One gather component, then three scatter components: 3 + 20 bytes
    // (head 5, tail 7), 8 + 16 aligned (head 8, tail 0), 60 + 9 (head 4,
    // tail 5).
    ose::put16(list, 4, 1);
    ose::put16(list, 6, 3);
    // The list opens with 8 bytes that hold the two counts. Then come groups of 40 bytes: four
    // 16-bit lengths and four 64-bit addresses. One gather component still takes a whole group, so
    // the scatter components start at 8 + 40 = 48.
    uint8_t* scatterGroup = list + 8 + 40;
    const struct { uint32_t offset, length; } parts[] = {{3, 20}, {32, 16}, {60, 9}};
    for (size_t i = 0; i < 3; ++i) {
      ose::put16(scatterGroup, 2 * i, uint16_t(parts[i].length));
      ose::put64(scatterGroup, 8 + 8 * i, ose::toWord32(target + parts[i].offset));
      // Each component owns 16 bytes of the result area, 8 for the head and 8 for the tail. The
      // values tell where a byte came from: byte 9 of the second component is 0x20 + 9 = 0x29, so
      // a copy from the wrong place is seen.
      for (size_t b = 0; b < 16; ++b) result[16 * i + b] = uint8_t(0x10 * (i + 1) + b);
    }
    // A filler that occurs in none of the three patterns, so any byte written outside the heads
    // and tails shows up in the comparison.
    std::memset(target, 0xEE, 128);
    ASSERT_EQ(capi.finishCall(instruction, handle), CAPI_OK);

    // The middle parts stay 0xEE, since finishing copies the ends and leaves the whole words
    // between to the device. For 20 bytes at 3 the head covers 3 to 7, the middle 8 to 15 and the
    // tail 16 to 22. The 9 bytes at 60 have no middle at all.
    std::vector<uint8_t> expected(128, 0xEE);
    const auto place = [&](uint32_t at, const uint8_t* from, uint32_t n) { std::memcpy(&expected[at], from, n); };
    place(3, result, 5);        // 8 - 3 bytes of the head
    place(16, result + 8, 7);   // (3 + 20) mod 8 bytes of the tail at 16
    place(32, result + 16, 8);  // an aligned start takes the whole head
    place(60, result + 32, 4);  // 8 - 60 mod 8
    place(64, result + 40, 5);  // (60 + 9) mod 8 at 64
    EXPECT_EQ(std::vector<uint8_t>(target, target + 128), expected);
  });
}

// An RSA call's instruction and gather list in the crypto buffer.
struct RsaCall {
  ArenaBytes buffer{2048};
  ArenaBytes key{1024};
  ArenaBytes input{512};
  ArenaBytes result{512 + 8};
  // The call reports through these three words, whose addresses stand in arg. The object must
  // therefore stay where it was built for as long as the call may write to it.
  uint32_t completion = 0, wait = 0, handle = 0;
  capiArg_t arg{};

  // The block type is always passed on, but the key type decides how the key bytes are read: a
  // private key is a blob with an 8-byte header, a public one is two numbers of M bytes without a
  // header.
  RsaCall(const std::vector<uint8_t>& keyBytes, uint32_t keyType, uint8_t blockType) {
    std::memcpy(key.p, keyBytes.data(), keyBytes.size());
    arg.cryptoBuf = ose::toWord32(buffer.p);
    arg.completion = ose::toWord32(&completion);
    arg.wait = ose::toWord32(&wait);
    arg.handle = ose::toWord32(&handle);
    arg.result1 = ose::toWord32(result.p);
    arg.further[CAPI_RSA_KEY_TYPE] = keyType;
    arg.further[CAPI_RSA_KEY] = ose::toWord32(key.p);
    arg.further[CAPI_RSA_KEY_LEN] = uint32_t(keyBytes.size());
    arg.further[CAPI_RSA_INPUT] = ose::toWord32(input.p);
    arg.further[CAPI_RSA_BLOCK_TYPE] = blockType;
  }
  // The interface lays out its 32-byte instruction at 816 of the crypto buffer, with the list
  // directly behind it at 848. finishCall is given this same place later.
  std::vector<uint8_t> instruction() const { return {buffer.p + 816, buffer.p + 848}; }
  // An RSA call has two gather components and no scatter component, so its list is 8 bytes of
  // counts and one group of 40, 48 bytes in all.
  std::vector<uint8_t> list() const { return {buffer.p + 848, buffer.p + 848 + 48}; }
};

// `head` followed by the addresses, each 8 bytes big-endian.
std::vector<uint8_t> with_addresses(std::vector<uint8_t> head, std::initializer_list<uint64_t> addresses) {
  for (uint64_t address : addresses) {
    // The vector grows first and the address goes into the new last 8 bytes. Offsets are used
    // rather than pointers because growing may move the data.
    head.resize(head.size() + 8);
    ose::put64(head.data(), head.size() - 8, address);
  }
  return head;
}

TEST(Capi, AnRsaCallLaysOutItsInstructionAndGatherListByteForByte) {
  struct Case {
    const char* name;
    uint16_t m;
    bool crt;
    uint32_t keyType;
    uint8_t opcode, mode, byte3;
    uint32_t wait;
  };
  const Case cases[] = {
      {"1024-bit CRT private", 128, true, kCapiPrivateKey, 0x13, 0x84, 0x80 | 15, 658},
      {"2048-bit CRT private", 256, true, kCapiPrivateKey, 0x13, 0x82, 0x80 | 15, 658},
      {"1024-bit plain private", 128, false, kCapiPrivateKey, 0x13, 0x84, 15, 658},
      {"2048-bit public", 256, false, 0, 0x17, 0x82, 15, 125},
  };
  with_nitrox([&](Nitrox& n) {
    Capi capi;
    ASSERT_TRUE(capi.init(n.ddal, n.handle, ose::current_process()));
    n.model().set_forced_code(hw::crypto::Nitrox::kSilent);  // the layout, not the computation
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const bool priv = c.keyType == kCapiPrivateKey;
      // The sizes follow the key's form. For M = 128 a CRT blob is 8 + 5 * 64 = 328 bytes and a
      // plain one 8 + 256 = 264; the public key for M = 256 is 512 bytes. The contents may stay
      // zero since the device does not compute here.
      std::vector<uint8_t> key(priv ? (c.crt ? 8 + 5 * c.m / 2 : 8 + 2 * c.m) : 2 * c.m, 0);
      if (priv) key[1] = c.crt ? 3 : 2;
      RsaCall call(key, c.keyType, 2);
      ASSERT_EQ(capi.rsaEncrypt(call.arg), CAPI_OK);
      // The fourth byte is 15, with 0x80 added for a CRT key. The 6 at the end of the head is the
      // list's size in 8-byte words: 48 / 8. The three addresses are the list, the result and an
      // unused zero.
      EXPECT_EQ(call.instruction(), with_addresses({c.opcode, c.mode, 2, c.byte3, 0x40, 0, 0, 6},
                                                   {call.arg.cryptoBuf + 848u, call.arg.result1, 0}));
      // The key's component behind a private blob's header is the blob less
      // that header.
      const uint16_t keyComponent = uint16_t(priv ? key.size() - 8 : key.size());
      // The list announces 2 gather and 0 scatter components, then the lengths of the input and
      // the key. For the 1024-bit CRT blob the key's length is 328 - 8 = 320, written as bytes 1
      // and 64. The unused places of the group stay zero.
      EXPECT_EQ(call.list(), with_addresses({0, 0, 0, 0, 0, 2, 0, 0, uint8_t(c.m >> 8), uint8_t(c.m),
                                             uint8_t(keyComponent >> 8), uint8_t(keyComponent), 0, 0, 0, 0},
                                            {call.arg.further[CAPI_RSA_INPUT],
                                             call.arg.further[CAPI_RSA_KEY] + (priv ? 8u : 0u), 0, 0}));
      EXPECT_EQ(call.completion, call.arg.result1 + c.m) << "behind the M-byte result";
      // The completion word is filled with 0xFF before the send, because 255 reads as not done. An
      // old 0 left there would look like a finished call.
      EXPECT_EQ(std::vector<uint8_t>(call.result.p + c.m, call.result.p + c.m + 8), std::vector<uint8_t>(8, 0xFF));
      EXPECT_EQ(call.wait, c.wait);
      EXPECT_NE(call.handle, 0u);
    }
  });
}

// A pre-master secret encrypted by OpenSSL comes back through Capi and the
// device, and one with a broken block gives 12.
TEST(Capi, AnOpensslCiphertextDecryptsThroughTheDevice) {
  for (const unsigned bits : {1024u, 2048u}) {
    SCOPED_TRACE(bits);
    const TestKey key(bits);
    std::vector<uint8_t> secret(48);
    ASSERT_EQ(RAND_bytes(secret.data(), 48), 1);
    // The first two bytes of a pre-master secret are the protocol version, here 0x0301 for TLS
    // 1.0. The other 46 remain random.
    secret[0] = 3;
    secret[1] = 1;
    const std::vector<uint8_t> cipher = key.openssl(EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, secret);
    ASSERT_EQ(cipher.size(), key.m);
    with_nitrox([&](Nitrox& n) {
      Capi capi;
      ASSERT_TRUE(capi.init(n.ddal, n.handle, ose::current_process()));
      for (const bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "a broken block" : "the ciphertext");
        RsaCall call(key.crt, kCapiPrivateKey, 2);
        std::memcpy(call.input.p, cipher.data(), cipher.size());
        // Changing one bit of the ciphertext makes the decryption yield an unrelated block, whose
        // padding is then almost certainly wrong. The device reports this in the completion word.
        if (broken) call.input.p[key.m - 1] ^= 1;
        ASSERT_EQ(capi.rsaEncrypt(call.arg), CAPI_OK);
        // Addresses are kept as 32-bit words in the call, so they are widened to the pointer's
        // size before the cast.
        const auto* completion = reinterpret_cast<const uint8_t*>(uintptr_t(call.completion));
        EXPECT_EQ(await(completion), broken ? CAPI_BAD_PKCS_PAD_OR_LENGTH : CAPI_OK);
        if (!broken) {
          EXPECT_EQ(std::vector<uint8_t>(call.result.p, call.result.p + 48), secret);
        }
        // Finishing succeeds for the broken block as well. It says that the request was given
        // back, not that the computation worked; that is read from the completion word.
        EXPECT_EQ(capi.finishCall(call.buffer.p + 816, call.handle), CAPI_OK);
      }
    });
  }
}

// A pool bound to the card's Nitrox, its interface set up in the test.
struct Pool {
  // The order of the two members matters: C++ destroys them in reverse, so the pool, whose
  // destructor may still wait for a fill through the interface, goes before the interface does.
  Capi capi;
  TlsRandom random;
};

// A chunk once the device has completed the fill running (10 s at most):
// the device's time is the machine's, which a loaded machine may stretch
// past the pool's deadline before the pool polls.
bool get_when_filled(TlsRandom& pool, uint8_t* out, uint32_t* wait, uint16_t version = 0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits only while a fill is running and its completion word has not changed; a pool at rest is
  // asked at once. Should the 10 seconds pass, getRandom is called all the same, and its answer
  // shows the failure.
  while (pool.fillOutstanding() && !pool.fillCompleted() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  return pool.getRandom(out, wait, version);
}

// A handshake call: its crypto buffer, randoms, messages and results in the
// arena, the device silent (the layout is what counts here).
struct HandshakeCall {
  // The data area is shared out by fixed offsets: randoms at 0 and 32, messages at 64 and 200,
  // results at 300 and 400, the master secret at 500. The tests put their further inputs at 1000
  // and above. A result has 100 bytes of room, and the largest Finished area is 64.
  ArenaBytes buffer{2048};
  ArenaBytes data{4096};
  uint32_t completion = 0, wait = 0, handle = 0;
  uint16_t length1 = 0, length2 = 0;
  capiArg_t arg{};

  HandshakeCall(uint32_t hash, uint32_t proto, uint32_t bulk, uint32_t variant) {
    arg.cryptoBuf = ose::toWord32(buffer.p);
    arg.hash = hash;
    arg.proto = proto;
    arg.bulkCipher = bulk;
    arg.variant = variant;
    arg.clientRandom = at(0);
    arg.serverRandom = at(32);
    arg.msgA = at(64);
    // The two messages have different lengths, so components in the wrong order would be noticed
    // in the lists. Together they make 144 bytes, a sum that returns in the instruction's length
    // field.
    arg.msgALen = 70;
    arg.msgB = at(200);
    arg.msgBLen = 74;
    arg.completion = ose::toWord32(&completion);
    arg.wait = ose::toWord32(&wait);
    arg.handle = ose::toWord32(&handle);
    arg.result1 = at(300);
    arg.result2 = at(400);
    // The lengths of the two Finished records come back through these 16-bit words. They can be
    // smaller than the areas reserved for the records.
    arg.result1Len = ose::toWord32(&length1);
    arg.result2Len = ose::toWord32(&length2);
    arg.masterSecret = at(500);
  }
  uint32_t at(uint32_t offset) const { return ose::toWord32(data.p) + offset; }
  std::vector<uint8_t> instruction() const { return {buffer.p + 816, buffer.p + 848}; }
};

// The components of the gather and scatter list at `list`.
struct Lists {
  std::vector<std::pair<uint32_t, uint32_t>> gather, scatter;  // {length, address}
};
// Reads a list back into pairs, so the tests can compare components without spelling out group
// borders and padding. It is the reverse of the layout built by hand in the scatter test.
Lists components(const uint8_t* list) {
  Lists out;
  const uint32_t gathers = ose::get16(list, 4), scatters = ose::get16(list, 6);
  const uint8_t* groups = list + 8;
  // Four components share a group. Component 5 is in group 1, so its length is at 40 + 2 = 42 and
  // its address at 40 + 16 = 56, counted from the first group.
  for (uint32_t i = 0; i < gathers; ++i)
    out.gather.emplace_back(ose::get16(groups + i / 4 * 40, 2 * (i % 4)),
                            uint32_t(ose::get64(groups + i / 4 * 40, 8 + 8 * (i % 4))));
  // The scatter groups begin after the last gather group, whether that is full or not. Five
  // components take (5 + 3) / 4 = 2 groups, so the step is 80 bytes; none at all would take no
  // step.
  groups += (gathers + 3) / 4 * 40;
  for (uint32_t i = 0; i < scatters; ++i)
    out.scatter.emplace_back(ose::get16(groups + i / 4 * 40, 2 * (i % 4)),
                             uint32_t(ose::get64(groups + i / 4 * 40, 8 + 8 * (i % 4))));
  return out;
}

TEST(Capi, EveryRowOfTheOpcodeTableWithItsMd5AndSsl3Bits) {
  const struct {
    uint32_t bulk, variant;
    uint8_t base;
  } rows[] = {{0, 1, 0xE4}, {0, 7, 0xE4}, {0, 0, 0xE0}, {0, 3, 0xE0}, {1, 1, 0xF4}, {1, 2, 0xF8},
              {1, 3, 0xFC}, {1, 0, 0xF0}, {1, 7, 0xF0}, {2, 0, 0xE8}, {2, 5, 0xE8}};
  // 769 is 0x0301, TLS 1.0, and 768 is 0x0300, SSL 3.0. The base codes have their two lowest bits
  // clear, so the hash and the protocol can be added without touching the cipher's part: 0xE4
  // becomes 0xE7 with both.
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.bulk) + "/" + std::to_string(r.variant));
    EXPECT_EQ(capi_handshakeOpcode(0, 769, r.bulk, r.variant), r.base);
    EXPECT_EQ(capi_handshakeOpcode(1, 769, r.bulk, r.variant), r.base | 1) << "MD5";
    EXPECT_EQ(capi_handshakeOpcode(0, 768, r.bulk, r.variant), r.base | 2) << "SSL 3.0";
    EXPECT_EQ(capi_handshakeOpcode(1, 768, r.bulk, r.variant), r.base | 3);
  }
}

// The Finished record's length and area per cipher and protocol, as the
// result lengths and the scatter components of a resumed handshake show
// them; the instruction and its lists byte for byte.
TEST(Capi, AResumedHandshakeReservesTheFinishedAreasAndClearsBit6) {
  // The length is the Finished message plus the MAC, padded for block ciphers. In TLS that is 16 +
  // 20 = 36 for RC4 with SHA-1, and AES pads it to 48. In SSL 3.0 it is 40 + 20 = 60. The area is
  // the length rounded up to 8 bytes, so 36 takes 40 and 60 takes 64.
  const struct {
    uint32_t bulk, proto, hash;
    uint16_t length, area;
  } cases[] = {{0, 769, 0, 36, 40}, {0, 769, 1, 32, 32}, {0, 768, 0, 60, 64}, {0, 768, 1, 56, 56},
               {1, 769, 0, 40, 40}, {1, 769, 1, 40, 40}, {1, 768, 0, 64, 64}, {1, 768, 1, 64, 64},
               {2, 769, 0, 48, 48}, {2, 769, 1, 48, 48}, {2, 768, 0, 64, 64}, {2, 768, 1, 64, 64}};
  with_nitrox([&](Nitrox& n) {
    Capi capi;
    ASSERT_TRUE(capi.init(n.ddal, n.handle, ose::current_process()));
    n.model().set_forced_code(hw::crypto::Nitrox::kSilent);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.bulk) + " on " + std::to_string(c.proto) + (c.hash ? " MD5" : " SHA-1"));
      HandshakeCall call(c.hash, c.proto, c.bulk, c.bulk == 0 ? 7 : 1);
      ASSERT_EQ(capi.resume(call.arg), CAPI_OK);
      EXPECT_EQ(call.length1, c.length);
      EXPECT_EQ(call.length2, c.length);
      const Lists lists = components(call.buffer.p + 848);
      // A resumed handshake lists the first result before the second. The full handshakes below
      // have them the other way round, with the master secret behind.
      EXPECT_EQ(lists.scatter,
                (std::vector<std::pair<uint32_t, uint32_t>>{{c.area, call.arg.result1}, {c.area, call.arg.result2}}));
    }
    HandshakeCall call(1, 768, 0, 7);  // opcode 0xE7
    ASSERT_EQ(capi.resume(call.arg), CAPI_OK);
    // The opcode is 0xE7 less 0x40. The length field holds the 144 bytes of the two messages,
    // without the secret and the randoms, and 0x8000 goes with RC4 variant 7. The 16 is the list
    // in 8-byte words: 8 + 2 * 40 + 40 = 128 bytes.
    EXPECT_EQ(call.instruction(),
              with_addresses({0xA7, 0x8C, 0, 144, 0x80, 0, 0, 16},
                             {call.arg.cryptoBuf + 848u, call.arg.cryptoBuf + 1016u, call.arg.cryptoBuf}));
    EXPECT_EQ(
        components(call.buffer.p + 848).gather,
        (std::vector<std::pair<uint32_t, uint32_t>>{
            {48, call.arg.masterSecret}, {32, call.at(0)}, {32, call.at(32)}, {70, call.at(64)}, {74, call.at(200)}}));
    EXPECT_EQ(std::vector<uint8_t>(call.buffer.p + 848, call.buffer.p + 856),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 5, 0, 2}));
    // The result area at 1016 has 16 bytes for the head and tail of each scatter component. With
    // two components the completion word follows at 1016 + 32 = 1048; the full handshakes have
    // three and put it at 1064.
    EXPECT_EQ(call.completion, call.arg.cryptoBuf + 1048);
    EXPECT_EQ(std::vector<uint8_t>(call.buffer.p + 1048, call.buffer.p + 1056), std::vector<uint8_t>(8, 0xFF));
    EXPECT_EQ(call.wait, 87u);
    HandshakeCall des(0, 769, 1, 2);
    ASSERT_EQ(capi.resume(des.arg), CAPI_OK);
    EXPECT_EQ(des.instruction()[0], 0xB8) << "0xF8 less bit 6";
    EXPECT_EQ(ose::get16(des.buffer.p + 816, 4), 0u) << "parameter 2 without RC4 variant 7";
  });
}

TEST(Capi, AServerFullHandshakeLaysOutTheKeyTheSecretAndTheFourMessages) {
  const struct {
    const char* name;
    uint16_t m;
    uint8_t mode;
    uint32_t bulk, variant;
    uint16_t param2;
  } cases[] = {{"1024-bit, RC4 variant 7", 128, 0x85, 0, 7, 0x8000 | 15},
               {"2048-bit, AES", 256, 0x83, 2, 0, 15},
               {"1024-bit, DES", 128, 0x85, 1, 3, 15}};
  with_nitrox([&](Nitrox& n) {
    Capi capi;
    ASSERT_TRUE(capi.init(n.ddal, n.handle, ose::current_process()));
    n.model().set_forced_code(hw::crypto::Nitrox::kSilent);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      HandshakeCall call(0, 769, c.bulk, c.variant);
      // Five half-length numbers behind the 8-byte header, the size of a CRT blob. The flag set in
      // the next line and this length must agree, since the interface works out the modulus length
      // from both.
      ArenaBytes key(8 + 5 * c.m / 2);
      key.p[1] = 3;
      uint32_t* w = call.arg.further;
      w[CAPI_SRV_KEY] = ose::toWord32(key.p);
      w[CAPI_SRV_KEY_LEN] = 8 + 5 * c.m / 2;
      w[CAPI_SRV_ENC_PRE_MASTER] = call.at(1000);
      w[CAPI_SRV_CERT_SHD] = call.at(2000);
      w[CAPI_SRV_CERT_SHD_LEN] = 900;
      w[CAPI_SRV_CKE] = call.at(3000);
      // The client key exchange message is the encrypted secret of M bytes behind 6 bytes: the
      // 4-byte handshake header and a 2-byte length. For a 1024-bit key this makes 134.
      w[CAPI_SRV_CKE_LEN] = 6 + c.m;
      ASSERT_EQ(capi.rsaServerFull(call.arg), CAPI_OK);
      // The sum covers the four messages and leaves out the key, the encrypted secret and the
      // randoms, though these are gathered too. For 1024 bits it is 70 + 74 + 900 + 134 = 1178,
      // sent as bytes 4 and 154.
      const uint16_t total = uint16_t(70 + 74 + 900 + 6 + c.m);
      const uint8_t opcode = capi_handshakeOpcode(0, 769, c.bulk, c.variant);
      EXPECT_EQ(call.instruction(),
                with_addresses({opcode, c.mode, uint8_t(total >> 8), uint8_t(total), uint8_t(c.param2 >> 8),
                                uint8_t(c.param2), 0, 16},
                               {call.arg.cryptoBuf + 848u, call.arg.cryptoBuf + 1016u, call.arg.cryptoBuf}));
      const Lists lists = components(call.buffer.p + 848);
      // Eight components fill exactly two groups. Of the key only the first 8 bytes are gathered,
      // and the encrypted secret stands on its own as well as within the last message's length.
      EXPECT_EQ(lists.gather, (std::vector<std::pair<uint32_t, uint32_t>>{{8, w[CAPI_SRV_KEY]},
                                                                          {c.m, call.at(1000)},
                                                                          {32, call.at(0)},
                                                                          {32, call.at(32)},
                                                                          {70, call.at(64)},
                                                                          {74, call.at(200)},
                                                                          {900, call.at(2000)},
                                                                          {6 + c.m, call.at(3000)}}));
      // The room for a TLS record with SHA-1: 36 bytes rounded up to 40 for RC4, 40 for DES, 48
      // for AES.
      const uint32_t area = c.bulk == 0 ? 40 : c.bulk == 1 ? 40 : 48;
      EXPECT_EQ(lists.scatter, (std::vector<std::pair<uint32_t, uint32_t>>{
                                   {area, call.arg.result2}, {area, call.arg.result1}, {48, call.arg.masterSecret}}));
      EXPECT_EQ(call.completion, call.arg.cryptoBuf + 1064);
      EXPECT_EQ(call.wait, 793u);
    }
  });
}

// The crypto interface and the device hand in hand: the server's full
// handshake laid out by the one is carried out by the other, and the
// finished call leaves OpenSSL's master secret and key block in place.
TEST(Capi, AServerFullHandshakeThroughTheDeviceGivesOpensslsMasterSecretAndKeys) {
  const TestKey key(1024);
  const std::vector<uint8_t> secret(48, 0x03);
  const std::vector<uint8_t> encrypted = key.openssl(EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, secret);
  with_nitrox([&](Nitrox& n) {
    Capi capi;
    ASSERT_TRUE(capi.init(n.ddal, n.handle, ose::current_process()));
    HandshakeCall call(0, 769, 2, 0);  // AES-128 with SHA-1 on TLS 1.0
    // Gives the randoms and messages contents that differ from place to place, so swapped inputs
    // change the result. It must run before the encrypted secret is copied to 1000, which it would
    // otherwise overwrite.
    for (uint32_t i = 0; i < 4096; ++i) call.data.p[i] = uint8_t(i * 7);
    ArenaBytes blob(key.crt.size());
    std::memcpy(blob.p, key.crt.data(), key.crt.size());
    std::memcpy(call.data.p + 1000, encrypted.data(), encrypted.size());
    uint32_t* w = call.arg.further;
    w[CAPI_SRV_KEY] = ose::toWord32(blob.p);
    w[CAPI_SRV_KEY_LEN] = uint32_t(key.crt.size());
    w[CAPI_SRV_ENC_PRE_MASTER] = call.at(1000);
    w[CAPI_SRV_CERT_SHD] = call.at(2000);
    w[CAPI_SRV_CERT_SHD_LEN] = 900;
    w[CAPI_SRV_CKE] = call.at(3000);
    w[CAPI_SRV_CKE_LEN] = 134;
    ASSERT_EQ(capi.rsaServerFull(call.arg), CAPI_OK);
    EXPECT_EQ(await(reinterpret_cast<const uint8_t*>(uintptr_t(call.completion))), CAPI_OK);
    // Must come before the results are looked at. The master secret goes to offset 500, which is 4
    // past a multiple of 8, so its first and last bytes are put in place by finishing the call and
    // not by the device.
    ASSERT_EQ(capi.finishCall(call.buffer.p + 816, call.handle), CAPI_OK);

    const std::vector<uint8_t> client(call.data.p, call.data.p + 32), server(call.data.p + 32, call.data.p + 64);
    std::vector<uint8_t> cs = client, sc = server;
    // TLS 1.0 takes the two randoms in opposite orders: client then server for the master secret,
    // server then client for the key block. That is why both strings are built.
    cs.insert(cs.end(), server.begin(), server.end());
    sc.insert(sc.end(), client.begin(), client.end());
    const std::vector<uint8_t> master = tls_prf(secret, "master secret", cs, 48);
    EXPECT_EQ(std::vector<uint8_t>(call.data.p + 500, call.data.p + 548), master);
    // The block has 2 * (20 + 16 + 16) = 104 bytes: the client's and server's MAC secrets at 0 and
    // 20, their keys at 40 and 56, then the two IVs.
    const std::vector<uint8_t> keyBlock = tls_prf(master, "key expansion", sc, 2 * (20 + 16 + 16));
    // The client's MAC secret and key at 176, the server's at 304.
    EXPECT_EQ(std::vector<uint8_t>(call.buffer.p + 176, call.buffer.p + 196),
              std::vector<uint8_t>(keyBlock.begin(), keyBlock.begin() + 20));
    // The server's key is bytes 56 to 71 of the block. It lies at 304 + 72 = 376 of the crypto
    // buffer, the very place from which the HIFN's fragments take an AES server key further down.
    EXPECT_EQ(std::vector<uint8_t>(call.buffer.p + 304 + 72, call.buffer.p + 304 + 88),
              std::vector<uint8_t>(keyBlock.begin() + 56, keyBlock.begin() + 72));
  });
}

TEST(Capi, AClientFullHandshakeGathersTheOptionalMessageOnlyWhenThere) {
  with_nitrox([](Nitrox& n) {
    Capi capi;
    ASSERT_TRUE(capi.init(n.ddal, n.handle, ose::current_process()));
    n.model().set_forced_code(hw::crypto::Nitrox::kSilent);
    // Zero stands for a message that was not sent. Both the address and the length are zero then,
    // and the component must vanish instead of staying in the list with length 0.
    for (const uint32_t optional : {0u, 120u}) {
      SCOPED_TRACE(optional);
      HandshakeCall call(1, 768, 0, 1);
      uint32_t* w = call.arg.further;
      w[CAPI_CLI_PRE_MASTER_LEN] = 48;
      w[CAPI_CLI_CERT] = call.at(1000);
      w[CAPI_CLI_CERT_LEN] = 800;
      w[CAPI_CLI_OPTIONAL] = optional ? call.at(2000) : 0;
      w[CAPI_CLI_OPTIONAL_LEN] = optional;
      w[CAPI_CLI_SHD] = call.at(2500);
      w[CAPI_CLI_SHD_LEN] = 4;
      w[CAPI_CLI_CKE] = call.at(3000);
      w[CAPI_CLI_CKE_LEN] = 134;
      ASSERT_EQ(capi.otherFull(call.arg), CAPI_OK);
      const uint16_t total = uint16_t(70 + 74 + 800 + optional + 4 + 134);
      // The sum of the message lengths is 1082 without the optional message and 1202 with it. The
      // list's size stays 16 words either way, because 7 components need two groups just as 8 do.
      EXPECT_EQ(call.instruction(),
                with_addresses({0xE7, 0x8A, uint8_t(total >> 8), uint8_t(total), 0, 11, 0, 16},
                               {call.arg.cryptoBuf + 848u, call.arg.cryptoBuf + 1016u, call.arg.cryptoBuf}));
      std::vector<std::pair<uint32_t, uint32_t>> gather = {
          {32, call.at(0)}, {32, call.at(32)}, {70, call.at(64)}, {74, call.at(200)}, {800, call.at(1000)}};
      if (optional) gather.emplace_back(optional, call.at(2000));
      gather.emplace_back(4, call.at(2500));
      gather.emplace_back(134, call.at(3000));
      const Lists lists = components(call.buffer.p + 848);
      EXPECT_EQ(lists.gather, gather);
      EXPECT_EQ(lists.scatter, (std::vector<std::pair<uint32_t, uint32_t>>{
                                   {56, call.arg.result2}, {56, call.arg.result1}, {48, call.arg.masterSecret}}));
      EXPECT_EQ(call.length1, 56u) << "RC4: the record itself, SSL 3.0 with MD5";
      EXPECT_EQ(call.completion, call.arg.cryptoBuf + 1064);
      EXPECT_EQ(call.wait, 135u);
    }
  });
}

TEST(Capi, MessagesOver65535BytesGive384AndNothingReachesTheDevice) {
  with_nitrox([](Nitrox& n) {
    Capi capi;
    ASSERT_TRUE(capi.init(n.ddal, n.handle, ose::current_process()));
    HandshakeCall server(0, 769, 2, 0), client(0, 769, 2, 0), resumed(0, 769, 2, 0);
    ArenaBytes key(8 + 5 * 64);
    key.p[1] = 3;
    server.arg.further[CAPI_SRV_KEY] = ose::toWord32(key.p);
    server.arg.further[CAPI_SRV_KEY_LEN] = 8 + 5 * 64;
    server.arg.msgALen = server.arg.msgBLen = server.arg.further[CAPI_SRV_CERT_SHD_LEN] =
        server.arg.further[CAPI_SRV_CKE_LEN] = 16384;  // four of 16384: 65536
    // One byte more than the 16-bit length field can hold: 65536 - 70 - 74 for this message, plus
    // the 70 and 74 of the other two. The resumed call reaches the same sum with its two messages.
    client.arg.further[CAPI_CLI_CKE_LEN] = 65536 - 70 - 74;
    resumed.arg.msgALen = 65536 - 74;
    const uint32_t sends = g_sends;
    EXPECT_EQ(capi.rsaServerFull(server.arg), CAPI_ILLEGAL_INPUT_LENGTH);
    EXPECT_EQ(capi.otherFull(client.arg), CAPI_ILLEGAL_INPUT_LENGTH);
    EXPECT_EQ(capi.resume(resumed.arg), CAPI_ILLEGAL_INPUT_LENGTH);
    EXPECT_EQ(g_sends, sends) << "nothing sent";
    // The length must be checked before anything is written, so a refused call leaves the crypto
    // buffer as it was. The buffers started out zeroed, which makes this visible.
    for (const HandshakeCall* call : {&server, &client, &resumed})
      EXPECT_EQ(call->instruction(), std::vector<uint8_t>(32, 0)) << "nothing laid out";
    // Three messages of 16384 and one of 16383 make 65535, the largest sum that fits. This shows
    // that the limit itself is still accepted.
    server.arg.further[CAPI_SRV_CKE_LEN] = 16383;
    EXPECT_EQ(capi.rsaServerFull(server.arg), CAPI_OK) << "65535 bytes go";
    EXPECT_EQ(g_sends, sends + 1);
  });
}

// A blob shorter than its header, or any key of less than one modulus
// word, has no modulus length for the device.
constexpr uint32_t kPublicKey = 0;  // any key type but a private blob

TEST(Capi, AKeyOfNoModulusWordGives386AndNothingReachesTheDevice) {
  with_nitrox([](Nitrox& n) {
    Capi capi;
    ASSERT_TRUE(capi.init(n.ddal, n.handle, ose::current_process()));
    // The three lengths are each just too small. Seven bytes do not reach the 8-byte header, 8
    // leave nothing behind it, and a public key of 14 bytes has M = 14 / 2 = 7, less than one
    // 8-byte word.
    const struct {
      const char* what;
      size_t length;
      uint32_t type;
    } cases[] = {{"a blob shorter than its header", 7, kCapiPrivateKey},
                 {"a header alone", 8, kCapiPrivateKey},
                 {"a public key of 7-byte numbers", 14, kPublicKey}};
    const uint32_t sends = g_sends;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      RsaCall rsa(std::vector<uint8_t>(c.length, 0), c.type, 2);
      EXPECT_EQ(capi.rsaEncrypt(rsa.arg), CAPI_ILLEGAL_KEY_LENGTH);
      EXPECT_EQ(rsa.instruction(), std::vector<uint8_t>(32, 0));
      // The 520 bytes include the place of the completion word, so the 0xFF mark is not written
      // either when a key is refused.
      EXPECT_EQ(std::vector<uint8_t>(rsa.result.p, rsa.result.p + 520), std::vector<uint8_t>(520, 0));
      // The server's handshake takes a private blob, so the public key case has no counterpart
      // there.
      if (c.type != kCapiPrivateKey) continue;
      HandshakeCall server(0, 769, 2, 0);
      ArenaBytes key(8);
      server.arg.further[CAPI_SRV_KEY] = ose::toWord32(key.p);
      server.arg.further[CAPI_SRV_KEY_LEN] = uint32_t(c.length);
      EXPECT_EQ(capi.rsaServerFull(server.arg), CAPI_ILLEGAL_KEY_LENGTH);
      EXPECT_EQ(server.instruction(), std::vector<uint8_t>(32, 0));
    }
    EXPECT_EQ(g_sends, sends) << "nothing sent";
    // Two numbers of 8 bytes, the smallest key that passes the interface's check. What the key is
    // worth is left to the device, which answers with its own size error, and the request must
    // still be finished.
    RsaCall smallest(std::vector<uint8_t>(16, 0), kPublicKey, 2);
    EXPECT_EQ(capi.rsaEncrypt(smallest.arg), CAPI_OK) << "one word goes to the device";
    EXPECT_EQ(await(reinterpret_cast<const uint8_t*>(uintptr_t(smallest.completion))), CAPI_BAD_SIZE_OR_DLEN_VAL);
    EXPECT_EQ(capi.finishCall(smallest.buffer.p + 816, smallest.handle), CAPI_OK);
  });
}

TEST(TlsRandomPool, InitRefusesChunksThatAreNotWholeWordsNoChunksAndMoreThanOneFill) {
  with_nitrox([](Nitrox& n) {
    Capi capi;
    ASSERT_TRUE(capi.init(n.ddal, n.handle, ose::current_process()));
    // A chunk has to be a multiple of 8 bytes, and a whole fill has to fit a 16-bit length. 48 *
    // 1365 = 65520 fits and 48 * 1366 = 65568 does not; 8 * 8191 = 65528 fits and 8 * 8192 = 65536
    // does not.
    const struct {
      uint16_t size, count;
      bool accepted;
    } cases[] = {{12, 100, false}, {0, 100, false},  {48, 0, false},  {48, 1366, false},
                 {48, 1365, true}, {32, 2047, true}, {8, 8191, true}, {8, 8192, false}};
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.size) + " x " + std::to_string(c.count));
      TlsRandom pool;
      EXPECT_EQ(pool.init(&capi, c.size, c.count), c.accepted);
      EXPECT_EQ(pool.initialized(), c.accepted);
      if (c.accepted) {
        // A pool in use cannot be set up a second time, even with the same values. The chunk taken
        // afterwards shows that the refused attempt left the first setup working.
        EXPECT_FALSE(pool.init(&capi, c.size, c.count)) << "bound once";
        uint8_t out[48];
        uint32_t wait = 0;
        EXPECT_TRUE(get_when_filled(pool, out, &wait));
      }
    }
  });
}

TEST(TlsRandomPool, AChunkCarriesTheVersionThenDeviceBytesAndTheLastStartsARefill) {
  with_nitrox([](Nitrox& n) {
    Pool p;
    ASSERT_TRUE(p.capi.init(n.ddal, n.handle, ose::current_process()));
    // Setting up the pool already sends the first fill, which is why a chunk can be asked for
    // directly afterwards.
    ASSERT_TRUE(p.random.init(&p.capi, 48, 2));
    uint8_t first[48], second[48];
    uint32_t wait = 0;
    ASSERT_TRUE(p.random.getRandom(first, &wait, 0x0301)) << "the device fills the pool within its submission";
    EXPECT_EQ(first[0], 0x03);
    EXPECT_EQ(first[1], 0x01);
    // Two chunks came with the fill and one was handed out. The next call takes the last one, and
    // that call also starts the refill.
    EXPECT_EQ(p.random.chunksRemaining(), 1u);
    const std::vector<uint8_t> cleared(48, 0);
    EXPECT_EQ(std::vector<uint8_t>(p.random.pool(), p.random.pool() + 48), cleared) << "handed out: cleared";

    // Set before the last chunk is taken, because the refill goes out within that call. With a
    // device that answers at once the next request would succeed, and the refusal could not be
    // seen.
    n.model().set_latency(std::chrono::milliseconds(100));  // the refill is still running below
    ASSERT_TRUE(p.random.getRandom(second, &wait)) << "the last chunk, and a refill accepted";
    EXPECT_FALSE(p.random.getRandom(second + 0, &wait));
    // A refusal with a wait time means that a fill is running and the caller may come back. A wait
    // of 0 would mean that the fill has failed.
    EXPECT_EQ(wait, 2550u) << "within the refill time";
    // 46 device bytes behind the version: random, not the pool's start.
    EXPECT_NE(std::vector<uint8_t>(first + 2, first + 48), std::vector<uint8_t>(second + 2, second + 48));
    // 0xFF is what marks an unfinished completion word, so a run of it here would mean that bytes
    // were handed out which the device had not written.
    EXPECT_NE(std::vector<uint8_t>(first + 2, first + 48), std::vector<uint8_t>(46, 0xFF));
    n.model().set_latency(std::chrono::microseconds(0));
  });
}

// The next events raised, by id and text.
std::vector<std::pair<uint32_t, std::string>> events(size_t n) {
  std::vector<std::pair<uint32_t, std::string>> seen;
  for (size_t i = 0; i < n; ++i) {
    const test::SeenOsmEvent e = test::next_event(2000);
    seen.emplace_back(e.id, e.text);
  }
  return seen;
}

TEST(TlsRandomPool, ASilentDevicePastTheDeadlineIsUnresponsive) {
  with_nitrox([](Nitrox& n) {
    Pool p;
    ASSERT_TRUE(p.capi.init(n.ddal, n.handle, ose::current_process()));
    n.model().set_forced_code(hw::crypto::Nitrox::kSilent);
    // Succeeds although the device will never answer, since the send itself is accepted. The
    // silence is found out later, by the polls within getRandom.
    ASSERT_TRUE(p.random.init(&p.capi, 32, 4));
    uint8_t out[32];
    uint32_t wait = 0;
    const auto start = std::chrono::steady_clock::now();
    bool got = false;
    do {
      got = p.random.getRandom(out, &wait);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    } while (!got && wait == kCapiRandomWait && std::chrono::steady_clock::now() - start < std::chrono::seconds(10));
    EXPECT_FALSE(got);
    EXPECT_EQ(wait, 0u) << "the poll failed";
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(10200)) << "not before the deadline";
    const auto seen = events(2);
    EXPECT_EQ(seen[0], std::make_pair(capi_hardware_unresponsive_error.id,
                                      std::string("SSL handshake crypto processor not responding")));
    EXPECT_EQ(seen[1].first, capi_tls_random_debug.id);
    // Looking backwards from position 0 can only find the text at the very start, so this asks
    // whether the event begins with it.
    EXPECT_EQ(seen[1].second.rfind("maxLatencyTicks: 0x", 0), 0u) << seen[1].second;
    // The prefix up to the number is 17 characters long and the number has 18: 0x and 16 digits.
    // The time base gives ticks per microsecond, so the latency of 4 cores at 2550 microseconds is
    // multiplied by it.
    const std::string ticks = "0x" + [] {
      char hex[17];
      std::snprintf(hex, sizeof hex, "%016llx", 10200ull * ose::time_base_rate());
      return std::string(hex);
    }();
    EXPECT_EQ(seen[1].second.substr(17, 18), ticks) << "10200 us in time-base ticks";
    // Giving up also ends the outstanding call on the pool's side, which leaves the pool empty and
    // able to start another fill.
    EXPECT_FALSE(p.random.fillOutstanding());
    EXPECT_EQ(p.random.chunksRemaining(), 0u);
    n.model().set_forced_code(hw::crypto::Nitrox::kNoForcedCode);
  });
}

TEST(TlsRandomPool, ADeviceErrorAndADriverRefusalRaiseTheirEvents) {
  with_nitrox([](Nitrox& n) {
    Capi capi;
    ASSERT_TRUE(capi.init(n.ddal, n.handle, ose::current_process()));
    {
      n.model().set_forced_code(hw::crypto::kNitroxBadRecord);
      TlsRandom pool;
      ASSERT_TRUE(pool.init(&capi, 32, 4));
      uint8_t out[32];
      // Starts at a value the pool does not report, so the 0 expected below must have been written
      // by the call.
      uint32_t wait = 7;
      EXPECT_FALSE(get_when_filled(pool, out, &wait));
      EXPECT_EQ(wait, 0u);
      EXPECT_EQ(events(1)[0],
                std::make_pair(capi_hardware_broken_error.id,
                               std::string("SSL handshake crypto processor returned an invalid value (2)")));
      n.model().set_forced_code(hw::crypto::Nitrox::kNoForcedCode);
      // The failed fill left nothing behind, so this call has no chunk to give but sends a new
      // fill. It therefore returns false with the full wait time, and the call after it gets the
      // chunk.
      EXPECT_FALSE(pool.getRandom(out, &wait)) << "an empty pool tries again";
      EXPECT_EQ(wait, 2550u);
      EXPECT_TRUE(get_when_filled(pool, out, &wait)) << "and recovers";
    }
    // The pool's destructor ran at the end of the block above and raised this event. It has to be
    // taken off the queue here, or the next comparison would see it instead of the refusal.
    EXPECT_EQ(events(1)[0].first, capi_tls_random_destructor.id);
    g_refuseSends = true;
    TlsRandom refused;
    EXPECT_FALSE(refused.init(&capi, 48, 1365));
    // 436207633 is 0x1A000011 in decimal, the code whose text is quoted in the message. It is the
    // value that a refused send leaves in the handle's word.
    EXPECT_EQ(events(1)[0],
              std::make_pair(capi_ddal_error.id,
                             std::string("Driver-level failure using SSL handshake crypto processor \"Nitrox device "
                                         "driver failed to send instruction to the device\" (436207633)")));
    g_refuseSends = false;
  });
}

TEST(TlsRandomPool, TheDumpSaysWhatRemainsAndTheOutstandingCall) {
  with_nitrox([](Nitrox& n) {
    Pool p;
    ASSERT_TRUE(p.capi.init(n.ddal, n.handle, ose::current_process()));
    // Keeps the first fill running while the dump is taken, so the dump shows an outstanding call
    // and no chunks.
    n.model().set_latency(std::chrono::milliseconds(100));
    ASSERT_TRUE(p.random.init(&p.capi, 32, 4));
    char capi[32];
    std::snprintf(capi, sizeof capi, "Capi = 0x%08lx\n",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&p.capi)));
    const std::string head = "Random remaining in buf [chunks = 0, total bytes = 0]\n" + std::string(capi);
    const std::string dump = p.random.dump();
    // The line about the outstanding call has 27 characters with its line end, so the comparison
    // stops right behind it. The lines that follow contain a handle that is not known beforehand,
    // and only their beginning is checked.
    EXPECT_EQ(dump.substr(0, head.size() + 27), head + "outstanding hardware call:\n") << dump;
    EXPECT_EQ(dump.rfind(" Nitrox Instr. queue handle = ", head.size() + 27), head.size() + 27) << dump;
    n.model().set_latency(std::chrono::microseconds(0));
    uint8_t out[32];
    uint32_t wait = 0;
    ASSERT_TRUE(get_when_filled(p.random, out, &wait));
    // The fill brought 4 chunks of 32 bytes and one was taken, which leaves 3 chunks or 96 bytes.
    EXPECT_EQ(p.random.dump(), "Random remaining in buf [chunks = 3, total bytes = 96]\n" + std::string(capi) +
                                   "no outstanding hardware call\n");
  });
}

TEST(TlsRandomPool, DestructionWaitsForTheFillThenClearsThePool) {
  with_nitrox([](Nitrox& n) {
    Capi capi;
    ASSERT_TRUE(capi.init(n.ddal, n.handle, ose::current_process()));
    // Placing the object in storage of its own lets the test call the destructor at a chosen
    // moment and go on afterwards, without a second destruction at the end of the scope.
    alignas(TlsRandom) unsigned char storage[sizeof(TlsRandom)];
    auto* pool = new (storage) TlsRandom();
    ASSERT_TRUE(pool->init(&capi, 48, 1365));
    const uint8_t* bytes = pool->pool();
    uint8_t out[48];
    uint32_t wait = 0;
    ASSERT_TRUE(get_when_filled(*pool, out, &wait)) << "filled once";
    // Slowed down only after the first fill, so the refill is sure to be still running when the
    // destructor is called.
    n.model().set_latency(std::chrono::milliseconds(20));
    // One chunk is already gone, and this loop takes 1363 more. The next call then takes number
    // 1365, the last, and thereby starts the refill.
    for (int i = 2; i < 1365; ++i) ASSERT_TRUE(pool->getRandom(out, &wait));
    ASSERT_TRUE(pool->getRandom(out, &wait)) << "the last chunk: a refill outstanding";
    ASSERT_TRUE(pool->fillOutstanding());
    pool->~TlsRandom();
    // The heap keeps its own words at a freed block's start; past them the
    // pool, refilled before the destructor returned, reads zero.
    EXPECT_EQ(std::vector<uint8_t>(bytes + 64, bytes + 48 * 1365), std::vector<uint8_t>(48 * 1365 - 64, 0));
    const test::SeenOsmEvent seen = test::next_event(2000);
    EXPECT_EQ(seen.id, capi_tls_random_destructor.id);
    EXPECT_EQ(seen.text.rfind("Entered TlsRandom destructor (block size: 48, now: 0x", 0), 0u) << seen.text;
    // An id of 0 means that no event arrived in the time given. Had the destructor given up on the
    // fill, an error event would follow here.
    EXPECT_EQ(test::next_event(100).id, 0u) << "the fill completed: nothing else";
    n.model().set_latency(std::chrono::microseconds(0));
  });
}

TEST(Hapi, TheSuiteHelpers) {
  // The numbers are the standard TLS cipher suites, such as 4 for RC4 with MD5, 10 for triple DES
  // and 47 for AES-128. The fallbacks are easy to misread: 4 in the DES column means no DES, and
  // in the AES column 0 is the AES suite while 1 means none.
  const struct {
    uint32_t suite, hash, des, aes;
  } cases[] = {{3, 1, 4, 1}, {4, 1, 4, 1},  {5, 0, 4, 1},  {100, 0, 4, 1}, {8, 0, 1, 1},
               {9, 0, 0, 1}, {10, 0, 2, 1}, {98, 0, 3, 1}, {47, 0, 4, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suite);
    EXPECT_EQ(tls_hashOf(c.suite), c.hash);
    EXPECT_EQ(tls_desOf(c.suite), c.des);
    EXPECT_EQ(tls_aesOf(c.suite), c.aes);
  }
}

// The HIFN's interface set up on the card's device, and a key-material
// buffer in the arena.
struct Hifn {
  Hapi hapi;
  ArenaBytes buffer{1024};
  uint32_t at(uint32_t offset) const { return ose::toWord32(buffer.p) + offset; }
};

TEST(Hapi, InitStartsTheDeviceAndTakesItsSixTemplates) {
  with_nitrox([](Nitrox& n) {
    Hapi hapi;
    EXPECT_FALSE(hapi.ready());
    ASSERT_TRUE(hapi.init(n.ddal));
    EXPECT_TRUE(hapi.ready());
    // The test reads the six addresses from the board's own model, so it checks that the interface
    // took over what the device reported and in the same order.
    for (uint32_t word = 0; word < 6; ++word)
      EXPECT_EQ(hapi.templateAddress(word), ose::toWord32(board::card_hifn().template_bytes(word))) << word;
  });
}

TEST(Hapi, AMissingHandleIsTheFastPathsError) {
  with_nitrox([](Nitrox&) {
    test::C14SysDouble c14;
    fp::fp_FatalSettings settings;
    EXPECT_TRUE(test::run_failing(&settings, [] { Hapi().init(nullptr); }).died);
    const test::SeenOsmEvent seen = test::next_event();
    EXPECT_EQ(seen.id, duza_fp_internal_error.id);
    EXPECT_NE(seen.first.find("%Error: HapiHw: ddalHandle is NULL!"), std::string::npos) << seen.first;
  });
}

TEST(Hapi, EachSuiteAndProtocolTakesItsTemplate) {
  // RC4 with MD5 is the one pair here whose template depends on the protocol: 0 for SSL 3.0 and 1
  // for TLS. The block ciphers need 9 fragments against 7 for RC4, because an IV for each
  // direction is added.
  const struct {
    uint32_t suite, proto, word, count;
  } cases[] = {{4, 768, 0, 7}, {4, 769, 1, 7}, {3, 768, 0, 7},  {5, 768, 2, 7},  {5, 769, 2, 7}, {100, 769, 2, 7},
               {8, 769, 3, 9}, {9, 768, 3, 9}, {98, 769, 3, 9}, {10, 769, 4, 9}, {47, 769, 5, 9}};
  with_nitrox([&](Nitrox& n) {
    Hifn h;
    ASSERT_TRUE(h.hapi.init(n.ddal));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.suite) + " on " + std::to_string(c.proto));
      hifn_frag_t frags[kHifnMaxFrags] = {};
      uint32_t count = 0;
      EXPECT_EQ(h.hapi.buildCtxFrags(frags, &count, h.buffer.p, c.suite, c.proto, true), tls_hashOf(c.suite));
      EXPECT_EQ(count, c.count);
      // The template comes first and covers the whole 1024-byte context. The key fragments that
      // follow land inside it, so the order must be kept: a template copied later would wipe out
      // the keys.
      EXPECT_EQ(frags[0].length, 1024u);
      EXPECT_EQ(frags[0].source, h.hapi.templateAddress(c.word));
      EXPECT_EQ(frags[0].offset, 0u);
    }
    hifn_frag_t frags[kHifnMaxFrags] = {};
    // Set to a count that an RC4 suite would give, so the 0 below must have been written by the
    // call and cannot be left over.
    uint32_t count = 7;
    h.hapi.buildCtxFrags(frags, &count, h.buffer.p, 11, 769, true);
    EXPECT_EQ(count, 0u) << "no template, no fragments";
    uint8_t* writeBack = nullptr;
    EXPECT_EQ(h.hapi.installCtx(h.buffer.p, &writeBack, 1, 11, 769, true), 258u) << "and nothing sent";
  });
}

// {length, buffer offset, context offset} of fragments 1 on.
using Frags = std::vector<std::array<uint32_t, 3>>;

Frags fragments_of(const Hifn& h, uint32_t suite, uint32_t proto, bool isServer) {
  hifn_frag_t frags[kHifnMaxFrags] = {};
  uint32_t count = 0;
  h.hapi.buildCtxFrags(frags, &count, h.buffer.p, suite, proto, isServer);
  Frags out;
  // Starts behind the template's fragment. Sources are turned into offsets in the buffer, so the
  // expected values do not depend on where the arena placed it. With no template the count is 0
  // and the result is empty.
  for (uint32_t f = 1; f < count; ++f) out.push_back({frags[f].length, frags[f].source - h.at(0), frags[f].offset});
  return out;
}

TEST(Hapi, TheFragmentsCopyEachDirectionsKeysIntoItsHalf) {
  with_nitrox([](Nitrox& n) {
    Hifn h;
    ASSERT_TRUE(h.hapi.init(n.ddal));
    // Triple DES: the server's first half from the block at 272.
    EXPECT_EQ(fragments_of(h, 10, 769, true), (Frags{{24, 336, 264},
                                                     {24, 240, 776},
                                                     {8, 328, 288},
                                                     {8, 232, 800},
                                                     {20, 296, 344},
                                                     {20, 200, 856},
                                                     {20, 272, 364},
                                                     {20, 176, 876}}));
    // The context has two halves of 512 bytes, as 264 + 512 = 776 shows. Which side's keys go into
    // the first half depends on the role, so for a client the sources change places while lengths
    // and targets stay.
    const Frags client = fragments_of(h, 10, 769, false);
    ASSERT_EQ(client.size(), 8u);
    EXPECT_EQ(client[0], (std::array<uint32_t, 3>{24, 240, 264})) << "the sources swapped";
    EXPECT_EQ(client[1], (std::array<uint32_t, 3>{24, 336, 776}));
    EXPECT_EQ(fragments_of(h, 8, 769, true)[0], (std::array<uint32_t, 3>{8, 336, 264})) << "single DES: 8 bytes";
    // AES: 16-byte keys and IVs, 20-byte MAC values.
    EXPECT_EQ(fragments_of(h, 47, 769, true), (Frags{{16, 376, 264},
                                                     {16, 248, 776},
                                                     {16, 360, 280},
                                                     {16, 232, 792},
                                                     {20, 328, 344},
                                                     {20, 200, 856},
                                                     {20, 304, 364},
                                                     {20, 176, 876}}));
    // RC4 with MD5, a client: X at 176 to the first half.
    EXPECT_EQ(fragments_of(h, 4, 768, false),
              (Frags{{264, 232, 32}, {264, 552, 544}, {16, 200, 344}, {16, 520, 856}, {16, 176, 364}, {16, 496, 876}}));
    // The RC4 states of the two directions are 552 - 232 = 320 bytes apart in the buffer. The
    // server reads the later one into its first half, the client the earlier one.
    EXPECT_EQ(fragments_of(h, 5, 769, true)[0], (std::array<uint32_t, 3>{264, 552, 32})) << "a server: Y first";
  });
}

// The request goes out byte for byte, and the device installs the session's
// keys behind the template's descriptor.
TEST(Hapi, AnInstallationSendsItsRequestAndTheDeviceTakesTheContext) {
  with_nitrox([](Nitrox& n) {
    Hifn h;
    ASSERT_TRUE(h.hapi.init(n.ddal));
    // Fills everything below the request, which begins at 832, with a pattern. The keys found in
    // the context later can then be matched to their places in the buffer.
    for (uint32_t i = 0; i < 832; ++i) h.buffer.p[i] = uint8_t(i * 7);
    uint8_t* writeBack = nullptr;
    ASSERT_EQ(h.hapi.installCtx(h.buffer.p, &writeBack, 5, 47, 769, true), 0u);
    EXPECT_EQ(writeBack, h.buffer.p + 816);

    // The request has 124 bytes: three words in front, nine fragments of 12 bytes each and the
    // fragment count at the end, 12 + 108 + 4.
    std::vector<uint8_t> expected(124, 0);
    // The context's place is given as four times its number. The same scale is used by zeroMem at
    // the end of this test.
    ose::put32(expected.data(), 0, 5 * 4);
    // The request carries its own address, and next to it that of the 16-byte area where the
    // device reports the outcome.
    ose::put32(expected.data(), 4, h.at(832));
    ose::put32(expected.data(), 8, h.at(816));
    const Frags frags = fragments_of(h, 47, 769, true);
    ose::put32(expected.data(), 12, 1024);
    ose::put32(expected.data(), 16, h.hapi.templateAddress(5));
    // Fragment 1 starts at 24, behind the three words and the template's 12 bytes. The template's
    // own target offset at 20 is 0 and needs no write.
    for (size_t f = 0; f < frags.size(); ++f) {
      ose::put32(expected.data(), 24 + 12 * f, frags[f][0]);
      ose::put32(expected.data(), 28 + 12 * f, h.at(frags[f][1]));
      ose::put32(expected.data(), 32 + 12 * f, frags[f][2]);
    }
    ose::put32(expected.data(), 120, 9);
    EXPECT_EQ(std::vector<uint8_t>(h.buffer.p + 832, h.buffer.p + 956), expected);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The last byte of the write-back area leaves 0xFF when the device has finished. Reading it
    // with acquire order makes sure that what the device wrote before it, the context included, is
    // visible to the checks that follow.
    while (__atomic_load_n(writeBack + 15, __ATOMIC_ACQUIRE) == 0xFF && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    EXPECT_EQ(ose::get32(writeBack, 12), 0u) << "the device took the context";
    const uint8_t* context = board::card_hifn().context(5);
    EXPECT_EQ(std::memcmp(context, "HIFN", 4), 0) << "the template's descriptor stays";
    // Matches the fragment {16, 376, 264}: an AES key of 16 bytes, read from 376 of the buffer, in
    // the context's first half.
    EXPECT_EQ(std::vector<uint8_t>(context + 264, context + 280),
              std::vector<uint8_t>(h.buffer.p + 376, h.buffer.p + 392))
        << "the server's key";
    EXPECT_EQ(std::vector<uint8_t>(context + 512 + 364, context + 512 + 384),
              std::vector<uint8_t>(h.buffer.p + 176, h.buffer.p + 196))
        << "the client's MAC value in the second half";

    EXPECT_EQ(h.hapi.deleteCtx(5), 0u);
    EXPECT_EQ(std::vector<uint8_t>(context, context + 1024), std::vector<uint8_t>(1024, 0)) << "deleted: zeroed";
    // A number beyond the device's memory is refused with 258, the same value that installCtx
    // gives for a suite without a template.
    EXPECT_EQ(h.hapi.deleteCtx(100000), 258u) << "past the memory";
    EXPECT_EQ(h.hapi.zeroMem(4 * 6, 1024), 0u);
    EXPECT_EQ(h.hapi.zeroMem(4 * 100000, 1024), 258u);
  });
}

TEST(Hapi, TheRegisterSummaryListsTheThirteenRegisters) {
  with_nitrox([](Nitrox& n) {
    Hapi hapi;
    // The stream is used twice in this test. A summary asked for before init yields a short
    // failure text in the stream and does not end the process, unlike an init without a client.
    duzaOstringstream out;
    out << hapi;
    EXPECT_EQ(out.view(), "HIFN REGISTER READ FAILURE") << "no device yet";
    ASSERT_TRUE(hapi.init(n.ddal));
    // Empties the text gathered so far, which the comparison with the whole view below depends on.
    out.clear();
    out << hapi;
    EXPECT_EQ(out.view(),
              "Hifn Register Summary\nmips_int_stat = 0x0\nsync_stat = 0x0\nsdram_cfg = 0x0\nchip_cfg = 0x8154\n"
              "ecc_multi_addr = 0x0\necc_single_addr = 0x0\necc_single_ecc = 0x0\necc_single_cnt = 0x0\n"
              "ecc_multi_ecc = 0x0\necc_multi_datal = 0x0\necc_multi_datah = 0x0\necc_single_datal = 0x0\n"
              "ecc_single_datah = 0x0");
  });
}

}  // namespace
}  // namespace duza
