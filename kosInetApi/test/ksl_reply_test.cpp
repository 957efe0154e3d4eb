// What the library sends, and what it takes from replies: a fake socket
// layer inspects the requests and answers with replies of its choosing, so
// that lengths beyond the caller's, pointers outside the signal, relocated
// buffers and replies from strangers can be shown.
#include <cstring>
#include <functional>
#include <vector>

#include "ksl_fixture.h"
#include "kosInetApi/ksl_signals.h"
#include "ose/arena.h"
#include "ose/files.h"
#include "utils/dispatch.h"

namespace kosInetApi::test {
namespace {

using ose::get32;
using ose::get8;
using ose::put32;
using ose::SIGNAL;
using Bytes = std::vector<uint8_t>;

// "kslSock:0.0" that turns each request into its reply with `answer`, after
// keeping a copy of the request; a request for which `silent` holds is
// dropped unanswered.
struct FakeLayer {
  std::function<void(SIGNAL*)> answer;
  std::function<bool(SIGNAL*)> silent;
  std::vector<Bytes> requests;
  ose::PROCESS pid = 0;

  void start() {
    pid = spawn("kslSock:0.0", 16, [this] {
      for (;;) {
        SIGNAL* sig = ose::receive(ose::kAnySignal);
        auto* p = reinterpret_cast<uint8_t*>(sig);
        requests.emplace_back(p, p + ose::sigsize(&sig));
        if (answer) answer(sig);
        if (silent && silent(sig)) {
          ose::free_buf(&sig);
          continue;
        }
        const ose::PROCESS to = ose::sender(&sig);
        ose::send(&sig, to);
      }
    });
  }
};

uint8_t* at(SIGNAL* sig, size_t offset) { return reinterpret_cast<uint8_t*>(sig) + offset; }

// Where pointer argument n of a request points.
size_t target(SIGNAL* sig, unsigned n) { return get32(sig, ksl_arg(n)) - get32(sig, KSL_BASE); }

using Replies = SocketTest;

TEST_F(Replies, AcceptCopiesNoMoreThanTheCallersLength) {
  run(
      [&] {
        FakeLayer fake;
        fake.answer = [](SIGNAL* r) {
          put32(r, KSL_RESULT, 7);
          put32(at(r, target(r, 2)), 0, 100);  // claims 100 bytes of address
          std::memset(at(r, target(r, 1)), 0x5A, 16);
        };
        fake.start();
        uint8_t buffer[16 + 8];
        std::memset(buffer, 0xAA, sizeof buffer);
        int len = 16;
        EXPECT_EQ(ksl_accept(3, buffer, &len), 7);
        EXPECT_EQ(len, 16);
        EXPECT_EQ(buffer[15], 0x5A);
        for (size_t i = 16; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xAA) << i;
        // The request carried the caller's length and address in.
        const Bytes& req = fake.requests.at(0);
        EXPECT_EQ(req.size(), 60u + 16);
        EXPECT_EQ(get32(req.data(), 52), 16u);
        EXPECT_EQ(req[56], 0xAA);
      },
      false);
}

TEST_F(Replies, PointersOutsideTheReplyAreRefused) {
  struct Case {
    const char* what;
    std::function<void(SIGNAL*)> spoil;
  };
  const Case cases[] = {
      {"address area beyond the end", [](SIGNAL* r) { put32(r, ksl_arg(1), get32(r, KSL_BASE) + 70); }},
      {"length word before the buffer", [](SIGNAL* r) { put32(r, ksl_arg(2), get32(r, KSL_BASE) - 8); }},
      {"length word pointer 0", [](SIGNAL* r) { put32(r, ksl_arg(2), 0); }},
      {"reply shorter than the call", [](SIGNAL* r) { ose::set_sigsize(&r, 40); }},
  };
  for (const Case& c : cases) {
    run(
        [&] {
          FakeLayer fake;
          fake.answer = [&](SIGNAL* r) {
            put32(r, KSL_RESULT, 7);
            c.spoil(r);
          };
          fake.start();
          uint8_t buffer[16] = {1, 2, 3};
          int len = 16;
          EXPECT_EQ(ksl_accept(3, buffer, &len), -1) << c.what;
          EXPECT_EQ(*ksl_errno(), ose::BSD_EINTR) << c.what;
          EXPECT_EQ(len, 16) << c.what;
          EXPECT_EQ(buffer[0], 1) << c.what;
        },
        false);
  }
}

TEST_F(Replies, AReplyInACopiedBufferIsReadThroughItsOwnAddress) {
  run(
      [&] {
        FakeLayer fake;
        fake.answer = [](SIGNAL* r) {
          // As if the buffer had been copied to an address 0x1000 higher:
          // the address at +20 and every pointer move together.
          for (unsigned n : {1u, 2u}) put32(r, ksl_arg(n), get32(r, ksl_arg(n)) + 0x1000);
          put32(r, KSL_BASE, get32(r, KSL_BASE) + 0x1000);
          std::memcpy(at(r, 52), "relocate", 8);  // the name area, then its length word
          put32(at(r, 52 + 16), 0, 8);
        };
        fake.start();
        char name[16] = {};
        int len = 16;
        EXPECT_EQ(ksl_getsockname(3, name, &len), 0);
        EXPECT_EQ(len, 8);
        EXPECT_EQ(std::string(name, 8), "relocate");
      },
      false);
}

TEST_F(Replies, RecvfromAndRecvmsgAreBoundedByTheCallersLengths) {
  run(
      [&] {
        FakeLayer fake;
        fake.answer = [](SIGNAL* r) {
          if (get32(r, 0) == KSL_RECVFROM) {
            put32(r, KSL_RESULT, 500);  // more than was asked for
            std::memset(at(r, target(r, 1)), 'd', get32(r, ksl_arg(2)));
            put32(at(r, target(r, 5)), 0, 64);
            std::memset(at(r, target(r, 4)), 'a', 16);
            return;
          }
          const size_t h = target(r, 1);  // recvmsg: the header copy
          put32(r, KSL_RESULT, 9);
          put32(r, h + 4, 200);
          const size_t vectors = get32(r, h + 8) - get32(r, KSL_BASE);
          put32(r, vectors + 4, 100);
          put32(r, vectors + 8 + 4, 3);
          std::memset(at(r, get32(r, vectors) - get32(r, KSL_BASE)), 'v', 4);
          put32(r, h + 24, 0x10);
        };
        fake.start();
        uint8_t data[8 + 4], from[16 + 4];
        std::memset(data, 0xAA, sizeof data);
        std::memset(from, 0xAA, sizeof from);
        int fromlen = 16;
        EXPECT_EQ(ksl_recvfrom(3, data, 8, 0, from, &fromlen), 500);
        EXPECT_EQ(fromlen, 16);
        EXPECT_EQ(data[7], 'd');
        EXPECT_EQ(data[8], 0xAA);
        EXPECT_EQ(from[15], 'a');
        EXPECT_EQ(from[16], 0xAA);

        uint8_t name[16 + 4], first[4 + 4], second[8];
        std::memset(name, 0xAA, sizeof name);
        std::memset(first, 0xAA, sizeof first);
        ksl_iovec vectors[] = {{first, 4}, {second, 8}};
        ksl_msghdr msg{name, 16, vectors, 2, nullptr, 0, 0};
        EXPECT_EQ(ksl_recvmsg(3, &msg, 0), 9);
        EXPECT_EQ(msg.msg_namelen, 16u);
        EXPECT_EQ(name[16], 0xAA);
        EXPECT_EQ(vectors[0].iov_len, 4u);
        EXPECT_EQ(first[3], 'v');
        EXPECT_EQ(first[4], 0xAA);
        EXPECT_EQ(vectors[1].iov_len, 3u);
        EXPECT_EQ(msg.msg_flags, 0x10);
        EXPECT_EQ(msg.msg_controllen, 0u);
      },
      false);
}

TEST_F(Replies, AMessageVectorPointingOutsideIsRefused) {
  run(
      [&] {
        FakeLayer fake;
        fake.answer = [](SIGNAL* r) {
          const size_t h = target(r, 1);
          const size_t vectors = get32(r, h + 8) - get32(r, KSL_BASE);
          put32(r, vectors, get32(r, KSL_BASE) + 0x10000);
        };
        fake.start();
        char first[4];
        ksl_iovec vectors[] = {{first, 4}};
        ksl_msghdr msg{nullptr, 0, vectors, 1, nullptr, 0, 0};
        EXPECT_EQ(ksl_recvmsg(3, &msg, 0), -1);
        EXPECT_EQ(*ksl_errno(), ose::BSD_EINTR);
      },
      false);
}

TEST_F(Replies, WhatTheRequestsCarry) {
  run(
      [&] {
        FakeLayer fake;
        fake.answer = [](SIGNAL* r) {
          if (get32(r, 0) == KSL_IOCTL) put32(at(r, target(r, 2)), 0, 0x1234);
          if (get32(r, 0) == KSL_SELECT) std::memset(at(r, target(r, 1)), 0xFF, 128);
          put32(r, KSL_ERRNO, 0);
        };
        fake.start();
        int pending = 0;
        EXPECT_EQ(ksl_ioctl(5, BSD_FIONREAD, &pending), 0);
        EXPECT_EQ(pending, 0x1234);
        const Bytes& ioctl = fake.requests.at(0);
        EXPECT_EQ(ioctl.size(), 56u);
        EXPECT_EQ(get32(ioctl.data(), ksl_arg(1)), BSD_FIONREAD);
        EXPECT_EQ(get32(ioctl.data(), 52), 0u) << "an output request sends nothing";

        int on = 1;
        ksl_ioctl(5, BSD_FIONBIO, &on);
        EXPECT_EQ(get32(fake.requests.at(1).data(), 52), 1u);
        ksl_ioctl(5, BSD_FIOSETOWN, 77);
        EXPECT_EQ(get32(fake.requests.at(2).data(), 52), 77u);

        ksl_fd_set read{};
        KSL_FD_SET(33, &read);
        EXPECT_EQ(ksl_select(34, &read, nullptr, nullptr, nullptr), 0);
        const Bytes& select = fake.requests.at(3);
        EXPECT_EQ(select.size(), 464u);
        for (unsigned n : {2u, 3u, 4u}) EXPECT_EQ(get32(select.data(), ksl_arg(n)), 0u) << n;
        EXPECT_EQ(get32(select.data(), 68 + 4), 2u) << "descriptor 33: bit 1 of word 1";
        EXPECT_TRUE(KSL_FD_ISSET(1000, &read)) << "the read set came back";

        EXPECT_EQ(ksl_send(5, "abc", 3, 0), 0);
        const Bytes& send = fake.requests.at(4);
        EXPECT_EQ(get32(send.data(), 0), KSL_SENDTO);
        EXPECT_EQ(send.size(), 84u + 16 + 3);
        EXPECT_EQ(send[80], 16);
        EXPECT_EQ(send[81], BSD_AF_INET);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&send[96]), 3), "abc");
        EXPECT_EQ(get32(send.data(), ksl_arg(5)), 16u);

        ksl_write(5, "hello", 5);
        EXPECT_EQ(fake.requests.at(5).size(), 56u + 5 + 1);
      },
      false);
}

TEST_F(Replies, OnlyTheSocketLayerAnswers) {
  run(
      [&] {
        FakeLayer fake;
        const ose::PROCESS me = ose::current_process();
        constexpr ose::SIGSELECT kGo = 0x7E40;
        const ose::PROCESS stranger = spawn("stranger", 16, [me] {
          take(kGo);
          SIGNAL* forged = ose::alloc(64, KSL_LISTEN);
          put32(forged, KSL_RESULT, 99);
          ose::send(&forged, me);
        });
        fake.answer = [stranger](SIGNAL* r) {
          // A stranger sends a signal of the reply's number first.
          send_new(kGo, stranger);
          ose::delay(10);
          put32(r, KSL_RESULT, 0);
        };
        fake.start();
        EXPECT_EQ(ksl_listen(3, 5), 0);
        SIGNAL* forged = ose::receive_w_tmo(0, Sel{KSL_LISTEN});
        ASSERT_NE(forged, nullptr) << "the forged one was left alone";
        EXPECT_EQ(get32(forged, KSL_RESULT), 99u);
        ose::free_buf(&forged);
      },
      false);
}

// A datagram socket that waits: from its third send on (its type and mode
// asked once) a send goes with the burst flag and without waiting, and the
// socket layer answers it only when it failed; that error is the socket's
// next call's, once. A non-blocking socket's sends are all answered.
TEST_F(Replies, DatagramSendsGoUnansweredAndTheirFailureIsTheNextCalls) {
  run(
      [&] {
        FakeLayer fake;
        int fail_next = 0;  // the errno the next burst send fails with
        fake.answer = [&](SIGNAL* r) {
          const ose::SIGSELECT number = get32(r, 0);
          put32(r, KSL_RESULT, 0);
          put32(r, KSL_ERRNO, 0);
          if (number == KSL_GETSOCKOPT) {
            const int32_t type = BSD_SOCK_DGRAM;
            std::memcpy(at(r, target(r, 3)), &type, 4);
            put32(at(r, target(r, 4)), 0, 4);
          } else if (number == KSL_FCNTL) {
            put32(r, KSL_RESULT, 2);
          } else if (number == KSL_SENDTO && get8(r, KSL_BURST) && fail_next) {
            put32(r, KSL_RESULT, uint32_t(-1));
            put32(r, KSL_ERRNO, uint32_t(fail_next));
            fail_next = 0;
          } else if (number == KSL_SENDTO || number == KSL_RECVFROM) {
            put32(r, KSL_RESULT, get32(r, ksl_arg(2)));
          }
        };
        fake.silent = [](SIGNAL* r) {
          return get32(r, 0) == KSL_SENDTO && get8(r, KSL_BURST) && int32_t(get32(r, KSL_RESULT)) >= 0;
        };
        fake.start();
        auto bursts = [&] {
          int n = 0;
          for (const Bytes& b : fake.requests) n += get32(b.data(), 0) == KSL_SENDTO && b[KSL_BURST];
          return n;
        };
        const char datagram[] = "datagram";
        char first[8];
        EXPECT_EQ(ksl_recv(3, first, 8, 0), 8);  // full: the type is known before any send
        for (int i = 0; i < 10; ++i) EXPECT_EQ(ksl_send(3, datagram, 8, 0), 8);
        ose::delay(10);
        EXPECT_EQ(bursts(), 8) << "unanswered from the third send";

        fail_next = ose::BSD_ENETUNREACH;
        EXPECT_EQ(ksl_send(3, datagram, 8, 0), 8);
        ose::delay(10);  // its failure comes back
        EXPECT_EQ(ksl_send(3, datagram, 8, 0), -1);
        EXPECT_EQ(*ksl_errno(), ose::BSD_ENETUNREACH);
        EXPECT_EQ(ksl_send(3, datagram, 8, 0), 8) << "the error is given once";

        fail_next = ose::BSD_EHOSTUNREACH;
        EXPECT_EQ(ksl_send(3, datagram, 8, 0), 8);
        char buffer[8];
        int pending = 0;
        EXPECT_EQ(ksl_ioctl(3, BSD_FIONREAD, &pending), 0);  // waits for its answer, behind the failure
        EXPECT_EQ(ksl_recv(3, buffer, 8, 0), -1);
        EXPECT_EQ(*ksl_errno(), ose::BSD_EHOSTUNREACH);

        const int on = 1;
        ASSERT_EQ(ksl_ioctl(3, BSD_FIONBIO, &on), 0);
        const int before = bursts();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(ksl_send(3, datagram, 8, 0), 8);
        EXPECT_EQ(bursts(), before) << "a non-blocking socket's sends are answered";
      },
      false);
}

// Writes posted without waiting, on several sockets: each answer is its
// own write's (a whole count, a short one, an error), kept while other calls
// wait for their replies, taken once; one not answered yet is not there; a
// close forgets its socket's, so that the next socket of the number posts
// anew and gets its own; an answer the caller received itself is kept when
// the socket layer sent it.
TEST_F(Replies, PostedWritesGetTheirOwnAnswers) {
  run(
      [&] {
        FakeLayer fake;
        fake.answer = [&](SIGNAL* r) {
          const ose::SIGSELECT number = get32(r, 0);
          const int fd = int(get32(r, ksl_arg(0)));
          put32(r, KSL_RESULT, number == KSL_FCNTL ? 2 : 0);
          put32(r, KSL_ERRNO, 0);
          if (number != KSL_WRITE) return;
          put32(r, KSL_RESULT, fd == 4 ? 5 : get32(r, ksl_arg(2)));
          if (fd == 5) {
            put32(r, KSL_RESULT, uint32_t(-1));
            put32(r, KSL_ERRNO, ose::BSD_EPIPE);
          }
        };
        fake.silent = [](SIGNAL* r) { return get32(r, 0) == KSL_WRITE && get32(r, ksl_arg(0)) == 6; };
        fake.start();
        const char page[] = "a page of twenty-six bytes";
        for (int fd : {3, 4, 5, 6}) EXPECT_EQ(ksl_write_post(fd, page, 26), 0) << fd;
        EXPECT_EQ(ksl_write_post(3, page, 26), -1);
        EXPECT_EQ(*ksl_errno(), ose::BSD_EBUSY) << "one is out on the socket";
        // A call that waits: the answers that come before its reply stay.
        EXPECT_EQ(ksl_fcntl(9, BSD_F_GETFL), 2);
        const struct {
          int fd, taken, result, error;
        } answers[] = {
            {3, 1, 26, 0}, {4, 1, 5, 0}, {5, 1, -1, ose::BSD_EPIPE}, {6, 0, -7, 0}, {3, -1, -7, ose::BSD_EINVAL}};
        for (const auto& a : answers) {
          int result = -7;
          *ksl_errno() = 0;
          EXPECT_EQ(ksl_write_answer(a.fd, &result), a.taken) << a.fd;
          EXPECT_EQ(result, a.result) << a.fd;
          EXPECT_EQ(*ksl_errno(), a.error) << a.fd;
        }
        uint32_t posted_flags = 0;
        for (const Bytes& b : fake.requests)
          posted_flags += get32(b.data(), 0) == KSL_WRITE && b[KSL_BURST] == KSL_POSTED;
        EXPECT_EQ(posted_flags, 4u);

        // Answered, not taken, and closed: the next socket of the number.
        EXPECT_EQ(ksl_write_post(7, page, 3), 0);
        EXPECT_EQ(ksl_close(7), 0);
        EXPECT_EQ(ksl_write_post(7, page, 9), 0) << "the closed socket's post was forgotten";
        int result = 0;
        int taken = 0;
        for (int tries = 0; tries < 1000 && !(taken = ksl_write_answer(7, &result)); ++tries) ose::delay(5);
        EXPECT_EQ(taken, 1);
        EXPECT_EQ(result, 9);

        // The caller's own receive, and a stranger's forgery.
        EXPECT_EQ(ksl_write_post(8, page, 4), 0);
        static const ose::SIGSELECT kWrites[] = {1, KSL_WRITE};
        SIGNAL* own = ose::receive_from(5000, kWrites, fake.pid);
        ASSERT_NE(own, nullptr);
        EXPECT_TRUE(ksl_take_write_answer(own));
        ose::free_buf(&own);
        SIGNAL* forged = ose::alloc(ksl_fixed(KSL_WRITE), KSL_WRITE);
        std::memset(at(forged, 4), 0, ksl_fixed(KSL_WRITE) - 4);
        put32(forged, ksl_arg(0), 8);
        ose::put8(forged, KSL_BURST, KSL_POSTED);
        EXPECT_FALSE(ksl_take_write_answer(forged)) << "not from the socket layer";
        ose::free_buf(&forged);
        EXPECT_EQ(ksl_write_answer(8, &result), 1);
        EXPECT_EQ(result, 4);
      },
      false);
}

// A socket an accept gave carries a stream: its sends go answered without
// its type asked of the socket layer (a request a connection).
TEST_F(Replies, AnAcceptedSocketsSendsAskNothingOfItsType) {
  run(
      [&] {
        FakeLayer fake;
        fake.answer = [&](SIGNAL* r) {
          const ose::SIGSELECT number = get32(r, 0);
          put32(r, KSL_RESULT, number == KSL_ACCEPT ? 7 : 0);
          put32(r, KSL_ERRNO, 0);
          if (number == KSL_GETSOCKOPT) {
            const int32_t type = BSD_SOCK_STREAM;
            std::memcpy(at(r, target(r, 3)), &type, 4);
            put32(at(r, target(r, 4)), 0, 4);
          } else if (number == KSL_SENDTO || number == KSL_WRITE) {
            put32(r, KSL_RESULT, get32(r, ksl_arg(2)));
          }
        };
        fake.start();
        uint8_t peer[16] = {};
        int length = sizeof peer;
        ASSERT_EQ(ksl_accept(3, peer, &length), 7);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(ksl_send(7, "stream", 6, 0), 6);
        int asked = 0;
        for (const Bytes& b : fake.requests) asked += get32(b.data(), 0) == KSL_GETSOCKOPT;
        EXPECT_EQ(asked, 0) << "the type of a socket an accept gave";
      },
      false);
}

// A stream read ahead where one signal is small (8 KiB, as the modules'
// pools have): the receives behind a read are sent before its reply is
// waited for, each with MSG_DONTWAIT, so the socket layer takes them without
// waiting in between; their bytes follow the read's in the stream's order.
// "kslSock:0.0" as an endless stream socket: every receive gets all it
// asks, the stream's bytes counting up; it counts the requests, the receives
// among them (and those that may wait) and how often it waited for one.
struct EndlessStream {
  uint8_t next = 0;
  int waits = 0, requests = 0, receives = 0, without_dontwait = 0;

  void answer(SIGNAL* r) {
    ++requests;
    const ose::SIGSELECT number = get32(r, 0);
    put32(r, KSL_RESULT, 0);
    if (number == KSL_GETSOCKOPT) {
      const int32_t type = BSD_SOCK_STREAM;
      std::memcpy(at(r, target(r, 3)), &type, 4);
      put32(at(r, target(r, 4)), 0, 4);
      return;
    }
    const uint32_t n = get32(r, ksl_arg(2));
    for (uint32_t i = 0; i < n; ++i) at(r, target(r, 1))[i] = next++;
    put32(r, KSL_RESULT, n);
    if (number != KSL_RECVFROM) return;
    ++receives;
    put32(at(r, target(r, 5)), 0, 0);
    if (!(get32(r, ksl_arg(3)) & uint32_t(BSD_MSG_DONTWAIT))) ++without_dontwait;
  }

  void start() {
    const ose::PROCESS client = ose::current_process();
    spawn("kslSock:0.0", 16, [this, client] {
      for (;;) {
        SIGNAL* r = ose::receive_w_tmo(0, ose::kAnySignal);
        if (!r) {
          ++waits;
          r = ose::receive(ose::kAnySignal);
        }
        answer(r);
        ose::send(&r, client);
      }
    });
  }
};

TEST_F(Replies, AStreamReadAheadSendsItsReceivesBeforeItWaits) {
  config_.sigsizes = {32, 64, 128, 256, 1024, 2048, 4096, 8192};
  run(
      [&] {
        EndlessStream layer;
        layer.start();
        uint8_t expected = 0;
        bool in_order = true;
        for (int total = 0; total < 400 * 1024;) {
          uint8_t buffer[1024];
          const int n = ksl_read(3, buffer, sizeof buffer);
          ASSERT_GT(n, 0);
          for (int i = 0; i < n; ++i) in_order = in_order && buffer[i] == expected++;
          total += n;
        }
        EXPECT_TRUE(in_order);
        EXPECT_GT(layer.receives, 10) << "receives behind the reads";
        EXPECT_EQ(layer.without_dontwait, 0);
        EXPECT_LT(2 * layer.waits, layer.requests) << "the socket layer waited between them";
      },
      false);
}

}  // namespace
}  // namespace kosInetApi::test
