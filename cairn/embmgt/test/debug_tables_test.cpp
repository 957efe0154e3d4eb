// The agent's own tables, read through the fake broker and from the owner:
// its state, its registrations and replay queue walked in order, and the
// start-up profiling switch.
#include <gtest/gtest.h>

#include <memory>

#include "agent_fixture.h"
#include "cairn/embmgt/em.h"
#include "ose/bytes.h"
#include "test_tables.h"

namespace cairn::test {
namespace {

using DebugTables = AgentTest;

// For names the broker already knows, by declare() or by a registration it has handled: table()
// gives null for others.
uint32_t table_id(FakeBroker& broker, const char* name) { return broker.table(name)->id; }

// Writes the process name as field 256, the key by which the broker picks the process to ask. The
// name is captured by value because the writer runs later than this call.
std::function<void(cairn_SignalBuffer&)> process(const std::string& name) {
  return [=](cairn_SignalBuffer& b) { put_text(b, 256, name); };
}

// A missing tag reads as 0xFFFFFFFF, so a test can tell an unfilled field from one holding 0. The
// response stays the caller's to free.
uint32_t u32_field(cairn_Signal_t* rsp, uint32_t tag) {
  cairn_SignalBuffer in(rsp, false);
  uint32_t v = 0xFFFFFFFF;
  if (in.seek(tag)) fromSignal(v, in);
  return v;
}

std::string text_field(cairn_Signal_t* rsp, uint32_t tag) {
  cairn_SignalBuffer in(rsp, false);
  std::string v;
  if (in.seek(tag)) fromSignal(v, in);
  return v;
}

TEST_F(DebugTables, TheStatusRowOfEachProcessComesFromIt) {
  run([&] {
    broker.start();
    Owner owner("owner");
    // The registrations must have reached the broker before table_id() looks up a name that no
    // test declared.
    settle();
    uint32_t status = table_id(broker, "embmgt_status");
    // The table is not persistent at the broker, so the request goes on to the process whose
    // registration keys match "owner".
    cairn_Signal_t* rsp = ask_rows(broker.pid(), {CAIRN_GET, status, 0, 0, CAIRN_SIG_VERSION, 1, process("owner")});
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(ose::get32(rsp, kResult), CAIRN_SUCCESS);
    EXPECT_EQ(u32_field(rsp, 257), uint32_t(emlib_state::ATTACHED));
    EXPECT_EQ(u32_field(rsp, 258), broker.pid());
    EXPECT_EQ(u32_field(rsp, 263), 4u) << "its four own registrations";
    EXPECT_EQ(u32_field(rsp, 260), 0xFFFFFFFFu) << "the pending registration is not filled";
    cairn_free_buf(&rsp);

    // Asked directly, past the broker's key matching, so the process itself has to turn down a
    // name that is not its own.
    rsp = ask_rows(owner.pid, {CAIRN_GET, status, 0, 0, CAIRN_SIG_VERSION, 2, process("other")});
    EXPECT_EQ(ose::get32(rsp, kResult), CAIRN_NO_ENTRY) << "another process's row";
    cairn_free_buf(&rsp);
    // The empty name sorts before "owner", so the walk starts at the process's row; the next step
    // from that row finds nothing, as a process has one.
    rsp = ask_rows(owner.pid, {CAIRN_NEXT, status, 0, 0, CAIRN_SIG_VERSION, 3, process("")});
    EXPECT_EQ(text_field(rsp, 256), "owner");
    cairn_free_buf(&rsp);
    rsp = ask_rows(owner.pid, {CAIRN_NEXT, status, 0, 0, CAIRN_SIG_VERSION, 4, process("owner")});
    EXPECT_EQ(ose::get32(rsp, kResult), CAIRN_NO_ENTRY);
    cairn_free_buf(&rsp);
  });
}

TEST_F(DebugTables, RegistrationsAreWalkedInKeyOrder) {
  run([&] {
    broker.start();
    Owner owner("owner");
    std::unique_ptr<TestRowsTable> rows;
    owner.act([&] {
      rows = std::make_unique<TestRowsTable>(&owner.agent());
      rows->set_name("k");
      rows->registerRows();
    });
    settle();
    uint32_t regtable = table_id(broker, "embmgt_regtable");
    std::vector<std::string> walked;
    // The empty key: a text, three numbers and a byte string, all five present, so the walk starts
    // ahead of the first registration.
    std::function<void(cairn_SignalBuffer&)> from = [](cairn_SignalBuffer& b) {
      put_text(b, 256, "");
      put_u32(b, 257, 0);
      put_u32(b, 258, 0);
      put_u32(b, 259, 0);
      b.putTag(260);
      toSignal(std::vector<uint8_t>{}, b);
    };
    // One step per round with the loop counter as request id; the first answer that is not a
    // success must be the end of the table.
    for (uint32_t id = 1;; ++id) {
      // From the empty key the owner is asked; from its own rows on, the
      // broker routes the walk to it by the process name.
      cairn_Signal_t* rsp =
          ask_rows(id == 1 ? owner.pid : broker.pid(), {CAIRN_NEXT, regtable, 0, 0, CAIRN_SIG_VERSION, id, from});
      ASSERT_NE(rsp, nullptr);
      if (ose::get32(rsp, kResult) != CAIRN_SUCCESS) {
        EXPECT_EQ(ose::get32(rsp, kResult), CAIRN_NO_ENTRY);
        cairn_free_buf(&rsp);
        break;
      }
      walked.push_back(text_field(rsp, 261));
      EXPECT_EQ(u32_field(rsp, 262), uint32_t(emlib_regstate::ACKED));
      // The next request starts from this row's keys.
      std::vector<uint8_t> area(reinterpret_cast<uint8_t*>(rsp) + kArea,
                                reinterpret_cast<uint8_t*>(rsp) + kArea + ose::get32(rsp, kAreaLength));
      cairn_free_buf(&rsp);
      // Holds its own copy of the area, since the response is freed before the next request is
      // written.
      from = [area](cairn_SignalBuffer& b) {
        // The bytes are put back into a signal so that a buffer can look up tags in them. Tags 256
        // to 260, the keys, are copied on; the fields after them are left out.
        cairn_Signal_t* copy = cairn_kalloc(ose::OSBUFSIZE(kArea + 4 + area.size()), CAIRN_GET);
        ose::put32(copy, kAreaLength, uint32_t(area.size()));
        std::memcpy(reinterpret_cast<uint8_t*>(copy) + kArea, area.data(), area.size());
        cairn_SignalBuffer in(copy, false);
        for (uint32_t tag = 256; tag <= 260; ++tag) {
          uint32_t n;
          const uint8_t* v;
          if (in.seek(tag) && in.getValue(&n, &v)) {
            b.putTag(tag);
            b.put(n, v);
          }
        }
        cairn_free_buf(&copy);
      };
    }
    // The agent's own four tables come first and the test's table last, so the walk does not go by
    // the tables' names.
    EXPECT_EQ(walked, (std::vector<std::string>{"embmgt_startup_prof_cfg", "embmgt_status", "embmgt_regtable",
                                                "embmgt_replayrequests", "testRows"}));
    // The table was made in the owner's process and is destroyed there too, while that process
    // still runs.
    owner.act([&] { rows.reset(); });
  });
}

TEST_F(DebugTables, TheReplayQueueIsWalkedFromItsHead) {
  run([&] {
    // Set before the start so that no replay request slips through: unanswered requests keep the
    // queue filled while it is walked.
    broker.holdReplays = true;
    broker.start();
    Owner owner("owner");
    settle();
    owner.act([&] {
      cairn_Signal_t* done = cairn_kalloc(4, CAIRN_INIT_COMPLETE);
      em_replayTables(owner.handle, &done);
    });
    settle();
    uint32_t queue = table_id(broker, "embmgt_replayrequests");
    size_t length = owner.agent().replayQueue().size();
    // With one entry the walk would not show that it moves on from the head.
    ASSERT_GE(length, 2u);
    std::vector<uint32_t> states;
    // The empty name sorts before "owner", so the first step lands on position 0 and does not skip
    // it.
    std::function<void(cairn_SignalBuffer&)> from = [](cairn_SignalBuffer& b) {
      put_text(b, 256, "");
      put_u32(b, 257, 0);
    };
    for (uint32_t id = 1;; ++id) {
      cairn_Signal_t* rsp = ask_rows(owner.pid, {CAIRN_NEXT, queue, 0, 0, CAIRN_SIG_VERSION, id, from});
      ASSERT_NE(rsp, nullptr);
      if (ose::get32(rsp, kResult) != CAIRN_SUCCESS) {
        cairn_free_buf(&rsp);
        break;
      }
      uint32_t index = u32_field(rsp, 257);
      // Before the push, the size is the number of rows seen: the first row must have index 0, the
      // second index 1.
      EXPECT_EQ(index, states.size()) << "positions from the head";
      states.push_back(u32_field(rsp, 261));
      cairn_free_buf(&rsp);
      from = [index](cairn_SignalBuffer& b) {
        put_text(b, 256, "owner");
        put_u32(b, 257, index);
      };
    }
    EXPECT_EQ(states.size(), length);
    // The head's request has gone out and waits in the broker's held list.
    EXPECT_EQ(states[0], uint32_t(emlib_replaystate::SENT));
    cairn_Signal_t* rsp = ask_rows(owner.pid, {CAIRN_GET, queue, 0, 0, CAIRN_SIG_VERSION, 99, [](auto& b) {
                                                 put_text(b, 256, "owner");
                                                 put_u32(b, 257, 1000);
                                               }});
    EXPECT_EQ(ose::get32(rsp, kResult), CAIRN_NO_ENTRY);
    cairn_free_buf(&rsp);
  });
}

TEST_F(DebugTables, ProfilingReportsReplayDurations) {
  run([&] {
    // Declared as persistent before the agents register, because a table first met in a
    // registration is taken as not persistent and its rows would not be stored or replayed.
    broker.declare("embmgt_startup_prof_cfg", 1, true);
    broker.declare("testRows", 2, true);
    // The buffer is used just to encode the two key fields; the area is copied out and the signal
    // freed, since the broker stores bare area bytes.
    broker.store("testRows", [] {
      cairn_SignalBuffer b;
      put_text(b, 256, "a");
      put_u32(b, 257, 1);
      cairn_Signal_t* sig = b.signalBuffer();
      std::vector<uint8_t> area(reinterpret_cast<uint8_t*>(sig) + kArea,
                                reinterpret_cast<uint8_t*>(sig) + kArea + ose::get32(sig, kAreaLength));
      cairn_free_buf(&sig);
      return area;
    }());
    broker.start();
    // Both processes replay the same stored row, so a count of one shows that the process without
    // a profile row reports nothing.
    Owner owner("owner"), other("other");
    settle();
    uint32_t prof = table_id(broker, "embmgt_startup_prof_cfg");
    cairn_Signal_t* rsp = ask_rows(broker.pid(), {CAIRN_CREATE, prof, 0, 0, CAIRN_SIG_VERSION, 1, [](auto& b) {
                                                    put_text(b, 256, "owner");
                                                    b.putTag(257);
                                                    toSignal(true, b);
                                                  }});
    EXPECT_EQ(ose::get32(rsp, kResult), CAIRN_SUCCESS);
    cairn_free_buf(&rsp);
    std::unique_ptr<TestRowsTable> rows, others;
    owner.act([&] {
      rows = std::make_unique<TestRowsTable>(&owner.agent());
      rows->registerRows();
      cairn_Signal_t* done = cairn_kalloc(4, CAIRN_INIT_COMPLETE);
      rows->replay(&done);
    });
    other.act([&] {
      others = std::make_unique<TestRowsTable>(&other.agent());
      others->registerRows();
      cairn_Signal_t* done = cairn_kalloc(4, CAIRN_INIT_COMPLETE);
      others->replay(&done);
    });
    settle();
    EXPECT_EQ(events(0x290013), 1) << "the table's replay, in the profiled process only";
    EXPECT_EQ(events(0x290012), 1) << "its one row";

    rsp = ask_rows(broker.pid(), {CAIRN_DELETE, prof, 0, 0, CAIRN_SIG_VERSION, 2, process("owner")});
    cairn_free_buf(&rsp);
    // The counts add up over the test, so a second replay that leaves the count at 1 has reported
    // nothing.
    owner.act([&] {
      cairn_Signal_t* done = nullptr;
      rows->replay(&done);
    });
    settle();
    EXPECT_EQ(events(0x290013), 1) << "switched off";
    owner.act([&] { rows.reset(); });
    other.act([&] { others.reset(); });
  });
}

}  // namespace
}  // namespace cairn::test
