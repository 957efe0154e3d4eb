// The broker's answers to the frames of the management protocol: versions,
// unknown tables, the table-id query, the purge, the greeting, signals it
// does not know, and frames that do not hold what they announce.
#include <gtest/gtest.h>

#include <cstring>

#include "cairn/broker/events/broker_events.h"
#include "cairn/broker/process_registry.h"
#include "broker_fixture.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"

namespace cairn::test {
namespace {

using BrokerFrames = BrokerTest;

// A signal of `size` bytes, zero but the number and the version.
ose::SIGNAL* raw(ose::SIGSELECT number, ose::OSBUFSIZE size, uint32_t version) {
  ose::SIGNAL* sig = ose::alloc(size, number);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  if (size >= 8) ose::put32(sig, kSigVersion, version);
  return sig;
}

ose::SIGNAL* exchange(ose::PROCESS broker, ose::SIGNAL* sig) {
  ose::send(&sig, broker);
  return ose::receive_from(5000, ose::kAnySignal, broker);
}

TEST_F(BrokerFrames, RequestsTheBrokerRefusesGetABareAnswer) {
  run([&] {
    startBroker();
    const uint32_t rows = smdb_table__brokerTestRows.id();
    struct Case {
      const char* what;
      Request request;
      uint32_t result;
    };
    const Case cases[] = {
        {"a get of signal version 7", {CAIRN_GET, rows, 0, 0, 7, 11, row_name("a")}, CAIRN_INVALID_SIGVERS},
        {"a replay of signal version 6", {CAIRN_REPLAY, rows, 0, 0, 6, 12, {}}, CAIRN_INVALID_SIGVERS},
        {"an unknown table id", {CAIRN_GET, 9999, 0, 0, 6, 13, row_name("a")}, CAIRN_NO_TABLE},
        {"no table name under the id 0xFFFFFFFF", {CAIRN_GET, 0xFFFFFFFF, 0, 0, 6, 14, row_name("a")}, CAIRN_NO_TABLE},
        {"an unknown table name",
         {CAIRN_NEXT, 0xFFFFFFFF, 0, 0, 6, 15, [](cairn_SignalBuffer& b) { put_text(b, 1, "noSuchTable"); }},
         CAIRN_NO_TABLE},
    };
    for (const Case& c : cases) {
      cairn_Signal_t* answer = ask(c.request);
      ASSERT_NE(answer, nullptr) << c.what;
      EXPECT_EQ(ose::get32(answer, kSigNo), CAIRN_RESPONSE) << c.what;
      EXPECT_EQ(cairn_sigsize(&answer), 80u) << c.what;
      EXPECT_EQ(result_of(answer), c.result) << c.what;
      EXPECT_EQ(ose::get32(answer, kAreaLength), 0u) << c.what;
      EXPECT_EQ(ose::get32(answer, kRequestId), c.request.requestId) << c.what;
      EXPECT_EQ(ose::get32(answer, kTableId), c.request.table) << c.what;
      cairn_free_buf(&answer);
    }
  });
}

TEST_F(BrokerFrames, ATableNameFindsTheTable) {
  run([&] {
    startBroker();
    OwnerOf<RowsOwner> owner("owner");
    owner.table->rows["a"] = {5, "x"};
    cairn_Signal_t* answer = ask({CAIRN_GET, 0xFFFFFFFF, 0, 0, 6, 3, [](cairn_SignalBuffer& b) {
                                    put_text(b, 1, "brokerTestRows");
                                    put_text(b, 256, "a");
                                  }});
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(result_of(answer), CAIRN_SUCCESS);
    EXPECT_EQ(u32_of(answer, 257), 5u);
    EXPECT_EQ(text_of(answer, 258), "x");
    cairn_free_buf(&answer);
  });
}

// A client's table that has no table id yet is named by a field 1 that
// follows the row's fields: the broker finds the table by it, so that a
// get by the key and a walk from any row reach the owner.
TEST_F(BrokerFrames, AClientTableWithoutTableIdIsFoundByTheNameBehindItsFields) {
  run([&] {
    startBroker();
    OwnerOf<RowsOwner> owner("owner");
    owner.table->rows = {{"a", {5, "x"}}, {"b", {6, "y"}}};
    Owner client("client");
    client.act([&] {
      RowsOwner rows(&client.agent(), OWNER, 0);  // a client object only: never registered
      ASSERT_EQ(client.agent().getTableId(rows.tableIndex()), em_Lib::kNoTableId);
      rows.set_name("b");
      EXPECT_EQ(rows.get(), CAIRN_SUCCESS) << "a get by the key";
      EXPECT_EQ(rows.size, 6u);
      std::vector<std::string> walked;
      rows.clearKeys();
      rows.clearValues();
      while (rows.next() == CAIRN_SUCCESS) {
        walked.push_back(rows.name);
        rows.clearValues();
      }
      EXPECT_EQ(walked, (std::vector<std::string>{"a", "b"})) << "a walk from no row, then from each row";
    });

    // A name field behind the row's that runs past the payload names no
    // table.
    const int served = owner.table->requests;
    cairn_Signal_t* past = make_request({CAIRN_NEXT, 0xFFFFFFFF, 0, 0, 6, 16, [](cairn_SignalBuffer& b) {
                                           put_u32(b, 256, 7);
                                           put_text(b, 1, "brokerTestRows");
                                         }});
    ose::put32(past, kArea + 12 + 4, 400);
    cairn_send(&past, brokerPid);
    cairn_Signal_t* answer = nullptr;
    cairn_receive_w_tmo(5000, Sel{CAIRN_RESPONSE}, &answer);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(result_of(answer), CAIRN_NO_TABLE);
    cairn_free_buf(&answer);
    EXPECT_EQ(owner.table->requests, served) << "nothing reached the owner";
  });
}

TEST_F(BrokerFrames, TheTableIdOfAName) {
  run([&] {
    startBroker();
    struct Case {
      const char* what;
      uint32_t version;
      std::string name;  // with or without its NUL
      uint32_t result;
      uint32_t table;
    };
    const Case cases[] = {
        {"a known table", 6, std::string("brokerTestRows") + '\0', CAIRN_SUCCESS, smdb_table__brokerTestRows.id()},
        {"an unknown one", 6, std::string("noSuchTable") + '\0', CAIRN_NO_TABLE, 0},
        {"a name not ended inside the signal", 6, "brokerTestRows", CAIRN_NO_TABLE, 0},
        {"signal version 5", 5, std::string("brokerTestRows") + '\0', CAIRN_INVALID_SIGVERS, 0},
    };
    for (const Case& c : cases) {
      ose::SIGNAL* sig = raw(CAIRN_TABLE_ID, ose::OSBUFSIZE(kAreaLength + c.name.size()), c.version);
      ose::put32(sig, kSubRealm, 0x0105);
      ose::put32(sig, kRequestId, 77);
      std::memcpy(reinterpret_cast<char*>(sig) + kAreaLength, c.name.data(), c.name.size());
      ose::SIGNAL* answer = exchange(brokerPid, sig);
      ASSERT_NE(answer, nullptr) << c.what;
      EXPECT_EQ(ose::get32(answer, kSigNo), CAIRN_TABLE_ID_RESP) << c.what;
      EXPECT_EQ(ose::sigsize(&answer), 72u) << c.what;
      EXPECT_EQ(ose::get32(answer, kSubRealm), 0x0105u) << c.what;
      EXPECT_EQ(ose::get32(answer, kRequestId), 77u) << c.what;
      EXPECT_EQ(ose::get32(answer, kResult), c.result) << c.what;
      EXPECT_EQ(ose::get32(answer, kTableId), c.table) << c.what;
      EXPECT_EQ(ose::get32(answer, kTableVersion), c.table ? 1u : 0u) << c.what;
      ose::free_buf(&answer);
    }
  });
}

TEST_F(BrokerFrames, APurgeIsAnswered) {
  run([&] {
    startBroker();
    for (uint32_t version : {6u, 5u}) {
      ose::SIGNAL* sig = raw(CAIRN_PURGE, 72, version);
      ose::put32(sig, kSubRealm, 0x0300);
      ose::put32(sig, kRequestId, 9);
      ose::SIGNAL* answer = exchange(brokerPid, sig);
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(ose::get32(answer, kSigNo), CAIRN_RESPONSE);
      EXPECT_EQ(ose::sigsize(&answer), 80u);
      EXPECT_EQ(ose::get32(answer, kAreaLength), 0u);
      EXPECT_EQ(ose::get32(answer, kResult), version == 6 ? CAIRN_SUCCESS : CAIRN_INVALID_SIGVERS);
      if (version == 6) {
        EXPECT_EQ(ose::get32(answer, kRequestId), 9u);
      }
      ose::free_buf(&answer);
    }
  });
}

TEST_F(BrokerFrames, TheGreetingComesBackAsItWent) {
  run([&] {
    startBroker();
    ose::SIGNAL* hello = ose::alloc(12, CAIRN_HELLO);
    for (int i = 4; i < 12; ++i) reinterpret_cast<uint8_t*>(hello)[i] = uint8_t(i * 7);
    const std::string sent(reinterpret_cast<char*>(hello), 12);
    ose::SIGNAL* back = exchange(brokerPid, hello);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), ose::sigsize(&back)), sent);
    ose::free_buf(&back);
  });
}

TEST_F(BrokerFrames, SignalsNobodyServesAreDropped) {
  run([&] {
    startBroker();
    send_new(0x7777, brokerPid);
    settle();
    ASSERT_EQ(events(cairn_evt_unhandled_signal.id), 1);
    const SeenEvent& e = seenEvents.back();
    EXPECT_EQ(ose::get32(e.args.data(), 0), 0x7777u);
    EXPECT_EQ(ose::get32(e.args.data(), 4), ose::current_process());

    // An answer that nobody waits for goes without a word.
    ose::SIGNAL* late = raw(CAIRN_RESPONSE, 80, 6);
    ose::put32(late, kRequestId, 4711);
    ose::send(&late, brokerPid);
    settle();
    EXPECT_EQ(events(cairn_evt_unhandled_signal.id), 1);

    // The broker goes on.
    cairn_Signal_t* answer = ask({CAIRN_GET, 9999, 0, 0, 6, 1, row_name("a")});
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(result_of(answer), CAIRN_NO_TABLE);
    cairn_free_buf(&answer);
  });
}

TEST_F(BrokerFrames, FramesThatRunPastTheirSignal) {
  run([&] {
    startBroker();
    OwnerOf<RowsOwner> owner("owner");
    owner.table->rows["a"] = {5, ""};
    // A payload length beyond the signal, and a field that runs past the
    // payload.
    cairn_Signal_t* longer = make_request({CAIRN_GET, smdb_table__brokerTestRows.id(), 0, 0, 6, 21, row_name("a")});
    ose::put32(longer, kAreaLength, 4000);
    cairn_Signal_t* field = make_request({CAIRN_GET, smdb_table__brokerTestRows.id(), 0, 0, 6, 22, row_name("a")});
    ose::put32(field, kArea + 4, 400);
    for (cairn_Signal_t* sig : {longer, field}) {
      cairn_send(&sig, brokerPid);
      cairn_Signal_t* answer = nullptr;
      cairn_receive_w_tmo(5000, Sel{CAIRN_RESPONSE}, &answer);
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(result_of(answer), CAIRN_CMD_FAILED);
      cairn_free_buf(&answer);
    }
    EXPECT_EQ(owner.table->requests, 0) << "nothing reached the owner";
    // Registrations whose name is missing or not ended, and a
    // deregistration of keys never registered.
    ose::SIGNAL* noName = raw(CAIRN_REGISTER, 84, 6);
    ose::put32(noName, kTableVersion, 1);
    ose::put32(noName, kAreaLength, 8);
    ose::put32(noName, kArea, 256);
    ose::SIGNAL* unended = raw(CAIRN_REGISTER, 92, 6);
    ose::put32(unended, kTableVersion, 1);
    ose::put32(unended, kAreaLength, 16);
    ose::put32(unended, kArea, 1);
    ose::put32(unended, kArea + 4, 8);
    std::memcpy(reinterpret_cast<char*>(unended) + kArea + 8, "brokerTe", 8);
    for (ose::SIGNAL* sig : {noName, unended}) {
      ose::SIGNAL* answer = exchange(brokerPid, sig);
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(ose::get32(answer, kSigNo), CAIRN_REG_RESP);
      EXPECT_EQ(ose::get32(answer, kResult), CAIRN_NO_TABLE);
      ose::free_buf(&answer);
    }
    const size_t registered = broker_registry().registrations().size();
    ose::SIGNAL* never = raw(CAIRN_DEREGISTER, 92, 6);
    ose::put32(never, kTableId, smdb_table__brokerTestRows.id());
    ose::put32(never, kAreaLength, 12);
    ose::put32(never, kArea, 256);
    ose::put32(never, kArea + 4, 2);
    ose::send(&never, brokerPid);
    settle();
    EXPECT_EQ(broker_registry().registrations().size(), registered);
    // Frames too short for their header.
    const std::pair<ose::SIGSELECT, ose::SIGSELECT> shorts[] = {{CAIRN_REPLAY, CAIRN_RESPONSE},
                                                                {CAIRN_REGISTER, CAIRN_REG_RESP},
                                                                {CAIRN_TABLE_ID, CAIRN_TABLE_ID_RESP},
                                                                {CAIRN_PURGE, CAIRN_RESPONSE}};
    for (const auto& [number, reply] : shorts) {
      ose::SIGNAL* answer = exchange(brokerPid, raw(number, 8, 6));
      ASSERT_NE(answer, nullptr) << number;
      EXPECT_EQ(ose::get32(answer, kSigNo), reply) << number;
      EXPECT_EQ(ose::get32(answer, kResult), CAIRN_INVALID_SIGVERS) << number;
      ose::free_buf(&answer);
    }
    // An answer with another request's id, from a process nobody asked.
    ose::SIGNAL* stray = raw(CAIRN_RESPONSE, 80, 6);
    ose::put32(stray, kRequestId, 99999);
    ose::send(&stray, brokerPid);
    cairn_Signal_t* answer = ask({CAIRN_GET, smdb_table__brokerTestRows.id(), 0, 0, 6, 23, row_name("a")});
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(result_of(answer), CAIRN_SUCCESS) << "the broker goes on";
    EXPECT_EQ(u32_of(answer, 257), 5u);
    cairn_free_buf(&answer);
  });
}

}  // namespace
}  // namespace cairn::test
