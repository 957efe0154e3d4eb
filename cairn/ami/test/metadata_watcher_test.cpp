// The metadata watcher in a kernel, with a stand-in broker that answers
// registrations and sends back the notifications a test hands it, over
// metadata rows kept in memory.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ami_testing.h"
#include "cairn/ami/amidir.h"
#include "cairn/ami/metadata_api.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/ami/amicmd.h"
#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/named_index_value.h"
#include "cairn/types/NamedIndex.h"
#include "metadata_test_tables.h"
#include "metadata_testing.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "utils/dispatch.h"

namespace cairn {
ose::PROCESS broker_pid = 0;  // the named-index types' broker: none here
}

namespace cairn::test {
namespace {

// A stand-in broker: answers each registration (0xA0B; or, from the
// `endsAt`-th on, 0xA17 as though it had ended), recording the request ids,
// and sends every row signal it gets back to its sender.
struct stand_in {
  explicit stand_in(unsigned endsAt = 0) : endsAt(endsAt) {
    pid = ose::test::spawn("broker", 10, [this] { serve(); });
  }
  void serve() {
    const ose::SIGSELECT any[] = {0};
    for (;;) {
      ose::SIGNAL* sig = ose::receive(any);
      const ose::PROCESS from = ose::sender(&sig);
      const uint32_t number = ose::get32(sig, kSigNo);
      if (number == CAIRN_REGISTER) {
        requestIds.push_back(ose::get32(sig, kRequestId));
        ose::free_buf(&sig);
        const bool ended = endsAt && requestIds.size() >= endsAt;
        ose::SIGNAL* answer = ose::alloc(kHeaderBytes, ended ? CAIRN_ATTACH_SIG : CAIRN_REG_RESP);
        ose::send(&answer, from);
      } else {
        ose::send(&sig, from);
      }
    }
  }
  unsigned endsAt;
  std::vector<uint32_t> requestIds;
  ose::PROCESS pid = 0;
};

stand_in* current_broker = nullptr;
ose::PROCESS current_pid() { return current_broker ? current_broker->pid : 0; }

// The watcher with `broker` as its broker.
struct watched {
  explicit watched(stand_in& broker) {
    current_broker = &broker;
    MetaDataApi::brokerProcess = current_pid;
  }
  ~watched() {
    MetaDataApi::handlePendingUpdates();
    MetaDataApi::brokerProcess = nullptr;
    MetaDataApi::huntBroker = nullptr;
    current_broker = nullptr;
  }
};

// A notification `number` of a row of `table` (filled by `fill`), under
// the table id `id` (the table's own when 0).
ose::SIGNAL* notification(ose::SIGSELECT number, smdb_table& table, const std::function<void(smdb_row&)>& fill,
                          uint32_t id = 0) {
  metadata::reading it(table);
  fill(it->row());
  const unsigned char* bytes = nullptr;
  uint32_t length = 0;
  EXPECT_TRUE(it->toSignalScratch(bytes, length));
  ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(kArea + length), number);
  auto* s = reinterpret_cast<uint8_t*>(sig);
  std::memset(s + 4, 0, kArea - 4);
  ose::put32(s, kSigVersion, CAIRN_SIG_VERSION);
  ose::put32(s, kTableId, id ? id : table.id());
  ose::put32(s, kAreaLength, length);
  std::memcpy(s + kArea, bytes, length);
  return sig;
}

// A commandprops row: the family `base` of `table`, ready or not.
std::function<void(smdb_row&)> family(const std::string& base, const char* table, bool ready) {
  return [=](smdb_row& r) {
    *static_cast<std::string*>(r.value(0)) = base;
    r.markField(0);
    r.fromString(1, "1");
    smdb_type_NamedIndex_class::rename(*static_cast<NamedIndex*>(r.value(2)), table, 0xFFFFFFFF);
    r.markField(2);
    r.fromString(3, "0");
    r.fromString(4, ready ? "true" : "false");
  };
}

// Has the broker send `sig` back, and hands what arrives to the create
// handler (the dispatcher's part).
void through_broker(stand_in& broker, ose::SIGNAL* sig) {
  ose::send(&sig, broker.pid);
  const ose::SIGSELECT back[] = {3, CAIRN_CREATE, CAIRN_MODIFY, CAIRN_DELETE};
  ose::SIGNAL* got = ose::receive(back);
  if (ose::get32(got, kSigNo) == CAIRN_DELETE) {
    EXPECT_EQ(MetaDataHandleDelete(got, 0), 0);
    ose::free_buf(&got);
    return;
  }
  EXPECT_EQ(MetaDataHandleCreate(got, 0), 1);
}

TEST(MetadataWatcher, RegistersForTheThreeTablesInTurn) {
  ose::test::in_kernel([] {
    metadata_rows rows;
    stand_in broker;
    watched watcher(broker);
    EXPECT_EQ(MetaDataApi::initNoDispatch(MetaDataApi::cli), 0u);
    ASSERT_EQ(broker.requestIds.size(), 3u);
    const uint32_t first = ose::current_process();
    EXPECT_EQ(broker.requestIds, (std::vector<uint32_t>{first, first + 1, first + 2}));
    EXPECT_EQ(metadata_rows::lines(), (std::vector<std::string>{
                                          "MetaDataApi: registration for commandprops answered.\n",
                                          "MetaDataApi: registration for tableproperties answered.\n",
                                          "MetaDataApi: registration for typebasedview answered.\n",
                                      }));
  });
}

// A broker that ends during the sequence is hunted again, and the sequence
// starts again with the first table.
TEST(MetadataWatcher, ABrokerThatEndsRestartsTheSequence) {
  ose::test::in_kernel([] {
    metadata_rows rows;
    stand_in ending(2), next;
    watched watcher(ending);
    static stand_in* successor = nullptr;
    successor = &next;
    MetaDataApi::huntBroker = [] { current_broker = successor; };
    MetaDataApi::initNoDispatch(MetaDataApi::cli);
    EXPECT_EQ(ending.requestIds.size(), 2u);
    EXPECT_EQ(next.requestIds.size(), 3u);
    // The ended broker's first answer, then the next one's three.
    EXPECT_EQ(metadata_rows::lines().size(), 4u);
  });
}

TEST(MetadataWatcher, ARegistrationThatCannotBeSentIsNotWaitedFor) {
  ose::test::in_kernel([] {
    metadata_rows rows;
    MetaDataApi::brokerProcess = nullptr;
    MetaDataApi::initNoDispatch(MetaDataApi::cli);
    EXPECT_TRUE(metadata_rows::wrote("MetaDataApi: no broker to register with.\n"));
  });
}

// A create of a family not ready builds nothing; the modify that makes it
// ready builds its commands.
TEST(MetadataWatcher, CommandsAreBuiltOnceTheirRowIsReady) {
  ose::test::in_kernel([] {
    test_tree tree;
    metadata_rows rows;
    stand_in broker;
    watched watcher(broker);
    MetaDataApi::gMgmtApp = MetaDataApi::cli;
    rows.command({"mdw t", "1", "mdReadOnly", "false"});
    through_broker(broker, notification(CAIRN_CREATE, smdb_table__commandprops, family("mdw t", "mdReadOnly", false)));
    EXPECT_EQ(MetaDataApi::pendingCount(), 1u);
    MetaDataProcessUpdates();
    EXPECT_EQ(MetaDataApi::pendingCount(), 0u);
    EXPECT_EQ(amidir::findCommandByFullPath("mdw disp t"), nullptr);
    EXPECT_TRUE(metadata_rows::wrote("MetaDataApi: Received command update.\n"));
    EXPECT_FALSE(metadata_rows::wrote("MetaDataApi: Begin processing command.\n"));

    memory_store ready{smdb_table__commandprops};
    metadata_rows::lines().clear();
    ready.put({"", "1", "mdReadOnly", "0", "true"}, family("mdw t", "mdReadOnly", true));
    through_broker(broker, notification(CAIRN_MODIFY, smdb_table__commandprops, family("mdw t", "mdReadOnly", true)));
    metaDataProcessUpdates();
    EXPECT_NE(amidir::findCommandByFullPath("mdw disp t"), nullptr);
    EXPECT_EQ(metadata_rows::lines(), (std::vector<std::string>{"MetaDataApi: Received command update.\n",
                                                                "MetaDataApi: Begin processing command.\n",
                                                                "MetaDataApi: Building AMI command.\n"}));
  });
}

// A second notification of a family already built builds nothing new:
// the CLI finds its paths registered (the same commands, no more paths),
// the web front end its name (the same command).
std::string cli_commands() {
  const amicmd* show = amidir::findCommandByFullPath("mdw disp t");
  return show ? std::to_string(reinterpret_cast<uintptr_t>(show)) + " of " + std::to_string(gAmiCmdList->size()) : "";
}
std::string web_command() {
  const httpcmd_arg* command = httpcmd::lookup("mdw t");
  return command ? std::to_string(reinterpret_cast<uintptr_t>(command)) : "";
}

TEST(MetadataWatcher, ASecondNotificationOfAFamilyBuildsNothingNew) {
  const struct {
    MetaDataApi::mgmtApp_e kind;
    std::string (*built)();
  } kinds[] = {{MetaDataApi::cli, cli_commands}, {MetaDataApi::web, web_command}};
  for (const auto& k : kinds) {
    ose::test::in_kernel([&] {
      test_tree tree;
      metadata_rows rows;
      stand_in broker;
      watched watcher(broker);
      MetaDataApi::gMgmtApp = k.kind;
      rows.commands.put({"", "1", "mdReadOnly", "0", "true"}, family("mdw t", "mdReadOnly", true));
      through_broker(broker, notification(CAIRN_CREATE, smdb_table__commandprops, family("mdw t", "mdReadOnly", true)));
      metaDataProcessUpdates();
      const std::string first = k.built();
      ASSERT_NE(first, "") << k.kind;
      through_broker(broker, notification(CAIRN_MODIFY, smdb_table__commandprops, family("mdw t", "mdReadOnly", true)));
      metaDataProcessUpdates();
      EXPECT_EQ(k.built(), first) << k.kind;
    });
  }
}

// The service hears once of each build that put new commands into the
// tree (it then derives the profiles' rights on their tables): the start's
// build and a queue of notifications, not a notification that built
// nothing new.
int commandsAddedCalls = 0;

TEST(MetadataWatcher, TheServiceHearsOfNewCommandsOncePerBuild) {
  ose::test::in_kernel([] {
    test_tree tree;
    metadata_rows rows;
    stand_in broker;
    watched watcher(broker);
    MetaDataApi::gMgmtApp = MetaDataApi::cli;
    commandsAddedCalls = 0;
    MetaDataApi::commandsAdded = [] { ++commandsAddedCalls; };
    rows.commands.put({"", "1", "mdReadOnly", "0", "true"}, family("mdw t", "mdReadOnly", true));
    MetaDataApi::initAmiCmdMap();
    EXPECT_EQ(commandsAddedCalls, 1);
    // The same family once more, twice in one queue: nothing new.
    for (int n = 0; n < 2; ++n)
      through_broker(broker, notification(CAIRN_MODIFY, smdb_table__commandprops, family("mdw t", "mdReadOnly", true)));
    metaDataProcessUpdates();
    EXPECT_EQ(commandsAddedCalls, 1);
    // Two new families in one queue: once.
    rows.commands.put({"", "2", "mdReadOnly", "0", "true"}, family("mdw u", "mdReadOnly", true));
    rows.commands.put({"", "3", "mdReadOnly", "0", "true"}, family("mdw v", "mdReadOnly", true));
    through_broker(broker, notification(CAIRN_CREATE, smdb_table__commandprops, family("mdw u", "mdReadOnly", true)));
    through_broker(broker, notification(CAIRN_CREATE, smdb_table__commandprops, family("mdw v", "mdReadOnly", true)));
    metaDataProcessUpdates();
    EXPECT_NE(amidir::findCommandByFullPath("mdw disp v"), nullptr);
    EXPECT_EQ(commandsAddedCalls, 2);
    MetaDataApi::commandsAdded = nullptr;
  });
}

TEST(MetadataWatcher, TheSnmpAgentOnlyWritesTheDebugLines) {
  ose::test::in_kernel([] {
    test_tree tree;
    metadata_rows rows;
    stand_in broker;
    watched watcher(broker);
    MetaDataApi::gMgmtApp = MetaDataApi::snmp;
    rows.commands.put({"", "1", "mdReadOnly", "0", "true"}, family("mdw s", "mdReadOnly", true));
    through_broker(broker, notification(CAIRN_CREATE, smdb_table__commandprops, family("mdw s", "mdReadOnly", true)));
    MetaDataProcessUpdates();
    EXPECT_EQ(amidir::findCommandByFullPath("mdw disp s"), nullptr);
    EXPECT_TRUE(metadata_rows::wrote("MetaDataApi: Building SNMP.\n"));
    MetaDataApi::gMgmtApp = MetaDataApi::cli;
  });
}

// Only the broker's notifications are queued; a delete is left to its
// caller.
TEST(MetadataWatcher, NotificationsFromAnotherProcessAreFreed) {
  ose::test::in_kernel([] {
    metadata_rows rows;
    stand_in broker;
    watched watcher(broker);
    MetaDataHandleCreate(notification(CAIRN_CREATE, smdb_table__commandprops, family("x", "mdReadOnly", true)), 0);
    EXPECT_EQ(MetaDataApi::pendingCount(), 0u);
    EXPECT_TRUE(metadata_rows::wrote("MetaDataApi: notification A02 not from the broker, freed.\n"));
    through_broker(broker, notification(CAIRN_DELETE, smdb_table__commandprops, family("x", "mdReadOnly", true)));
    EXPECT_EQ(MetaDataApi::pendingCount(), 0u);
  });
}

// Notifications apply in their order; one of a table the registry does not
// know is dropped and the later ones still apply; a row that does not
// decode builds nothing.
TEST(MetadataWatcher, TheQueueDrainsInOrder) {
  ose::test::in_kernel([] {
    metadata_rows rows;
    memory_store other{smdb_table__mdFamily};
    stand_in broker;
    watched watcher(broker);
    through_broker(broker,
                   notification(CAIRN_CREATE, smdb_table__commandprops, family("a", "mdReadOnly", false), 0xFFF0));
    through_broker(broker,
                   notification(CAIRN_CREATE, smdb_table__mdFamily, [](smdb_row& r) { r.fromString(0, "one"); }));
    ose::SIGNAL* cut = notification(CAIRN_CREATE, smdb_table__typebasedview, [](smdb_row&) {});
    ose::put32(cut, kAreaLength, 0x7FFFFFFF);  // beyond the signal
    through_broker(broker, cut);
    MetaDataProcessUpdates();
    EXPECT_EQ(metadata_rows::lines(),
              (std::vector<std::string>{"MetaDataApi: Table not found, table ID = (FFF0).\n",
                                        "MetaDataApi: Received create/modify notification for = mdFamily.\n",
                                        "MetaDataApi: Received typebasedview table update.\n",
                                        "MetaDataApi: typebasedview fromSignal failed.\n"}));
  });
}

// A tableproperties row of the table `name` under the id `id`, ready.
std::function<void(smdb_row&)> table_row(const std::string& name, uint32_t id) {
  return [=](smdb_row& r) {
    smdb_type_NamedIndex_class::rename(*static_cast<NamedIndex*>(r.value(0)), name, id);
    r.markField(0);
    r.fromString(4, "true");
  };
}

// The row of `sig` with the value of its first item (the key) cut to
// `keep` bytes; the items after it follow on their four-byte bounds.
ose::SIGNAL* first_item_cut(ose::SIGNAL* sig, uint32_t keep) {
  const auto* s = reinterpret_cast<const uint8_t*>(sig);
  const uint32_t length = ose::get32(sig, kAreaLength);
  std::vector<uint8_t> area(s + kArea, s + kArea + length);
  const uint32_t size = ose::get32(area.data(), 4);
  const uint32_t rest = (8 + size + 3) & ~3u;
  std::vector<uint8_t> cut(area.begin(), area.begin() + 8 + keep);
  ose::put32(cut.data(), 4, keep);
  cut.resize((cut.size() + 3) & ~size_t(3));
  cut.insert(cut.end(), area.begin() + rest, area.end());
  ose::SIGNAL* made = ose::alloc(ose::OSBUFSIZE(kArea + cut.size()), ose::get32(sig, kSigNo));
  std::memcpy(made, sig, kArea);
  ose::put32(made, kAreaLength, uint32_t(cut.size()));
  std::memcpy(reinterpret_cast<uint8_t*>(made) + kArea, cut.data(), cut.size());
  ose::free_buf(&sig);
  return made;
}

// Broken table rows from the broker each build nothing and leave one line;
// the rows after them still build.
TEST(MetadataWatcher, BrokenTableRowsBuildNothingAndTheNextRowsStillBuild) {
  const std::string received = "MetaDataApi: Received table update.\n";
  const std::string begin = "MetaDataApi: Begin processing table.\n";
  const std::string build = "MetaDataApi: Table doesn't exist. Build it.\n";
  const struct {
    const char* what;
    std::function<ose::SIGNAL*()> notify;
    std::vector<std::string> lines;
  } cases[] = {
      {"a count that passes the row's bytes",
       [] {
         ose::SIGNAL* sig = notification(CAIRN_CREATE, smdb_table__tableproperties, table_row("mdwBadA", 0x1621));
         ose::put32(sig, kArea + 4, 0x00FFFFF0);  // the first item's length
         return sig;
       },
       {received, "MetaDataApi: tableproperties fromSignal failed.\n"}},
      {"a name without its terminator, cut short",
       [] {
         // The index and "mdwBad", of "mdwBadB".
         return first_item_cut(notification(CAIRN_CREATE, smdb_table__tableproperties, table_row("mdwBadB", 0x1622)),
                               4 + 6);
       },
       {received, "MetaDataApi: tableproperties row mdwBad not held by the broker.\n"}},
      {"a field row keyed under another table's id",
       [] { return notification(CAIRN_CREATE, smdb_table__tableproperties, table_row("mdwBadC", 0x1623)); },
       {received, begin, build, "MetaDataApiImpl: table mdwBadC not built.\n"}},
  };
  ose::test::in_kernel([&] {
    metadata_rows rows;
    stand_in broker;
    watched watcher(broker);
    MetaDataApi::gMgmtApp = MetaDataApi::web;
    for (const auto& [name, id] : {std::pair{"mdwBadA", 0x1621u}, {"mdwBadB", 0x1622u}, {"mdwGood", 0x1624u}}) {
      rows.table(name, id, 0x01010000, 0x80080400);
      rows.tableField(id, 0, "name", "keyText", 0xA8000000);
      rows.tableField(id, 1, "size", "unsigned32", 0xA0000000);
    }
    rows.table("mdwBadC", 0x1623, 0x01010000, 0x80080400);
    rows.tableField(0x1623, 0, "name", "keyText", 0xA8000000);
    rows.tableField(0x1624, 2, "size", "unsigned32", 0xA0000000);  // its field 1, keyed under mdwGood
    for (const auto& c : cases) {
      metadata_rows::lines().clear();
      through_broker(broker, c.notify());
      metaDataProcessUpdates();
      EXPECT_EQ(metadata_rows::lines(), c.lines) << c.what;
    }
    for (const char* name : {"mdwBadA", "mdwBadB", "mdwBadC"}) EXPECT_EQ(smdb_registry::lookup(name), nullptr) << name;
    through_broker(broker, notification(CAIRN_CREATE, smdb_table__tableproperties, table_row("mdwGood", 0x1624)));
    metaDataProcessUpdates();
    EXPECT_NE(smdb_registry::lookup("mdwGood"), nullptr) << "the row after the broken ones";
    MetaDataApi::gMgmtApp = MetaDataApi::cli;
  });
}

// The SNMP agent takes the broker's id of each table it knows from the
// table's tableproperties row; a row of a table it does not know changes
// nothing.
TEST(MetadataWatcher, UpdateSnmpMapTakesTheBrokersIdOfAKnownTable) {
  ose::test::in_kernel([] {
    metadata_rows rows;
    stand_in broker;
    watched watcher(broker);
    MetaDataApi::gMgmtApp = MetaDataApi::snmp;
    const uint32_t before = smdb_table__mdFamily.brokerId;
    rows.table("mdFamily", 0x1631, 0x01010000, 0x80080400);
    rows.table("mdwUnknown", 0x1632, 0x01010000, 0x80080400);
    through_broker(broker, notification(CAIRN_MODIFY, smdb_table__tableproperties, table_row("mdwUnknown", 0x1632)));
    through_broker(broker, notification(CAIRN_MODIFY, smdb_table__tableproperties, table_row("mdFamily", 0x1631)));
    metaDataProcessUpdates();
    EXPECT_EQ(smdb_table__mdFamily.brokerId, 0x1631u);
    EXPECT_EQ(smdb_registry::lookup("mdwUnknown"), nullptr) << "an SNMP agent builds no table";
    smdb_table__mdFamily.brokerId = before;
    MetaDataApi::gMgmtApp = MetaDataApi::cli;
  });
}

TEST(MetadataWatcher, TenThousandNotificationsQueuedBeforeTheLoopRuns) {
  ose::test::in_kernel([] {
    metadata_rows rows;
    memory_store other{smdb_table__mdFamily};
    stand_in broker;
    watched watcher(broker);
    constexpr unsigned kCount = 10000;
    for (unsigned n = 0; n < kCount; ++n)
      through_broker(broker, notification(CAIRN_CREATE, smdb_table__mdFamily,
                                          [n](smdb_row& r) { r.fromString(0, "row" + std::to_string(n)); }));
    EXPECT_EQ(MetaDataApi::pendingCount(), kCount);
    MetaDataProcessUpdates();
    EXPECT_EQ(MetaDataApi::pendingCount(), 0u);
    EXPECT_EQ(metadata_rows::lines().size(), kCount);
  });
}

TEST(MetadataWatcher, WatchedTablesByIdVersionAndName) {
  EXPECT_TRUE(MetaDataApi::isMetaDataTable(smdb_table__commandprops));
  EXPECT_TRUE(MetaDataApi::isMetaDataTable(smdb_table__typebasedview));
  EXPECT_FALSE(MetaDataApi::isMetaDataTable(smdb_table__show_fields));
  // The same id in another version is not watched.
  static table_properties other = [] {
    table_properties p = *smdb_table__tableproperties.props;
    p.props = (p.props & ~(0x3Fu << TABLE_VERSION_SHIFT)) | 2u << TABLE_VERSION_SHIFT;
    p.name = "mdOtherVersion";
    return p;
  }();
  static smdb_table copy(other);  // registered for the program's life
  copy.props->id = smdb_table__tableproperties.id();
  EXPECT_FALSE(MetaDataApi::isMetaDataTable(copy));
  EXPECT_TRUE(MetaDataApi::isMetaDataTable("tableproperties"));
  EXPECT_FALSE(MetaDataApi::isMetaDataTable("show_fields"));
  EXPECT_FALSE(MetaDataApi::isMetaDataTable(static_cast<const char*>(nullptr)));
}

// At start the families that are ready are built in key order, past one
// not ready: no later notification would build those after it, which are
// ready already.
TEST(MetadataWatcher, InitAmiCmdMapPassesOverARowNotReady) {
  ose::test::in_kernel([] {
    test_tree tree;
    metadata_rows rows;
    rows.command({"mda", "1", "mdReadOnly", "true"});
    rows.command({"mdb", "2", "mdReadOnly", "false"});
    rows.command({"mdc", "3", "mdReadOnly", "true"});
    MetaDataApi::initAmiCmdMap();
    EXPECT_NE(amidir::findCommandByFullPath("disp mda"), nullptr);
    EXPECT_EQ(amidir::findCommandByFullPath("disp mdb"), nullptr);
    EXPECT_NE(amidir::findCommandByFullPath("disp mdc"), nullptr) << "after a row not ready";
  });
}

// The web front end's start: its families that are ready, as the CLI's;
// its tables all those ready, past any that is not.
TEST(MetadataWatcher, InitHttpCmdMapPassesOverARowNotReady) {
  ose::test::in_kernel([] {
    metadata_rows rows;
    rows.command({"mdwa", "1", "mdReadOnly", "true"});
    rows.command({"mdwb", "2", "mdReadOnly", "false"});
    rows.command({"mdwc", "3", "mdReadOnly", "true"});
    MetaDataApi::initHttpCmdMap();
    EXPECT_NE(httpcmd::lookup("mdwa"), nullptr);
    EXPECT_EQ(httpcmd::lookup("mdwb"), nullptr);
    EXPECT_NE(httpcmd::lookup("mdwc"), nullptr) << "after a row not ready";
  });
}

TEST(MetadataWatcher, InitTableMapPassesOverTablesNotReady) {
  ose::test::in_kernel([] {
    metadata_rows rows;
    const struct {
      const char* name;
      uint32_t id;
      bool ready;
    } tables[] = {{"mdwTableA", 0x1601, true}, {"mdwTableB", 0x1602, false}, {"mdwTableC", 0x1603, true}};
    for (const auto& t : tables) {
      rows.table(t.name, t.id, 0x01010000, 0x80080400, t.ready);
      rows.tableField(t.id, 0, "name", "keyText", 0xA8000000);
      rows.tableField(t.id, 1, "size", "unsigned32", 0xA0000000);
    }
    MetaDataApi::initTableMap();
    for (const auto& t : tables) EXPECT_EQ(smdb_registry::lookup(t.name) != nullptr, t.ready) << t.name;
  });
}

// With a dispatcher: create and modify are taken and queued, a delete is
// left to the dispatcher, which frees it.
TEST(MetadataWatcher, TheDispatchersHandlers) {
  ose::test::in_kernel([] {
    metadata_rows rows;
    stand_in broker;
    watched watcher(broker);
    utils::Dispatcher* dispatcher = nullptr;
    ASSERT_EQ(utils::dispatch_Init(&dispatcher), utils::DISPATCH_DONE);
    EXPECT_EQ(MetaDataApi::init(dispatcher, MetaDataApi::snmp), utils::DISPATCH_DONE);
    EXPECT_EQ(broker.requestIds.size(), 3u);
    const ose::SIGSELECT back[] = {3, CAIRN_CREATE, CAIRN_MODIFY, CAIRN_DELETE};
    for (ose::SIGSELECT number : {CAIRN_CREATE, CAIRN_MODIFY, CAIRN_DELETE}) {
      ose::SIGNAL* sig = notification(number, smdb_table__commandprops, family("d", "mdReadOnly", true));
      ose::send(&sig, broker.pid);
      ose::SIGNAL* got = ose::receive(back);
      uint8_t consumed = 9;
      EXPECT_EQ(utils::dispatch_DispatchSignal(dispatcher, got, &consumed), utils::DISPATCH_DONE);
      EXPECT_EQ(consumed, number == CAIRN_DELETE ? 0 : 1) << number;
      if (!consumed) ose::free_buf(&got);
    }
    EXPECT_EQ(MetaDataApi::pendingCount(), 2u);
    MetaDataApi::handlePendingUpdates();
    utils::dispatch_Deregister(dispatcher, MetaDataApi::dispatchCorr);
    utils::dispatch_Cleanup(dispatcher);
    MetaDataApi::gMgmtApp = MetaDataApi::cli;
  });
}

}  // namespace
}  // namespace cairn::test
