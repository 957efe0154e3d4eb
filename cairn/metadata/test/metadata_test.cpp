// The broker's metadata tables: the table ids they give, the notices to
// their observers, the view of the commands with their tables, and the rows
// the schema parser writes into them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "appmgr/metadata_writer.h"
#include "cairn/broker/broker.h"
#include "broker_fixture.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/cdb/cdb_files.h"
#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/stored_rows.h"
#include "cairn/metadata/table_ids.h"
#include "metadata_tables.h"
#include "ose/bytes.h"
#include "cairn/smdb/registry.h"
#include "cairn/tlvlib/tlv.h"

namespace cairn::test {
namespace {

// Starts a broker for each test that needs one and checks its metadata tables from outside, by the
// signals a client would send. Rows are written with `change` and read back with `ask` or
// `ask_rows`, while `Holder` objects collect the notices an observer gets. Requests name a table
// by its current id, so the tests that rely on the numbering call `startNumbered` first. Each
// answer is a signal buffer that the test must free: `code` reads the result and frees it, while
// the other helpers leave the buffer to their caller.
class Metadata : public BrokerTest {
 protected:
  // The broker, its tables numbered: the first broker of the program numbers
  // them at its start, and the rows it made then went with an earlier test's
  // kernel.
  void startNumbered() {
    startBroker();
    assign_table_ids();
  }
};

uint32_t id_of(smdb_table& t) { return t.id(); }

// The bytes of field `tag` of an answer's row; null when absent.
const uint8_t* field(cairn_Signal_t* answer, uint32_t tag, uint32_t& n) {
  // The result points into the answer itself, so it must be used or copied before the answer is
  // freed.
  const auto* area = reinterpret_cast<const uint8_t*>(answer) + kArea;
  return get_field(area, ose::get32(answer, kAreaLength), tag, &n);
}

// The index of the answer's named key: the first four bytes of field 0.
uint32_t key_index(cairn_Signal_t* answer) {
  uint32_t n = 0;
  // Field numbers count from tag 256, so field 0 is tag 256 and field 4 is tag 260. An absent or
  // short field gives all ones, which lies outside the table ids' range and so cannot pass for
  // one.
  const uint8_t* value = field(answer, 256, n);
  return value && n >= 4 ? ose::get32(value, 0) : 0xFFFFFFFF;
}

// A boolean field: one byte.
bool truth_of(cairn_Signal_t* answer, uint32_t tag) {
  uint32_t n = 0;
  const uint8_t* value = field(answer, tag, n);
  // An absent field reads as false, so a false result alone does not prove that a row was found or
  // that it stores false.
  return value && n == 1 && value[0];
}

void put_bool(cairn_SignalBuffer& b, uint32_t tag, bool v) {
  b.putTag(tag);
  toSignal(v, b);
}

cairn_Signal_t* change(ose::PROCESS broker, ose::SIGSELECT number, smdb_table& table,
                       std::function<void(cairn_SignalBuffer&)> fill) {
  // The table's id is read at the moment of the call, so a request made after a renumbering goes
  // out under the new id.
  cairn_Signal_t* answer = ask_rows(broker, {number, table.id(), 0, 0, 6, 1, std::move(fill)});
  // A fatal assertion needs a void function, so a missing answer is only recorded here and the
  // null goes on to the caller, who must check it or pass it to `code`.
  EXPECT_NE(answer, nullptr);
  return answer;
}

uint32_t code(cairn_Signal_t* answer) {
  // The result is read before the buffer goes; a null answer becomes all ones, so the caller's
  // comparison reports it instead of following a null pointer.
  const uint32_t result = answer ? result_of(answer) : 0xFFFFFFFF;
  cairn_free_buf(&answer);
  return result;
}

// A tableproperties row of the name, ready or not.
std::function<void(cairn_SignalBuffer&)> table_row(const std::string& name, bool ready) {
  // The name is captured by value, so the filler stays usable after the caller's string is gone.
  return [name, ready](cairn_SignalBuffer& b) {
    put_named(b, 256, name);
    put_u32(b, 257, 0x01020000);
    put_u32(b, 258, 0x98090400);
    put_text(b, 259, "described");
    put_bool(b, 260, ready);
  };
}

TEST_F(Metadata, EveryTableIsNumberedByItsNameInTableproperties) {
  run([&] {
    startNumbered();
    EXPECT_EQ(id_of(smdb_table__tableproperties), kFirstTableId);
    std::set<uint32_t> ids;
    // The walk goes by name: the empty name starts it, each table's own name leads to the next
    // one, and null ends it.
    for (smdb_table* t = smdb_registry::next(""); t; t = smdb_registry::next(t->getName())) {
      EXPECT_GE(t->id(), kFirstTableId) << t->getName();
      EXPECT_LE(t->id(), 65535u) << t->getName();
      // `insert` reports false for an id already in the set, which is how two tables sharing a
      // number would show.
      EXPECT_TRUE(ids.insert(t->id()).second) << t->getName();
      EXPECT_EQ(smdb_registry::lookup(t->id()), t) << t->getName();
      // The row of its name says so.
      cairn_Signal_t* row =
          ask({CAIRN_GET, kFirstTableId, 0, 0, 6, 1, [&](cairn_SignalBuffer& b) { put_named(b, 256, t->getName()); }});
      // A fatal assertion inside this lambda leaves only the lambda, not the test function around
      // it.
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(result_of(row), CAIRN_SUCCESS) << t->getName();
      EXPECT_EQ(key_index(row), t->id()) << t->getName() << ": the name's index";
      EXPECT_TRUE(truth_of(row, 260)) << t->getName() << " is ready";
      uint32_t n = 0;
      const uint8_t* pids = field(row, 262, n);
      const uint8_t* map = t->props->persistentIds;
      // Both must be present or both absent; comparing this first keeps a map missing on one side
      // from slipping past the condition below.
      EXPECT_EQ(pids != nullptr, map != nullptr) << t->getName();
      if (pids && map) {
        // The map's first byte counts the entries after it and is stored with them, so a map of 11
        // entries is compared as 12 bytes.
        EXPECT_EQ(std::vector<uint8_t>(pids, pids + n), std::vector<uint8_t>(map, map + 1 + map[0])) << t->getName();
      }
      cairn_free_buf(&row);
    }
    // Guards against an empty or nearly empty registry, with which the loop above would pass
    // having checked next to nothing.
    EXPECT_GT(ids.size(), 20u);
  });
}

TEST_F(Metadata, ARestartWithTheTablesRegisteredInAnotherOrderKeepsEveryTableId) {
  run([&] {
    startNumbered();
    std::vector<smdb_table*> tables;
    std::map<std::string, uint32_t> saved;
    for (smdb_table* t = smdb_registry::next(""); t; t = smdb_registry::next(t->getName())) {
      tables.push_back(t);
      // The ids are kept by name, because the name is what must lead each table back to its number
      // after the restart.
      saved[t->getName()] = t->id();
    }
    cdb_files::chooseNames();
    smdb_cdb_file::me().dumpCdb(nullptr);
    // Checked before going on, since the rest of the test depends on what this dump wrote.
    ASSERT_EQ(smdb_cdb_file::me().lastError(), "");

    // The next start registers the tables in the reverse order: each takes
    // another's id until the restored names number them.
    std::map<smdb_table*, uint32_t> reversed;
    // Mirrors the numbering: with three tables of ids 256, 257 and 258 the first gets 258, the
    // last 256, and the middle one keeps 257.
    for (size_t i = 0; i < tables.size(); ++i) reversed[tables[i]] = saved[tables[tables.size() - 1 - i]->getName()];
    // The whole exchange goes in as one map; done table by table it would pass through states in
    // which two tables share an id.
    smdb_registry::renumber(reversed);
    // The rows in memory still hold the names with their ids; they are dropped so that the numbers
    // can come back only through the restored file.
    clear_stored_rows();
    smdb_cdb_file::me().module_init();
    ASSERT_TRUE(restored_cdb_from_file);
    assign_table_ids();
    for (smdb_table* t : tables) EXPECT_EQ(t->id(), saved[t->getName()]) << t->getName();
  });
}

TEST_F(Metadata, ThirteenTablesOfVersionOneAndTheSystemLevel) {
  smdb_table* const tables[] = {&smdb_table__tableproperties,     &smdb_table__fieldproperties,
                                &smdb_table__viewprops,           &smdb_table__typebasedview,
                                &smdb_table__commandprops,        &smdb_table__show_commands,
                                &smdb_table__show_fields,         &smdb_table__messages,
                                &smdb_table__enumerations,        &smdb_table__ranges,
                                &smdb_table__namedindexs,         &smdb_table__parsedktcslist,
                                &smdb_table__basecommandtableview};
  for (smdb_table* t : tables) {
    EXPECT_EQ(t->version(), 1u) << t->getName();
    EXPECT_EQ(t->level(), Virtualization::system) << t->getName();
    // Compares two truth values: the view must have no map of persistent ids, and the twelve other
    // tables must have one.
    EXPECT_EQ(t->props->persistentIds != nullptr, t != &smdb_table__basecommandtableview) << t->getName();
    EXPECT_TRUE(t->props->props & TABLE_RESETABLE) << t->getName();
    EXPECT_TRUE(t->props->props & TABLE_INITABLE) << t->getName();
  }
  EXPECT_EQ(smdb_table__basecommandtableview.kind(), KIND_VIEW);
}

TEST_F(Metadata, ATableRowIsToldToObserversOnceItIsReady) {
  run([&] {
    startNumbered();
    Holder watcher("watcher", brokerPid, "tableproperties", true);
    cairn_Signal_t* created = change(brokerPid, CAIRN_CREATE, smdb_table__tableproperties, table_row("fresh", false));
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(result_of(created), CAIRN_SUCCESS);
    EXPECT_GT(key_index(created), kFirstTableId) << "a name's index is at least 256, the first is taken";
    cairn_free_buf(&created);
    // Gives a wrongly sent notice time to arrive; without it the empty list below would prove
    // nothing.
    settle();
    EXPECT_TRUE(watcher.numbers().empty()) << "stored silently while not ready";
    // Sends just the key and the ready flag, so the values checked in the notice below can only
    // come from the row stored by the create.
    EXPECT_EQ(code(change(brokerPid, CAIRN_MODIFY, smdb_table__tableproperties,
                          [](cairn_SignalBuffer& b) {
                            put_named(b, 256, "fresh");
                            put_bool(b, 260, true);
                          })),
              CAIRN_SUCCESS);
    settle();
    // The observer hears a modify although it was never told of the create, so an observer of this
    // table must accept a modify for a row it does not know.
    ASSERT_EQ(watcher.numbers(), std::vector<ose::SIGSELECT>{CAIRN_MODIFY});
    EXPECT_EQ(watcher.u32_of(0, 257), 0x01020000u) << "with the whole row";
    EXPECT_EQ(watcher.text_of(0, 259), "described");
  });
}

TEST_F(Metadata, CommandsAreToldWhenReadyAndTypeBasedViewsAlways) {
  run([&] {
    startBroker();
    Holder commands("commands", brokerPid, "commandprops", true);
    Holder views("views", brokerPid, "typebasedview", true);
    Holder fields("fields", brokerPid, "fieldproperties", true);
    // Field 257 is left out on purpose: the notice checked below must carry an id that the request
    // did not give.
    auto command = [](cairn_SignalBuffer& b) {
      put_text(b, 256, "debug things");
      put_named(b, 258, "tableproperties");
      put_u32(b, 259, 3);
      put_bool(b, 260, true);
    };
    EXPECT_EQ(code(change(brokerPid, CAIRN_CREATE, smdb_table__commandprops, command)), CAIRN_SUCCESS);
    EXPECT_EQ(code(change(brokerPid, CAIRN_DELETE, smdb_table__commandprops,
                          [](cairn_SignalBuffer& b) { put_text(b, 256, "debug things"); })),
              CAIRN_SUCCESS);
    settle();
    EXPECT_EQ(commands.numbers(), (std::vector<ose::SIGSELECT>{CAIRN_CREATE, CAIRN_DELETE}));
    EXPECT_NE(commands.u32_of(0, 257), 0xFFFFFFFFu) << "its id drawn";

    EXPECT_EQ(code(change(brokerPid, CAIRN_CREATE, smdb_table__typebasedview,
                          [](cairn_SignalBuffer& b) {
                            put_named(b, 256, "tableproperties");
                            put_u32(b, 257, 1);
                            put_text(b, 258, "v");
                            put_named(b, 259, "tableproperties");
                          })),
              CAIRN_SUCCESS);
    EXPECT_EQ(code(change(brokerPid, CAIRN_CREATE, smdb_table__fieldproperties,
                          [](cairn_SignalBuffer& b) {
                            put_u32(b, 256, 0x10001);
                            put_text(b, 257, "f");
                            put_text(b, 258, "text");
                            put_u32(b, 259, 0);
                            put_text(b, 260, "a field");
                          })),
              CAIRN_SUCCESS);
    settle();
    EXPECT_EQ(views.numbers(), std::vector<ose::SIGSELECT>{CAIRN_CREATE});
    // The view's notice, requested earlier, has arrived by now, so an empty list here means that
    // no notice was sent rather than that it is late.
    EXPECT_TRUE(fields.numbers().empty()) << "nobody hears of fields";
  });
}

TEST_F(Metadata, TheCommandViewShowsEachCommandWithItsTable) {
  run([&] {
    startNumbered();
    // The table's row comes first, and ready, so that the commands below have a row to be shown
    // with.
    ASSERT_EQ(code(change(brokerPid, CAIRN_CREATE, smdb_table__tableproperties, table_row("served", true))),
              CAIRN_SUCCESS);
    for (const char* command : {"show served", "show served again"})
      ASSERT_EQ(code(change(brokerPid, CAIRN_CREATE, smdb_table__commandprops,
                            [&](cairn_SignalBuffer& b) {
                              put_text(b, 256, command);
                              put_named(b, 258, "served");
                              put_u32(b, 259, 5);
                              put_bool(b, 260, true);
                            })),
                CAIRN_SUCCESS);
    std::vector<std::string> shown;
    // The first request carries no key and gets the first row; each later one carries the last key
    // seen and gets the row after it.
    for (std::string after;;) {
      cairn_Signal_t* row =
          ask({CAIRN_NEXT, smdb_table__basecommandtableview.id(), 0, 0, 6, 7, [&](cairn_SignalBuffer& b) {
                 if (!after.empty()) put_text(b, 256, after);
               }});
      ASSERT_NE(row, nullptr);
      // Any failure ends the loop, so an unexpected result is reported once and cannot make it run
      // forever.
      if (result_of(row) != CAIRN_SUCCESS) {
        EXPECT_EQ(result_of(row), CAIRN_NO_ENTRY);
        cairn_free_buf(&row);
        break;
      }
      after = text_of(row, 256);
      // The view renumbers what it joins: its field 258 is the command's field 259 (5 here), and
      // its fields 259 and 260 are fields 257 and 258 of the table's row.
      EXPECT_EQ(u32_of(row, 258), 5u) << after << ": the command's properties";
      EXPECT_EQ(u32_of(row, 259), 0x01020000u) << after << ": the table's counts";
      EXPECT_EQ(u32_of(row, 260), 0x98090400u) << after << ": the table's properties";
      shown.push_back(after);
      cairn_free_buf(&row);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"show served", "show served again"}));
  });
}

// The rows the generator wrote for a document of the tree.
std::vector<appmgr::metadata_row> document_rows(const char* name) {
  std::ifstream in(std::string(ROWS_DIR) + "/" + name);
  std::vector<appmgr::metadata_row> rows;
  std::string error;
  EXPECT_TRUE(read_metadata_rows(std::string(std::istreambuf_iterator<char>(in), {}), rows, error)) << error;
  return rows;
}

// The tableproperties row of `name`: its index (all ones when there is
// none) and whether it is ready.
std::pair<uint32_t, bool> table_row_of(ose::PROCESS broker, const std::string& name) {
  cairn_Signal_t* row =
      ask_rows(broker, {CAIRN_GET, kFirstTableId, 0, 0, 6, 1, [&](cairn_SignalBuffer& b) { put_named(b, 256, name); }});
  EXPECT_NE(row, nullptr);
  // A missing row gives all ones and not ready, so a caller who expects "not ready" must check the
  // index as well.
  const bool found = row && result_of(row) == CAIRN_SUCCESS;
  const std::pair<uint32_t, bool> r = {found ? key_index(row) : 0xFFFFFFFF, found && truth_of(row, 260)};
  cairn_free_buf(&row);
  return r;
}

TEST_F(Metadata, TheSchemaParsersRowsOfADocumentAreWrittenWholeOnceAndPassedOverWhenStored) {
  run([&] {
    startNumbered();
    constexpr ose::SIGSELECT kDied = 0x7E01;
    ose::SIGNAL* died = ose::alloc(4, kDied);
    // The test watches the broker under the signal number that it also hands to the writer; the
    // watch is ended at the bottom, while the broker still runs.
    ose::OSATTREF attach = ose::attach(&died, brokerPid);
    const std::vector<appmgr::metadata_row> rows = document_rows("ifTable.rows");
    auto write = [&](const std::vector<appmgr::metadata_row>& which) {
      std::string error;
      const appmgr::rows_written w = appmgr::write_metadata_rows(brokerPid, kDied, "strata", which, error);
      EXPECT_EQ(error, "");
      return w;
    };
    // A write cut short before the tables were made ready.
    const auto ready = std::find_if(rows.begin(), rows.end(), [](const appmgr::metadata_row& r) { return r.modify; });
    // Without a modify row the cut below would be the whole document, and the test would no longer
    // cover an interrupted write.
    ASSERT_NE(ready, rows.end());
    // The range stops before `ready`, so no modify row is sent. The document's last row, which
    // carries the revision, is not reached either.
    EXPECT_EQ(write({rows.begin(), ready}), appmgr::rows_written::written);
    const auto [cut_index, cut_ready] = table_row_of(brokerPid, "if_stat");
    EXPECT_NE(cut_index, 0xFFFFFFFFu);
    EXPECT_FALSE(cut_ready);

    EXPECT_EQ(write(rows), appmgr::rows_written::written) << "over the rows left before";
    const auto [index, is_ready] = table_row_of(brokerPid, "if_stat");
    // The same index shows that the second write took up the name stored by the first instead of
    // making a new one.
    EXPECT_EQ(index, cut_index);
    EXPECT_TRUE(is_ready);
    // The table's field 0 under its id.
    cairn_Signal_t* field = ask({CAIRN_GET, smdb_table__fieldproperties.id(), 0, 0, 6, 1,
                                 [index = index](cairn_SignalBuffer& b) { put_u32(b, 256, (index << 8) & 0xFFFFFF); }});
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(result_of(field), CAIRN_SUCCESS);
    EXPECT_EQ(text_of(field, 257), "ifIndex");
    cairn_free_buf(&field);
    // The document's revision, of its load module.
    cairn_Signal_t* parsed = ask({CAIRN_GET, smdb_table__parsedktcslist.id(), 0, 0, 6, 1, [&](cairn_SignalBuffer& b) {
                                    put_text(b, 256, "ifTable.ktc");
                                    // The expected revision is taken from the document's last row,
                                    // so the test need not change when the document gets a new
                                    // one.
                                    put_text(b, 257, rows.back().fields[1].value.text_value);
                                  }});
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(result_of(parsed), CAIRN_SUCCESS);
    EXPECT_EQ(text_of(parsed, 258), "strata");
    cairn_free_buf(&parsed);

    // The family's first show format, under the id the broker drew for the
    // family, and its first field under the format's drawn id: the title
    // over as many dashes as the column's width (48).
    const auto get = [&](smdb_table& table, std::function<void(cairn_SignalBuffer&)> key) {
      // The caller owns the returned row and must copy what it needs, such as the drawn ids below,
      // before freeing it.
      cairn_Signal_t* row = ask({CAIRN_GET, table.id(), 0, 0, 6, 1, std::move(key)});
      EXPECT_NE(row, nullptr);
      EXPECT_EQ(row ? result_of(row) : 0xFFFFFFFF, CAIRN_SUCCESS) << table.getName();
      return row;
    };
    cairn_Signal_t* family =
        get(smdb_table__commandprops, [](cairn_SignalBuffer& b) { put_text(b, 256, "vSwitch vRouter debug connmap"); });
    ASSERT_NE(family, nullptr);
    const uint32_t familyId = u32_of(family, 257);
    EXPECT_EQ(text_of(family, 261), "") << "a dynamic table has no externalize list";
    cairn_free_buf(&family);
    cairn_Signal_t* format = get(smdb_table__show_commands, [&](cairn_SignalBuffer& b) {
      put_u32(b, 256, familyId);
      put_text(b, 257, "");
    });
    ASSERT_NE(format, nullptr);
    const uint32_t formatId = u32_of(format, 258);
    cairn_free_buf(&format);
    cairn_Signal_t* column = get(smdb_table__show_fields, [&](cairn_SignalBuffer& b) {
      put_u32(b, 256, formatId);
      put_u32(b, 257, 0);
    });
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(u32_of(column, 259), 0x30050000u);
    EXPECT_EQ(text_of(column, 260), "Interface\n\r" + std::string(48, '-'));
    cairn_free_buf(&column);

    // Written again (the parser restarted): the stored revision ends it.
    EXPECT_EQ(write(rows), appmgr::rows_written::stored_before);
    ose::detach(&attach);
  });
}

}  // namespace
}  // namespace cairn::test
