// The management signal transport between processes: allocation and sizes,
// sending in pieces sized from the sender's pool, joining them again, and
// what the receiver does with senders that die, stall, run out of buffers or
// send pieces that do not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "agent_fixture.h"
#include "all_types_row.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/embmgt/signal_buffer.h"
#include "cairn/embmgt/transport.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/services.h"
#include "ose/test_kernel.h"

namespace cairn::test {
namespace {

using ose::test::Sel;

// The transport's events reach the sink of the fixture.
using Transport = AgentTest;

uint8_t* bytes(cairn_Signal_t* sig) { return reinterpret_cast<uint8_t*>(sig); }

// A block whose processes allocate from a pool of `sizes`.
ose::PROCESS pooled_block(std::vector<ose::OSBUFSIZE> sizes) {
  constexpr size_t kBytes = 4u << 20;
  void* memory = ose::arena::alloc_pages(kBytes);
  // Processes of the block take their buffers from this pool, so its largest size limits how much
  // of an image fits into one piece.
  ose::PROCESS pool = ose::create_pool("pieces", memory, kBytes, sizes.data(), unsigned(sizes.size()), nullptr, 0);
  return ose::create_block("sender", 0, false, pool, false);
}

// A row of every codec type whose image (80 + area length) is `total` bytes.
AllTypesRow row_of_total(size_t total) {
  // Encodes a row with no padding to learn the fixed size, then asks for the difference as
  // padding. The total must not be smaller than that base, because the subtraction is unsigned and
  // would wrap.
  cairn_SignalBuffer probe;
  AllTypesRow::sample(0).encode(probe);
  cairn_Signal_t* sig = probe.signalBuffer();
  size_t base = ose::get32(sig, kAreaLength) + 80;
  cairn_free_buf(&sig);
  return AllTypesRow::sample(total - base);
}

cairn_Signal_t* encode(const AllTypesRow& row) {
  cairn_SignalBuffer out;
  EXPECT_TRUE(row.encode(out));
  return out.signalBuffer();
}

// A raw OS piece: the first `n` bytes of an image that announces `area`.
cairn_Signal_t* first_piece(uint32_t area, size_t n, uint16_t flags = CAIRN_FLAG_MORE,
                            ose::SIGSELECT number = CAIRN_MODIFY) {
  cairn_Signal_t* sig = ose::alloc(ose::OSBUFSIZE(n), number);
  // Starts at 4 to keep the signal number. The header words are written over the pattern
  // afterwards, so from byte 80 on each byte equals its offset modulo 256, which lets a test check
  // where the data ended up. The area is only announced, so it may disagree with n.
  for (size_t i = 4; i < n; ++i) bytes(sig)[i] = uint8_t(i);
  ose::put32(sig, kSigVersion, CAIRN_SIG_VERSION);
  ose::put32(sig, kResult, 0);
  ose::put16(sig, kFlags, flags);
  ose::put32(sig, kAreaLength, area);
  return sig;
}

// A raw fragment of `size` bytes saying it carries `n` bytes of `fill`.
cairn_Signal_t* fragment(size_t size, uint32_t n, bool more, uint8_t fill, uint32_t result = 0) {
  cairn_Signal_t* sig = ose::alloc(ose::OSBUFSIZE(size), CAIRN_FRAGMENT);
  // A buffer too short for the header gets nothing but its signal number. The size and the
  // announced length n are separate, so that a test can make them contradict each other.
  if (size >= kFragData) {
    ose::put32(sig, kSigVersion, CAIRN_SIG_VERSION);
    ose::put32(sig, kFragResult, result);
    // The flag is the single byte at kFragMore, which the three-piece test reads with get8; the
    // rest of the word stays zero.
    ose::put32(sig, kFragMore, more ? 0x01000000 : 0);
    ose::put32(sig, kFragLength, n);
    std::memset(bytes(sig) + kFragData, fill, size - kFragData);
  }
  return sig;
}

// Fragments are included, so a plain OS receive with this selection sees the later pieces too.
const Sel kRow{CAIRN_GET, CAIRN_MODIFY, CAIRN_RESPONSE, CAIRN_FRAGMENT};

TEST_F(Transport, AllocationSizesAndCopies) {
  run([&] {
    // Two conditions decide where a signal lives: it must be a row signal and it must be large. 80
    // bytes of GET fail on size, 9000 bytes of REGISTER on the kind, and 8193 bytes of MODIFY meet
    // both.
    cairn_Signal_t* small = cairn_kalloc(80, CAIRN_GET);
    EXPECT_FALSE(mallocedsignal(small));
    cairn_Signal_t* other = cairn_kalloc(9000, CAIRN_REGISTER);
    EXPECT_FALSE(mallocedsignal(other)) << "only row signals are heap-held";
    cairn_Signal_t* big = cairn_kalloc(8193, CAIRN_MODIFY);
    ASSERT_TRUE(mallocedsignal(big));
    EXPECT_EQ(cairn_sigsize(&big), 8193u);
    // The carrier's address is the word two ahead of the image.
    auto* carrier = ose::fromWord32<cairn_Signal_t>(ose::get32(bytes(big) - 8, 0));
    // 84 bytes, four more than the 80-byte header, and it has the signal number of the image it
    // stands for.
    EXPECT_EQ(ose::sigsize(&carrier), 84u);
    EXPECT_EQ(ose::get32(carrier, kSigNo), CAIRN_MODIFY);

    // Even the size it already has is refused; only a smaller one is accepted.
    EXPECT_FALSE(cairn_set_sigsize(&big, 8193)) << "a heap-held signal only shrinks";
    EXPECT_TRUE(cairn_set_sigsize(&big, 9000 - 1000));
    EXPECT_EQ(cairn_sigsize(&big), 8000u);

    ose::put16(small, kFlags, 0);
    // The flags word lies inside the 80 bytes copied, but the heap-held bit describes the buffer
    // and not its content. Copying it would make a later free treat the buffer as the wrong kind,
    // so it is checked in both directions.
    cairn_sigcpy(big, small, 80);
    EXPECT_TRUE(mallocedsignal(big)) << "the destination keeps its heap-held flag";
    cairn_sigcpy(small, big, 80);
    EXPECT_FALSE(mallocedsignal(small));

    cairn_free_buf(&big);
    EXPECT_EQ(big, nullptr);
    // The first free set the pointer to null, and freeing null does nothing. The size calls
    // further down take a null signal as well and report 0 and false.
    cairn_free_buf(&big);
    cairn_free_buf(&small);
    cairn_free_buf(&other);
    EXPECT_EQ(cairn_sigsize(&small), 0u);
    EXPECT_FALSE(cairn_set_sigsize(&small, 4));

    // The flags word of a management signal starts clear.
    cairn_Signal_t* dirty = ose::alloc(100, 0);
    // Leaves set bits in a buffer and gives it back, so that the next allocation of 100 bytes may
    // get the same memory. cairn_kalloc has to clear the word itself.
    ose::put16(dirty, kFlags, 0xFFFF);
    ose::free_buf(&dirty);
    cairn_Signal_t* clean = cairn_kalloc(100, CAIRN_REG_RESP);
    EXPECT_EQ(ose::get16(clean, kFlags), 0);
    cairn_free_buf(&clean);
  });
}

TEST_F(Transport, ASmallHeapHeldSignalTravelsWhole) {
  run([&] {
    cairn_Signal_t* sig = cairn_kalloc(9000, CAIRN_GET);
    // The size sent follows from the area length, not from the allocation: 80 + 100 = 180 bytes.
    // That fits in one OS buffer, so neither the heap flag nor the more flag may show at the
    // receiver.
    ose::put32(sig, kAreaLength, 100);
    ASSERT_EQ(cairn_send(&sig, ose::current_process()), CAIRN_SUCCESS);
    EXPECT_EQ(sig, nullptr);
    cairn_Signal_t* got = ose::receive(Sel{CAIRN_GET});
    EXPECT_EQ(ose::sigsize(&got), 180u);
    EXPECT_EQ(ose::get16(got, kFlags) & (CAIRN_FLAG_HEAP | CAIRN_FLAG_MORE), 0);
    ose::free_buf(&got);
  });
}

TEST_F(Transport, TwentyThousandBytesTravelInThreePiecesAndDecodeEqual) {
  run([&] {
    ose::PROCESS me = ose::current_process();
    const AllTypesRow row = row_of_total(20000);
    ose::PROCESS sender = ose::test::spawn(
        "sender", 20,
        [&] {
          cairn_Signal_t* sig = encode(row);
          ASSERT_TRUE(mallocedsignal(sig));
          ASSERT_EQ(ose::get32(sig, kAreaLength) + 80, 20000u);
          EXPECT_EQ(cairn_send(&sig, me), CAIRN_SUCCESS);
        },
        pooled_block({128, 1024, 8192}));

    cairn_Signal_t* pieces[3];
    // A plain OS receive, because cairn_receive would join the pieces before they could be looked
    // at.
    for (cairn_Signal_t*& piece : pieces) piece = ose::receive(kRow);
    EXPECT_EQ(ose::get32(pieces[0], kSigNo), CAIRN_GET);
    EXPECT_EQ(ose::sigsize(&pieces[0]), 8192u);
    EXPECT_EQ(ose::get16(pieces[0], kFlags), CAIRN_FLAG_MORE);
    // The first piece carries 8192 of the 20000 bytes, which leaves 11808. A fragment of 8192
    // bytes has room for 8172 behind its 20-byte header, and the last one takes the remaining
    // 3636.
    const uint32_t carried[] = {8172, 3636};
    for (int i = 1; i < 3; ++i) {
      EXPECT_EQ(ose::get32(pieces[i], kSigNo), CAIRN_FRAGMENT);
      // The last fragment needs 3656 bytes; the pool has no size between 1024 and 8192, so it too
      // sits in the largest buffer.
      EXPECT_EQ(ose::sigcapacity(&pieces[i]), 8192u) << i;
      EXPECT_EQ(ose::get32(pieces[i], kFragLength), carried[i - 1]);
      EXPECT_EQ(ose::get8(pieces[i], kFragMore), i == 1 ? 1 : 0);
    }
    EXPECT_EQ(ose::receive_w_tmo(0, kRow), nullptr) << "three pieces, no more";

    // Handed back in the sender's name, they join into the row again.
    for (cairn_Signal_t*& piece : pieces) ose::send_w_s(&piece, sender, me);
    cairn_Signal_t* joined = nullptr;
    ASSERT_EQ(cairn_receive(kRow, &joined), CAIRN_SUCCESS);
    ASSERT_TRUE(mallocedsignal(joined));
    EXPECT_EQ(cairn_sigsize(&joined), 20000u);
    EXPECT_EQ(cairn_sender(&joined), sender);
    AllTypesRow got;
    cairn_SignalBuffer in(joined, false);
    EXPECT_TRUE(got.decode(in));
    EXPECT_TRUE(got == row);
    cairn_free_buf(&joined);
  });
}

TEST_F(Transport, AFirstPieceReceivedElsewhereIsCompleted) {
  run([&] {
    ose::PROCESS me = ose::current_process();
    const AllTypesRow row = row_of_total(9000);
    ose::test::spawn("sender", 20, [&] {
      cairn_Signal_t* sig = encode(row);
      cairn_send(&sig, me);
    });
    cairn_Signal_t* sig = ose::receive(Sel{CAIRN_GET});  // as a dispatcher would
    // Takes the first piece through sig, collects the fragments still waiting and leaves the
    // joined signal in the same pointer.
    ASSERT_EQ(cairn_receive_frags(kRow, &sig), CAIRN_SUCCESS);
    AllTypesRow got;
    cairn_SignalBuffer in(sig, false);
    EXPECT_TRUE(got.decode(in));
    EXPECT_TRUE(got == row);
    cairn_free_buf(&sig);
  });
}

TEST_F(Transport, ASenderKilledMidStreamGives44AndItsAttachStillArrives) {
  run([&] {
    ose::PROCESS me = ose::current_process();
    ose::PROCESS sender = ose::test::spawn("sender", 20, [&] {
      // Announces 80 + 19920 = 20000 bytes but sends only 8192 + 8172 = 16364, so the receiver is
      // left waiting for 3636 more. The sender then blocks, which keeps it alive until it is
      // killed.
      cairn_Signal_t* first = first_piece(19920, 8192);
      ose::send(&first, me);
      cairn_Signal_t* frag = fragment(8192, 8172, true, 0xAB);
      ose::send(&frag, me);
      ose::receive(ose::kAnySignal);
    });
    // The test's own attach on the sender. The receiver must notice the death without using up
    // this signal.
    cairn_Signal_t* watch = ose::alloc(4, CAIRN_ATTACH_SIG);
    ose::attach(&watch, sender);
    ose::test::spawn("killer", 21, [&] {
      ose::delay(10);
      ose::kill_proc(sender);
    });
    cairn_Signal_t* sig = nullptr;
    EXPECT_EQ(cairn_receive_w_tmo(ose::OS_NO_TIMEOUT, kRow, &sig), CAIRN_NOT_RESPONDING);
    EXPECT_EQ(sig, nullptr);
    cairn_Signal_t* death = ose::receive_w_tmo(0, Sel{CAIRN_ATTACH_SIG});
    ASSERT_NE(death, nullptr) << "the process's own handling of 0xA17 still sees it";
    EXPECT_EQ(ose::sender(&death), sender);
    ose::free_buf(&death);
  });
}

TEST_F(Transport, ASilentSenderGives44AfterAMinute) {
  run([&] {
    ose::PROCESS me = ose::current_process();
    ose::test::spawn("sender", 20, [&] {
      cairn_Signal_t* first = first_piece(19920, 8192);
      ose::send(&first, me);
      ose::receive(ose::kAnySignal);
    });
    ose::OSTICK start = ose::get_ticks();
    cairn_Signal_t* sig = nullptr;
    // The missing time-out applies to the wait for a first piece. Once that has come, the wait for
    // the next one is limited to 60000 ticks, even though the sender is still alive.
    EXPECT_EQ(cairn_receive_from(ose::OS_NO_TIMEOUT, kRow, 0, &sig), CAIRN_NOT_RESPONDING);
    EXPECT_EQ(sig, nullptr);
    EXPECT_GE(ose::get_ticks() - start, 60000u);
  });
}

// The pool service refuses every buffer once `g_allowed` ran out (when armed).
int g_allowed = -1;

// Stands in for the pool service. It reads the wanted size at offset 8 of the record, and writes
// the success flag at 16 and the buffer's address at 20. A refusal is told by the record alone;
// the return value is 1 either way.
ose::OSADDRESS rationed_pool_info(ose::OSADDRESS record, ose::OSADDRESS, ose::OSADDRESS, ose::OSADDRESS) {
  auto* words = reinterpret_cast<uint8_t*>(record);
  bool give = g_allowed != 0;
  if (g_allowed > 0) --g_allowed;
  ose::SIGNAL* sig = give ? ose::alloc(ose::get32(words, 8), 0) : nullptr;
  ose::put32(words, 16, give ? 1 : 0);
  ose::put32(words, 20, give ? ose::toWord32(sig) : 0);
  return 1;
}

TEST_F(Transport, ASenderOutOfBuffersTellsTheReceiverAtOnce) {
  run([&] {
    ose::bios_install("kos_pool_info", rationed_pool_info);
    g_allowed = -1;
    ose::PROCESS me = ose::current_process();
    const AllTypesRow row = row_of_total(20000);
    cairn_err sent = CAIRN_SUCCESS;
    ose::test::spawn("sender", 20, [&] {
      cairn_Signal_t* sig = encode(row);
      // Set only after the row is encoded, so that building the signal does not use up the ration.
      g_allowed = 1;  // the first piece only
      sent = cairn_send(&sig, me);
      g_allowed = -1;
    });
    ose::OSTICK start = ose::get_ticks();
    cairn_Signal_t* sig = nullptr;
    EXPECT_EQ(cairn_receive_w_tmo(ose::OS_NO_TIMEOUT, kRow, &sig), CAIRN_RESOURCE_LIMIT);
    EXPECT_EQ(sig, nullptr);
    EXPECT_LT(ose::get_ticks() - start, 60000u) << "told through the carrier, not by the time-out";
    ose::delay(1);  // the sender returns from its send
    EXPECT_EQ(sent, CAIRN_RESOURCE_LIMIT);
  });
}

TEST_F(Transport, FragmentsThatDoNotFitAreDroppedAndTheRestJoins) {
  run([&] {
    ose::PROCESS me = ose::current_process();
    // An image of 300 bytes: 200 in the first piece, then 40 and 60.
    ose::test::spawn("sender", 20, [&] {
      // The first piece leaves 100 bytes open. Four fragments are dropped: one of 8 bytes, one
      // claiming 500 with 50 behind its header, one of 150 where 100 are left, and a last one of
      // 60 that would end the image 40 short. The 40 and 60 that follow fill it exactly.
      cairn_Signal_t* sends[] = {
          first_piece(220, 200),
          fragment(8, 0, true, 0),                     // too short for a fragment header
          fragment(kFragData + 50, 500, true, 0xEE),   // more data than its buffer holds
          fragment(kFragData + 150, 150, true, 0xEE),  // more than the image has left
          fragment(kFragData + 60, 60, false, 0xEE),   // the last, leaving the image short
          fragment(kFragData + 40, 40, true, 0x11),
          fragment(kFragData + 60, 60, false, 0x22),
      };
      for (cairn_Signal_t*& s : sends) ose::send(&s, me);
    });
    cairn_Signal_t* sig = nullptr;
    ASSERT_EQ(cairn_receive(kRow, &sig), CAIRN_SUCCESS);
    ASSERT_EQ(cairn_sigsize(&sig), 300u);
    EXPECT_EQ(ose::get32(sig, kAreaLength), 220u);
    // Starts behind the 80-byte header. No byte of 0xEE may appear below, since only dropped
    // fragments carry it.
    for (size_t i = 80; i < 200; ++i) ASSERT_EQ(bytes(sig)[i], uint8_t(i)) << i;
    for (size_t i = 200; i < 240; ++i) ASSERT_EQ(bytes(sig)[i], 0x11) << i;
    for (size_t i = 240; i < 300; ++i) ASSERT_EQ(bytes(sig)[i], 0x22) << i;
    EXPECT_EQ(ose::receive_w_tmo(0, kRow), nullptr) << "the dropped fragments are gone";
    cairn_free_buf(&sig);
    settle();
    EXPECT_EQ(events(0x290015), 4) << "an event for each";
  });
}

struct RefusedCase {
  const char* what;
  uint32_t area;
  size_t piece;
  uint16_t flags;
  ose::SIGSELECT number;
  bool exhaust_heap;
  cairn_err expected;
  bool answered;  // the sender gets 0xA05; false: the caller gets the response
};

TEST_F(Transport, FirstPiecesThatCannotBeJoinedAreAnswered) {
  // 0xFFFFFFF8 + 80 wraps to 72 in 32 bits, so an unchecked sum would allocate far too little. In
  // the next case the image is 80 + 100 = 180 bytes, but the piece already has 400. The last two
  // rows get no answer at the sender: one asked for none, and a response is not itself answered.
  const RefusedCase cases[] = {
      {"no heap for the image", 19920, 8192, CAIRN_FLAG_MORE, CAIRN_MODIFY, true, CAIRN_RESOURCE_LIMIT, true},
      {"an area length that overflows", 0xFFFFFFF8, 200, CAIRN_FLAG_MORE, CAIRN_MODIFY, false, CAIRN_INVALID_FIELD,
       true},
      {"a piece larger than its image", 100, 400, CAIRN_FLAG_MORE, CAIRN_MODIFY, false, CAIRN_INVALID_FIELD, true},
      {"no answer wanted", 19920, 8192, CAIRN_FLAG_MORE | CAIRN_FLAG_NO_RESPONSE, CAIRN_MODIFY, true,
       CAIRN_RESOURCE_LIMIT, false},
      {"a response", 19920, 8192, CAIRN_FLAG_MORE, CAIRN_RESPONSE, true, CAIRN_RESOURCE_LIMIT, false},
  };
  for (const RefusedCase& c : cases) {
    // Cleared for each case, as the check below expects exactly one event.
    seenEvents.clear();
    run([&] {
      ose::PROCESS me = ose::current_process();
      struct Answer {
        bool came = false;
        uint32_t result, request, area;
        uint16_t flags;
      } answer;
      ose::test::spawn("sender", 15, [&] {
        cairn_Signal_t* first = first_piece(c.area, c.piece, c.flags, c.number);
        ose::put32(first, kRequestId, 77);
        ose::send(&first, me);
        cairn_Signal_t* rsp = ose::receive_w_tmo(1000, Sel{CAIRN_RESPONSE});
        if (!rsp) return;
        answer = {true, ose::get32(rsp, kResult), ose::get32(rsp, kRequestId), ose::get32(rsp, kAreaLength),
                  ose::get16(rsp, kFlags)};
        ose::free_buf(&rsp);
      });
      // The heap fails only around this one receive, so that nothing else in the test runs into
      // it.
      if (c.exhaust_heap) loadmod::heap_inject_exhaustion(1);
      cairn_Signal_t* sig = nullptr;
      // With a time-out of 0 the first piece must already be waiting when this is called.
      EXPECT_EQ(cairn_receive_w_tmo(0, kRow, &sig), c.expected) << c.what;
      loadmod::heap_inject_exhaustion(0);
      // A failed response still reaches the caller, as a signal with the error in its header and
      // no fields. For a request the caller gets a null pointer.
      if (c.number == CAIRN_RESPONSE) {
        ASSERT_NE(sig, nullptr) << c.what;
        EXPECT_EQ(ose::get32(sig, kResult), c.expected);
        EXPECT_EQ(ose::get32(sig, kAreaLength), 0u) << "no fields";
        cairn_free_buf(&sig);
      } else {
        EXPECT_EQ(sig, nullptr) << c.what;
      }
      // Longer than the 1000 ticks the sender waits, so answer is final when it is read.
      ose::delay(2000);
      EXPECT_EQ(events(c.exhaust_heap ? 0x290011 : 0x290015), 1) << c.what;
      EXPECT_EQ(answer.came, c.answered) << c.what;
      if (answer.came) {
        EXPECT_EQ(answer.result, c.expected);
        EXPECT_EQ(answer.request, 77u) << "the header is the request's";
        EXPECT_EQ(answer.area, 0u);
        // The more flag of the first piece must not be copied into the answer, which is complete
        // in itself.
        EXPECT_EQ(answer.flags, 0);
      }
    });
  }
}

TEST_F(Transport, SignalsFromOutsideAreNeverTakenForHeapBlocks) {
  run([&] {
    ose::PROCESS me = ose::current_process();
    // An ordinary OS buffer that claims to be heap-held. The receiver has to clear the bit;
    // otherwise freeing the signal would take the words in front of it for a carrier's address.
    cairn_Signal_t* spoofed = first_piece(8, 200, CAIRN_FLAG_HEAP, CAIRN_GET);
    ose::send(&spoofed, me);
    cairn_Signal_t* sig = nullptr;
    ASSERT_EQ(cairn_receive(kRow, &sig), CAIRN_SUCCESS);
    EXPECT_FALSE(mallocedsignal(sig));
    cairn_free_buf(&sig);

    // Eight bytes have no room for the flags and the area length, so the signal is used up and
    // reported as an error. The same size passes further down under a number that is not a row
    // signal's.
    cairn_Signal_t* stub = ose::alloc(8, CAIRN_GET);  // a row signal without a header
    ose::send(&stub, me);
    EXPECT_EQ(cairn_receive_w_tmo(0, kRow, &sig), CAIRN_INVALID_FIELD);
    EXPECT_EQ(sig, nullptr);

    cairn_Signal_t* plain = ose::alloc(8, CAIRN_REG_RESP);
    ose::send(&plain, me);
    EXPECT_EQ(cairn_receive_w_tmo(0, Sel{CAIRN_REG_RESP}, &sig), CAIRN_SUCCESS);
    EXPECT_EQ(ose::sigsize(&sig), 8u) << "other signals pass unchanged";
    cairn_free_buf(&sig);
    // Nothing waiting is not an error: the result is success with a null signal, so callers have
    // to look at the pointer as well.
    EXPECT_EQ(cairn_receive_w_tmo(0, kRow, &sig), CAIRN_SUCCESS);
    EXPECT_EQ(sig, nullptr);
  });
}

}  // namespace
}  // namespace cairn::test
