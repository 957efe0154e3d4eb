// The metadata watcher of a management application through its broker
// client, against a broker of the tests' own: the start greets the broker,
// registers for the three tables and has the start-up builder ask the
// broker for the command families; the application's own handlers pass
// the notifications of the watched tables on, under the broker's ids.

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "agent_fixture.h"
#include "cairn/ami/metadata_client.h"
#include "cairn/ami/metadata_iterators.h"
#include "cairn/broker/broker_client.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "fake_peer_broker.h"
#include "metadata_tables.h"
#include "ose/bytes.h"

namespace cairn::test {
namespace {

using MetadataClient = AgentTest;

constexpr uint32_t kCommandsId = 70;  // the broker's ids of the watched tables
constexpr uint32_t kTablesId = 71;

// The system's broker, knowing the watched tables under ids of its own,
// without rows; and the process's vSwitch and vRouter, the system's.
struct metadata_broker {
  metadata_broker() {
    broker.ids = {{"commandprops", kCommandsId}, {"tableproperties", kTablesId}};
    broker.onRow = [](cairn_Signal_t*& request) {
      if (ose::get32(request, kSigNo) != CAIRN_CREATE) answer(request, CAIRN_NO_ENTRY);
    };
    ose::set_env(ose::current_process(), "VAZI_SUBSCRIBER", "255");
    ose::set_env(ose::current_process(), "VAZI_REALM", "0");
    broker_pid = 0;
    for (smdb_table* table : kBoundTables) makers.push_back(table->props->makeIterator);
  }
  ~metadata_broker() {
    MetaDataApi::handlePendingUpdates();
    MetaDataApi::brokerProcess = nullptr;
    MetaDataApi::huntBroker = nullptr;
    broker_pid = 0;
    // Binding to the client is process-wide: the next test starts unbound.
    for (size_t i = 0; i < makers.size(); ++i) kBoundTables[i]->props->makeIterator = makers[i];
  }
  // The tables whose iterators the tests look at.
  static inline smdb_table* const kBoundTables[] = {&smdb_table__tableproperties, &smdb_table__commandprops,
                                                    &smdb_table__show_fields, &smdb_table__parsedktcslist};
  std::vector<smdb_iterator* (*)(cairn_env*)> makers;
  PeerBroker broker;
};

// The tables whose rows the broker was asked for.
std::set<uint32_t> asked(const PeerBroker& broker) { return {broker.tableIds.begin(), broker.tableIds.end()}; }

// A create of a row, without fields, of the table numbered `id`: a
// notification to an observer, or an owner's request (`flags` 0).
cairn_Signal_t* create_of(uint32_t id, uint16_t flags = CAIRN_FLAG_OBSERVER | CAIRN_FLAG_NO_RESPONSE) {
  Request create{};
  create.number = CAIRN_CREATE;
  create.table = id;
  create.flags = flags;
  return make_request(create);
}

// A create of the table the broker numbers `id`, sent by the broker: the
// peer broker sends a create back as it came.
ose::SIGNAL* notification_from(PeerBroker& broker, uint32_t id,
                               uint16_t flags = CAIRN_FLAG_OBSERVER | CAIRN_FLAG_NO_RESPONSE) {
  cairn_Signal_t* request = create_of(id, flags);
  cairn_send(&request, broker.pid);
  const ose::SIGSELECT back[] = {1, CAIRN_CREATE};
  return ose::receive(back);
}

TEST_F(MetadataClient, TheStartGreetsRegistersInTurnAndAsksForTheFamilies) {
  run([&] {
    metadata_broker metadata;
    startMetaDataWatcher(MetaDataApi::cli);
    PeerBroker& broker = metadata.broker;
    EXPECT_EQ(broker_pid, broker.pid);
    EXPECT_EQ(broker.received[CAIRN_HELLO], 1);
    const uint32_t first = ose::current_process();
    EXPECT_EQ(broker.registered, (std::vector<uint32_t>{first, first + 1, first + 2}));
    ASSERT_NE(MetaDataApi::brokerProcess, nullptr);
    EXPECT_EQ(MetaDataApi::brokerProcess(), broker.pid);
    EXPECT_EQ(asked(broker), std::set<uint32_t>{kCommandsId}) << "the CLI walks the families only";

    // Started again (the broker came back): it registers and walks again.
    broker.tableIds.clear();
    startMetaDataWatcher(MetaDataApi::snmp);
    EXPECT_EQ(broker.received[CAIRN_HELLO], 1) << "the known broker is not greeted again";
    EXPECT_EQ(broker.registered.size(), 6u);
    EXPECT_EQ(asked(broker), std::set<uint32_t>{kTablesId}) << "the agent walks the tables";
    broker.tableIds.clear();
    startMetaDataWatcher(MetaDataApi::web);
    EXPECT_EQ(asked(broker), (std::set<uint32_t>{kCommandsId, kTablesId})) << "a web front end walks both";
  });
}

TEST_F(MetadataClient, TheHandlersPassOnlyTheWatchedTablesNotificationsOn) {
  run([&] {
    metadata_broker metadata;
    startMetaDataWatcher(MetaDataApi::cli);
    PeerBroker& broker = metadata.broker;

    ose::SIGNAL* watched = notification_from(broker, kCommandsId);
    EXPECT_TRUE(MetaDataApi::takeNotification(watched)) << "commandprops under the broker's id";
    EXPECT_EQ(MetaDataApi::pendingCount(), 1u);

    ose::SIGNAL* other = notification_from(broker, smdb_table__fieldproperties.id());
    EXPECT_FALSE(MetaDataApi::takeNotification(other)) << "a metadata table the watcher does not watch";
    ose::free_buf(&other);
    other = notification_from(broker, 9999);
    EXPECT_FALSE(MetaDataApi::takeNotification(other)) << "no table of that id";
    ose::free_buf(&other);
    // The broker asks an owner without the observer's flag: the request is
    // for the process's own tables, whatever table it names.
    other = notification_from(broker, kCommandsId, 0);
    EXPECT_FALSE(MetaDataApi::takeNotification(other)) << "an owner's request";
    EXPECT_EQ(MetaDataApi::pendingCount(), 1u);
    ose::free_buf(&other);

    // The same notification from another process is taken and freed.
    const ose::PROCESS self = ose::current_process();
    spawn("impostor", 19, [self] {
      cairn_Signal_t* forged = create_of(kCommandsId);
      cairn_send(&forged, self);
    });
    const ose::SIGSELECT forged[] = {1, CAIRN_CREATE};
    EXPECT_TRUE(MetaDataApi::takeNotification(ose::receive(forged)));
    EXPECT_EQ(MetaDataApi::pendingCount(), 1u);

    // The queued notification carries no row: applying it builds nothing
    // and empties the queue.
    MetaDataProcessUpdates();
    EXPECT_EQ(MetaDataApi::pendingCount(), 0u);
  });
}

// Bound to the broker client, the metadata tables make the iterators of
// their own classes: requests to the broker, which take a notification of
// a stored row as it comes where a plain iterator refuses it.
TEST_F(MetadataClient, TheTablesMakeTheirOwnIterators) {
  run([&] {
    metadata_broker metadata;
    auto made = [](smdb_table& table) { return refp<smdb_iterator>(table.makeIterator(nullptr)); };
    EXPECT_EQ(made(smdb_table__commandprops)->notify_imp(smdb_iterator::op_create), CAIRN_CMD_FAILED);
    bindMetaDataToBrokerClient();
    struct Case {
      smdb_table& table;
      bool (*of)(smdb_iterator*);
    } cases[] = {
        {smdb_table__tableproperties, [](smdb_iterator* it) { return !!dynamic_cast<tableproperties_iterator*>(it); }},
        {smdb_table__commandprops, [](smdb_iterator* it) { return !!dynamic_cast<commandprops_iterator*>(it); }},
        {smdb_table__show_fields, [](smdb_iterator* it) { return !!dynamic_cast<show_fields_iterator*>(it); }},
        {smdb_table__parsedktcslist, [](smdb_iterator* it) { return !!dynamic_cast<parsedktcslist_iterator*>(it); }},
    };
    for (const Case& c : cases) {
      refp<smdb_iterator> it = made(c.table);
      ASSERT_TRUE(it) << c.table.getName();
      EXPECT_TRUE(c.of(it.get())) << c.table.getName();
      EXPECT_TRUE(dynamic_cast<sig_iterator*>(it.get())) << c.table.getName();
      EXPECT_EQ(it->notify_imp(smdb_iterator::op_modify), 0u) << c.table.getName();
    }
  });
}

}  // namespace
}  // namespace cairn::test
