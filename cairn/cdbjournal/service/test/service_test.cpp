// The configuration journal service in a module of the test: entries
// stored, replaced and handed back in order, purges, the versions and
// layouts it refuses, an exhausted heap, and the journal's stores.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cairn/cdbjournal/protocol/cdbj_signals.h"
#include "cairn/cdbjournal/service/cdbjournal.h"
#include "cairn/cdbjournal/service/journal_description.h"
#include "loadmod/heap/heap.h"
#include "loadmod/lmdef.h"
#include "module_fixture.h"
#include "ose/bytes.h"
#include "runtime_fixture.h"

namespace cairn::cdbjournal::test {
namespace {

using namespace ose::test;
using loadmod::test::EventSink;

// Runs the journal service as a process of a test module and talks to it by signals. in_service
// loads and starts the service, log and next build requests, and answer_to sends one and waits for
// its answer before the test goes on. A served entry is copied into `last` before its signal is
// freed, and walk feeds that copy's number into the following request to list what is stored. A
// purge gets no answer, so a later request shows its effect, and a signal the service does not
// take shows as an event in the sink. The last test leaves out the process and calls a CdbJournal
// directly.
constexpr uint32_t kUnhandledEvent = 0x3C0001;

// One entry as the client sends it.
struct Entry {
  // Has no default, so a test names the number it stores; the other fields default to a sound
  // entry.
  uint32_t sequence;
  std::string table = "vService";
  std::string data = "row";
  uint8_t committed = 1;
  uint32_t subRealm = 0x0102;
  uint32_t tableVersion = 3;
  uint32_t operation = 0x0A03;
  uint32_t version = kJournalVersion;
};

// What an entry signal holds.
struct Seen {
  uint32_t sequence, subRealm, tableVersion, operation;
  uint8_t committed;
  std::string table, data;
};

// Copies the texts out, so the result outlives the signal. The table name ends at its NUL, while
// the data is taken by its length field and may hold zero bytes.
Seen read_entry(ose::SIGNAL* sig) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(sig);
  uint32_t length = ose::get32(sig, kOffLength);
  return {ose::get32(sig, kOffSequence),
          ose::get32(sig, kOffSubRealm),
          ose::get32(sig, kOffTableVersion),
          ose::get32(sig, kOffOperation),
          bytes[kOffCommitted],
          reinterpret_cast<const char*>(bytes + kOffTableName),
          std::string(reinterpret_cast<const char*>(bytes + kOffData), length)};
}

// Checks no sizes: the caller allocates the signal for the header and the data, and the table name
// must fit its field with its NUL. Tests of malformed signals call this first and then overwrite
// single fields.
void fill_entry(ose::SIGNAL* sig, const Entry& e) {
  auto* bytes = reinterpret_cast<uint8_t*>(sig);
  ose::put32(sig, kOffVersion, e.version);
  ose::put32(sig, kOffSequence, e.sequence);
  ose::put32(sig, kOffSubRealm, e.subRealm);
  std::memcpy(bytes + kOffTableName, e.table.c_str(), e.table.size() + 1);
  ose::put32(sig, kOffTableVersion, e.tableVersion);
  ose::put32(sig, kOffOperation, e.operation);
  bytes[kOffCommitted] = e.committed;
  ose::put32(sig, kOffLength, uint32_t(e.data.size()));
  std::memcpy(bytes + kOffData, e.data.data(), e.data.size());
}

class JournalService : public evtMgr::test::ModuleTest {
 protected:
  // The test's processes stand for the broker's: the kernel is cairn's,
  // and the box runs bedrock beside it.
  JournalService() { modules = {{0, "cairn"}, {1, "bedrock"}}; }

  void in_service(const std::function<void()>& body) {
    run([&] {
      load({{"cdbjournal_main", kJournalAt, "CDBJournal", "1.0", 0}});
      sink = std::make_unique<EventSink>();
      service = start("CDBJournal");
      // A failed assertion leaves this lambda, so the body does not run without a service.
      ASSERT_NE(service, 0u);
      // Gives the new process time to run before the first signal reaches it.
      ose::delay(10);
      body();
      // Dropped here, still inside the run, rather than with the fixture after the run has ended.
      sink.reset();
    });
  }

  // The service's answer to an entry (ACK or NACK), 0 when none came.
  ose::SIGSELECT log(const Entry& e) {
    return answer_to(CDBJ_LOG_ENTRY, kEntryHeaderBytes + uint32_t(e.data.size()),
                     [&](ose::SIGNAL* s) { fill_entry(s, e); });
  }

  // Sends a signal of `number` and `size` bytes (zeroed, then filled), and
  // returns the number of the service's answer, 0 when none came in a
  // second; an entry answered is kept in `last`.
  ose::SIGSELECT answer_to(ose::SIGSELECT number, ose::OSBUFSIZE size, const std::function<void(ose::SIGNAL*)>& fill) {
    ose::SIGNAL* sig = ose::alloc(size, number);
    // The first four bytes hold the signal number that alloc has set, so clearing starts behind
    // them.
    if (size > 4) std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
    fill(sig);
    ose::send(&sig, service);
    // A receive list with count 0 takes any signal number; receive_from narrows the wait to the
    // service as sender.
    const ose::SIGSELECT any[] = {0};
    ose::SIGNAL* answer = ose::receive_from(1000, any, service);
    if (!answer) return 0;
    ose::SIGSELECT got = number_of(answer);
    // Other answers leave `last` as it was, so it is meaningful just after an answer of
    // CDBJ_LOG_ENTRY.
    if (got == CDBJ_LOG_ENTRY) last = read_entry(answer);
    ose::free_buf(&answer);
    return got;
  }

  // The answer to "the next after `after`" of `version`.
  ose::SIGSELECT next(uint32_t after, uint32_t version = kJournalVersion, ose::OSBUFSIZE size = kNextBytes) {
    return answer_to(CDBJ_NEXT_LOG_ENTRY, size, [&](ose::SIGNAL* s) {
      // The guards keep the writes inside a signal made short on purpose: with size 8 the version
      // is sent and the number is left out.
      if (size >= 8) ose::put32(s, kOffVersion, version);
      if (size >= kNextBytes) ose::put32(s, kOffSequence, after);
    });
  }

  // Returns without waiting. A request sent afterwards is received after the purge, since signals
  // between the same two processes keep their order. The size must be at least 4, or the length to
  // clear would wrap.
  void purge(ose::OSBUFSIZE size = kPurgeBytes) {
    ose::SIGNAL* sig = ose::alloc(size, CDBJ_PURGE);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
    if (size >= 8) ose::put32(sig, kOffVersion, kJournalVersion);
    ose::send(&sig, service);
  }

  // The sequence numbers the service hands back, walking from 0.
  std::vector<uint32_t> walk() {
    std::vector<uint32_t> seen;
    // With 5, 7 and 9 stored, the requests are for 0, 5, 7 and 9, and the last one ends the walk.
    // The bound of 100 stops it if the service kept handing back entries.
    for (uint32_t after = 0; next(after) == CDBJ_LOG_ENTRY && seen.size() < 100; after = last.sequence)
      seen.push_back(last.sequence);
    return seen;
  }

  std::unique_ptr<EventSink> sink;
  ose::PROCESS service = 0;
  Seen last{};
};

TEST_F(JournalService, AnEntryOfARepeatedNumberReplacesTheFirst) {
  in_service([this] {
    EXPECT_EQ(log({.sequence = 5, .data = "first"}), CDBJ_LOG_ENTRY_ACK);
    EXPECT_EQ(log({.sequence = 5, .table = "realService", .data = "second"}), CDBJ_LOG_ENTRY_ACK);
    ASSERT_EQ(next(0), CDBJ_LOG_ENTRY);
    EXPECT_EQ(last.sequence, 5u);
    EXPECT_EQ(last.table, "realService");
    EXPECT_EQ(last.data, "second");
    // Shows that the second entry took the place of the first instead of standing beside it.
    EXPECT_EQ(next(5), CDBJ_NO_MORE_ENTRIES);
  });
}

TEST_F(JournalService, TheNextEntryIsTheFirstWithAGreaterNumber) {
  in_service([this] {
    // Stored out of order, so the ascending answers below cannot come from the order of arrival.
    for (uint32_t n : {9u, 5u, 7u}) ASSERT_EQ(log({.sequence = n}), CDBJ_LOG_ENTRY_ACK);
    const struct {
      uint32_t after;
      ose::SIGSELECT answer;
      uint32_t sequence;
    } cases[] = {{0, CDBJ_LOG_ENTRY, 5}, {5, CDBJ_LOG_ENTRY, 7},       {6, CDBJ_LOG_ENTRY, 7},
                 {7, CDBJ_LOG_ENTRY, 9}, {9, CDBJ_NO_MORE_ENTRIES, 0}, {0xFFFFFFFF, CDBJ_NO_MORE_ENTRIES, 0}};
    // The number asked after need not be stored: 6 gives 7. For 0xFFFFFFFF, a search from `after`
    // + 1 would wrap to 0 and wrongly find 5.
    for (const auto& c : cases) {
      EXPECT_EQ(next(c.after), c.answer) << "after " << c.after;
      if (c.answer == CDBJ_LOG_ENTRY) {
        EXPECT_EQ(last.sequence, c.sequence) << "after " << c.after;
      }
    }
    EXPECT_EQ(walk(), (std::vector<uint32_t>{5, 7, 9})) << "reading forgets nothing";
  });
}

TEST_F(JournalService, NumbersCompareUnsigned) {
  in_service([this] {
    // As a signed number this is negative: it would sort before 3 and would not count as greater
    // than 0, so the walk would miss it.
    ASSERT_EQ(log({.sequence = 0x80000001}), CDBJ_LOG_ENTRY_ACK);
    ASSERT_EQ(log({.sequence = 3}), CDBJ_LOG_ENTRY_ACK);
    EXPECT_EQ(walk(), (std::vector<uint32_t>{3, 0x80000001}));
  });
}

TEST_F(JournalService, AnEntryComesBackAsItWasLoggedPendingOrNot) {
  in_service([this] {
    // The largest row data. The zero in front would cut short a copy made as text, and the
    // differing last byte shows a copy that ends early.
    std::string data(kMaxRowData, 'x');
    data[0] = 0;
    data.back() = 'z';
    ASSERT_EQ(log({.sequence = 11,
                   .table = std::string(67, 't'),
                   .data = data,
                   .committed = 0,
                   .subRealm = 0xFF03,
                   .tableVersion = 63,
                   .operation = 0x0A04}),
              CDBJ_LOG_ENTRY_ACK);
    ASSERT_EQ(next(0), CDBJ_LOG_ENTRY);
    EXPECT_EQ(last.sequence, 11u);
    EXPECT_EQ(last.subRealm, 0xFF03u);
    EXPECT_EQ(last.table, std::string(67, 't'));
    EXPECT_EQ(last.tableVersion, 63u);
    EXPECT_EQ(last.operation, 0x0A04u);
    EXPECT_EQ(last.committed, 0u) << "a pending entry is kept and served";
    EXPECT_EQ(last.data, data);
  });
}

TEST_F(JournalService, APurgeForgetsEveryEntry) {
  in_service([this] {
    for (uint32_t n : {1u, 2u}) ASSERT_EQ(log({.sequence = n}), CDBJ_LOG_ENTRY_ACK);
    purge();
    EXPECT_EQ(next(0), CDBJ_NO_MORE_ENTRIES);
    ASSERT_EQ(log({.sequence = 4}), CDBJ_LOG_ENTRY_ACK);
    EXPECT_EQ(walk(), (std::vector<uint32_t>{4})) << "the journal goes on after a purge";
  });
}

TEST_F(JournalService, AnotherVersionIsRefused) {
  in_service([this] {
    EXPECT_EQ(log({.sequence = 1, .version = 2}), CDBJ_LOG_ENTRY_NACK);
    ASSERT_EQ(log({.sequence = 2}), CDBJ_LOG_ENTRY_ACK);
    // Unlike an entry, which is refused with a NACK, such a request is met with silence, so this
    // line waits out the full second.
    EXPECT_EQ(next(0, 2), 0u) << "a request of another version gets no answer";
    EXPECT_EQ(walk(), (std::vector<uint32_t>{2})) << "the refused entry was not stored";
  });
}

TEST_F(JournalService, AnExhaustedHeapRefusesTheEntry) {
  in_service([this] {
    ASSERT_EQ(log({.sequence = 1, .table = "a"}), CDBJ_LOG_ENTRY_ACK);
    for (uint32_t after : {0u, 1u}) {
      // The first allocation (a new name's copy) fails, then the entry's
      // block after the name was stored.
      loadmod::heap_inject_exhaustion(1, after);
      EXPECT_EQ(log({.sequence = 2, .table = "b"}), CDBJ_LOG_ENTRY_NACK) << "after " << after;
      // Ends the injection before the next request, so that the walk below runs with a working
      // heap.
      loadmod::heap_inject_exhaustion(0);
    }
    EXPECT_EQ(walk(), (std::vector<uint32_t>{1}));
    // The same failure at the second allocation, now while replacing a stored entry. The old entry
    // is taken out before the new one is complete, so the refusal leaves number 1 with no entry at
    // all.
    loadmod::heap_inject_exhaustion(1, 1);
    EXPECT_EQ(log({.sequence = 1, .table = "a"}), CDBJ_LOG_ENTRY_NACK);
    loadmod::heap_inject_exhaustion(0);
    EXPECT_EQ(walk(), (std::vector<uint32_t>{})) << "the replaced entry stays removed";
  });
}

TEST_F(JournalService, MalformedSignalsAreRefusedAndStoreNothing) {
  in_service([this] {
    EXPECT_EQ(answer_to(CDBJ_LOG_ENTRY, kEntryHeaderBytes - 1,
                        [](ose::SIGNAL* s) { fill_entry(s, {.sequence = 1, .data = ""}); }),
              CDBJ_LOG_ENTRY_NACK)
        << "shorter than its layout";
    EXPECT_EQ(answer_to(CDBJ_LOG_ENTRY, kEntryHeaderBytes + 3,
                        [](ose::SIGNAL* s) {
                          fill_entry(s, {.sequence = 2, .data = "abc"});
                          // Written after fill_entry, which had set the true length 3: the signal
                          // now claims 8 bytes of data but carries 3.
                          ose::put32(s, kOffLength, 8);
                        }),
              CDBJ_LOG_ENTRY_NACK)
        << "a length beyond the signal";
    EXPECT_EQ(answer_to(CDBJ_LOG_ENTRY, kEntryHeaderBytes,
                        [](ose::SIGNAL* s) {
                          fill_entry(s, {.sequence = 3, .data = ""});
                          // Added to the header size in 32 bits this gives the header size minus
                          // 4, which a plain comparison with the signal's size would accept.
                          ose::put32(s, kOffLength, 0xFFFFFFFC);
                        }),
              CDBJ_LOG_ENTRY_NACK)
        << "a length that wraps";
    EXPECT_EQ(answer_to(CDBJ_LOG_ENTRY, kEntryHeaderBytes,
                        [](ose::SIGNAL* s) {
                          fill_entry(s, {.sequence = 4, .data = ""});
                          // Fills the whole name field, leaving no NUL inside it.
                          std::memset(reinterpret_cast<uint8_t*>(s) + kOffTableName, 'n', kTableNameBytes);
                        }),
              CDBJ_LOG_ENTRY_NACK)
        << "a name without its end";
    EXPECT_EQ(log({.sequence = 5, .data = ""}), CDBJ_LOG_ENTRY_ACK) << "the smallest sound entry";
    EXPECT_EQ(next(0, kJournalVersion, 8), 0u) << "a request without its number";
    purge(8);
    // Also shows that none of the refused entries 1 to 4 was stored.
    EXPECT_EQ(walk(), (std::vector<uint32_t>{5})) << "a short purge forgets nothing";
  });
}

TEST_F(JournalService, AnUnknownSignalIsReportedAndFreed) {
  in_service([this] {
    send_new(0x3499, service);
    uint32_t id = 0;
    // Skips other events that come first; an id of 0 means that no further event came and ends the
    // loop.
    while ((id = sink->next().id) != 0 && id != kUnhandledEvent) {
    }
    EXPECT_EQ(id, kUnhandledEvent);
    EXPECT_EQ(log({.sequence = 1}), CDBJ_LOG_ENTRY_ACK) << "the service goes on";
  });
}

// The box says whose a process is: the test's processes, placed in another
// module than the broker's, are refused.
TEST_F(JournalService, OnlyTheBrokersModuleMayStoreReadOrPurge) {
  // Replaces the constructor's list before in_service starts the run, which puts the test's own
  // processes in "kiosk".
  modules = {{0, "kiosk"}, {1, "cairn"}};
  in_service([this] {
    EXPECT_EQ(log({.sequence = 1}), 0u) << "no answer";
    EXPECT_EQ(next(0), 0u);
    purge();
    int reported = 0;
    for (uint32_t id; (id = sink->next().id) != 0;) reported += id == kUnhandledEvent;
    // One event for each of the three signals: the entry, the request and the purge.
    EXPECT_EQ(reported, 3);
  });
}

TEST_F(JournalService, OneTablesEntriesShareOneStoredName) {
  run([] {
    CdbJournal journal;
    auto store = [&](uint32_t sequence, const char* table) {
      ose::SIGNAL* sig = ose::alloc(kEntryHeaderBytes, CDBJ_LOG_ENTRY);
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kEntryHeaderBytes - 4);
      fill_entry(sig, {.sequence = sequence, .table = table, .data = ""});
      EXPECT_TRUE(journal.storeLogEntry(sig));
      // The signal is freed while its entry stays in the journal, so the name read back below must
      // be the journal's own copy.
      ose::free_buf(&sig);
    };
    store(1, "vService");
    store(2, "vService");
    store(3, "realService");
    EXPECT_EQ(journal.tablenameCount(), 2u);
    // Compares the pointers, not the texts: entries 1 and 2 must point to the same stored name.
    EXPECT_EQ(journal.nextLogEntry(0)->tableName, journal.nextLogEntry(1)->tableName);
    journal.purge();
    EXPECT_EQ(journal.tablenameCount(), 0u);
    EXPECT_EQ(journal.entryCount(), 0u);
    store(4, "vService");
    // The purge dropped the names with the entries, so this name is copied afresh and counted from
    // zero.
    EXPECT_EQ(journal.tablenameCount(), 1u) << "stored again after the purge";
    EXPECT_STREQ(journal.nextLogEntry(0)->tableName, "vService");
  });
}

}  // namespace
}  // namespace cairn::cdbjournal::test
