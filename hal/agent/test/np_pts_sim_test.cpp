// The simulator transport's receive reassembly: messages cut at every kind
// of read boundary, and a seeded random stream of them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/support/np4gsx/aso/pts/ose/d6mms.h"
#include "hal/agent/support/np4gsx/aso/pts/ose/np_pts.h"
#include "hal/agent/support/np4gsx/aso/pts/ose/sim/np_pts_sim.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

using Bytes = std::vector<uint8_t>;
// The parser's callback takes a length and a pointer but no user value, so what it delivers is
// collected in a global. Whoever starts a new comparison has to clear it first, as run() and the
// split cases do.
std::vector<Bytes> g_delivered;
void deliver(uint32_t length, const uint8_t* body) { g_delivered.emplace_back(body, body + length); }

// The header is four bytes, flags then body length, both high byte first. The length leaves the
// header out and has 16 bits, so a body may have at most 65535 bytes. A body of 300 gives 00 00 01
// 2C.
Bytes message(const Bytes& body, uint16_t flags = 0) {
  Bytes m{uint8_t(flags >> 8), uint8_t(flags), uint8_t(body.size() >> 8), uint8_t(body.size())};
  m.insert(m.end(), body.begin(), body.end());
  return m;
}
Bytes body_of(uint32_t length, uint8_t seed) {
  Bytes b(length);
  // The sum is cut to 8 bits, so the pattern wraps: with seed 2, byte 254 is 0 again. Bodies with
  // different seeds differ from their first byte on, which exposes swapped or shifted messages.
  for (uint32_t i = 0; i < length; ++i) b[i] = uint8_t(seed + i);
  return b;
}
Bytes joined(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class SimTransport : public AsoTest {
 protected:
  // Feeds `stream` in reads of the given sizes (the rest as one last read).
  void feed(const Bytes& stream, const std::vector<uint32_t>& reads) {
    // The sizes in `reads` must not add up to more than the stream holds, because nothing here
    // checks them before the pointer moves on.
    uint32_t at = 0;
    for (uint32_t size : reads) {
      sim_pts_parse(&state, stream.data() + at, size, deliver);
      at += size;
    }
    // When the listed reads use up the whole stream, no further call is made, so the parser sees
    // no read of size 0 from here.
    if (at < stream.size()) sim_pts_parse(&state, stream.data() + at, uint32_t(stream.size() - at), deliver);
  }
  void run(const std::function<void()>& body) {
    runAso([&] {
      act([&] {
        start_system_services(process->dispatcher);
        g_delivered.clear();
        // Both the delivered list and the receive state are set back before the body, so each run
        // begins between two messages. A failed ASSERT in the body returns from that lambda alone,
        // and the reset behind it still drops a half-received message.
        state = {};
        body();
        sim_pts_rcv_reset(&state);
      });
    });
  }
  // Runs `body` in the test's process, the agent process's system services
  // started.
  void runBeside(const std::function<void()>& body) {
    // The body runs outside act(), so it can accept, poll and delay while the agent works. Steps
    // that belong in the agent's process wrap themselves in act().
    runAso([&] {
      act([&] { start_system_services(process->dispatcher); });
      body();
    });
  }
  sim_pts_rcv_state_s state;
};

TEST_F(SimTransport, MessagesAreDeliveredWholeWhereverTheReadsEnd) {
  run([&] {
    const Bytes a = body_of(60, 1), b = body_of(300, 2), command = body_of(12, 3);
    // The messages take 64, 4, 16 and 304 bytes, 388 in all. The empty one therefore has its
    // header at offset 64, the command starts at 68 and the last message at 84.
    const Bytes stream = joined({message(a), message({}), message(command, 1), message(b)});
    const uint32_t total = uint32_t(stream.size());
    struct Case {
      const char* what;
      std::vector<uint32_t> reads;
    };
    // The read sizes are chosen against those offsets. 64 ends exactly with the first body, 65 and
    // 3 cut the empty message's header after one byte, and 64 + 4 + 2 = 70 stops two bytes into
    // the command's header.
    const Case cases[] = {
        {"all in one read", {}},
        {"a split after two header bytes", {2}},
        {"a split inside the body", {30}},
        {"a read ending with a body", {64}},
        {"the empty body's header split", {64 + 1, 3}},
        {"byte by byte", std::vector<uint32_t>(total, 1)},
        {"a read ending inside the next header", {64 + 4 + 2}},
    };
    for (const Case& c : cases) {
      g_delivered.clear();
      feed(stream, c.reads);
      // The empty message has to appear as an empty entry in its place. The two checks after this
      // also guard the next case, since the state is carried over between cases without a reset.
      EXPECT_EQ(g_delivered, (std::vector<Bytes>{a, {}, command, b})) << c.what;
      EXPECT_EQ(state.bytes_remaining, 0u) << c.what;
      EXPECT_EQ(state.save_buf, nullptr) << c.what << ": nothing stays saved";
    }
  });
}

TEST_F(SimTransport, APartialHeaderIsKeptInTheStateAndAnEmptyBodyAfterItIsDelivered) {
  run([&] {
    const Bytes stream = message({});
    sim_pts_parse(&state, stream.data(), 3, deliver);
    // With three of four header bytes the body length is still unknown, so the field holds a
    // marker in place of a count. The three bytes wait inside the state itself.
    EXPECT_EQ(state.bytes_remaining, SIM_HEADER_PENDING);
    EXPECT_EQ(state.bytes_saved, 3u);
    EXPECT_EQ(state.save_buf, nullptr) << "no allocation for a header";
    sim_pts_parse(&state, stream.data() + 3, 1, deliver);
    // The fourth byte completes a header of length 0. The delivery has to happen in this same
    // call, because no body byte will follow to trigger it.
    EXPECT_EQ(g_delivered, std::vector<Bytes>{Bytes{}});
    EXPECT_EQ(state.bytes_remaining, 0u);
    EXPECT_EQ(state.save_buf, nullptr);
    // A body begun is kept, and a reset drops it.
    const Bytes big = message(body_of(1000, 9));
    sim_pts_parse(&state, big.data(), 500, deliver);
    EXPECT_NE(state.save_buf, nullptr);
    // The message has 4 + 1000 bytes and 500 were fed, so 504 are missing. The trace checked below
    // counts differently: cmd_size is the body alone, while rcv_size includes the header.
    EXPECT_EQ(state.bytes_remaining, 504u);
    sim_pts_rcv_reset(&state);
    EXPECT_EQ(state.save_buf, nullptr);
    EXPECT_EQ(state.bytes_remaining, 0u);
    EXPECT_EQ(ringCount("received command that spans buffer (cmd_size 1000, rcv_size 500)"), 1) << ring();
  });
}

TEST_F(SimTransport, ASeededRandomStreamIsDeliveredOnceAndInOrder) {
  run([&] {
    // A fixed seed makes the stream and its cuts the same on each run, so a failure can be
    // repeated.
    std::mt19937 random(61);
    std::vector<Bytes> bodies;
    for (uint32_t i = 0; i < 400; ++i) {
      // About one body in eight is empty on purpose. The others stay below 3000 bytes, which fits
      // the 16-bit length and still exceeds the largest read, so some bodies need several reads.
      const uint32_t length = random() % 8 == 0 ? 0 : random() % 3000;
      bodies.push_back(body_of(length, uint8_t(i)));
    }
    Bytes stream;
    for (const Bytes& b : bodies) {
      const Bytes m = message(b, uint16_t(random() % 2));
      stream.insert(stream.end(), m.begin(), m.end());
    }
    std::vector<uint32_t> reads;
    for (uint64_t at = 0; at < stream.size();) {
      // Reads of at most 2000 bytes, many of them tiny.
      const uint32_t size = random() % 4 == 0 ? 1 + random() % 5 : 1 + random() % 2000;
      // The last read is cut to what is left, so the sizes add up to the stream exactly. A size is
      // at least 1, which lets the loop end.
      reads.push_back(uint32_t(std::min<uint64_t>(size, stream.size() - at)));
      at += reads.back();
    }
    feed(stream, reads);
    ASSERT_EQ(g_delivered.size(), bodies.size());
    EXPECT_EQ(g_delivered, bodies);
    EXPECT_EQ(state.save_buf, nullptr);
  });
}

// A command: {flags 1, length}, type, reference 7, the fields.
Bytes command(uint32_t type, const std::vector<uint32_t>& fields) {
  // The type is at offset 0, the reference at 4 and the fields follow from 8. A command with two
  // fields has a 16-byte body and 20 bytes with its header.
  Bytes body(8 + 4 * fields.size());
  ose::put32(body.data(), 0, type);
  ose::put32(body.data(), 4, 7);
  for (size_t i = 0; i < fields.size(); ++i) ose::put32(body.data(), uint32_t(8 + 4 * i), fields[i]);
  return message(body, 1);
}

TEST_F(SimTransport, TheDebugDecoderNamesCommandsRegistersAndTheirValues) {
  run([&] {
    struct Case {
      Bytes message;
      const char* line;
    };
    // The last case leaves out the value of a SIM_CAB_WRITE. The 16 bytes in its trace are 4 of
    // header, 8 of type and reference, and 4 for the one field, so the decoder counts the header
    // too.
    const Case cases[] = {
        {command(SIM_CAB_READ, {0xA0000880}), "SIM_CAB_READ (ref: 7), register (0xA0000880)"},
        {command(SIM_CAB_WRITE, {0xA0000880, 5}), "SIM_CAB_WRITE (ref: 7), register (0xA0000880), value (0x00000005)"},
        {command(SIM_PLB_MBX_WRITE, {0x12340098, 0x40000000}),
         "decode_sim_plb_mbx: SIM_PLB_MBX_WRITE (ref 7) regaddr(0x12340098 E2H_DOORBELL), value(0x40000000 "
         "GPH_RECEIVE_DATA)"},
        {command(SIM_PLB_MBX_READ, {0x123400B0, 1}),
         "decode_sim_plb_mbx: SIM_PLB_MBX_READ (ref 7) regaddr(0x123400B0 H2E_DOORBELL), value(0x00000001 UNABLE TO "
         "PARSE CP ORIGINATED VALUE)"},
        {command(SIM_PLB_MBX_READ, {0x12340000, 8}),
         "regaddr(0x12340000 PCI_INTERR_STA), value(0x00000008 PCI_INTERR_E2H_DOORBELL)"},
        {command(SIM_PLB_MBX_READ, {0x12340048, 3}), "regaddr(0x12340048 E2P_MSG_ADDRESS), value(0x00000003)"},
        {command(SIM_PLB_MBX_READ, {0x12340044, 3}),
         "decode_sim_plb_mbx: Unable to decode SIM_PLB_MBX_READ (ref 7), regaddr(0x12340044), value(0x00000003)"},
        {command(SIM_EVENT, {1, 2, 3}), "SIM_EVENT (ref: 7), eventID (00000001), ed1 (00000002), ed2 (00000003)"},
        {command(SIM_LOAD, {}), "SIM_LOAD"},
        {message(body_of(8, 0)), "SIM_COMMAND flag is not set in header."},
        {command(SIM_CAB_WRITE, {0xA0000880}), "dump_sim_dd_cmd: command 2 too short (16 bytes)"},
    };
    for (const Case& c : cases) {
      dump_sim_dd_cmd(c.message.data(), uint32_t(c.message.size()));
      EXPECT_EQ(ringCount(c.line), 1) << c.line;
    }
    EXPECT_STREQ(getDoorBellRegisterValue(1, 0x08000000), "GPH_FATAL_ERROR");
    EXPECT_STREQ(getDoorBellRegisterValue(0, 0x80000000), "PPC_TRANSMIT_FRAME");
    EXPECT_STREQ(getCmdType(9), "UNABLE TO PARSE COMMAND TYPE");
    // NP addresses in D6: (a & 0xC00000) * 8 + (a & 0xFFFFF) * 32 + ((a & 0x300000) >> 17) from the D6 base.
    EXPECT_EQ(tr_addr_np2h(0x000001), d6mms_getd6base() + 32);
    // Bit 22 alone gives 0x400000 * 8 = 0x2000000. In the next line bits 21 and 20 give 0x300000
    // >> 17 = 0x18, and the other two terms are 0.
    EXPECT_EQ(tr_addr_np2h(0x400000), d6mms_getd6base() + 0x2000000);
    EXPECT_EQ(tr_addr_np2h(0x300000), d6mms_getd6base() + 0x18);
  });
}

// The simulator's end: a listener on a free loopback port.
struct Simulator {
  Simulator() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    // The address still has port 0, which asks the kernel to pick a free port. getsockname then
    // reads the chosen one back for config().
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), size), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size);
    port = ntohs(at.sin_port);
  }
  ~Simulator() {
    // A test that closes the peer itself must set it to -1, or the descriptor would be closed a
    // second time here.
    if (peer >= 0) ::close(peer);
    ::close(listener);
  }
  // The agent connected already: its connection waits in the backlog.
  void accept() { peer = ::accept(listener, nullptr, nullptr); }
  Bytes read(size_t n) const {
    Bytes got(n);
    // The call takes what has arrived, up to `n`, and does not block. Tests ask for more than they
    // expect, so that getting 68 of 100 bytes also shows that nothing follows them.
    const ssize_t r = ::recv(peer, got.data(), n, MSG_WAITALL | MSG_DONTWAIT);
    got.resize(r < 0 ? 0 : size_t(r));
    return got;
  }
  Bytes config(utils::Dispatcher* dispatcher) const {
    Bytes c(np_pts_config_s::kBytes);
    ose::put32(c.data(), np_pts_config_s::kTransport, NP_PTS_TRANSPORT_SIM);
    ose::put32(c.data(), np_pts_config_s::kDispatcher, ose::toWord32(dispatcher));
    ose::put16(c.data(), np_pts_config_s::kSimPort, port);
    // Port and address go into the block as host-order numbers, unlike the socket address above,
    // which needs htonl.
    ose::put32(c.data(), np_pts_config_s::kSimAddress, INADDR_LOOPBACK);
    return c;
  }
  int listener = -1, peer = -1;
  uint16_t port = 0;
};

TEST_F(SimTransport, FramesAndLoadRequestsGoToTheSimulatorAndItsMessagesComeBack) {
  runBeside([&] {
    Simulator sim;
    act([&] {
      const Bytes c = sim.config(process->dispatcher);
      ASSERT_EQ(pts_init(c.data()), 0u);
      ASSERT_EQ(pts_open(), 0u);
    });
    sim.accept();
    ASSERT_GE(sim.peer, 0);
    const Bytes payload = body_of(60, 5);
    act([&] {
      uint8_t* rbuf = np_ss_get_Rbuf(100);
      std::memcpy(npdd::np_rbuf_payload(rbuf), payload.data(), 60);
      ose::put32(rbuf, npdd::np_rbuf::kLength, 60);
      EXPECT_EQ(pts_transmit(rbuf), 0u);
    });
    const Bytes sent = sim.read(100);
    ASSERT_EQ(sent.size(), 68u) << "the payload and the 4 bytes behind it";
    // The length 0x40 is 64: the 60 payload bytes and the 4 behind them. With the 4-byte header
    // that makes the 68 bytes read.
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 4), (Bytes{0x00, 0x00, 0x00, 0x40}));
    EXPECT_EQ(Bytes(sent.begin() + 4, sent.begin() + 64), payload);
    const std::string name(100, 'p');
    act([&] {
      pts_load_simfile(0x100, 5, 2, name.c_str());
      pts_load_simfile(0x100, 5, 2, (name + "q").c_str());
      pts_load_simfile(0x100, 5, 2, nullptr);
    });
    const Bytes load = sim.read(300);
    // The header takes 4 bytes, type and reference 8, the three numbers 12 and the name 100, which
    // makes 124. The name runs to the end without a terminating zero. The 101-character name and
    // the null one send nothing and leave a trace each.
    ASSERT_EQ(load.size(), 124u) << "the longer names are refused";
    EXPECT_EQ(Bytes(load.begin(), load.begin() + 4), (Bytes{0x00, 0x01, 0x00, 120}));
    EXPECT_EQ(ose::get32(load.data(), 4), 8u);
    EXPECT_EQ(ose::get32(load.data(), 12), 0x100u);
    EXPECT_EQ(ose::get32(load.data(), 16), 5u);
    EXPECT_EQ(ose::get32(load.data(), 20), 2u);
    EXPECT_EQ(std::string(load.begin() + 24, load.end()), name);
    EXPECT_EQ(ringCount("filename error: NULL or too long"), 2);
    // Two messages in one write, then one in two.
    const Bytes a = body_of(30, 1), b = body_of(1500, 2), c = body_of(64, 3);
    const Bytes two = joined({message(a), message(b, 1)}), third = message(c);
    ASSERT_EQ(::send(sim.peer, two.data(), two.size(), 0), ssize_t(two.size()));
    ASSERT_EQ(::send(sim.peer, third.data(), 2, 0), 2);
    // Waiting for the first two messages gives the agent time to read the lone two header bytes of
    // the third before the rest is sent. The number of polls is bounded, so a lost message fails
    // the count below and does not hang the test.
    for (int waited = 0; callsOf(NpddCall::ts_receive) < 2 && waited < 100; ++waited) ose::delay(10);
    ASSERT_EQ(::send(sim.peer, third.data() + 2, third.size() - 2, 0), ssize_t(third.size() - 2));
    for (int waited = 0; callsOf(NpddCall::ts_receive) < 3 && waited < 100; ++waited) ose::delay(10);
    const auto received = driver->callsOf(NpddCall::ts_receive);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].data, a);
    EXPECT_EQ(received[1].data, b) << "a command's body is a frame as well";
    EXPECT_EQ(received[2].data, c);
    act([&] {
      uint32_t value = 0;
      const pts_cab_request_s read{NP_PTS_CAB_READ, 0x200008F0, &value, 0};
      EXPECT_EQ(pts_cab_access(&read), 2u) << "no CAB on the simulator";
    });
    // The simulator goes away: the agent reads the end and stops.
    ::close(sim.peer);
    sim.peer = -1;
    for (int waited = 0; ringCount("connection closed.") < 1 && waited < 100; ++waited) ose::delay(10);
    EXPECT_EQ(ringCount("connection closed."), 1) << ring();
    act([&] {
      // The doorbell signals kept during the test are taken one at a time and freed, until take()
      // returns null.
      for (ose::SIGNAL* kept = process->take(NP_PTS_DOORBELL); kept; kept = process->take(NP_PTS_DOORBELL))
        ose::free_buf(&kept);
    });
  });
}

TEST_F(SimTransport, TheSocketHelperEndsWithItsAgent) {
  runBeside([&] {
    Simulator sim;
    // The dispatcher is left null because it has to be created inside the agent's own process. The
    // agent copies the block and fills the pointer in there.
    const Bytes c = sim.config(nullptr);
    const ose::PROCESS agent = ose::create_process(
        ose::OS_PRI_PROC, "sim_agent",
        [&c] {
          utils::Dispatcher* dispatcher = nullptr;
          utils::dispatch_Init(&dispatcher);
          Bytes mine = c;
          ose::put32(mine.data(), np_pts_config_s::kDispatcher, ose::toWord32(dispatcher));
          pts_init(mine.data());
          static const ose::SIGSELECT kAny[] = {0};
          // The agent never returns from this loop, so kill_proc is what ends it. The helper has
          // to notice that death by itself.
          for (;;) {
            ose::SIGNAL* sig = ose::receive(kAny);
            ose::free_buf(&sig);
          }
        },
        4096, 20, 0, 0, nullptr, 0, 0);
    ose::start(agent);
    // The pause lets the new process get through pts_init, which has to happen before the helper
    // can be found by name.
    ose::delay(10);
    ose::PROCESS helper = 0;
    ASSERT_TRUE(ose::hunt("np_pts_sock_helper", 0, &helper, nullptr));
    EXPECT_FALSE(endsWithin(helper, 100)) << "it waits while the agent lives";
    ose::kill_proc(agent);
    EXPECT_TRUE(endsWithin(helper, 1000));
  });
}

}  // namespace
}  // namespace hal::test
