// Name and index resolution: the layouts of requests and answers, names and
// indexes that do not resolve, tables whose key is no named index, the
// vRouters' indexes of the whole appliance, requests whose offsets or
// strings lie outside their signal, and the hidden table that names an IP
// layer's vRouter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cairn/broker/broker.h"
#include "cairn/broker/events/broker_events.h"
#include "broker_fixture.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"

namespace cairn::test {
namespace {

using Resolve = BrokerTest;

// A CAIRN_RESOLVE_NAME: the word, then the name and the table name after
// offset 20; `nameAt` and `tableAt` replace their offsets when given.
ose::SIGNAL* name_request(uint32_t word, const std::string& name, const std::string& table,
                          uint32_t nameAt = 0xFFFFFFFF, uint32_t tableAt = 0xFFFFFFFF) {
  // The strings follow the 20-byte head, each with its NUL, and their offsets count from there.
  // For "mail" the name is at 0 and the table name at 5. The value 0xFFFFFFFF means "not given",
  // so it cannot itself be tested as an offset.
  const ose::OSBUFSIZE size = ose::OSBUFSIZE(20 + name.size() + 1 + table.size() + 1);
  ose::SIGNAL* sig = ose::alloc(size, CAIRN_RESOLVE_NAME);
  // Clears everything but the signal number. The word at offset 4 stays 0 here, while
  // index_request() writes 6 there; resolve() expects 6 in the answer to both.
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  ose::put32(sig, 8, word);
  ose::put32(sig, 12, nameAt != 0xFFFFFFFF ? nameAt : 0);
  ose::put32(sig, 16, tableAt != 0xFFFFFFFF ? tableAt : uint32_t(name.size() + 1));
  std::memcpy(reinterpret_cast<char*>(sig) + 20, name.c_str(), name.size() + 1);
  std::memcpy(reinterpret_cast<char*>(sig) + 20 + name.size() + 1, table.c_str(), table.size() + 1);
  return sig;
}

ose::SIGNAL* index_request(uint32_t word, uint32_t index, const std::string& table) {
  // This layout has no offsets: the table name stands directly behind the 16-byte head. The signal
  // needs no clearing, since the three words and the name with its NUL fill it completely.
  const ose::OSBUFSIZE size = ose::OSBUFSIZE(16 + table.size() + 1);
  ose::SIGNAL* sig = ose::alloc(size, CAIRN_RESOLVE_INDEX);
  ose::put32(sig, 4, 6);
  ose::put32(sig, 8, word);
  ose::put32(sig, 12, index);
  std::memcpy(reinterpret_cast<char*>(sig) + 16, table.c_str(), table.size() + 1);
  return sig;
}

// The two offsets count from byte 28 of the answer. A request that gets no answer in time leaves
// the defaults, which a size of 0 shows.
struct Answer {
  uint32_t size = 0, word = 0, result = 0, index = 0, tableAt = 0, nameAt = 0;
  std::string table, name;
};

// Sends the request and reads the broker's answer.
Answer resolve(ose::PROCESS broker, ose::SIGNAL* request) {
  // The broker takes over the request, so a prepared signal can be resolved once. The answer is
  // freed here after its strings have been copied.
  ose::send(&request, broker);
  ose::SIGNAL* sig = ose::receive_w_tmo(1000, Sel{CAIRN_RESOLVE_RESP});
  Answer a;
  if (!sig) return a;
  a.size = ose::sigsize(&sig);
  EXPECT_EQ(ose::get32(sig, 4), 6u);
  a.word = ose::get32(sig, 8);
  a.result = ose::get32(sig, 12);
  a.index = ose::get32(sig, 16);
  a.tableAt = ose::get32(sig, 20);
  a.nameAt = ose::get32(sig, 24);
  a.table = reinterpret_cast<const char*>(sig) + 28 + a.tableAt;
  a.name = reinterpret_cast<const char*>(sig) + 28 + a.nameAt;
  ose::free_buf(&sig);
  return a;
}

// Field 256 is the named key and 257 a number. The row's creation is what gives the name its
// index, so it must be answered before the name is resolved.
void create(ose::PROCESS broker, uint32_t table, uint32_t word, const std::string& name, uint32_t number) {
  cairn_Signal_t* answer = ask_rows(broker, {CAIRN_CREATE, table, word, 0, 6, 1, [&](cairn_SignalBuffer& b) {
                                               put_named(b, 256, name);
                                               put_u32(b, 257, number);
                                             }});
  ASSERT_NE(answer, nullptr);
  ASSERT_EQ(result_of(answer), CAIRN_SUCCESS) << name;
  cairn_free_buf(&answer);
}

TEST_F(Resolve, ANameBecomesItsIndexAndBack) {
  run([&] {
    startBroker();
    create(brokerPid, smdb_table__brokerTestNamed.id(), 0, "web", 0);
    create(brokerPid, smdb_table__brokerTestNamed.id(), 0, "mail", 0);
    Answer a = resolve(brokerPid, name_request(0x12340000, "mail", "brokerTestNamed"));
    // The size is the 28-byte head, both strings with their NULs and 4 bytes more: 28 + 16 + 5 + 4
    // = 53, or 15 + 4 + 34.
    EXPECT_EQ(a.size, std::strlen("brokerTestNamed") + std::strlen("mail") + 34);
    EXPECT_EQ(a.word, 0x12340000u);
    EXPECT_EQ(a.result, CAIRN_SUCCESS);
    // The table's indexes start at 5 and follow the order of creation, so "web" has 5 and "mail"
    // 6.
    EXPECT_EQ(a.index, 6u) << "the second index from 5";
    EXPECT_EQ(a.tableAt, 0u);
    EXPECT_EQ(a.nameAt, std::strlen("brokerTestNamed") + 1);
    EXPECT_EQ(a.table, "brokerTestNamed");
    EXPECT_EQ(a.name, "mail");
    Answer back = resolve(brokerPid, index_request(0, 5, "brokerTestNamed"));
    EXPECT_EQ(back.result, CAIRN_SUCCESS);
    EXPECT_EQ(back.index, 5u);
    EXPECT_EQ(back.name, "web");
    EXPECT_EQ(back.size, std::strlen("brokerTestNamed") + std::strlen("web") + 34);
  });
}

TEST_F(Resolve, WhatDoesNotResolve) {
  run([&] {
    startBroker();
    create(brokerPid, smdb_table__brokerTestNamed.id(), 0, "web", 0);
    struct Case {
      const char* what;
      ose::SIGNAL* request;
      uint32_t result;
      uint32_t index;
      const char* name;
      uint32_t event;
    };
    // A request by name gets its name back with index 0xFFFFFFFF; a request by index gets its
    // index back with an empty name. An unknown entry is an ordinary answer, while an unusable
    // table is also reported by an event.
    const Case cases[] = {
        {"an unknown name", name_request(0, "ftp", "brokerTestNamed"), CAIRN_NO_ENTRY, 0xFFFFFFFF, "ftp", 0},
        {"a table whose key is no named index", name_request(0, "1", "brokerTestStored"), CAIRN_INVALID_FIELD,
         0xFFFFFFFF, "1", cairn_evt_resolvename_failed.id},
        {"a table that does not exist", name_request(0, "web", "nowhere"), CAIRN_NO_TABLE, 0xFFFFFFFF, "web",
         cairn_evt_resolvename_failed.id},
        {"an unknown index", index_request(0, 9, "brokerTestNamed"), CAIRN_NO_ENTRY, 9, "", 0},
        {"an index of a table that does not exist", index_request(0, 5, "nowhere"), CAIRN_NO_TABLE, 5, "",
         cairn_evt_resolveindex_failed.id},
    };
    for (const Case& c : cases) {
      // Both kinds of event are added up, so a case expects one event more or none at all.
      const int before = events(cairn_evt_resolvename_failed.id) + events(cairn_evt_resolveindex_failed.id);
      Answer a = resolve(brokerPid, c.request);
      EXPECT_EQ(a.result, c.result) << c.what;
      EXPECT_EQ(a.index, c.index) << c.what;
      EXPECT_EQ(a.name, c.name) << c.what;
      settle();
      const int after = events(cairn_evt_resolvename_failed.id) + events(cairn_evt_resolveindex_failed.id);
      EXPECT_EQ(after - before, c.event ? 1 : 0) << c.what;
    }
  });
}

TEST_F(Resolve, AVRoutersIndexResolvesInEveryVSwitch) {
  run([&] {
    startBroker();
    create(brokerPid, smdb_table__subscriberConfig.id(), 0, "alpha", 1);
    // The vRouter is created in vSwitch 1 alone. Its index must resolve to the same name under
    // 0x0500 and 0x0203, where no such row was stored.
    create(brokerPid, smdb_table__realmConfig.id(), 0x0100, "web", 2);
    Answer named = resolve(brokerPid, name_request(0x0100, "web", "realmConfig"));
    ASSERT_EQ(named.result, CAIRN_SUCCESS);
    for (uint32_t word : {0x0100u, 0x0500u, 0x0203u}) {
      Answer a = resolve(brokerPid, index_request(word, named.index, "realmConfig"));
      EXPECT_EQ(a.result, CAIRN_SUCCESS) << std::hex << word;
      EXPECT_EQ(a.name, "web") << std::hex << word;
    }
  });
}

TEST_F(Resolve, OffsetsAndStringsOutsideTheRequestAreRefused) {
  run([&] {
    startBroker();
    create(brokerPid, smdb_table__brokerTestNamed.id(), 0, "web", 0);
    ose::SIGNAL* unterminated = index_request(0, 5, "brokerTestNamed");
    // Overwrites the final NUL, so the table name runs up to the end of the signal without a
    // terminator.
    reinterpret_cast<char*>(unterminated)[ose::sigsize(&unterminated) - 1] = 'x';
    // Ten bytes are fewer than the 20-byte head of a name request, and the 14 of the next signal
    // fewer than the 16 of an index request: the head itself is incomplete.
    ose::SIGNAL* shorter = ose::alloc(10, CAIRN_RESOLVE_NAME);
    ose::SIGNAL* shortIndex = ose::alloc(14, CAIRN_RESOLVE_INDEX);
    // Offset 1000 points past the signal. 0xFFFFFF00 is far beyond it as an unsigned number and
    // 256 bytes before the strings as a signed one, so either reading must be refused.
    for (ose::SIGNAL* request : {name_request(0, "web", "brokerTestNamed", 1000),
                                 name_request(0, "web", "x", 0, 0xFFFFFF00), unterminated, shorter, shortIndex}) {
      Answer a = resolve(brokerPid, request);
      EXPECT_EQ(a.result, CAIRN_INVALID_FIELD);
      EXPECT_EQ(a.name, "");
    }
    EXPECT_EQ(resolve(brokerPid, name_request(0, "web", "brokerTestNamed")).result, CAIRN_SUCCESS)
        << "and the broker goes on";
  });
}

// An IP layer's object of the resolver table: a client only, which serves
// nothing.
class ResolverClient : public ipResolverBaseTable {
 public:
  using ipResolverBaseTable::ipResolverBaseTable;

 protected:
  cairn_err modify_imp() override { return CAIRN_SUCCESS; }
};

// The hidden resolver table, which no process owns, as an IP layer asks it:
// a client object that never registers (so it names the table behind its
// key) modifies, or gets, the row of its vRouter's index without name and
// reads the vRouter's name in the answer. An index that names no vRouter
// is refused 35 and the name stays unknown; neither answer is an error
// worth an event, and nothing walks the table.
TEST_F(Resolve, TheResolverTableNamesTheVRouterOfAnIndex) {
  run([&] {
    startBroker();
    create(brokerPid, smdb_table__subscriberConfig.id(), 0, "alpha", 1);
    create(brokerPid, smdb_table__realmConfig.id(), 0x0100, "web", 2);
    // The index is given out by the broker, so it is looked up and not assumed; 0xFFFFFFFF would
    // mean that the name did not resolve.
    const uint32_t web = resolve(brokerPid, name_request(0x0100, "web", "realmConfig")).index;
    ASSERT_NE(web, 0xFFFFFFFF);
    // The layer's sub-realm is vSwitch 1 in the upper byte combined with the vRouter's index.
    Owner layer("ip.web", 0x0100 | web);
    struct Case {
      const char* what;
      ose::SIGSELECT operation;
      uint32_t index;
      cairn_err result;
      const char* name;
    };
    const Case cases[] = {
        {"a modify of the vRouter's index", CAIRN_MODIFY, web, CAIRN_SUCCESS, "web"},
        {"a get of the vRouter's index", CAIRN_GET, web, CAIRN_SUCCESS, "web"},
        {"an index that names no vRouter", CAIRN_MODIFY, 9, CAIRN_INVALID_FIELD, ""},
    };
    layer.act([&] {
      ResolverClient resolver(&layer.agent(), OWNER, kDefaultSubRealm);
      // Confirms the precondition: the agent knows no id for the table, because this client never
      // registered for it.
      ASSERT_EQ(layer.agent().getTableId(resolver.tableIndex()), em_Lib::kNoTableId);
      for (const Case& c : cases) {
        // One object serves all the cases. Without clearing, the "web" of an earlier answer could
        // still be there when the third case expects no name.
        resolver.clearKeys();
        resolver.clearValues();
        // The key carries the index with a null name, so a name read afterwards comes from the
        // broker's answer.
        resolver.set_vRouterName(cairn_NamedIndex_t(c.index, nullptr));
        const cairn_err result =
            c.operation == CAIRN_MODIFY ? resolver.modify(kDefaultSubRealm) : resolver.get(kDefaultSubRealm);
        EXPECT_EQ(result, c.result) << c.what;
        const char* name = resolver.vRouterName.name();
        EXPECT_EQ(std::string(name ? name : ""), c.name) << c.what;
      }
      resolver.clearKeys();
      resolver.clearValues();
      EXPECT_EQ(resolver.next(kDefaultSubRealm), CAIRN_NO_ENTRY) << "a walk";
    });
    // The counts below must be 0, so events still on their way are given time to arrive first.
    settle();
    for (uint32_t event : {cairn_evt_modify_failed.id, cairn_evt_modify_failed_dbg.id})
      EXPECT_EQ(events(event), 0) << std::hex << event;
  });
}

}  // namespace
}  // namespace cairn::test
