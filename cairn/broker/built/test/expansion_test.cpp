// The replay of a table of every vSwitch in a broker that knows the vSwitch
// table only from the metadata: as in the box, where the vSwitch table's
// owner (the resource manager) registers after other modules have asked for
// their replays. This program carries no compiled-in vSwitch table, so the
// broker has the table only once it builds it from the parser's rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broker_fixture.h"
#include "document_rows.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn::test {
namespace {

constexpr uint32_t kTableNotFound = 0x38000B;
constexpr uint32_t kEveryVSwitch = 0xFE00;

using Expansion = BrokerTest;

// A row request that names its table by name.
Request by_name(ose::SIGSELECT number, const char* table, uint32_t word,
                const std::function<void(cairn_SignalBuffer&)>& fill) {
  return {number, 0xFFFFFFFF, word, 0, CAIRN_SIG_VERSION, 1, [table, fill](cairn_SignalBuffer& b) {
            put_text(b, 1, table);
            fill(b);
          }};
}

TEST_F(Expansion, AReplayOfEveryVSwitchBeforeTheVSwitchTableIsRegisteredFindsItInTheMetadata) {
  run([&] {
    startBroker();
    write_document_rows(brokerPid, "expansion_test.rows", "expmod");
    ASSERT_EQ(smdb_registry::lookup("subscriberConfig"), nullptr) << "no process has named the vSwitch table yet";

    Holder owner("owner", brokerPid, "expansionHost", false, kEveryVSwitch);
    const smdb_table* hosts = smdb_registry::lookup("expansionHost");
    ASSERT_NE(hosts, nullptr);
    owner.send(make_request({CAIRN_REPLAY, hosts->id(), kEveryVSwitch, 0, CAIRN_REPLAY_VERSION, 77, {}}));
    ASSERT_EQ(owner.numbers(), std::vector<ose::SIGSELECT>{CAIRN_REPLAY_DONE});
    EXPECT_EQ(owner.result(0), CAIRN_SUCCESS);
    EXPECT_EQ(events(kTableNotFound), 0) << "the vSwitch table is known, it has no rows yet";

    // Once vSwitch 3 and a host of it are stored (with no owner to ask),
    // the next owner's replay of every vSwitch passes through vSwitch 3.
    ose::kill_proc(owner.pid);
    settle();
    for (const Request& r : {by_name(CAIRN_CREATE, "subscriberConfig", 0,
                                     [](cairn_SignalBuffer& b) {
                                       put_named(b, 256, "beta");
                                       put_u32(b, 257, 3);
                                     }),
                             by_name(CAIRN_CREATE, "expansionHost", 0x0300, [](cairn_SignalBuffer& b) {
                               put_text(b, 256, "h1");
                               put_u32(b, 257, 9);
                             })}) {
      cairn_Signal_t* answer = ask(r);
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(result_of(answer), CAIRN_SUCCESS);
      cairn_free_buf(&answer);
    }
    Holder second("second", brokerPid, "expansionHost", false, kEveryVSwitch);
    second.send(make_request({CAIRN_REPLAY, hosts->id(), kEveryVSwitch, 0, CAIRN_REPLAY_VERSION, 78, {}}));
    ASSERT_EQ(second.numbers(), (std::vector<ose::SIGSELECT>{CAIRN_CREATE, CAIRN_REPLAY_DONE}));
    EXPECT_EQ(second.word(0, kSubRealm), 0x0300u);
    EXPECT_EQ(second.u32_of(0, 257), 9u);
    EXPECT_EQ(events(kTableNotFound), 0);
  });
}

}  // namespace
}  // namespace cairn::test
