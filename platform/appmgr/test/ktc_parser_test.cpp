// The schema parser against the runtime's schema-file service in the control
// process of a module on another card: it publishes its name, observes the
// announcements at the event manager (again at a new one), takes the
// announcement the event manager relays to it, and reads every document
// whole through the control process's path; a new parser gets a new
// announcement.
// The rows beside a document go to a fake broker as row requests.
#include "appmgr/ktc_parser.h"

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "appmgr/metadata_writer.h"
#include "appmgr/name_server.h"
#include "appmgr/platproc.h"
#include "appmgr/profile.h"
#include "appmgr/signals/parser_signals.h"
#include "cairn/embmgt/signals/cairn_err.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "evtMgr/evtmgr_signals.h"
#include "loadmod/event.h"
#include "loadmod/ktc.h"
#include "loadmod/lmdef.h"
#include "ose/test_kernel.h"
#include "runtime_fixture.h"

namespace appmgr::test {

using namespace ose::test;
namespace {

std::string padded(const std::string& head, size_t length) {
  std::string text = head;
  for (size_t i = 0; text.size() < length; ++i) text += char('A' + i % 26);
  return text;
}

const std::string kTable = padded("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<application name=\"ifTable\">", 1500);
const std::string kStats = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ktc file=\"ifTable.ktc\">";
const loadmod::ktc_file kTableFile = {"ifTable.ktc", uint32_t(kTable.size()), kTable.c_str()};
const loadmod::ktc_file kStatsFile = {"ifStats.ktc", uint32_t(kStats.size()), kStats.c_str()};
const loadmod::KtcFileRegistration kTableAt(7000, &kTableFile);
const loadmod::KtcFileRegistration kStatsAt(7001, &kStatsFile);
const std::string kRows =
    "# rows\n"
    "fields tableproperties name:0:index ready:4:boolean\n"
    "fields fieldproperties fieldid:0:number type:2:text\n"
    "fields parsedktcslist name:0:text revision:1:text lmname:2:text\n"
    "create tableproperties name=\"ifTable\" ready=false\n"
    "create fieldproperties fieldid=@3 type=\"text\"\n"
    "modify tableproperties name=\"ifTable\" ready=true\n"
    "create parsedktcslist name=\"ifTable.ktc\" revision=\"r1\" lmname=$module\n";
const std::string kBadRows = "fields t a:1:number\ncreate t a=1\nremove t a=1\n";
const loadmod::ktc_file kRowsFile = {"ifTable.rows", uint32_t(kRows.size()), kRows.c_str()};
const loadmod::ktc_file kBadRowsFile = {"bad.rows", uint32_t(kBadRows.size()), kBadRows.c_str()};
const loadmod::KtcFileRegistration kRowsAt(7002, &kRowsFile);
const loadmod::KtcFileRegistration kBadRowsAt(7003, &kBadRowsFile);

// What the parser read: "<module> <document>" to the document's text.
std::map<std::string, std::string> g_read;
std::vector<std::string> g_log;

KtcParserHooks hooks() {
  return {[](const std::string& module, const std::string& name, const std::string& text) {
            g_read[module + " " + name] = text;
          },
          [](const std::string& line) { g_log.push_back(line); }};
}

const Profile& profile() {
  static const Profile p = [] {
    std::string error;
    return *parse_profile("system.name = sys\ncard.0.kind = management\ncard.2.kind = function\n", &error);
  }();
  return p;
}

// Runs `body` in a process of the card's block and waits for it.
void in_card(ose::PROCESS card, const std::function<void()>& body) {
  ose::PROCESS me = ose::current_process();
  spawn(
      "start", 16,
      [&] {
        body();
        send_new(0x7E5F, me);
      },
      card);
  take(0x7E5F);
}

// A card: its block with "SystemName", its "main" and its platform process.
ose::PROCESS start_card(uint32_t slot, const std::string& root) {
  ose::PROCESS block = start_card_block("card", slot, "sys");
  in_card(block, [&] { start_platproc(profile(), *profile().card(slot), root); });
  return block;
}

// The registrations the fake event manager answered: "<key> window <w>".
std::vector<std::string> g_registrations;
ose::PROCESS g_evtmgr = 0;

// A fake "evtMgr:255.0" on `card`, to which the modules' events go: it
// answers registrations and relays each event to the last observer of its
// id (a killed parser's successor).
ose::PROCESS start_fake_evtmgr(ose::PROCESS card) {
  ose::PROCESS evtmgr = spawn(
      evtMgr::kEvtMgrProcess, 18,
      [] {
        std::map<uint32_t, ose::PROCESS> observers;
        for (;;) {
          ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
          if (ose::get32(sig, 0) == evtMgr::EVT_MGR_REG_OBS) {
            const uint32_t key = ose::get32(sig, evtMgr::REG_OFF_KEY);
            char line[48];
            std::snprintf(line, sizeof line, "%x window %u", key, ose::get32(sig, evtMgr::REG_OFF_WINDOW));
            g_registrations.push_back(line);
            observers[key] = ose::sender(&sig);
            ose::put32(sig, 0, evtMgr::EVT_MGR_REG_REPLY);
            ose::send(&sig, ose::sender(&sig));
            continue;
          }
          const auto observer = observers.find(ose::get32(sig, loadmod::EVT_OFF_ID));
          if (ose::get32(sig, 0) == loadmod::EVT_SIGNAL && observer != observers.end())
            ose::send(&sig, observer->second);
          else
            ose::free_buf(&sig);
        }
      },
      card);
  loadmod::test::open_events_to(evtmgr);
  g_evtmgr = evtmgr;
  return evtmgr;
}

// Card 0 with its name server, the event manager and the parser (its id in
// *parser).
ose::PROCESS start_parser_card(const std::string& root, NameRegistry& registry, ose::PROCESS* parser) {
  ose::PROCESS card = start_card(0, root);
  start_fake_evtmgr(card);
  in_card(card, [&] {
    start_name_server(registry);
    *parser = start_ktc_parser("sys", hooks());
  });
  return card;
}

// The module's control process on `card`, serving the schema documents of
// VAZI_KTCFILES with the runtime's service. (A kernel holds one module: the
// runtime's state is the module's.)
void start_control(ose::PROCESS card, const char* argv, const char* files) {
  loadmod::vazi_address = ose::get_card(card) << 16;
  ose::PROCESS block = ose::create_block("vazi.blk", 0, false, 0, false);
  ose::set_block_card(block, ose::get_card(card));
  ose::set_env(block, "ARGV", argv);
  ose::set_env(block, "VAZI_KTCFILES", files);
  spawn(
      "vazi", 18, [] { loadmod::test::serve_with_ezns(loadmod::vazi_init_ktc, loadmod::vazi_handle_ktc_signal); },
      block);
}

// Card 2 with its name server and the control process of the module "helm",
// whose VAZI_KTCFILES is `files`.
void start_helm(const std::string& root, NameRegistry& registry, const char* files) {
  ose::PROCESS card2 = start_card(2, root);
  in_card(card2, [&] { start_name_server(registry); });
  start_control(card2, "helm", files);
}

// Runs `body` in a fresh kernel of the system "sys".
void in_box(const std::function<void(const std::string& root)>& body) {
  int status = loadmod::test::in_fresh_kernel_to_the_end([&](const std::string& root) {
    g_read.clear();
    g_log.clear();
    g_registrations.clear();
    body(root);
  });
  EXPECT_EQ(status, 0);
}

TEST(KtcParser, ReadsEveryAnnouncedModuleWholeAndAgainAfterItsRestart) {
  in_box([](const std::string& root) {
    NameRegistry registry("sys");
    ose::PROCESS parser = 0;
    ose::PROCESS card0 = start_parser_card(root, registry, &parser);
    start_helm(root, registry, "7001 7000");
    ose::delay(100);
    EXPECT_EQ(g_registrations, std::vector<std::string>{"20011 window 0"}) << "the announcements, unpaced";
    auto read = [] {
      std::vector<std::string> names;
      for (const auto& [name, text] : g_read)
        names.push_back(name + (text == (name.find("ifTable") != std::string::npos ? kTable : kStats) ? " whole" : ""));
      return names;
    };
    EXPECT_EQ(read(), (std::vector<std::string>{"helm ifStats.ktc whole", "helm ifTable.ktc whole"}));
    EXPECT_EQ(g_log, std::vector<std::string>{});

    g_read.clear();
    ose::kill_proc(parser);
    in_card(card0, [&] { parser = start_ktc_parser("sys", hooks()); });
    ose::delay(100);
    EXPECT_EQ(read(), (std::vector<std::string>{"helm ifStats.ktc whole", "helm ifTable.ktc whole"}))
        << "announced again to the new parser";

    // A new event manager: the parser observes the announcements there.
    g_registrations.clear();
    ose::kill_proc(g_evtmgr);
    start_fake_evtmgr(card0);
    ose::delay(100);
    EXPECT_EQ(g_registrations, std::vector<std::string>{"20011 window 0"});
  });
}

// The fake broker's answer to a request: its code, or none at all.
constexpr uint32_t kSilent = 0xFFFFFFFF;
// The index it gives every tableproperties row.
constexpr uint32_t kTableIndex = 0x1234;

// The value of field `tag` of a request's area; empty when absent.
std::string field_of(ose::SIGNAL* sig, uint32_t tag) {
  const uint32_t length = ose::get32(sig, cairn::kAreaLength);
  const auto* area = reinterpret_cast<const char*>(sig) + cairn::kArea;
  for (uint32_t at = 0; at + 8 <= length; at += 8 + ((ose::get32(area, at + 4) + 3) & ~3u))
    if (ose::get32(area, at) == tag) return std::string(area + at + 8, ose::get32(area, at + 4));
  return {};
}

// A request as the fake broker saw it: the operation, the table and the
// one field that tells the rows apart.
std::string seen(ose::SIGNAL* sig) {
  static const std::map<ose::SIGSELECT, std::string> kOps = {
      {cairn::CAIRN_GET, "get"}, {cairn::CAIRN_CREATE, "create"}, {cairn::CAIRN_MODIFY, "modify"}};
  std::string table = field_of(sig, 1).c_str();
  std::string line = kOps.at(ose::get32(sig, 0)) + " " + table;
  if (table == "fieldproperties") {
    char id[16];
    std::snprintf(id, sizeof id, " %06x", ose::get32(field_of(sig, 256).data(), 0));
    line += id;
  }
  if (table == "tableproperties") line += " " + std::string(field_of(sig, 256).c_str() + 4);
  if (table == "parsedktcslist" && ose::get32(sig, 0) == cairn::CAIRN_CREATE)
    line += " " + std::string(field_of(sig, 258).c_str());
  return line;
}

// The requests the fake broker took, in their order.
std::vector<std::string> g_requests;

// Starts a fake "CAIRNBroker:255.0" on `card`: it answers request n (from 0)
// with `code(n, request)`, a tableproperties row with its key's index.
ose::PROCESS start_fake_broker(ose::PROCESS card, const std::function<uint32_t(size_t, const std::string&)>& code) {
  return spawn(
      kSystemBrokerName, 18,
      [code] {
        for (;;) {
          ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
          const std::string request = seen(sig);
          g_requests.push_back(request);
          const uint32_t result = code(g_requests.size() - 1, request);
          if (result != kSilent) {
            const bool indexed = request.find(" tableproperties ") != std::string::npos;
            ose::SIGNAL* answer = ose::alloc(cairn::kArea + (indexed ? 16 : 0), cairn::CAIRN_RESPONSE);
            std::memset(reinterpret_cast<uint8_t*>(answer) + 4, 0, cairn::kArea - 4 + (indexed ? 16 : 0));
            ose::put32(answer, cairn::kRequestId, ose::get32(sig, cairn::kRequestId));
            ose::put32(answer, cairn::kResult, result);
            if (indexed) {
              ose::put32(answer, cairn::kAreaLength, 16);
              ose::put32(answer, cairn::kArea, 256);
              ose::put32(answer, cairn::kArea + 4, 5);
              ose::put32(answer, cairn::kArea + 8, kTableIndex);
            }
            ose::send(&answer, ose::sender(&sig));
          }
          ose::free_buf(&sig);
        }
      },
      card);
}

const std::vector<std::string> kWholeWrite = {"get parsedktcslist", "create tableproperties ifTable",
                                              "create fieldproperties 123403", "modify tableproperties ifTable",
                                              "create parsedktcslist helm"};

TEST(KtcParser, WritesTheRowsBesideADocumentIntoTheBrokerOnceItIsThereAndAfterItsRestart) {
  in_box([](const std::string& root) {
    g_requests.clear();
    NameRegistry registry("sys");
    ose::PROCESS parser = 0;
    ose::PROCESS card0 = start_parser_card(root, registry, &parser);
    start_helm(root, registry, "7000 7002 7003");
    ose::delay(100);
    EXPECT_EQ(g_read.count("helm ifTable.ktc"), 1u);
    EXPECT_EQ(g_read.count("helm ifTable.rows"), 0u) << "rows are no document";
    EXPECT_EQ(g_log,
              std::vector<std::string>{"bad.rows of helm holds no rows at line 3: no operation create or modify"});
    EXPECT_EQ(g_requests, std::vector<std::string>{}) << "no broker yet";

    ose::PROCESS broker = start_fake_broker(card0, [](size_t, const std::string& r) -> uint32_t {
      return r == "get parsedktcslist" ? cairn::CAIRN_NO_ENTRY : cairn::CAIRN_SUCCESS;
    });
    ose::delay(100);
    EXPECT_EQ(g_requests, kWholeWrite);

    // A broker that restarts is written again; this one holds the revision.
    g_requests.clear();
    ose::kill_proc(broker);
    start_fake_broker(card0, [](size_t, const std::string& r) -> uint32_t {
      return r == "get parsedktcslist" ? cairn::CAIRN_SUCCESS : cairn::CAIRN_CMD_FAILED;
    });
    ose::delay(100);
    EXPECT_EQ(g_requests, std::vector<std::string>{"get parsedktcslist"});
    EXPECT_EQ(g_log.size(), 1u);
  });
}

// The application manager's wait for a module's tables: answered once the
// rows of every document of the module are in the broker, at once when they
// are already, never for a module the parser did not read; a wait again
// under one tag is answered once.
TEST(KtcParser, TellsWhoWaitsForAModuleOnceItsRowsAreInTheBroker) {
  in_box([](const std::string& root) {
    g_requests.clear();
    NameRegistry registry("sys");
    ose::PROCESS parser = 0;
    ose::PROCESS card0 = start_parser_card(root, registry, &parser);
    start_helm(root, registry, "7000 7002");
    std::vector<uint32_t> ready;
    const ose::PROCESS manager = spawn(
        "manager", 18,
        [&] {
          for (;;) {
            ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
            if (ose::get32(sig, 0) == KTC_ROWS_READY) ready.push_back(ose::get32(sig, KTC_ROWS_OFF_TAG));
            ose::free_buf(&sig);
          }
        },
        card0);
    const auto wait = [&](uint32_t tag, const char* module) {
      ose::SIGNAL* sig = ose::alloc(KTC_ROWS_WAIT_BYTES, KTC_ROWS_WAIT);
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, KTC_ROWS_WAIT_BYTES - 4);
      ose::put32(sig, KTC_ROWS_OFF_TAG, tag);
      ose::put_text(sig, KTC_ROWS_OFF_MODULE, KTC_ROWS_MODULE_BYTES, module);
      ose::send_w_s(&sig, manager, parser);
      ose::delay(100);
    };
    wait(1, "helm");
    wait(1, "helm");  // again under its tag: it replaces the first
    wait(2, "tessera");
    EXPECT_EQ(ready, std::vector<uint32_t>{}) << "no broker yet";
    start_fake_broker(card0, [](size_t, const std::string& r) -> uint32_t {
      return r == "get parsedktcslist" ? cairn::CAIRN_NO_ENTRY : cairn::CAIRN_SUCCESS;
    });
    ose::delay(100);
    EXPECT_EQ(g_requests, kWholeWrite);
    EXPECT_EQ(ready, std::vector<uint32_t>{1});
    wait(3, "helm");
    EXPECT_EQ(ready, (std::vector<uint32_t>{1, 3})) << "at once when the rows are in";
  });
}

TEST(KtcParser, WhatTheBrokerAnswersTheRowsOfADocument) {
  struct Case {
    const char* what;
    std::function<uint32_t(size_t, const std::string&)> code;
    std::vector<std::string> requests;
    std::vector<std::string> log;
  };
  auto found = [](size_t, const std::string& r) -> uint32_t {
    return r == "get parsedktcslist" ? cairn::CAIRN_NO_ENTRY : cairn::CAIRN_DUPLICATE_ENTRY;
  };
  const Case cases[] = {
      {"a write cut short before: its rows are there, the table's index read",
       [&](size_t n, const std::string& r) -> uint32_t { return n == 2 || r.starts_with("modify") ? 0u : found(n, r); },
       {"get parsedktcslist", "create tableproperties ifTable", "get tableproperties ifTable",
        "create fieldproperties 123403", "modify tableproperties ifTable", "create parsedktcslist helm"},
       {}},
      {"a refused row ends the document",
       [](size_t, const std::string& r) -> uint32_t {
         return r.starts_with("create field") ? cairn::CAIRN_CMD_FAILED
                : r == "get parsedktcslist"   ? cairn::CAIRN_NO_ENTRY
                                              : cairn::CAIRN_SUCCESS;
       },
       {"get parsedktcslist", "create tableproperties ifTable", "create fieldproperties 123403"},
       {"the broker refused the rows of ifTable.rows: create fieldproperties (row 2) answered 36"}},
      {"a modify is no create: 38 refuses it",
       [](size_t, const std::string& r) -> uint32_t {
         return r.starts_with("modify")     ? cairn::CAIRN_DUPLICATE_ENTRY
                : r == "get parsedktcslist" ? cairn::CAIRN_NO_ENTRY
                                            : cairn::CAIRN_SUCCESS;
       },
       {"get parsedktcslist", "create tableproperties ifTable", "create fieldproperties 123403",
        "modify tableproperties ifTable"},
       {"the broker refused the rows of ifTable.rows: modify tableproperties (row 3) answered 38"}},
      {"a silent broker",
       [](size_t n, const std::string&) -> uint32_t { return n == 1 ? kSilent : cairn::CAIRN_NO_ENTRY; },
       {"get parsedktcslist", "create tableproperties ifTable"},
       {"the broker did not answer the rows of ifTable.rows"}},
  };
  for (const Case& c : cases) {
    in_box([&](const std::string& root) {
      g_requests.clear();
      NameRegistry registry("sys");
      ose::PROCESS parser = 0;
      ose::PROCESS card0 = start_parser_card(root, registry, &parser);
      start_fake_broker(card0, c.code);
      start_helm(root, registry, "7002");
      ose::delay(6000);
      EXPECT_EQ(g_requests, c.requests) << c.what;
      EXPECT_EQ(g_log, c.log) << c.what;
    });
  }
}

// An announcement of `control` on card 0 for the module "x".
void announce(ose::PROCESS parser, const char* control) {
  ose::SIGNAL* ev = ose::alloc(132, loadmod::EVT_SIGNAL);
  std::memset(reinterpret_cast<uint8_t*>(ev) + 4, 0, 128);
  ose::put32(ev, loadmod::EVT_OFF_ID, 0x20011);
  ose::put_text(ev, loadmod::EVT_HEADER_BYTES, 32, "x");
  ose::put_text(ev, loadmod::EVT_HEADER_BYTES + 36, 16, control);
  ose::send(&ev, parser);
}

TEST(KtcParser, PassesOverControlProcessesThatAreGoneSilentOrDying) {
  in_box([](const std::string& root) {
    NameRegistry registry("sys");
    ose::PROCESS parser = 0;
    ose::PROCESS card0 = start_parser_card(root, registry, &parser);
    spawn(
        "mute", 18, [] { ose::receive(Sel{0}); }, card0);
    spawn(
        "dying", 18,
        [] {
          ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
          ose::free_buf(&sig);
        },
        card0);
    announce(parser, "nobody");
    announce(parser, "mute");
    announce(parser, "dying");
    ose::SIGNAL* shortened = ose::alloc(16, loadmod::EVT_SIGNAL);
    ose::put32(shortened, loadmod::EVT_OFF_ID, 0x20011);
    ose::send(&shortened, parser);
    ose::delay(6000);
    EXPECT_EQ(g_log, (std::vector<std::string>{"no control process nobody for the documents of x", "x did not answer",
                                               "the list of x ended early", "the control process of x died",
                                               "the list of x ended early"}));
  });
}

}  // namespace
}  // namespace appmgr::test
