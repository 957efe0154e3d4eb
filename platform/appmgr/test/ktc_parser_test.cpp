// The schema parser against the runtime's schema-file service in the control
// process of a module on another card: it publishes its name, takes the
// announcement the event manager relays, and reads every document whole
// through the control process's path; a new parser gets a new announcement.
#include "appmgr/ktc_parser.h"

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "appmgr/name_server.h"
#include "appmgr/platproc.h"
#include "appmgr/profile.h"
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
    "# rows\ncreate tableproperties name=\"ifTable\" ready=false\nmodify tableproperties ready=true\n";
const std::string kBadRows = "create tableproperties name=\"ifTable\"\nremove tableproperties\n";
const loadmod::ktc_file kRowsFile = {"ifTable.rows", uint32_t(kRows.size()), kRows.c_str()};
const loadmod::ktc_file kBadRowsFile = {"bad.rows", uint32_t(kBadRows.size()), kBadRows.c_str()};
const loadmod::KtcFileRegistration kRowsAt(7002, &kRowsFile);
const loadmod::KtcFileRegistration kBadRowsAt(7003, &kBadRowsFile);

// What the parser read: "<module> <document>" to the document's text.
std::map<std::string, std::string> g_read;
std::vector<std::string> g_log;
// The rows it read: "<module> <file>" to the tables of its rows.
std::map<std::string, std::vector<std::string>> g_rows;

KtcParserHooks hooks() {
  return {[](const std::string& module, const std::string& name, const std::string& text) {
            g_read[module + " " + name] = text;
          },
          [](const std::string& line) { g_log.push_back(line); },
          [](const std::string& module, const std::string& name, const std::vector<metadata_row>& rows) {
            for (const metadata_row& row : rows)
              g_rows[module + " " + name].push_back((row.modify ? "modify " : "create ") + row.table);
          }};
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

// Card 0 with its name server and the parser (its id in *parser).
ose::PROCESS start_parser_card(const std::string& root, NameRegistry& registry, ose::PROCESS* parser) {
  ose::PROCESS card = start_card(0, root);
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

// The test process is the event manager: it relays every announcement to
// the parser, for `ms` milliseconds.
void relay_announcements(ose::PROCESS parser, ose::OSTIME ms) {
  ose::OSTICK start = ose::get_ticks();
  for (ose::OSTICK passed = 0; passed < ms; passed = ose::get_ticks() - start) {
    ose::SIGNAL* ev = ose::receive_w_tmo(ms - passed, Sel{loadmod::EVT_SIGNAL});
    if (ev) ose::send(&ev, parser);
  }
}

// Runs `body` in a fresh kernel of the system "sys"; the test process is
// the event manager.
void in_box(const std::function<void(const std::string& root)>& body) {
  int status = loadmod::test::in_fresh_kernel([&](const std::string& root) {
    g_read.clear();
    g_log.clear();
    g_rows.clear();
    loadmod::test::be_the_event_manager();
    body(root);
  });
  EXPECT_EQ(status, 0);
}

TEST(KtcParser, ReadsEveryAnnouncedModuleWholeAndAgainAfterItsRestart) {
  in_box([](const std::string& root) {
    NameRegistry registry("sys");
    ose::PROCESS parser = 0;
    ose::PROCESS card0 = start_parser_card(root, registry, &parser);
    ose::PROCESS card2 = start_card(2, root);
    in_card(card2, [&] { start_name_server(registry); });
    start_control(card2, "helm", "7001 7000");
    relay_announcements(parser, 100);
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
    relay_announcements(parser, 100);
    EXPECT_EQ(read(), (std::vector<std::string>{"helm ifStats.ktc whole", "helm ifTable.ktc whole"}))
        << "announced again to the new parser";
  });
}

TEST(KtcParser, HandsTheRowsBesideADocumentOnRead) {
  in_box([](const std::string& root) {
    NameRegistry registry("sys");
    ose::PROCESS parser = 0;
    start_parser_card(root, registry, &parser);
    ose::PROCESS card2 = start_card(2, root);
    in_card(card2, [&] { start_name_server(registry); });
    start_control(card2, "helm", "7000 7002 7003");
    relay_announcements(parser, 100);
    EXPECT_EQ(g_rows, (std::map<std::string, std::vector<std::string>>{
                          {"helm ifTable.rows", {"create tableproperties", "modify tableproperties"}}}));
    EXPECT_EQ(g_read.count("helm ifTable.ktc"), 1u);
    EXPECT_EQ(g_read.count("helm ifTable.rows"), 0u) << "rows are no document";
    EXPECT_EQ(g_log,
              std::vector<std::string>{"bad.rows of helm holds no rows at line 2: no operation create or modify"});
  });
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
