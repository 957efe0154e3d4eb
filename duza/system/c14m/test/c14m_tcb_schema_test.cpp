// A template row's fields written into a TCB image and read back from one;
// the rows' create, modify and remove.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14mgr_bm.h"
#include "duza/system/c14m/tcbMgr.h"
#include "duza/system/c14m/tcbTemplateTable.h"
#include "duza/system/c14m/templateRow.h"
#include "duza/system/c14m/testing/c14m_world.h"
#include "duza/system/testing/c14_double.h"
#include "utils/dispatch.h"

namespace duza::c14m {
namespace {

using test::C14mWorld;

// The table's operations as the agent calls them.
struct T : TCB_TemplateTable {
  explicit T(cairn::em_Lib* agent, TcbSubMgr* owner = nullptr) : TCB_TemplateTable(agent, owner, 0) {}
  using TCB_TemplateTable::create_imp;
  using TCB_TemplateTable::modify_imp;
  using TCB_TemplateTable::remove_imp;
};

// Runs `body` in a process of the card with a management agent of its own
// (a table object needs one); the texts of the events it raised (they come
// to the test's process).
std::vector<std::string> withAgent(const std::function<void(cairn::em_Lib*)>& body) {
  std::vector<std::string> texts;
  C14mWorld::run({}, [&](C14mWorld& world) {
    const ose::PROCESS waiter = ose::current_process();
    ose::test::spawn(
        "rows", 20,
        [&] {
          utils::Dispatcher* dispatcher = nullptr;
          EXPECT_EQ(utils::dispatch_Init(&dispatcher), 0u);
          body(cairn::em_Lib::fromHandle(cairn::em_Init(dispatcher, 0, nullptr)));
          utils::dispatch_Cleanup(dispatcher);
          ose::test::send_new(0x7E61, waiter);
        },
        world.card());
    ose::test::take(0x7E61);
    texts = world.quiet_texts();
  });
  return texts;
}

// The word of `tcb` that holds `field`.
uint32_t wordOf(const Tcb& tcb, RegField field) { return tcb.word(field.word); }

// A request's fields written over the defaults: cut to their fields, a flag
// by its lowest bit, the later of two fields over the same bits winning.
// The whole text of the file at `path` ("" when it cannot be read).
std::string textOf(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The document's TCB_Template fields against the table of the TCB's fields
// (tcb_template_fields.tsv: tag, index, name, type, default, description):
// in its order, so that a field's tag is 256 plus its position; each but
// the key optional and writable, its header its name and its display name
// its name with a lower-case first letter, but the vSwitch's two fields',
// which say vSwitch; the show lists all 174 in that order.
TEST(TcbTemplateSchema, TheDocumentHoldsTheTcbsFieldTableInItsOrder) {
  struct Row {
    std::string tag, index, name, type, defaultValue, description;
  };
  std::vector<Row> rows;
  std::istringstream table(textOf(TCB_TEMPLATE_FIELDS));
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream cells(line);
    Row r;
    std::getline(cells, r.tag, '\t');
    std::getline(cells, r.index, '\t');
    std::getline(cells, r.name, '\t');
    std::getline(cells, r.type, '\t');
    std::getline(cells, r.defaultValue, '\t');
    std::getline(cells, r.description, '\t');
    rows.push_back(r);
  }
  ASSERT_EQ(rows.size(), 174u);

  const std::string document = textOf(TCB_TEMPLATE_DOCUMENT);
  const size_t start = document.find("<table name=\"TCB_Template\"");
  ASSERT_NE(start, std::string::npos);
  const std::string tableText = document.substr(start, document.find("</table>", start) - start);
  using Attributes = std::map<std::string, std::string>;
  std::vector<Attributes> fields;
  static const std::regex kField("<field\\s+([^>]*?)/>");
  static const std::regex kAttribute("(\\w+)=\"([^\"]*)\"");
  for (std::sregex_iterator f(tableText.begin(), tableText.end(), kField), end; f != end; ++f) {
    const std::string attributes = (*f)[1];
    Attributes& a = fields.emplace_back();
    for (std::sregex_iterator m(attributes.begin(), attributes.end(), kAttribute); m != end; ++m) a[(*m)[1]] = (*m)[2];
  }
  ASSERT_EQ(fields.size(), rows.size());

  const std::map<std::string, std::pair<std::string, std::string>> vSwitchFields = {
      {"NnSubscrValid", {"NnVSwitchValid", "nnVSwitchValid"}}, {"NnSubscr", {"NnVSwitch", "nnVSwitch"}}};
  std::string names;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    Attributes& a = fields[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(std::stoul(r.tag), 256 + i) << "the tag of its position";
    EXPECT_EQ(a["name"], r.name);
    EXPECT_EQ(a["index"], r.index);
    EXPECT_EQ(a["type"], r.type);
    EXPECT_EQ(a["description"], r.description);
    names += (i == 0 ? "" : " ") + r.name;
    if (i == 0) {
      EXPECT_EQ(a["qualifier"], "key");
      EXPECT_EQ(a["header"], "Template Key");
      EXPECT_EQ(a.count("default"), 0u);
      continue;
    }
    EXPECT_EQ(a["qualifier"], "write");
    EXPECT_EQ(a["optional"], "true");
    EXPECT_EQ(a["default"], r.defaultValue);
    const auto named = vSwitchFields.find(r.name);
    std::string display = r.name;
    display[0] = char(std::tolower(static_cast<unsigned char>(display[0])));
    EXPECT_EQ(a["header"], named != vSwitchFields.end() ? named->second.first : r.name);
    EXPECT_EQ(a["displayName"], named != vSwitchFields.end() ? named->second.second : display);
  }
  std::smatch columns;
  ASSERT_TRUE(std::regex_search(tableText, columns, std::regex("columns=\"([^\"]*)\"")));
  EXPECT_EQ(columns[1].str(), names) << "the show's columns";
}

TEST(TcbTemplateSchema, ARowsFieldsAreWrittenInTheTcbsOrderCutToTheirWidth) {
  struct Case {
    const char* name;
    std::function<void(T&)> fill;
    std::function<void(const Tcb&)> check;
  };
  const Case cases[] = {
      {"RcvMss 65537 leaves 1", [](T& t) { t.set_RcvMss(65537); },
       [](const Tcb& tcb) {
         EXPECT_EQ(tcb.get(Tcb::RcvMss), 1u);
         EXPECT_EQ(tcb.get(Tcb::XmtMss), 1460u) << "the other half of the word";
       }},
      {"AutoCmd 7 leaves 3", [](T& t) { t.set_AutoCmd(7); },
       [](const Tcb& tcb) { EXPECT_EQ(tcb.word(61) >> 26 & 0xF, 3u) << "bits 27..26, bit 28 untouched"; }},
      {"EstShortTimeout 5 writes 1", [](T& t) { t.set_EstShortTimeout(5); },
       [](const Tcb& tcb) { EXPECT_EQ(tcb.get(Tcb::EstShortTimeout), 1u); }},
      {"Pd0AutoFree true under Pd0Flags 0: clear",
       [](T& t) {
         t.set_Pd0AutoFree(true);
         t.set_Pd0Flags(0);
       },
       [](const Tcb& tcb) { EXPECT_EQ(tcb.word(30) >> 31, 0u); }},
      {"Pd0Empty true after Pd0Flags 0: set",
       [](T& t) {
         t.set_Pd0Flags(0);
         t.set_Pd0Empty(true);
       },
       [](const Tcb& tcb) { EXPECT_EQ(tcb.word(30) >> 24, 1u << 4) << "only Pd0Empty of the byte"; }},
      {"IpParameters 0 then IpTtl 32",
       [](T& t) {
         t.set_IpTtl(32);
         t.set_IpParameters(0);
       },
       [](const Tcb& tcb) { EXPECT_EQ(wordOf(tcb, Tcb::IpParameters), 32u << 16); }},
      {"a flag writes its lowest bit", [](T& t) { t.set_FlgDisableNagle(false); },
       [](const Tcb& tcb) { EXPECT_EQ(tcb.get(Tcb::FlgDisableNagle), 0u); }},
      {"NnSubscr, NnSubscrValid",
       [](T& t) {
         t.set_NnSubscr(0x1FF);
         t.set_NnSubscrValid(true);
       },
       [](const Tcb& tcb) { EXPECT_EQ(tcb.word(7) & 0x1FF, 0x1FFu); }},
  };
  withAgent([&](cairn::em_Lib* agent) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      T table(agent);
      table.set_templateKey(9);
      c.fill(table);
      Tcb tcb = tcbDefaults();
      EXPECT_EQ(table.validateRow(&tcb), 0);
      c.check(tcb);
    }
  });
}

// Only the key: the image as it was; XmtCwLim256 has no field and stays.
TEST(TcbTemplateSchema, AKeyAloneChangesNothing) {
  withAgent([](cairn::em_Lib* agent) {
    T table(agent);
    table.set_templateKey(0xFFFFFFFF);
    Tcb tcb = tcbDefaults();
    table.validateRow(&tcb);
    const Tcb defaults = tcbDefaults();
    for (uint32_t w = 0; w < Tcb::kWords; ++w) EXPECT_EQ(tcb.word(w), defaults.word(w)) << "word " << w;
    EXPECT_EQ(tcb.get(Tcb::XmtCwLim256), 255u);
  });
}

// Every field but the key read from the default row and flagged present;
// fields over the same bits read alike; written back, the same image.
TEST(TcbTemplateSchema, AllFieldsReadTheImageAndWriteItBack) {
  withAgent([](cairn::em_Lib* agent) {
    T table(agent);
    const TemplateRow row(0);
    table.setAllFields(row.tcb);
    for (unsigned fx = 1; fx < T::kFieldCount; ++fx) EXPECT_TRUE(table.isPresent(fx)) << fx;
    EXPECT_FALSE(table.isPresent(T::templateKey_fx));
    EXPECT_EQ(table.IpParametersCopy, 0x05400000u);
    EXPECT_EQ(table.IpParametersCopy, table.IpParameters);
    EXPECT_EQ(table.AutoPendingAckTag, table.IpParametersCopy) << "the same word";
    EXPECT_EQ(table.IpTtl, 64u);
    EXPECT_EQ(table.RcvMss, 1460u);
    EXPECT_TRUE(table.Pd0Empty);
    EXPECT_EQ(table.EstShortTimeout, 0u) << "ExpRFC793";
    Tcb tcb;
    tcb.set(Tcb::XmtCwLim256, 7);
    table.validateRow(&tcb);
    for (uint32_t w = 0; w < Tcb::kWords; ++w) {
      if (w != Tcb::XmtCwLim256.word) {
        EXPECT_EQ(tcb.word(w), row.tcb.word(w)) << "word " << w;
      }
    }
    EXPECT_EQ(tcb.get(Tcb::XmtCwLim256), 7u) << "no row field";

    Tcb retr = tcbDefaults();
    retr.set(Tcb::EstShortTimeout, 1);
    table.setAllFields(retr);
    EXPECT_EQ(table.EstShortTimeout, 1u) << "ExpRetr";
  });
}

// Rows made, changed and removed by key: a first create of key 0 takes the
// built-in row's place, then 38 for a key that has a row, 37 for one that
// has none; a key-only create equals the defaults but for the two copies;
// key 0 made again sets the flag.
TEST(TcbTemplateRows, RowsAreMadeChangedAndRemovedByKey) {
  const std::vector<std::string> texts = withAgent([](cairn::em_Lib* agent) {
    TcbSubMgr rows(nullptr, 3);
    T table(agent, &rows);
    const auto op = [&](cairn::cairn_err (T::*call)(), uint32_t key, const std::function<void(T&)>& fill = {}) {
      table.clearKeys();
      table.clearValues();
      table.set_templateKey(key);
      if (fill) fill(table);
      return (table.*call)();
    };
    EXPECT_EQ(op(&T::create_imp, 0, [](T& t) { t.set_IpTtl(48); }), cairn::CAIRN_SUCCESS)
        << "a saved row 0 takes the built-in one's place";
    EXPECT_EQ(rows.lookupTemplateTableByKey(0)->tcb.get(Tcb::IpTtl), 48u);
    EXPECT_TRUE(rows.defaultCreated);
    EXPECT_EQ(op(&T::create_imp, 0), cairn::CAIRN_DUPLICATE_ENTRY) << "then row 0 exists";
    EXPECT_EQ(op(&T::modify_imp, 0, [](T& t) { t.set_IpTtl(64); }), cairn::CAIRN_SUCCESS);
    EXPECT_EQ(op(&T::create_imp, 7), cairn::CAIRN_SUCCESS);
    const TemplateRow* seven = rows.lookupTemplateTableByKey(7);
    ASSERT_NE(seven, nullptr);
    const TemplateRow* row0 = rows.lookupTemplateTableByKey(0);
    EXPECT_EQ(row0->tcb.get(Tcb::IpParametersCopy), 0x05400000u);
    EXPECT_EQ(seven->tcb.get(Tcb::IpParametersCopy), 0u);
    EXPECT_EQ(seven->tcb.get(Tcb::TqPeHandleCopy), 0u);
    for (uint32_t w = 0; w < Tcb::kWords; ++w) {
      if (w != Tcb::IpParametersCopy.word) {
        EXPECT_EQ(seven->tcb.word(w), row0->tcb.word(w)) << "word " << w;
      }
    }
    EXPECT_EQ(rows.walkTemplateTable(rows.walkTemplateTable(nullptr)), seven) << "after the default row";
    EXPECT_EQ(op(&T::create_imp, 7), cairn::CAIRN_DUPLICATE_ENTRY);
    EXPECT_EQ(op(&T::modify_imp, 8), cairn::CAIRN_NO_ENTRY);
    EXPECT_EQ(op(&T::remove_imp, 8), cairn::CAIRN_NO_ENTRY);
    EXPECT_EQ(op(&T::modify_imp, 7, [](T& t) { t.set_RcvMss(536); }), cairn::CAIRN_SUCCESS);
    EXPECT_EQ(seven->tcb.get(Tcb::RcvMss), 536u);
    EXPECT_EQ(seven->tcb.get(Tcb::XmtMss), 1460u) << "the rest as it was";

    EXPECT_EQ(op(&T::remove_imp, 0), cairn::CAIRN_SUCCESS);
    EXPECT_EQ(rows.lookupTemplateTableByKey(0), nullptr);
    EXPECT_FALSE(rows.defaultCreated);
    EXPECT_EQ(op(&T::create_imp, 0, [](T& t) { t.set_IpTtl(32); }), cairn::CAIRN_SUCCESS);
    EXPECT_TRUE(rows.defaultCreated);
    EXPECT_EQ(rows.lookupTemplateTableByKey(0)->tcb.get(Tcb::IpTtl), 32u);
  });
  EXPECT_EQ(texts, std::vector<std::string>{}) << "no row in use";
}

// An installation from a row keeps modify and remove away (42) until its
// last write is answered; a row in use is removed after an event.
TEST(TcbTemplateRows, ARowBeingCopiedIsInUse) {
  const std::vector<std::string> texts = withAgent([](cairn::em_Lib* agent) {
    auto bm = std::make_unique<BmTable>();
    auto vi = std::make_unique<duza::test::C14ViDouble>();
    TcbMgr& mgr = *bm->tcbMgr;
    mgr.init(bm.get(), vi.get());
    mgr.setNoProvisioned(4, 0x300FF00000, 0xFF000);
    bm->setSubProvisioned(3, true);
    mgr.subCreate(3);
    TcbSubMgr& rows = *mgr.subMgr(3);
    T table(agent, &rows);
    table.set_templateKey(5);
    ASSERT_EQ(table.create_imp(), cairn::CAIRN_SUCCESS);
    rows.installSubscriberTemplate(0, 5, 2);
    EXPECT_EQ(table.modify_imp(), cairn::CAIRN_RESOURCE_IN_USE);
    EXPECT_EQ(table.remove_imp(), cairn::CAIRN_RESOURCE_IN_USE);
    for (size_t i = 0; i < vi->commands.size(); ++i) {
      const duza::test::C14ViDouble::Command& cmd = vi->commands[i];
      vi->queueResponse(std::vector<uint8_t>(C14RespWrap::kMsgOffset + 44, 0), cmd.callback, cmd.user, nullptr);
      vi->respCall();
    }
    EXPECT_EQ(rows.lookupTemplateTableByKey(5)->pending, 0u);
    EXPECT_EQ(table.modify_imp(), cairn::CAIRN_SUCCESS);
    EXPECT_EQ(table.remove_imp(), cairn::CAIRN_SUCCESS);
    EXPECT_EQ(rows.lookupTemplateTableByKey(5), nullptr);
  });
  ASSERT_EQ(texts.size(), 2u) << "modified and removed in use";
  EXPECT_NE(texts[0].find("TCB_TemplateTable::modify_imp Modifying template that is in use."), std::string::npos);
  EXPECT_NE(texts[1].find("TCB_TemplateTable::remove_imp Removing template that is in use."), std::string::npos);
}

// A template row as the broker keeps it: the key and RcvMss.
std::vector<uint8_t> savedRow(uint32_t key, uint32_t rcvMss) {
  return C14mWorld::row_area([&](cairn::cairn_SignalBuffer& b) {
    cairn::test::put_u32(b, 256 + TCB_TemplateBaseTable::templateKey_fx, key);
    cairn::test::put_u32(b, 256 + TCB_TemplateBaseTable::RcvMss_fx, rcvMss);
  });
}

// The control point started with vSwitch 3 and a saved row of key 5 in the
// broker: the vSwitch's rows are registered and replayed (the saved row
// comes in as a create), row 0 is entered into the database under the
// vSwitch once the replay ended, and the vSwitch counts as configured.
TEST(TcbTemplateRows, TheSavedRowsAreReplayedAndRow0EnteredAfterThem) {
  C14mWorld::run({}, [](C14mWorld& world) {
    world.storeVSwitch(3, 20, 50);
    world.broker().store("TCB_Template", savedRow(5, 536), 3 << 8);
    world.startByLsm();
    ASSERT_EQ(world.texts_until(c14m_boot_done).back(), "Booting completed");
    const auto configured = [] { return tcbMgr_p != nullptr && tcbMgr_p->sub(3).configured != 0; };
    for (int waited = 0; waited < 500 && !configured(); ++waited) ose::delay(10);
    ASSERT_TRUE(configured());
    const TcbSubMgr& rows = *tcbMgr_p->subMgr(3);
    const TemplateRow* five = rows.lookupTemplateTableByKey(5);
    ASSERT_NE(five, nullptr) << "the saved row replayed";
    EXPECT_EQ(five->tcb.get(Tcb::RcvMss), 536u);
    EXPECT_EQ(rows.walkTemplateTable(nullptr)->templateKey, 0u) << "the default row first";
    const cairn::test::FakeTable& table = *world.broker().table("TCB_Template");
    std::vector<uint32_t> realms;
    for (const auto& [key, realm] : table.realms) realms.push_back(realm);
    EXPECT_EQ(realms, (std::vector<uint32_t>{3 << 8, 3 << 8})) << "row 0 entered beside the saved row";
    EXPECT_EQ(std::count(world.broker().replayed.begin(), world.broker().replayed.end(), "TCB_Template"), 1);
    EXPECT_EQ(world.ring().find("which is gone"), std::string::npos);
  });
}

// Row 0's create answered busy (6), as when another slice of the vSwitch
// creates its row 0 at the same time: tried again until it is made, and
// the vSwitch counts as configured; answered busy ten times, the control
// point ends the slice as for any other refusal.
TEST(TcbTemplateRows, Row0AnsweredBusyIsCreatedAgain) {
  for (const int busy : {2, 10}) {
    SCOPED_TRACE(busy);
    C14mWorld::run({}, [&](C14mWorld& world) {
      world.storeVSwitch(3, 20, 50);
      world.broker().refuseRows("TCB_Template", cairn::CAIRN_CREATE, cairn::CAIRN_APP_BUSY, busy);
      world.startByLsm();
      ASSERT_EQ(world.texts_until(c14m_boot_done).back(), "Booting completed");
      if (busy == 10) {
        const std::vector<std::string> texts = world.texts_until(c14m_detected_error_fatal, 3000);
        ASSERT_GE(texts.size(), 2u);
        EXPECT_NE(texts[texts.size() - 2].find("C14 Tcb Sub Mgr template row create failed, return=0x6"),
                  std::string::npos)
            << texts[texts.size() - 2];
        return;
      }
      const auto configured = [] { return tcbMgr_p != nullptr && tcbMgr_p->sub(3).configured != 0; };
      for (int waited = 0; waited < 500 && !configured(); ++waited) ose::delay(10);
      ASSERT_TRUE(configured());
      EXPECT_EQ(world.broker().table("TCB_Template")->realms.size(), 1u) << "row 0 entered";
    });
  }
}

// A saved row 0 (an operator's change to the default row) is what the
// vSwitch's row 0 holds after the restart; nothing more is entered.
TEST(TcbTemplateRows, ASavedRow0OutlivesTheRestart) {
  C14mWorld::run({}, [](C14mWorld& world) {
    world.storeVSwitch(3, 20, 50);
    world.broker().store("TCB_Template", savedRow(0, 536), 3 << 8);
    world.startByLsm();
    ASSERT_EQ(world.texts_until(c14m_boot_done).back(), "Booting completed");
    const auto configured = [] { return tcbMgr_p != nullptr && tcbMgr_p->sub(3).configured != 0; };
    for (int waited = 0; waited < 500 && !configured(); ++waited) ose::delay(10);
    ASSERT_TRUE(configured());
    const TemplateRow* row0 = tcbMgr_p->subMgr(3)->lookupTemplateTableByKey(0);
    ASSERT_NE(row0, nullptr);
    EXPECT_EQ(row0->tcb.get(Tcb::RcvMss), 536u) << "the saved value, not the built-in 1460";
    EXPECT_EQ(world.broker().table("TCB_Template")->realms.size(), 1u) << "the saved row alone";
  });
}

}  // namespace
}  // namespace duza::c14m
