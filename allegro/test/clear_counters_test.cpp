// The sessions' cleared-counter baselines: kept in www, set by the request
// processes through the table code's hooks (curl asks the test generator's
// "/cgi/clear"), and the kit's trace lines.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "allegro/clear_counters.h"
#include "allegro/www_signals.h"
#include "authentication/auth_api.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "www_fixture.h"

namespace allegro::test {
namespace {

constexpr uint32_t kEngineTraceEvent = 0x2c0007;

// A session's baselines as (table, row, field) -> baseline.
using Baselines = std::map<std::tuple<uint32_t, std::string, unsigned>, uint64_t>;

class ClearedCounters : public WwwTest {
 protected:
  // The page of "/cgi/clear" for session `session`.
  std::string clear(uint32_t session, const std::string& counter, uint64_t baseline) const {
    const std::string got = curl("-u op:pw 'http://127.0.0.1:" + std::to_string(saved_.httpPort) + "/cgi/clear?o=" +
                                 std::to_string(session) + "&" + counter + "&v=" + std::to_string(baseline) + "'");
    const size_t body = got.find("\r\n\r\n");
    return body == std::string::npos ? got : got.substr(body + 4);
  }
  // The baselines of the session, or nullopt without a map; read in www.
  std::optional<Baselines> baselines(uint32_t session) {
    std::optional<Baselines> found;
    in_www([&](ServerControlBlock&) {
      if (const cairn::ccmap* map = clearCounterGetMap(session)) {
        found.emplace();
        for (const auto& [key, value] : *map) (*found)[{key.row->tableId, key.row->id, key.fx}] = value;
      }
    });
    return found;
  }
  void start_session(const authentication::authRequestOrderV1& order) {
    in_www([&](ServerControlBlock&) { InitClearCounters(&order); });
  }
  void end_session(const authentication::authRequestOrderV1& order) {
    in_www([&](ServerControlBlock&) { DeInitClearCounters(&order); });
  }
};

authentication::authRequestOrderV1 order_with_id(uint32_t id) {
  authentication::authRequestOrderV1 order;
  order.id = id;
  return order;
}

TEST_F(ClearedCounters, EachSessionKeepsTheLastBaselineOfACounterInAMapOfItsOwnUntilItEnds) {
  serving([&] {
    const auto first = order_with_id(41), second = order_with_id(42);
    start_session(first);
    start_session(second);
    EXPECT_EQ(clear(41, "t=7&r=eth.1.3&f=3", 5), "cleared");
    EXPECT_EQ(clear(41, "t=7&r=eth.1.3&f=3", 9), "cleared");
    EXPECT_EQ(clear(41, "t=7&r=eth.1.4&f=3", 1), "cleared");
    EXPECT_EQ(clear(42, "t=7&r=eth.1.3&f=3", 4), "cleared");
    EXPECT_EQ(baselines(41), (Baselines{{{7, "eth.1.3", 3}, 9}, {{7, "eth.1.4", 3}, 1}}));
    EXPECT_EQ(baselines(42), (Baselines{{{7, "eth.1.3", 3}, 4}}));
    // A session that starts again keeps its map.
    start_session(first);
    EXPECT_EQ(baselines(41)->size(), 2u);

    end_session(first);
    EXPECT_EQ(baselines(41), std::nullopt);
    EXPECT_EQ(baselines(42), (Baselines{{{7, "eth.1.3", 3}, 4}}));
    end_session(second);
  });
}

TEST_F(ClearedCounters, ASessionWithoutAMapFindsNoneAndKeepsNothing) {
  serving([&] {
    const auto session = order_with_id(43);
    start_session(session);  // the hooks are installed from the first session on
    EXPECT_EQ(clear(44, "t=7&r=a&f=1", 5), "no map");
    EXPECT_EQ(baselines(44), std::nullopt);
    EXPECT_EQ(baselines(43), Baselines{});
    end_session(session);
  });
}

TEST_F(ClearedCounters, OnlyARequestProcessesBaselineIsKeptAndAnswered) {
  serving([&] {
    const auto session = order_with_id(45);
    start_session(session);
    EXPECT_EQ(clear(45, "t=7&r=a&f=1", 5), "cleared");
    // The test process sends what a request process would, naming each of
    // the first maps the program made.
    const cairn::ckey key{new cairn::rkey(7, 0, 0, 0, "a"), 2};
    const uint64_t baseline = 77;
    for (uint32_t handle = 1; handle <= 16; ++handle) {
      ose::SIGNAL* insert = ose::alloc(kWwwCountersBytes, WWW_COUNTERS_INSERT);
      ose::put32(insert, kWwwCountersMap, handle);
      ose::put32(insert, kWwwCountersKey, ose::toWord32(&key));
      ose::put32(insert, kWwwCountersBaseline, ose::toWord32(&baseline));
      ose::send(&insert, www_);
    }
    // www serves its signals in order: once this is in, that was handled.
    EXPECT_EQ(clear(45, "t=7&r=a&f=3", 6), "cleared");
    EXPECT_EQ(baselines(45), (Baselines{{{7, "a", 1}, 5}, {{7, "a", 3}, 6}}));
    ose::SIGNAL* answer = ose::receive_w_tmo(0, ose::test::Sel{WWW_COUNTERS_INSERT_ACK});
    EXPECT_EQ(answer, nullptr);
    if (answer) ose::free_buf(&answer);
    end_session(session);
  });
}

// The event's text ends at its NUL, which the fixture shows as a blank
// (the signal's bytes after it are not the event's).
std::string raised_text(const std::string& text, size_t length) {
  return text.size() > length && text[length] == ' ' ? text.substr(0, length) : text;
}

TEST_F(ClearedCounters, TraceLinesAreRaisedCutToAHundredCharactersWithoutTheirLineFeeds) {
  serving([&] {
    const struct {
      std::string text, raised;
    } cases[] = {
        {std::string(150, 'x'), std::string(97, 'x') + "..."},
        {std::string(100, 'y'), std::string(97, 'y') + "..."},
        {std::string(99, 'z'), std::string(99, 'z')},
        {"\n\nline one\nline two\n\n", "line one\nline two"},
    };
    for (const auto& c : cases) in_www([&](ServerControlBlock&) { tqPrintf("%s", c.text.c_str()); });
    // The kit's own: a request it refuses.
    EXPECT_NE(http("/cgi/" + std::string(300, 'u') + " -u op:pw").find("414"), std::string::npos);
    ASSERT_TRUE(eventually([&] { return event_texts(kEngineTraceEvent).size() == std::size(cases) + 1; }));
    const std::vector<std::string> raised = event_texts(kEngineTraceEvent);
    for (size_t i = 0; i < std::size(cases); ++i)
      EXPECT_EQ(raised_text(raised[i], cases[i].raised.size()), cases[i].raised) << i;
    EXPECT_NE(raised.back().find("request refused, 414 URI Too Long"), std::string::npos) << raised.back();
  });
}

}  // namespace
}  // namespace allegro::test
