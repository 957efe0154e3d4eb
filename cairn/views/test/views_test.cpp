// Views over base tables served from memory: reads (one base, no key,
// lookups of each kind, nested walks, key maps, the running configuration's
// restricted reading, static values), writes with their undo, and the
// views the generator writes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "memory_store.h"
#include "runtime_fixture.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/fieldset.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/view_props.h"
#include "view_tables.h"
#include "cairn/views/view_iterator.h"
#include "views_test_tables.h"

namespace cairn {
namespace {

using loadmod::test::EventSink;
using loadmod::test::in_module;
using test::memory_store;

// The stores of every base table.
struct Stores {
  // Each store is bound to its table while the members are constructed, before the constructor
  // body fills in the rows.
  memory_store host{test::vHost}, stat{test::vStat}, cfg{test::vCfg}, port{test::vPort}, note{test::vNote},
      global{test::vGlobal};
  // The journal is static and shared by all stores, so it is emptied here to drop what an earlier
  // test wrote. The rows put below leave no entries in it: tests compare it exactly with the
  // writes made through a view.
  Stores() {
    memory_store::journal.clear();
    // The last text is ifIndex, the key into vStat. With 10 and 30 present there and 20 absent,
    // and vCfg holding hosts 1 and 2, the three hosts give one complete join and one gap in each
    // looked-up table.
    host.put({"1", "h1", "m1", "10"});
    host.put({"2", "h2", "m2", "20"});
    host.put({"3", "h3", "m3", "30"});
    stat.put({"10", "5", "up"});
    stat.put({"30", "7", "up"});
    cfg.put({"1", "1500", "a1", "o1"});
    cfg.put({"2", "9000", "a2", "o2"});
    // Host 1 has two ports, which lets a walk move the inner base without the outer one.
    port.put({"1", "80", "100"});
    port.put({"1", "81", "1000"});
    port.put({"2", "80", "10"});
    port.put({"3", "90", "40"});
    note.put({"1", "t1"});
    global.put({"v1"});
  }
};

// A row as its field texts, "-" for an absent field.
std::string text_of(const smdb_iterator& it) {
  // The count of fields comes from the iterator's own table, so this serves base rows and view
  // rows alike. A port row with both keys set and no speed reads "7 81 -".
  std::string text;
  for (unsigned fx = 0; fx < it.table().nFields(); ++fx) {
    if (fx) text += " ";
    text += it.row().haveField(fx) ? it.row().toString(fx) : "-";
  }
  return text;
}

// Goes on from whatever the iterator's row holds. With empty keys it yields all rows; after some
// next() calls, or with keys preset, it yields the rows that follow.
std::vector<std::string> walk(smdb_iterator& it) {
  std::vector<std::string> rows;
  while (it.next()) rows.push_back(text_of(it));
  return rows;
}

// A null iterator is reported here with the table's name. Tests that expect null call newIterator
// directly instead.
refp<view_iterator> view(smdb_table& table, cairn_env* env = nullptr) {
  refp<view_iterator> it = view_iterator::newIterator(table, env);
  EXPECT_TRUE(it) << table.getName();
  return it;
}

// A view iterator over `table` whose row holds `fields` (empty: absent).
refp<view_iterator> view_row(smdb_table& table, const std::vector<std::string>& fields) {
  // Texts are placed by view field number, and trailing fields may be left out: {"1", "82", "",
  // "55"} for portView sets hostId, port and speed and leaves name absent.
  refp<view_iterator> it = view(table);
  for (unsigned fx = 0; fx < fields.size(); ++fx) {
    if (!fields[fx].empty()) {
      EXPECT_TRUE(it->row().fromString(fx, fields[fx])) << fields[fx];
    }
  }
  return it;
}

// A hook that was never called has no entry in the map and counts as 0. Counts accumulate over the
// life of the store, so a test compares totals or differences.
int calls(const memory_store& store, const char* hook) {
  auto at = store.calls.find(hook);
  return at == store.calls.end() ? 0 : at->second;
}

// Reads through the base table's own iterator and not through a view, so the result shows what a
// view's write really left in the store.
std::vector<std::string> rows_of(memory_store& store) {
  refp<smdb_iterator> walker = store.table.makeIterator(nullptr);
  return walk(*walker);
}

// --- Reads

TEST(ViewRead, OneBaseWithoutTableMap) {
  in_module([] {
    Stores s;
    refp<view_iterator> it = view(test::oneView);
    // The stored row "1 1500 a1 o1" comes out as "1 a1 1500": the field map swaps mtu and alias,
    // and owner has no view field.
    EXPECT_EQ(walk(*it), (std::vector<std::string>{"1 a1 1500", "2 a2 9000"}));
    refp<view_iterator> one = view_row(test::oneView, {"2"});
    ASSERT_TRUE(one->get());
    EXPECT_EQ(text_of(*one), "2 a2 9000");
  });
}

TEST(ViewRead, WithoutKeysNextIsGet) {
  in_module([] {
    Stores s;
    refp<view_iterator> it = view(test::keylessView);
    // Without keys there is one row at most. The first next() performs a get and the second ends
    // the walk without reading, hence a count of 1 and not 2.
    EXPECT_EQ(walk(*it), std::vector<std::string>{"v1"});
    EXPECT_EQ(calls(s.global, "get_imp"), 1);
    ASSERT_TRUE(it->get());
    EXPECT_EQ(calls(s.global, "get_imp"), 2);
  });
}

TEST(ViewRead, AMissingLookedUpRowByKindOfView) {
  in_module([] {
    Stores s;
    // Host 2 has no statistics row, host 3 no configuration row.
    refp<view_iterator> outer = view(test::hostView);
    // An outer view keeps the host's row and leaves the fields of a missing base absent.
    EXPECT_EQ(walk(*outer),
              (std::vector<std::string>{"1 h1 m1 5 up 1500 a1 o1", "2 h2 m2 - - 9000 a2 o2", "3 h3 m3 7 up - - -"}));
    refp<view_iterator> inner = view(test::hostInnerView);
    // An inner view drops hosts 2 and 3, since each lacks one looked-up row. A get of such a host
    // fails as if the view row did not exist.
    EXPECT_EQ(walk(*inner), std::vector<std::string>{"1 h1 m1 5 up 1500 a1 o1"});
    refp<view_iterator> missing = view_row(test::hostInnerView, {"2"});
    EXPECT_FALSE(missing->get());
    EXPECT_EQ(missing->result(), CAIRN_NO_ENTRY);
    refp<view_iterator> defaults = view(test::hostDefaultView);
    // Here a missing row shows its defaults: "down" for host 2's status and 1500 for host 3's mtu.
    // Fields without a default, such as packets and alias, stay absent.
    EXPECT_EQ(walk(*defaults), (std::vector<std::string>{"1 h1 m1 5 up 1500 a1 o1", "2 h2 m2 - down 9000 a2 o2",
                                                         "3 h3 m3 7 up 1500 - -"}));
    refp<view_iterator> got = view_row(test::hostView, {"2"});
    ASSERT_TRUE(got->get());
    EXPECT_EQ(text_of(*got), "2 h2 m2 - - 9000 a2 o2");
  });
}

TEST(ViewRead, NestedBasesAdvanceTheInnerFirst) {
  in_module([] {
    Stores s;
    refp<view_iterator> it = view(test::portView);
    ASSERT_TRUE(it->next());
    EXPECT_EQ(text_of(*it), "1 80 h1 100");
    // The sum covers each hook by which vHost could be read, so the comparison below holds
    // whichever of them the iterator uses.
    const int hostReads = calls(s.host, "next_imp") + calls(s.host, "nextseq_imp") + calls(s.host, "get_imp");
    ASSERT_TRUE(it->next());
    EXPECT_EQ(text_of(*it), "1 81 h1 1000");
    // The inner base moved on alone.
    EXPECT_EQ(calls(s.host, "next_imp") + calls(s.host, "nextseq_imp") + calls(s.host, "get_imp"), hostReads);
    // The walk resumes after the two rows already taken. Host 1 has no further port, so now vHost
    // advances and vPort starts again under the next host.
    EXPECT_EQ(walk(*it), (std::vector<std::string>{"2 80 h2 10", "3 90 h3 40"}));
    // From given keys on.
    refp<view_iterator> from = view_row(test::portView, {"1", "81"});
    // The row holding 1 and 81 is the last one of host 1, so the first result already belongs to
    // host 2; the given row itself is not repeated.
    EXPECT_EQ(walk(*from), (std::vector<std::string>{"2 80 h2 10", "3 90 h3 40"}));
  });
}

TEST(ViewRead, KeysFormedFromKeyMapsAndTheViewsOwnMapping) {
  in_module([] {
    Stores s;
    refp<view_iterator> it = view_row(test::portView, {"1", "81"});
    // Base 0 gets a host that differs from the view's own 1, so the result tells which of the two
    // rows a key was taken from.
    ASSERT_TRUE(it->base(0).row().fromString(0, "7"));
    // The port comes from the view (its key-map entry provides nothing),
    // the host from base 0.
    EXPECT_TRUE(it->copyKeysToBase(1, true));
    EXPECT_EQ(text_of(it->base(1)), "7 81 -");
    // With false, the key that the view supplies itself is left out: port is absent again although
    // the call before had set it to 81.
    EXPECT_TRUE(it->copyKeysToBase(1, false));
    EXPECT_EQ(text_of(it->base(1)), "7 - -");
    // vCfg has no key map: its key is the one view field 0 shows, base 0's.
    refp<view_iterator> host = view_row(test::hostView, {"1"});
    ASSERT_TRUE(host->base(0).row().fromString(0, "3"));
    // The key is 3 from base 0's row and not 1 from the view's. The result is false here, where
    // another base gives the whole key, and true for vPort, whose port has no provider.
    EXPECT_FALSE(host->copyKeysToBase(2, true));
    EXPECT_EQ(host->base(2).row().toString(0), "3");
    // Of the three bases, vHost is the one that is walked; the other two are looked up by keys
    // taken from it.
    EXPECT_TRUE(host->keyprovider(0));
    EXPECT_FALSE(host->keyprovider(1));
    EXPECT_FALSE(host->keyprovider(2));
  });
}

TEST(ViewRead, TheRunningConfigurationReadsNoStatusBase) {
  in_module([] {
    Stores s;
    refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
    // While this flag is set, the view skips vStat, which it may neither modify nor create, and
    // shows its fields as absent. vCfg is still read, as its values in the expected rows show.
    env->externalizing = true;
    refp<view_iterator> it = view(test::hostView, env.get());
    EXPECT_EQ(walk(*it),
              (std::vector<std::string>{"1 h1 m1 - - 1500 a1 o1", "2 h2 m2 - - 9000 a2 o2", "3 h3 m3 - - - - -"}));
    // Absent fields alone would not prove this, since an outer view shows the same for a missing
    // row; the count shows that no lookup was tried.
    EXPECT_EQ(calls(s.stat, "get_imp"), 0);
    refp<view_iterator> got = view_row(test::hostView, {"1"});
    env->externalizing = false;
    ASSERT_TRUE(got->get());
    // Outside that mode one get of the view costs exactly one lookup in vStat.
    EXPECT_EQ(calls(s.stat, "get_imp"), 1);
  });
}

TEST(ViewRead, ABaseRowWithoutTheKeyOfALookup) {
  in_module([] {
    Stores s;
    s.host.put({"4", "h4", "m4", ""});  // no interface index for vStat
    refp<view_iterator> it = view_row(test::hostView, {"4"});
    ASSERT_TRUE(it->get());
    // A lookup whose key is absent counts as a missing row and not as an error, so the outer view
    // still returns host 4. vCfg has no row for it either.
    EXPECT_EQ(text_of(*it), "4 h4 m4 - - - - -");
    refp<view_iterator> inner = view_row(test::hostInnerView, {"4"});
    EXPECT_FALSE(inner->get());
    EXPECT_EQ(inner->result(), CAIRN_NO_ENTRY);
    // Starting after host 3, the walk reaches host 4, drops it because the inner view lacks its
    // statistics row, and ends there.
    refp<view_iterator> walked = view_row(test::hostInnerView, {"3"});
    EXPECT_FALSE(walked->next());
  });
}

TEST(ViewRead, IteratorsOnlyWhenEveryBaseHasOne) {
  in_module([] {
    Stores s;
    // One base without an iterator is enough to refuse the whole view, although vHost is served
    // here.
    EXPECT_FALSE(view_iterator::newIterator(test::missingBaseView, nullptr));
    // vHost is served too, but it is a base table and no view.
    EXPECT_FALSE(view_iterator::newIterator(test::vHost, nullptr));
  });
}

TEST(ViewRead, ABaseRowIntoTheView) {
  in_module([] {
    Stores s;
    refp<view_iterator> it = view(test::hostView);
    refp<smdb_iterator> cfg = test::vCfg.makeIterator(nullptr);
    ASSERT_TRUE(cfg->row().fromString(0, "2"));
    ASSERT_TRUE(cfg->get());
    // Cleared to check that an absent base field stays absent in the view: alias is "-" below
    // while mtu and owner arrive.
    cfg->row().clearField(2);
    // hostId is not copied although vCfg has it, because view field 0 is mapped to vHost. The
    // result is 0 for a base of the view and -1 for vPort, which is not one of hostView's bases.
    EXPECT_EQ(it->copyFieldsFromBase(*cfg), 0);
    EXPECT_EQ(text_of(*it), "- - - - - 9000 - o2");
    refp<smdb_iterator> port = test::vPort.makeIterator(nullptr);
    EXPECT_EQ(it->copyFieldsFromBase(*port), -1);
    smdb_field_set unmapped;
    // Collects the fields of vHost that no view field maps to. ifIndex counts as unmapped even
    // though the key map uses it for vStat.
    view_iterator::unmappedBaseFields(test::hostView, test::vHost, unmapped);
    EXPECT_TRUE(unmapped.test(3));  // ifIndex
    EXPECT_FALSE(unmapped.test(0) || unmapped.test(1) || unmapped.test(2));
  });
}

// --- Writes

TEST(ViewWrite, ASharedOuterRowIsKept) {
  in_module([] {
    Stores s;
    // Host 1 exists already and port 82 does not. The create takes the existing vHost row as it is
    // and writes vPort alone.
    refp<view_iterator> it = view_row(test::portView, {"1", "82", "", "55"});
    ASSERT_TRUE(it->create()) << it->result();
    EXPECT_EQ(s.host.size(), 3u);
    EXPECT_EQ(memory_store::journal, std::vector<std::string>{"vPort create_imp hostId=1 port=82 speed=55"});
  });
}

TEST(ViewWrite, AnExistingLookedUpRowThatDiffersUndoesTheCreate) {
  in_module([] {
    Stores s;
    // The view's row asks for owner "mine" where this row has "theirs". owner can be set at
    // creation only, so a modify cannot settle the difference and the create has to fail.
    s.cfg.put({"9", "1500", "a9", "theirs"});
    refp<view_iterator> it = view_row(test::hostView, {"9", "n9", "m9", "", "", "", "", "mine"});
    EXPECT_FALSE(it->create());
    EXPECT_EQ(it->result(), CAIRN_INVALID_FIELD);
    EXPECT_EQ(it->getInvalidField(), unsigned(test::hv_owner));
    // vHost was written before the conflict in vCfg was found, so its new row is removed again and
    // three hosts remain.
    EXPECT_EQ(memory_store::journal,
              (std::vector<std::string>{"vHost create_imp hostId=9 name=n9 mode=m9", "vHost remove_imp hostId=9"}));
    EXPECT_EQ(s.host.size(), 3u);
  });
}

TEST(ViewWrite, AnExistingLookedUpRowWithTheSameValuesOrModifiableOnes) {
  in_module([] {
    Stores s;
    s.cfg.put({"9", "1500", "a9", "same"});
    // owner equals the stored value, so the create adopts the existing vCfg row without writing to
    // it.
    refp<view_iterator> equal = view_row(test::hostView, {"9", "n9", "", "", "", "", "", "same"});
    ASSERT_TRUE(equal->create()) << equal->result();
    EXPECT_EQ(calls(s.cfg, "modify_imp"), 0);
    // alias was never set by the test; a9 comes from the row that was found and is read into the
    // view.
    EXPECT_EQ(text_of(*equal), "9 n9 - - - 1500 a9 same");

    s.cfg.put({"8", "1500", "a8", "same"});
    // mtu differs from the stored 1500 but is modifiable, so one modify settles it. The write
    // below carries the whole row, with alias and owner as they were read.
    refp<view_iterator> changed = view_row(test::hostView, {"8", "n8", "", "", "", "9000", "", ""});
    ASSERT_TRUE(changed->create()) << changed->result();
    EXPECT_EQ(calls(s.cfg, "modify_imp"), 1);
    EXPECT_EQ(s.cfg.writes.back(), "modify_imp hostId=8 mtu=9000 alias=a8 owner=same");
  });
}

TEST(ViewWrite, AFailingThirdBaseUndoesTheFirstTwoInReverse) {
  in_module([] {
    Stores s;
    // Makes the last base in the order vHost, vCfg, vNote fail, so two writes have succeeded by
    // then.
    s.note.failures["modify_imp"] = CAIRN_CMD_FAILED;
    refp<view_iterator> it = view_row(test::tripleView, {"1", "N", "9000", "T"});
    EXPECT_FALSE(it->modify());
    EXPECT_EQ(it->result(), CAIRN_CMD_FAILED);
    // The failed write itself leaves no entry. Each undo writes back just the fields its modify
    // had changed, with their former values, and vCfg is restored before vHost.
    EXPECT_EQ(memory_store::journal,
              (std::vector<std::string>{"vHost modify_imp hostId=1 name=N", "vCfg modify_imp hostId=1 mtu=9000",
                                        "vCfg modify_imp hostId=1 mtu=1500", "vHost modify_imp hostId=1 name=h1"}));
    EXPECT_EQ(rows_of(s.host).front(), "1 h1 m1 10");
    EXPECT_EQ(rows_of(s.cfg).front(), "1 1500 a1 o1");
  });
}

TEST(ViewWrite, AModifyMakesAMissingLookedUpRowWhereItMay) {
  in_module([] {
    Stores s;
    // Host 3 has no vCfg row, and this view's creatable mask leaves vCfg out, so setting alias
    // fails without a write to vCfg.
    refp<view_iterator> refused = view_row(test::hostNoCfgView, {"3", "", "", "", "", "", "y3"});
    EXPECT_FALSE(refused->modify());
    EXPECT_EQ(refused->result(), CAIRN_NO_ENTRY);
    EXPECT_TRUE(s.cfg.writes.empty());
    refp<view_iterator> it = view_row(test::hostView, {"3", "", "", "", "", "", "x3"});
    ASSERT_TRUE(it->modify()) << it->result();
    // The test sets alias alone; mtu=1500 in the new row is the default.
    EXPECT_EQ(s.cfg.writes, std::vector<std::string>{"create_imp hostId=3 mtu=1500 alias=x3"});
  });
}

// A modify through a view that sets writable fields of a base the view may
// not modify: values other than the base row's are refused, the bases
// written before undone; the base row's own values pass.
constexpr unsigned kTaken = ~0u;  // the modify succeeds

// One case of the table-driven test below. `journal` lists the expected writes in order, the
// undoing ones included, so a refused case has either an empty list or matching pairs.
struct FixedBaseCase {
  const char* what;
  smdb_table* view;
  bool readFirst;      // the view row read by a get (all its fields) before the given ones are set
  const char* fields;  // the view row's texts, "-" for a field not set
  unsigned refused;    // the view field refused with 35, else kTaken
  std::vector<std::string> journal;
};

TEST(ViewWrite, AModifyOfABaseTheViewMayNotModifyKeepsItsValues) {
  using test::hostFixedCfgDefaultView, test::hostFixedCfgView, test::hostMadeCfgView, test::hostView;
  // Only differing modifiable fields are refused: alias x1 against a1 fails, while owner o9 or a
  // changed status passes unheeded. A missing row counts as having no values in the outer view and
  // as having its defaults in the other, so mtu 1500 passes there for host 3 and 9000 does not.
  // After a read, name and mode are set too, hence the vHost writes with unchanged values.
  const std::vector<FixedBaseCase> cases = {
      {"a differing value", &hostFixedCfgView, false, "1 - - - - - x1", test::hv_alias, {}},
      {"a differing value, the row read before",
       &hostFixedCfgView,
       true,
       "1 - - - - - x1",
       test::hv_alias,
       {"vHost modify_imp hostId=1 name=h1 mode=m1", "vHost modify_imp hostId=1 name=h1 mode=m1"}},
      {"the same values, a modifiable base changed",
       &hostFixedCfgView,
       false,
       "1 n1 - - - 1500 a1 o1",
       kTaken,
       {"vHost modify_imp hostId=1 name=n1"}},
      {"the same values read before",
       &hostFixedCfgView,
       true,
       "1 n1 - - - 1500 a1 o1",
       kTaken,
       {"vHost modify_imp hostId=1 name=n1 mode=m1"}},
      {"a mixed row undoes the modifiable base",
       &hostFixedCfgView,
       false,
       "1 n1 - - - 9000 a1",
       test::hv_mtu,
       {"vHost modify_imp hostId=1 name=n1", "vHost modify_imp hostId=1 name=h1"}},
      {"a field settable at creation only",
       &hostFixedCfgView,
       false,
       "1 n1 - - - 1500 - o9",
       kTaken,
       {"vHost modify_imp hostId=1 name=n1"}},
      {"a missing row made",
       &hostMadeCfgView,
       false,
       "3 - - - - - x3",
       kTaken,
       {"vCfg create_imp hostId=3 mtu=1500 alias=x3"}},
      {"a missing row not made for a field settable at creation only",
       &hostMadeCfgView,
       false,
       "3 n3 - - - - - o3",
       kTaken,
       {"vHost modify_imp hostId=3 name=n3"}},
      {"a read-only field that changed since a read",
       &hostView,
       false,
       "1 - - - down 9000",
       kTaken,
       {"vCfg modify_imp hostId=1 mtu=9000"}},
      {"a missing row shows no value",
       &hostFixedCfgView,
       false,
       "3 n3 - - - - x3",
       test::hv_alias,
       {"vHost modify_imp hostId=3 name=n3", "vHost modify_imp hostId=3 name=h3"}},
      {"a missing row shows its defaults",
       &hostFixedCfgDefaultView,
       false,
       "3 n3 - - - 1500",
       kTaken,
       {"vHost modify_imp hostId=3 name=n3"}},
      {"a missing row's default differs", &hostFixedCfgDefaultView, false, "3 - - - - 9000", test::hv_mtu, {}},
  };
  for (const FixedBaseCase& c : cases) {
    // Adds the case's name to a failure message. A failed ASSERT leaves just the lambda, so the
    // remaining cases still run.
    SCOPED_TRACE(c.what);
    in_module([&c] {
      Stores s;
      // Taken before the modify, to be compared with the stores after a refusal.
      const std::vector<std::string> hosts = rows_of(s.host), cfgs = rows_of(s.cfg);
      std::istringstream texts(c.fields);
      std::string key;
      texts >> key;
      // The key goes in first because the get below needs it to find the row.
      refp<view_iterator> it = view_row(*c.view, {key});
      if (c.readFirst) {
        ASSERT_TRUE(it->get());
      }
      // The key was field 0, so the remaining texts start at field 1. A "-" leaves the field
      // untouched: absent without a read, but still holding the stored value after one.
      unsigned fx = 1;
      for (std::string text; texts >> text; ++fx) {
        if (text != "-") {
          ASSERT_TRUE(it->row().fromString(fx, text));
        }
      }
      // From here on the journal holds the writes of the modify alone.
      memory_store::journal.clear();
      const bool taken = c.refused == kTaken;
      EXPECT_EQ(it->modify(), taken);
      EXPECT_EQ(it->result(), taken ? CAIRN_SUCCESS : CAIRN_INVALID_FIELD);
      if (!taken) {
        EXPECT_EQ(it->getInvalidField(), c.refused);
        // Both tables must be as before even in the cases whose journal shows writes, since those
        // were undone.
        EXPECT_EQ(rows_of(s.host), hosts);
        EXPECT_EQ(rows_of(s.cfg), cfgs);
      }
      EXPECT_EQ(memory_store::journal, c.journal);
    });
  }
}

TEST(ViewWrite, ARowMadeByAModifyIsRemovedWhenALaterBaseFails) {
  in_module([] {
    Stores s;
    s.note.failures["modify_imp"] = CAIRN_CMD_FAILED;
    // Host 3 has no vCfg row, so this modify starts by creating one, which the view's creatable
    // mask permits.
    refp<view_iterator> it = view_row(test::cfgFirstView, {"3", "x3", "t3"});
    EXPECT_FALSE(it->modify());
    EXPECT_EQ(it->result(), CAIRN_CMD_FAILED);
    // The undo of a created row is a remove and not a modify back to old values, which leaves the
    // two seeded rows.
    EXPECT_EQ(s.cfg.writes, (std::vector<std::string>{"create_imp hostId=3 mtu=1500 alias=x3", "remove_imp hostId=3"}));
    EXPECT_EQ(s.cfg.size(), 2u);
  });
}

TEST(ViewWrite, AnOuterRowInUseStaysOnRemove) {
  in_module([] {
    Stores s;
    // A vHost row still in use must not stop the removal of one of its ports.
    s.host.failures["remove_imp"] = CAIRN_RESOURCE_IN_USE;
    refp<view_iterator> it = view_row(test::portView, {"1", "80"});
    ASSERT_TRUE(it->remove()) << it->result();
    // Four ports were stored and one is gone, so the view's remove counts as done although vHost
    // kept its row.
    EXPECT_EQ(s.port.size(), 3u);
    EXPECT_EQ(s.host.size(), 3u);
    // Other failures are the view's, and the rows removed before come back.
    s.host.failures["remove_imp"] = CAIRN_CMD_FAILED;
    refp<view_iterator> failing = view_row(test::portView, {"1", "81"});
    EXPECT_FALSE(failing->remove());
    EXPECT_EQ(failing->result(), CAIRN_CMD_FAILED);
    EXPECT_EQ(s.port.size(), 3u);
    // The port had already been removed when vHost failed. It is created again with its former
    // speed, which the test never gave, so the count stays at three.
    EXPECT_EQ(s.port.writes.back(), "create_imp hostId=1 port=81 speed=1000");
  });
}

TEST(ViewWrite, AViewWithoutTheRightFailsBeforeReading) {
  in_module([] {
    Stores s;
    // The props are those of oneView and would permit the write; the missing table flags alone
    // deny it.
    refp<view_iterator> it = view_row(test::readOnlyView, {"1", "x"});
    EXPECT_FALSE(it->modify());
    EXPECT_EQ(it->result(), CAIRN_CMD_FAILED);
    // No hook of the store has run, so the refusal comes before the base row is looked at.
    EXPECT_TRUE(s.cfg.calls.empty());
    EXPECT_FALSE(it->create());
    EXPECT_EQ(it->result(), CAIRN_CMD_FAILED);
  });
}

TEST(ViewWrite, WarningsOfTwoBasesAreTwoLines) {
  in_module([] {
    Stores s;
    s.host.warning = "host warns";
    s.cfg.warning = "cfg warns";
    refp<view_iterator> it = view_row(test::hostView, {"5", "n5"});
    ASSERT_TRUE(it->create()) << it->result();
    // Each base's warning ends in a newline, in the order of the bases. The view row sets no vCfg
    // field itself, yet vCfg's row is created too, because of the default mtu.
    EXPECT_EQ(it->message(), "host warns\ncfg warns\n");
  });
}

TEST(ViewWrite, AFailedUndoIsLogged) {
  in_module([] {
    Stores s;
    // Made before the write, so that the sink is in place when the failed undo is logged.
    EventSink log;
    // The create fails at vCfg after vHost was written, and the second failure then blocks the
    // removal of the new vHost row.
    s.cfg.failures["create_imp"] = CAIRN_CMD_FAILED;
    s.host.failures["remove_imp"] = CAIRN_RESOURCE_IN_USE;
    // The view's row sets vCfg's mtu (its default): the failed create of
    // vCfg's row is answered by the read of the row it might have taken.
    refp<view_iterator> it = view_row(test::hostView, {"6", "n6"});
    EXPECT_FALSE(it->create());
    // The view reports the failure that stopped the create; the failed undo appears in the log and
    // does not replace this result.
    EXPECT_EQ(it->result(), CAIRN_NO_ENTRY);
    loadmod::test::SeenEvent line = log.next();
    EXPECT_EQ(line.id, 0x003D0003u);
    EXPECT_EQ(line.first_text, "Failed undo of a view write: remove in table vHost: resource in use");
    // Host 6 remains next to the three seeded rows, since its removal was refused.
    EXPECT_EQ(s.host.size(), 4u);
  });
}

TEST(ViewWrite, AnInvalidBaseFieldIsTheViewFieldThatShowsIt) {
  in_module([] {
    Stores s;
    s.host.failures["create_imp"] = CAIRN_INVALID_FIELD;
    // This number counts in vHost's fields, and the view translates it into its own: vHost's field
    // 1 is shown by view field hv_name.
    s.host.invalidField = 1;
    refp<view_iterator> shown = view_row(test::hostView, {"8", "n8"});
    EXPECT_FALSE(shown->create());
    EXPECT_EQ(shown->result(), CAIRN_INVALID_FIELD);
    EXPECT_EQ(shown->getInvalidField(), unsigned(test::hv_name));
    // A field no view field shows fails the command.
    s.host.invalidField = 3;
    refp<view_iterator> hidden = view_row(test::hostView, {"8", "n8"});
    // Field 3 is ifIndex, for which the view has no number to report, so the result changes to a
    // general failure.
    EXPECT_FALSE(hidden->create());
    EXPECT_EQ(hidden->result(), CAIRN_CMD_FAILED);
  });
}

// --- Generated views

TEST(GeneratedView, AStaticValueSelectsAndFillsTheBaseRows) {
  in_module([] {
    memory_store hosts{test::smdb_table__ospfHost_persistent};
    hosts.put({"1.1.1.1", "0", "5", "0.0.0.1"});
    // Same address as the row before but with tos 1. The view fixes tos at 0, so this row is left
    // out of the walk below.
    hosts.put({"1.1.1.1", "1", "7", "0.0.0.1"});
    hosts.put({"2.2.2.2", "0", "9", "0.0.0.2"});
    refp<smdb_iterator> it = test::smdb_table__ospfHost_view.makeIterator(nullptr);
    ASSERT_TRUE(it);
    // The generated table must make its own iterator class; a plain iterator would fail the cast.
    EXPECT_TRUE(dynamic_cast<test::ospfHost_view_iterator*>(it.get()));
    EXPECT_EQ(walk(*it), (std::vector<std::string>{"1.1.1.1 5 0.0.0.1", "2.2.2.2 9 0.0.0.2"}));
    refp<smdb_iterator> added = test::smdb_table__ospfHost_view.makeIterator(nullptr);
    ASSERT_TRUE(added->row().fromString(0, "3.3.3.3"));
    ASSERT_TRUE(added->row().fromString(1, "4"));
    ASSERT_TRUE(added->create()) << added->result();
    // The view has no field for tos, yet 0 is written, so the static value also fills new rows.
    // areaid, left unset by the test, arrives as 0.0.0.0.
    EXPECT_EQ(hosts.writes.back(), "create_imp ipaddress=3.3.3.3 tos=0 metric=4 areaid=0.0.0.0");
  });
}

TEST(GeneratedView, AStaticValueThatDoesNotParseIsLoggedPerRead) {
  in_module([] {
    memory_store hosts{test::smdb_table__ospfHost_persistent};
    hosts.put({"1.1.1.1", "0", "5", "0.0.0.1"});
    EventSink log;
    refp<smdb_iterator> it = test::smdb_table__badStatic_view.makeIterator(nullptr);
    ASSERT_TRUE(it->row().fromString(0, "1.1.1.1"));
    // Two rounds show that the line is logged again on each read and not just once per iterator.
    for (int read = 0; read < 2; ++read) {
      it->get();
      loadmod::test::SeenEvent line = log.next();
      EXPECT_EQ(line.id, 0x003D0003u);
      EXPECT_EQ(line.first_text, "Failed setting field tos to static value zz in table ospfHost_persistent");
    }
    // An event with id 0 means that the sink holds no more, so each read logged exactly one line.
    EXPECT_EQ(log.next().id, 0u);
  });
}

// The rows hang together through two keys: the name lag1 finds lagStatus and lagCfg, and the
// interface index 101 held by lagStatus finds if_cfg and if_stat.
struct LagStores {
  memory_store id{test::smdb_table__lagId}, status{test::smdb_table__lagStatus}, cfg{test::smdb_table__if_cfg},
      stat{test::smdb_table__if_stat}, lag{test::smdb_table__lagCfg};
  LagStores() {
    memory_store::journal.clear();
    id.put({"lag1"});
    status.put({"lag1", "101", "aa:bb", "3"});
    cfg.put({"101", "enabled", "0", "enabled", "1500", "uplink", "1000", "disabled"});
    stat.put({"101", "1", "2", "3", "4", "up", "77", "101"});
    lag.put({"lag1", "enabled", "10"});
  }
};

TEST(GeneratedView, ALinkAggregationOverFiveBases) {
  in_module([] {
    LagStores s;
    refp<smdb_iterator> it = test::smdb_table__lagView.makeIterator(nullptr);
    // One row joined from all five bases. Interface values without a view field, such as the 1500
    // in if_cfg, do not appear.
    EXPECT_EQ(walk(*it),
              std::vector<std::string>{"lag1 101 enabled 10 aa:bb 3 enabled 0 enabled up 77 disabled uplink 101"});
    // A new aggregation: its identifier and its configuration.
    refp<smdb_iterator> added = test::smdb_table__lagView.makeIterator(nullptr);
    ASSERT_TRUE(added->row().fromString(0, "lag2"));
    ASSERT_TRUE(added->row().fromString(3, "20"));
    ASSERT_TRUE(added->create()) << added->result();
    // The status and interface bases get no rows: two of the five are written. jumboFrames was not
    // set by the test and is filled in as disabled.
    EXPECT_EQ(memory_store::journal, (std::vector<std::string>{"lagId create_imp lagName=lag2",
                                                               "lagCfg create_imp lagName=lag2 jumboFrames=disabled "
                                                               "defVlan=20"}));
    // A change of the interface's alias and the aggregation's VLAN reads
    // the status row, which gives the interface's index.
    memory_store::journal.clear();
    refp<smdb_iterator> changed = test::smdb_table__lagView.makeIterator(nullptr);
    ASSERT_TRUE(changed->row().fromString(0, "lag1"));
    ASSERT_TRUE(changed->row().fromString(12, "core"));
    ASSERT_TRUE(changed->row().fromString(3, "30"));
    ASSERT_TRUE(changed->modify()) << changed->result();
    // The count runs from the construction of the store, so it includes the walk at the start of
    // this test.
    EXPECT_EQ(calls(s.status, "get_imp"), 2);
    // The test gives no index; 101 comes from the status row. Each base receives the one field
    // that belongs to it, together with its key.
    EXPECT_EQ(memory_store::journal, (std::vector<std::string>{"if_cfg modify_imp ifIndex=101 alias=core",
                                                               "lagCfg modify_imp lagName=lag1 defVlan=30"}));
  });
}

}  // namespace
}  // namespace cairn
