// The simulator transport's receive reassembly: messages cut at every kind
// of read boundary, and a seeded random stream of them.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/support/np4gsx/aso/pts/ose/sim/np_pts_sim.h"

namespace hal::test {
namespace {

using Bytes = std::vector<uint8_t>;
std::vector<Bytes> g_delivered;
void deliver(uint32_t length, const uint8_t* body) { g_delivered.emplace_back(body, body + length); }

Bytes message(const Bytes& body, uint16_t flags = 0) {
  Bytes m{uint8_t(flags >> 8), uint8_t(flags), uint8_t(body.size() >> 8), uint8_t(body.size())};
  m.insert(m.end(), body.begin(), body.end());
  return m;
}
Bytes body_of(uint32_t length, uint8_t seed) {
  Bytes b(length);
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
    uint32_t at = 0;
    for (uint32_t size : reads) {
      sim_pts_parse(&state, stream.data() + at, size, deliver);
      at += size;
    }
    if (at < stream.size()) sim_pts_parse(&state, stream.data() + at, uint32_t(stream.size() - at), deliver);
  }
  void run(const std::function<void()>& body) {
    runAso([&] {
      act([&] {
        start_system_services(process->dispatcher);
        g_delivered.clear();
        state = {};
        body();
        sim_pts_rcv_reset(&state);
      });
    });
  }
  sim_pts_rcv_state_s state;
};

TEST_F(SimTransport, MessagesAreDeliveredWholeWhereverTheReadsEnd) {
  run([&] {
    const Bytes a = body_of(60, 1), b = body_of(300, 2), command = body_of(12, 3);
    const Bytes stream = joined({message(a), message({}), message(command, 1), message(b)});
    const uint32_t total = uint32_t(stream.size());
    struct Case {
      const char* what;
      std::vector<uint32_t> reads;
    };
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
    EXPECT_EQ(state.bytes_remaining, SIM_HEADER_PENDING);
    EXPECT_EQ(state.bytes_saved, 3u);
    EXPECT_EQ(state.save_buf, nullptr) << "no allocation for a header";
    sim_pts_parse(&state, stream.data() + 3, 1, deliver);
    EXPECT_EQ(g_delivered, std::vector<Bytes>{Bytes{}});
    EXPECT_EQ(state.bytes_remaining, 0u);
    EXPECT_EQ(state.save_buf, nullptr);
    // A body begun is kept, and a reset drops it.
    const Bytes big = message(body_of(1000, 9));
    sim_pts_parse(&state, big.data(), 500, deliver);
    EXPECT_NE(state.save_buf, nullptr);
    EXPECT_EQ(state.bytes_remaining, 504u);
    sim_pts_rcv_reset(&state);
    EXPECT_EQ(state.save_buf, nullptr);
    EXPECT_EQ(state.bytes_remaining, 0u);
    EXPECT_EQ(ringCount("received command that spans buffer (cmd_size 1000, rcv_size 500)"), 1) << ring();
  });
}

TEST_F(SimTransport, ASeededRandomStreamIsDeliveredOnceAndInOrder) {
  run([&] {
    std::mt19937 random(61);
    std::vector<Bytes> bodies;
    for (uint32_t i = 0; i < 400; ++i) {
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
      reads.push_back(uint32_t(std::min<uint64_t>(size, stream.size() - at)));
      at += reads.back();
    }
    feed(stream, reads);
    ASSERT_EQ(g_delivered.size(), bodies.size());
    EXPECT_EQ(g_delivered, bodies);
    EXPECT_EQ(state.save_buf, nullptr);
  });
}

}  // namespace
}  // namespace hal::test
