// The Nitrox model: random bytes, RSA checked against OpenSSL's own, what
// it refuses, and its cores' queue.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hw/crypto/arena_buffer.h"
#include "hw/crypto/nitrox.h"
#include "hw/crypto/rsa_call.h"
#include "hw/crypto/test_key.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace hw::crypto {
namespace {

using test::ArenaBuffer;
using test::put_instruction;
using test::RsaCall;
using test::TestKey;

// Instructions name arena memory by 32-bit address, so each pointer handed to the device goes
// through here.
uint32_t word(const void* p) { return ose::toWord32(p); }

// Waits (10 s at most) for the completion word's last byte to leave 255.
uint8_t await_completion(const uint8_t* completion) {
  // The bound turns a lost completion into a failed comparison in the caller, because the code
  // returned then is still kNitroxNotDone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  uint8_t code;
  // The code is the last of the completion word's eight bytes, hence offset 7. The acquire load
  // pairs with the writer's store, so result bytes written before a release of the code are
  // visible once the code is seen.
  while ((code = __atomic_load_n(completion + 7, __ATOMIC_ACQUIRE)) == kNitroxNotDone &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  return code;
}

TEST(CryptoModel, RandomBytesFillTheResultAndTheCompletionWordFollowsThem) {
  ose::test::in_kernel([] {
    // Each test declares its device after the buffers or inside a shorter scope, or, as here, must
    // finish its requests before the buffers go: both requests below are completed and finished
    // before the case ends.
    Nitrox device(4);
    EXPECT_EQ(device.cores(), 4u);
    ArenaBuffer instruction(32), result(64 + 8), again(64 + 8);
    std::vector<std::vector<uint8_t>> outputs;
    for (uint8_t* out : {result.p, again.p}) {
      // The length travels as a count of 8-byte words: 64 / 8 = 8 asks for 64 bytes, and the
      // completion word follows at offset 64. ArenaBuffer fills with 0xFF, so that word reads as
      // not done until the device writes it.
      put_instruction(instruction.p, kNitroxOpRandom, 1, 0, 64 / 8, 0, 0, 0, word(out));
      const uint32_t handle = device.submit(word(instruction.p), 77);
      ASSERT_NE(handle, 0u);
      ASSERT_EQ(await_completion(out + 64), kNitroxDone);
      EXPECT_EQ(std::vector<uint8_t>(out + 64, out + 72), std::vector<uint8_t>(8, 0)) << "seven zeros and code 0";
      EXPECT_TRUE(device.finish(handle));
      // A successful finish retires the handle, so a second one finds nothing outstanding.
      EXPECT_FALSE(device.finish(handle)) << "finished once";
      outputs.emplace_back(out, out + 64);
    }
    EXPECT_NE(outputs[0], outputs[1]);
    EXPECT_NE(outputs[0], std::vector<uint8_t>(64, 0xFF)) << "the bytes were written";
  });
}

TEST(CryptoModel, RsaAgreesWithOpenSslBothWaysForEveryKeyForm) {
  ose::test::in_kernel([] {
    // The sizes give moduli of 128 and 256 bytes, which RsaCall encodes with different modes but
    // the same size number: 128 / 8 - 1 = 15 and 256 / 8 - 17 = 15.
    for (unsigned bits : {1024u, 2048u}) {
      SCOPED_TRACE(bits);
      const TestKey k(bits);
      const std::vector<uint8_t> secret = [] {
        std::vector<uint8_t> s(48);
        for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(3 * i + 1);
        return s;
      }();

      // The device encrypts to the public key; OpenSSL decrypts.
      RsaCall encrypt(kNitroxOpRsaPublic, false, 2, k.m, k.pub, secret);
      // run() executes the instruction directly in this thread, without a device or queue, so the
      // result can be read as soon as it returns.
      ASSERT_EQ(encrypt.run(), kNitroxDone);
      // k.openssl answers an empty vector when OpenSSL refuses the block, so bad padding from the
      // model shows up here as a mismatch.
      EXPECT_EQ(k.openssl(EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, encrypt.out(k.m)), secret);

      // OpenSSL encrypts; the device decrypts with either private form.
      const std::vector<uint8_t> cipher = k.openssl(EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, secret);
      for (bool crt : {true, false}) {
        // The CRT form carries five half-length numbers and the plain form two full-length ones.
        // For 2048 bits that is 8 + 5 * 128 = 648 and 8 + 2 * 256 = 520 bytes with the header,
        // both within the 672 bytes RsaCall leaves between key and input.
        RsaCall decrypt(kNitroxOpRsaPrivate, crt, 2, k.m, crt ? k.crt : k.plain, cipher);
        ASSERT_EQ(decrypt.run(), kNitroxDone) << "crt " << crt;
        EXPECT_EQ(decrypt.out(48), secret) << "crt " << crt;

        // The device signs; OpenSSL recovers the message.
        RsaCall sign(kNitroxOpRsaPrivate, crt, 1, k.m, crt ? k.crt : k.plain, secret);
        ASSERT_EQ(sign.run(), kNitroxDone);
        // No digest is set on either side, so OpenSSL recovers the padded bytes themselves rather
        // than a DigestInfo.
        EXPECT_EQ(k.openssl(EVP_PKEY_verify_recover_init, EVP_PKEY_verify_recover, sign.out(k.m)), secret);
      }

      // OpenSSL signs; the device recovers with the public key.
      const std::vector<uint8_t> signature = k.openssl(EVP_PKEY_sign_init, EVP_PKEY_sign, secret);
      RsaCall recover(kNitroxOpRsaPublic, false, 1, k.m, k.pub, signature);
      ASSERT_EQ(recover.run(), kNitroxDone);
      EXPECT_EQ(recover.out(48), secret);
    }
  });
}

TEST(CryptoModel, ABadBlockGivesTwelveWithRandomBytesAndOtherFaultsTheirCodes) {
  ose::test::in_kernel([] {
    const TestKey k(1024);
    const std::vector<uint8_t> secret(48, 0x5A);
    const std::vector<uint8_t> cipher = k.openssl(EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, secret);

    // A 40-byte message where a 48-byte one was padded: the padding's
    // separator is not where the length puts it.
    RsaCall wrongLength(kNitroxOpRsaPrivate, true, 2, k.m, k.crt, cipher, 40);
    // In the 128-byte block a 48-byte message has its zero separator at byte 128 - 48 - 1 = 79. A
    // length of 40 puts it at byte 87, which here holds 0x5A from the message.
    EXPECT_EQ(wrongLength.run(), kNitroxBadPkcsPad);
    // The last 40 bytes of the block are all 0x5A, so this comparison would catch the message
    // being handed out despite the bad padding.
    EXPECT_NE(wrongLength.out(40), std::vector<uint8_t>(40, 0x5A));
    EXPECT_NE(wrongLength.out(40), std::vector<uint8_t>(40, 0xFF)) << "random bytes in the message's place";

    // A signature decrypted as an encryption: type 1 where 2 is wanted.
    const std::vector<uint8_t> signature = k.openssl(EVP_PKEY_sign_init, EVP_PKEY_sign, secret);
    RsaCall typeOne(kNitroxOpRsaPrivate, false, 2, k.m, k.plain, signature);
    EXPECT_EQ(typeOne.run(), kNitroxBadPkcsPad);

    // Each case damages one field of an otherwise valid CRT decryption. The lambdas capture
    // nothing, so they convert to plain function pointers.
    struct Case {
      const char* what;
      uint8_t code;
      void (*spoil)(RsaCall&);
    };
    // In the gather list, offsets 4 and 6 count the gather and scatter components, 8 and 10 hold
    // the input and key lengths, and 16 and 24 their addresses. The lengths sit just beyond what
    // fits: the key's numbers alone take 5 * 64 = 320 bytes, so 300 is short, and 15 words of
    // message are 120 bytes, leaving 8 of the 11 that PKCS #1 v1.5 padding needs in a 128-byte
    // block.
    const Case cases[] = {
        {"block type 3", kNitroxBadPkcsType, [](RsaCall& c) { c.instruction[2] = 3; }},
        {"the key outside the arena", kNitroxBadSize, [](RsaCall& c) { ose::put64(c.list, 24, 0x10); }},
        {"the input outside the arena", kNitroxBadSize, [](RsaCall& c) { ose::put64(c.list, 16, 0x7FFFFFFF00000000); }},
        {"the gather list outside the arena", kNitroxBadSize, [](RsaCall& c) { ose::put64(c.instruction, 8, 0x20); }},
        {"three gather components", kNitroxBadSize, [](RsaCall& c) { ose::put16(c.list, 4, 3); }},
        {"a scatter component", kNitroxBadSize, [](RsaCall& c) { ose::put16(c.list, 6, 1); }},
        {"not a gather mode", kNitroxBadSize, [](RsaCall& c) { c.instruction[1] = 0x04; }},
        {"a key shorter than its layout", kNitroxBadSize, [](RsaCall& c) { ose::put16(c.list, 10, 300); }},
        {"an input shorter than the modulus", kNitroxBadSize, [](RsaCall& c) { ose::put16(c.list, 8, 127); }},
        {"a message without room for padding", kNitroxBadSize, [](RsaCall& c) { ose::put16(c.instruction, 6, 15); }},
        {"a block not below the modulus", kNitroxBadSize, [](RsaCall& c) { std::memset(c.input, 0xFF, 128); }},
    };
    for (const Case& c : cases) {
      // A fresh call for each case keeps one fault from hiding another and starts the result again
      // at all ones.
      RsaCall call(kNitroxOpRsaPrivate, true, 2, k.m, k.crt, cipher);
      c.spoil(call);
      EXPECT_EQ(call.run(), c.code) << c.what;
      EXPECT_EQ(call.result[128 + 7], c.code) << c.what << ": the completion word holds it";
      EXPECT_EQ(call.out(128), std::vector<uint8_t>(128, 0xFF)) << c.what << ": nothing else written";
    }

    // Nothing at all where the completion word cannot be found.
    RsaCall unknown(0x42, true, 2, k.m, k.crt, cipher);
    EXPECT_EQ(unknown.run(), kNitroxNotDone) << "an opcode the model does not know";
    RsaCall outside(kNitroxOpRsaPrivate, true, 2, k.m, k.crt, cipher);
    // Offset 16 of the instruction holds the result address, from which the completion word's
    // place follows. The check below reads the original buffer: 128 result bytes and 8 of
    // completion word.
    ose::put64(outside.instruction, 16, 0x7FFFFF00);
    EXPECT_EQ(outside.run(), kNitroxNotDone) << "a completion word outside the arena";
    EXPECT_EQ(outside.out(136), std::vector<uint8_t>(136, 0xFF));
  });
}

TEST(CryptoModel, TheQueueKeepsLatencyForcedCodesAndHandles) {
  ose::test::in_kernel([] {
    ArenaBuffer instruction(32), result(16 + 8);
    put_instruction(instruction.p, kNitroxOpRandom, 1, 0, 2, 0, 0, 0, word(result.p));
    EXPECT_EQ(Nitrox(1).submit(0x10, 1), 0u) << "an instruction outside the arena";
    {
      Nitrox slow(1);
      // The latency is set before submitting and is far longer than the test, so the completion
      // cannot appear while the checks run.
      slow.set_latency(std::chrono::seconds(60));
      const uint32_t handle = slow.submit(word(instruction.p), 1);
      ASSERT_NE(handle, 0u);
      EXPECT_FALSE(slow.finish(handle)) << "not completed within its latency";
      EXPECT_EQ(result.p[16 + 7], kNitroxNotDone);
      EXPECT_FALSE(slow.finish(handle + 1)) << "no such request";
    }  // the device ends without waiting for the latency

    Nitrox device(2);
    for (int code : {2, 11, 12, 14}) {
      device.set_forced_code(code);
      // Without this reset, the code left by the previous round would end the wait at once.
      std::memset(result.p, 0xFF, 24);
      const uint32_t handle = device.submit(word(instruction.p), 1);
      EXPECT_EQ(await_completion(result.p + 16), code);
      EXPECT_TRUE(device.finish(handle));
    }
    device.set_forced_code(Nitrox::kSilent);
    std::memset(result.p, 0xFF, 24);
    const uint32_t silent = device.submit(word(instruction.p), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A silent request leaves no completion byte to wait for, so finish is polled instead.
    while (!device.finish(silent) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    EXPECT_EQ(std::vector<uint8_t>(result.p, result.p + 24), std::vector<uint8_t>(24, 0xFF)) << "silence";

    // A forced code stays in effect for later submissions until it is cleared.
    device.set_forced_code(Nitrox::kNoForcedCode);
    constexpr int kMany = 64;
    // Each slot is 56 bytes: a 32-byte instruction, 16 random bytes and an 8-byte completion word.
    // Slot 1 thus starts at 56, its result at 88 and its completion word at 104.
    ArenaBuffer many(kMany * (32 + 24));
    std::vector<uint32_t> handles;
    for (int i = 0; i < kMany; ++i) {
      uint8_t* ins = many.p + i * 56;
      put_instruction(ins, kNitroxOpRandom, 1, 0, 2, 0, 0, 0, word(ins + 32));
      handles.push_back(device.submit(word(ins), 1));
    }
    for (int i = 0; i < kMany; ++i) EXPECT_EQ(await_completion(many.p + i * 56 + 32 + 16), kNitroxDone) << i;
    // Since a handle finishes only once, this also shows that the 64 handles differ.
    for (uint32_t h : handles) EXPECT_TRUE(device.finish(h));
  });
}

// Random bytes do not wait behind public-key work: a random instruction is
// complete when its submission returns, while the one core still works
// through the signatures queued before it. An instruction its caller gave
// up before a core took it is never carried out.
TEST(CryptoModel, RandomBytesNeverWaitBehindTheCoresAndAGivenUpInstructionNeverRuns) {
  ose::test::in_kernel([] {
    const TestKey k(2048);
    const std::vector<uint8_t> message(48, 7);
    std::vector<std::unique_ptr<RsaCall>> signatures;
    for (int i = 0; i < 16; ++i) {
      signatures.push_back(std::make_unique<RsaCall>(kNitroxOpRsaPrivate, true, 1, k.m, k.crt, message));
      std::memset(signatures.back()->result + k.m, 0xFF, 8);
    }
    ArenaBuffer instruction(32), result(16 + 8);
    put_instruction(instruction.p, kNitroxOpRandom, 1, 0, 2, 0, 0, 0, word(result.p));
    std::memset(result.p + 16, 0xFF, 8);
    // Declared after the calls and the buffer, the device is destroyed before them, while the
    // arena memory its instructions point to is still held.
    Nitrox device(1);
    std::vector<uint32_t> handles;
    for (auto& call : signatures) handles.push_back(device.submit(word(call->instruction), 1));
    const uint32_t random = device.submit(word(instruction.p), 1);
    EXPECT_EQ(result.p[16 + 7], kNitroxDone) << "done within its submission";
    // This relies on 16 signatures with a 2048-bit key outlasting the submissions, so nothing slow
    // may come between submitting and this check.
    EXPECT_EQ(signatures.back()->result[k.m + 7], kNitroxNotDone) << "the queue's last signature still waits";
    EXPECT_TRUE(device.finish(random));
    // Finishing a request that has not completed answers false and also withdraws it.
    EXPECT_FALSE(device.finish(handles.back())) << "given up before it ran";
    // The loop stops before the withdrawn last signature, whose completion would never come.
    for (size_t i = 0; i + 1 < signatures.size(); ++i) {
      EXPECT_EQ(await_completion(signatures[i]->result + k.m), kNitroxDone) << i;
      EXPECT_TRUE(device.finish(handles[i])) << i;
    }
    // With the other fifteen done the core is idle, so a withdrawn signature still in the queue
    // would get its turn in this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(signatures.back()->result[k.m + 7], kNitroxNotDone) << "never carried out";
    EXPECT_FALSE(device.finish(handles.back())) << "no longer outstanding";
  });
}

// The requests of a process that ended are given up together: none is
// carried out into the buffers it held, and another owner's still runs.
TEST(CryptoModel, ReleasingAnOwnerGivesUpEachOfItsRequestsAndNoOneElses) {
  ose::test::in_kernel([] {
    constexpr uint32_t kEnded = 7, kOther = 9;
    ArenaBuffer calls(3 * 56);
    Nitrox device(1);
    // The latency keeps all three requests outstanding until the owner is released; otherwise they
    // could complete first.
    device.set_latency(std::chrono::milliseconds(100));
    std::vector<uint32_t> handles;
    for (const uint32_t owner : {kEnded, kEnded, kOther}) {
      uint8_t* instruction = calls.p + handles.size() * 56;
      put_instruction(instruction, kNitroxOpRandom, 1, 0, 2, 0, 0, 0, word(instruction + 32));
      std::memset(instruction + 32, 0xFF, 24);
      handles.push_back(device.submit(word(instruction), owner));
    }
    // The result counts the requests given up, here the two in slots 0 and 1.
    EXPECT_EQ(device.release_owner(kEnded), 2u);
    EXPECT_EQ(device.release_owner(kEnded), 0u) << "none left";
    // The core takes them in order: once the other's is done, the ended
    // owner's are behind it.
    EXPECT_EQ(await_completion(calls.p + 2 * 56 + 32 + 16), kNitroxDone);
    EXPECT_TRUE(device.finish(handles[2]));
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(calls.p[i * 56 + 32 + 16 + 7], kNitroxNotDone) << i << " never carried out";
      EXPECT_FALSE(device.finish(handles[i])) << i << " no longer outstanding";
    }
  });
}

}  // namespace
}  // namespace hw::crypto
