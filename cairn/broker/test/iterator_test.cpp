// The request iterator in the broker: answers of several owners combined,
// owners that end, observers told of changes, the owner-required message,
// nested requests and what they leave behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cairn/broker/broker.h"
#include "cairn/broker/events/broker_events.h"
#include "cairn/broker/process_registry.h"
#include "cairn/broker/sig_iterator.h"
#include "broker_fixture.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/util/refp.h"

namespace cairn::test {
namespace {

using BrokerIterator = BrokerTest;

uint32_t rows_id() { return smdb_table__brokerTestRows.id(); }

TEST_F(BrokerIterator, NextMergesTheRowsOfEveryOwnerInKeyOrder) {
  run([&] {
    startBroker();
    // Texts of different lengths: key order is not the order of lengths.
    OwnerOf<RowsOwner> a("a"), b("b"), c("c");
    a.table->rows = {{"aa", {1, ""}}, {"ccc", {4, ""}}};
    b.table->rows = {{"b", {2, ""}}};
    c.table->rows = {{"bb", {3, ""}}, {"d", {5, ""}}};
    std::vector<std::string> names;
    std::string position;
    for (uint32_t id = 1;; ++id) {
      cairn_Signal_t* answer = ask({CAIRN_NEXT, rows_id(), 0, 0, 6, id, row_name(position)});
      ASSERT_NE(answer, nullptr);
      const uint32_t result = result_of(answer);
      if (result == CAIRN_SUCCESS) {
        position = text_of(answer, 256);
        names.push_back(position);
        EXPECT_EQ(u32_of(answer, 257), names.size()) << position;
      }
      cairn_free_buf(&answer);
      if (result != CAIRN_SUCCESS) {
        EXPECT_EQ(result, CAIRN_NO_ENTRY);
        break;
      }
      ASSERT_LT(names.size(), 6u);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"aa", "b", "bb", "ccc", "d"}));
  });
}

TEST_F(BrokerIterator, ASuccessAmongRefusalsDecidesANext) {
  run([&] {
    startBroker();
    OwnerOf<RowsOwner> first("first"), second("second"), third("third");
    first.table->answer = third.table->answer = CAIRN_DUPLICATE_ENTRY;
    second.table->rows = {{"x", {9, ""}}};
    cairn_Signal_t* answer = ask({CAIRN_NEXT, rows_id(), 0, 0, 6, 1, row_name("")});
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(result_of(answer), CAIRN_SUCCESS);
    EXPECT_EQ(text_of(answer, 256), "x");
    cairn_free_buf(&answer);
    EXPECT_EQ(first.table->requests + second.table->requests + third.table->requests, 3);
  });
}

TEST_F(BrokerIterator, TheFirstOfTwoAnswersDecidesAndTheSecondIsFreed) {
  run([&] {
    startBroker();
    OwnerOf<RowsOwner> first("first"), second("second");
    first.table->rows = {{"r", {1, "first"}}};
    second.table->rows = {{"r", {2, "second"}}};
    cairn_Signal_t* answer = ask({CAIRN_GET, rows_id(), 0, 0, 6, 1, row_name("r")});
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(result_of(answer), CAIRN_SUCCESS);
    EXPECT_EQ(text_of(answer, 258), "first");
    cairn_free_buf(&answer);
    answer = ask({CAIRN_CREATE, rows_id(), 0, 0, 6, 2, [](cairn_SignalBuffer& b) {
                    put_text(b, 256, "s");
                    put_u32(b, 257, 7);
                  }});
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(result_of(answer), CAIRN_SUCCESS);
    cairn_free_buf(&answer);
    settle();
    EXPECT_EQ(first.table->rows.count("s"), 1u);
    EXPECT_EQ(second.table->rows.count("s"), 1u);
    EXPECT_TRUE(stashed_responses().empty());
    EXPECT_EQ(events(cairn_evt_unhandled_signal.id), 0) << "the late answer goes silently";
  });
}

// An owner whose rows carry a note only when they have one.
class SparseOwner : public RowsOwner {
 public:
  using RowsOwner::RowsOwner;

 protected:
  cairn_err get_imp() override {
    const cairn_err result = RowsOwner::get_imp();
    if (note.empty()) clearPresent(note_fx);
    return result;
  }
};

bool has_field(cairn_Signal_t* answer, uint32_t tag) {
  const uint32_t length = ose::get32(answer, kAreaLength);
  const auto* payload = reinterpret_cast<const uint8_t*>(answer) + kArea;
  for (uint32_t at = 0; at + 8 <= length; at += 8 + ((ose::get32(payload, at + 4) + 3) & ~3u))
    if (ose::get32(payload, at) == tag) return true;
  return false;
}

// One item of an owner's answer: its tag, its value, and the byte its
// padding holds.
struct Item {
  uint32_t tag;
  std::string value;
  char pad = 0;
};

std::string word_of(uint32_t v) {
  std::string w(4, '\0');
  ose::put32(w.data(), 0, v);
  return w;
}

std::string words_of(uint64_t v) {
  std::string w(8, '\0');
  ose::put64(w.data(), 0, v);
  return w;
}

// The payload of `items`, ending where the last value does.
std::string payload_of(const std::vector<Item>& items) {
  std::string area;
  size_t end = 0;
  for (const Item& item : items) {
    area += word_of(item.tag) + word_of(uint32_t(item.value.size())) + item.value;
    end = area.size();
    area.append((4 - area.size() % 4) % 4, item.pad);
  }
  return area.substr(0, end);
}

// The owner's answer of `items` to the request it holds at `index`.
void answer_with(Holder& owner, size_t index, const std::vector<Item>& items) {
  const std::string area = payload_of(items);
  cairn_Signal_t* sig = cairn_kalloc(ose::OSBUFSIZE(kArea + area.size() + 4), CAIRN_RESPONSE);
  auto* bytes = reinterpret_cast<uint8_t*>(sig);
  std::memset(bytes + 4, 0, kArea + area.size());
  ose::put32(sig, kSigVersion, CAIRN_SIG_VERSION);
  ose::put32(sig, kRequestId, owner.word(index, kRequestId));
  ose::put32(sig, kTableId, rows_id());
  ose::put32(sig, kAreaLength, uint32_t(area.size()));
  std::memcpy(bytes + kArea, area.data(), area.size());
  owner.send(sig);
}

// What the broker's iterator gives when it decodes `payload` into the row of
// key `name` and encodes that row again.
std::string encoded_again(const std::string& name, const std::string& payload) {
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
  smdb_iterator it(smdb_table__brokerTestRows, env.get());
  it.row().fromString(0, name);
  EXPECT_TRUE(it.fromSignal(reinterpret_cast<const unsigned char*>(payload.data()), uint32_t(payload.size())));
  const unsigned char* bytes = nullptr;
  uint32_t length = 0;
  EXPECT_TRUE(it.toSignalScratch(bytes, length, true));
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

// An answer's payload, its 64-bit time cleared when `anyTime` (an encoding
// writes the present time in place of none or 0).
std::string payload_in(cairn_Signal_t* answer, bool anyTime) {
  const auto* bytes = reinterpret_cast<const char*>(answer) + kArea;
  std::string payload(bytes, ose::get32(answer, kAreaLength));
  if (anyTime && payload.size() >= 28) payload.replace(payload.size() - 20, 8, 8, '\0');
  return payload;
}

TEST_F(BrokerIterator, AGetIsAnsweredWithTheBytesOfItsRowEncodedAgainHoweverTheOwnerWroteIt) {
  const Item name{256, std::string("r\0", 2)}, size{257, word_of(5)}, note{258, std::string("note\0", 5)};
  const Item stamp{24, words_of(77)}, stamp32{23, word_of(3)};
  struct Case {
    const char* what;
    std::vector<Item> items;
    bool anyTime = false;
  };
  const Case cases[] = {
      {"as the broker writes it", {name, size, note, stamp, stamp32}},
      {"padding that is not zero", {name, size, {258, std::string("ab\0", 3), 'x'}, stamp, stamp32}},
      {"a text with a zero inside", {name, size, {258, std::string("ab\0cd\0", 6)}, stamp, stamp32}},
      {"a text without its zero", {name, size, {258, "ab"}, stamp, stamp32}},
      {"an empty text", {name, size, {258, ""}, stamp, stamp32}},
      {"fields out of order", {name, note, size, stamp, stamp32}},
      {"without the key", {size, note, stamp, stamp32}},
      {"with a message", {name, size, {10, std::string("hi\0", 3)}, stamp, stamp32}},
      {"without times", {name, size, note}, true},
      {"a time of 0", {name, size, note, {24, words_of(0)}, stamp32}, true},
      {"the times as the agent writes them", {name, size, note, stamp32, stamp}},
      {"one time", {name, size, note, stamp}, true},
  };
  run([&] {
    startBroker();
    Holder owner("owner", brokerPid, "brokerTestRows");
    uint32_t id = 0;
    for (const Case& c : cases) {
      cairn_Signal_t* request = make_request({CAIRN_GET, rows_id(), 0, 0, 6, ++id, row_name("r")});
      cairn_send(&request, brokerPid);
      settle();
      ASSERT_EQ(owner.held(), id) << c.what;
      answer_with(owner, id - 1, c.items);
      cairn_Signal_t* answer = nullptr;
      cairn_receive_w_tmo(1000, Sel{CAIRN_RESPONSE}, &answer);
      ASSERT_NE(answer, nullptr) << c.what;
      EXPECT_EQ(result_of(answer), CAIRN_SUCCESS) << c.what;
      EXPECT_EQ(ose::get32(answer, kRequestId), id) << c.what;
      const std::string again = encoded_again("r", payload_of(c.items));
      EXPECT_EQ(payload_in(answer, c.anyTime),
                c.anyTime ? std::string(again).replace(again.size() - 20, 8, 8, '\0') : again)
          << c.what;
      EXPECT_EQ(cairn_sigsize(&answer), std::max<ose::OSBUFSIZE>(ose::OSBUFSIZE(kArea + again.size()), 80)) << c.what;
      cairn_free_buf(&answer);
    }
  });
}

// The broker serves the requests of a table with rows it made as new
// again: what one request's row held is gone from the next.
TEST_F(BrokerIterator, ARequestKeepsNothingOfTheRequestBefore) {
  run([&] {
    startBroker();
    OwnerOf<SparseOwner> owner("owner");
    owner.table->rows = {{"long", {5, "a note of more than fifteen characters"}}, {"bare", {6, ""}}};
    const std::pair<const char*, bool> gets[] = {{"long", true}, {"bare", false}, {"long", true}, {"bare", false}};
    uint32_t id = 0;
    for (const auto& [name, noted] : gets) {
      cairn_Signal_t* answer = ask({CAIRN_GET, rows_id(), 0, 0, 6, ++id, row_name(name)});
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(result_of(answer), CAIRN_SUCCESS);
      EXPECT_EQ(text_of(answer, 256), name);
      EXPECT_EQ(u32_of(answer, 257), noted ? 5u : 6u) << name;
      EXPECT_EQ(has_field(answer, 258), noted) << name;
      if (noted) {
        EXPECT_EQ(text_of(answer, 258), "a note of more than fifteen characters");
      }
      cairn_free_buf(&answer);
    }
  });
}

TEST_F(BrokerIterator, AnOwnerThatEndsDuringACreate) {
  run([&] {
    startBroker();
    OwnerOf<RowsOwner> owner("owner");
    owner.table->onRequest = [] { ose::kill_proc(ose::current_process()); };
    cairn_Signal_t* answer = ask({CAIRN_CREATE, rows_id(), 0, 0, 6, 1, row_name("n")});
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(result_of(answer), CAIRN_NO_ENTRY);
    cairn_free_buf(&answer);
    for (const auto& [key, pid] : broker_registry().registrations()) EXPECT_NE(pid, owner.process.pid);
    static_cast<void>(owner.table.release());  // its process is gone
  });
}

TEST_F(BrokerIterator, ObserversHearOfASuccessfulChangeAndNobodyWaitsForThem) {
  run([&] {
    startBroker();
    OwnerOf<RowsOwner> owner("owner");
    // An observer that keeps what it is told.
    std::vector<std::pair<ose::SIGSELECT, uint16_t>> told;
    const ose::PROCESS observer = spawn("observer", 16, [&] {
      ose::SIGNAL* sig = ose::alloc(kArea + 28, CAIRN_REGISTER);
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kArea + 24);
      ose::put32(sig, kSigVersion, CAIRN_SIG_VERSION);
      ose::put32(sig, kTableVersion, 1);
      ose::put16(sig, kFlags, CAIRN_FLAG_OBSERVER);
      ose::put32(sig, kAreaLength, 23);
      ose::put32(sig, kArea, 1);
      ose::put32(sig, kArea + 4, 15);
      std::memcpy(reinterpret_cast<char*>(sig) + kArea + 8, "brokerTestRows", 15);
      ose::send(&sig, brokerPid);
      for (;;) {
        cairn_Signal_t* in = nullptr;
        cairn_receive(ose::kAnySignal, &in);
        if (ose::get32(in, kSigNo) != CAIRN_REG_RESP) told.push_back({ose::get32(in, kSigNo), ose::get16(in, kFlags)});
        cairn_free_buf(&in);
      }
    });
    settle();
    struct Case {
      ose::SIGSELECT number;
      uint32_t result;
      bool told;
    };
    const Case cases[] = {{CAIRN_CREATE, CAIRN_SUCCESS, true},
                          {CAIRN_CREATE, CAIRN_DUPLICATE_ENTRY, false},
                          {CAIRN_MODIFY, CAIRN_SUCCESS, true},
                          {CAIRN_GET, CAIRN_SUCCESS, false},
                          {CAIRN_DELETE, CAIRN_SUCCESS, true}};
    for (const Case& c : cases) {
      told.clear();
      cairn_Signal_t* answer = ask({c.number, rows_id(), 0, 0, 6, 1, row_name("o")});
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(result_of(answer), c.result) << c.number;
      cairn_free_buf(&answer);
      settle();
      if (c.told) {
        ASSERT_EQ(told.size(), 1u) << c.number;
        EXPECT_EQ(told[0].first, c.number);
        EXPECT_EQ(told[0].second & (CAIRN_FLAG_OBSERVER | CAIRN_FLAG_NO_RESPONSE),
                  CAIRN_FLAG_OBSERVER | CAIRN_FLAG_NO_RESPONSE);
      } else {
        EXPECT_TRUE(told.empty()) << c.number;
      }
    }
    ose::kill_proc(observer);
  });
}

TEST_F(BrokerIterator, AWriteNobodyServesCarriesTheOwnerRequiredMessage) {
  run([&] {
    startBroker();
    for (ose::SIGSELECT number : {CAIRN_CREATE, CAIRN_MODIFY, CAIRN_DELETE}) {
      cairn_Signal_t* answer = ask({number, rows_id(), 0, 0, 6, 1, row_name("lonely")});
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(result_of(answer), CAIRN_APP_UNAVAILABLE);
      EXPECT_EQ(text_of(answer, 10), "Row lonely has no owner.");
      cairn_free_buf(&answer);
    }
    cairn_Signal_t* answer = ask({CAIRN_GET, rows_id(), 0, 0, 6, 1, row_name("lonely")});
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(result_of(answer), CAIRN_APP_UNAVAILABLE);
    EXPECT_EQ(text_of(answer, 10), "") << "a read has no owner-required message";
    cairn_free_buf(&answer);
  });
}

TEST_F(BrokerIterator, TheRequestersFlagsReachTheOwners) {
  run([&] {
    startBroker();
    Holder owner("owner", brokerPid);
    // Interactive, and the first environment switch, which the agent reads
    // as taking push messages: carried as they came.
    const uint16_t flags = CairnHeader::INTERACTIVE | CairnHeader::SWITCH1;
    cairn_Signal_t* request = make_request({CAIRN_GET, rows_id(), 0, flags, 6, 1, row_name("f")});
    cairn_send(&request, brokerPid);
    settle();
    ASSERT_EQ(owner.held(), 1u);
    EXPECT_EQ(owner.flags(0), flags);
  });
}

TEST_F(BrokerIterator, ViewsAreNotServed) {
  run([&] {
    startBroker();
    for (ose::SIGSELECT number : {CAIRN_GET, CAIRN_NEXT, CAIRN_CREATE}) {
      cairn_Signal_t* answer = ask({number, smdb_table__brokerTestView.id(), 0, 0, 6, 1, row_id(1)});
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(result_of(answer), CAIRN_CMD_FAILED) << number;
      cairn_free_buf(&answer);
    }
  });
}

TEST_F(BrokerIterator, ATableWithoutKeysIsReadByItsGet) {
  run([&] {
    startBroker();
    cairn_Signal_t* answer = ask({CAIRN_NEXT, smdb_table__brokerTestSingle.id(), 0, 0, 6, 1, {}});
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(result_of(answer), CAIRN_APP_UNAVAILABLE) << "its one row is asked for with a get";
    cairn_free_buf(&answer);
  });
}

}  // namespace
}  // namespace cairn::test
