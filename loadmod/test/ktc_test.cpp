// The schema-file service: the announcement and the list in import order,
// opens, reads in steps, seeks and closes with their refusals, the parser's
// restart, and the client functions.

#include "loadmod/ktc.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "appmgr/name_server.h"
#include "board/board_bios.h"
#include "board/debug_ring.h"
#include "loadmod/amcpevt.h"
#include "loadmod/event.h"
#include "loadmod/lmdef.h"
#include "loadmod/runtime.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "runtime_fixture.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace loadmod::test {
namespace {

// --- The documents of the tests, registered at their link-time addresses.

struct Document {
  uint32_t address;
  std::string name;
  std::string text;
  // Holds pointers into name and text, so a Document must stay in place once it is registered.
  ktc_file file;
};

std::string xml(const std::string& body) { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body; }

// Twenty-three documents at 1000-1022: doc03 imports doc17, which imports
// doc21; doc10 imports doc03 (already before it).
// 2000: ifTable.ktc, 1200 bytes; 2001: ifStats.ktc, importing ifTable.
// 3000-3004: a imports b, b imports c, c imports a; d imports a document the
// module does not have; e's reference is not closed.
std::vector<Document>& documents() {
  // Built and registered once, on the first call; later calls return the same vector.
  static std::vector<Document> docs = [] {
    std::vector<Document> d;
    d.reserve(40);
    auto add = [&](uint32_t address, std::string name, std::string text) {
      d.push_back({address, std::move(name), std::move(text), {}});
    };
    for (int i = 0; i < 23; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "doc%02d.ktc", i);
      std::string import = i == 3 ? "doc17.ktc" : i == 17 ? "doc21.ktc" : i == 10 ? "doc03.ktc" : "";
      add(1000 + i, name,
          xml(import.empty() ? "<application/>" : "<application><ktc file=\"" + import + "\"></application>"));
    }
    std::string table = xml("<application name=\"ifTable\">");
    // The running alphabet makes a read from a wrong offset show up in the filler, unless it is
    // off by a multiple of 26.
    for (int i = 0; table.size() < 1200; ++i) table += char('a' + i % 26);
    table.resize(1200);
    add(2000, "ifTable.ktc", table);
    // ifStats names ifTable and then itself; the import test still expects each of them listed
    // once.
    add(2001, "ifStats.ktc", xml("<ktc file=\"ifTable.ktc\"><ktc file=\"ifStats.ktc\">"));
    add(3000, "a.ktc", xml("<ktc file=\"b.ktc\">"));
    add(3001, "b.ktc", xml("<ktc file=\"c.ktc\">"));
    add(3002, "c.ktc", xml("<ktc file=\"a.ktc\">"));
    add(3003, "d.ktc", xml("<ktc file=\"zzz.ktc\">"));
    add(3004, "e.ktc", xml("<ktc file=\"a.ktc\" >"));
    // The pointers are taken in a second pass, when the vector has stopped growing. A push_back
    // that reallocates would move the strings, and a short name kept inside its std::string object
    // would leave its pointer dangling.
    for (Document& doc : d) {
      doc.file = {doc.name.c_str(), uint32_t(doc.text.size()), doc.text.c_str()};
      vazi_register_ktcfile(doc.address, &doc.file);
    }
    // Returning the vector at most hands over its buffer; the elements stay where they are and the
    // registered pointers stay good.
    return d;
  }();
  return docs;
}

const Document& doc_at(uint32_t address) {
  for (const Document& d : documents())
    if (d.address == address) return d;
  // An unknown address is a mistake in a test, so it throws rather than hand back some other
  // document.
  throw std::out_of_range("no document");
}

// The addresses as the configuration text gives them: written for a load
// address `relocation` bytes lower.
std::string ktcfiles(const std::vector<uint32_t>& addresses, int32_t relocation) {
  std::string text;
  // Address 2000 with a relocation of 100 is written as "1900"; the module has to add lmoffset,
  // which Module sets to the same 100, to get back to 2000.
  for (uint32_t a : addresses) text += (text.empty() ? "" : " ") + std::to_string(a - relocation);
  return text;
}

std::vector<uint32_t> range(uint32_t first, uint32_t count) {
  std::vector<uint32_t> r;
  for (uint32_t i = 0; i < count; ++i) r.push_back(first + i);
  return r;
}

// --- The module: its name server, its control process serving the
// schema files, and a parser that publishes "ktcParserService".

constexpr ose::SIGSELECT kAdvertise = 0x7E20;  // test to control: the event manager was found
constexpr int32_t kRelocation = 100;
// Module puts this in bits 16 to 23 of vazi_address and control_signal takes it out again; it
// comes back as the 3 in "kiosk 3 vazi" and as the index in the list signals.
constexpr uint32_t kLocalIndex = 3;

// The control process's part: the service's signals, and the event
// manager's arrival on kAdvertise.
bool control_signal(ose::SIGNAL** sig) {
  ose::SIGSELECT number = ose::get32(*sig, 0);
  if (number == kAdvertise) {
    // The shift binds tighter than the mask, so 3 << 16 gives 3.
    vazi_advertise_ktc(lmoffset, uint16_t(vazi_address >> 16 & 0xFF));
    return true;
  }
  return vazi_handle_ktc_signal(sig);
}

struct Module {
  // Starts the module with `addresses` in VAZI_KTCFILES (null: no key) and
  // its control process; the control process's pool has 512-byte buffers,
  // so that its list signals hold 11 entries. With `event_manager`, the test
  // process is the event manager and the direct path of events is open.
  explicit Module(const std::vector<uint32_t>* addresses, bool event_manager = true) : registry("sys") {
    // Registers the documents before the control process exists to look any of them up.
    documents();
    appmgr::start_name_server(registry);
    if (event_manager) be_the_event_manager();
    // Both are globals that the service works with, so they are set before the control process is
    // spawned.
    lmoffset = kRelocation;
    vazi_address = kLocalIndex << 16;
    static const ose::OSBUFSIZE sizes[] = {32, 64, 128, 256, 512, 1024, 4096};
    static const ose::OSADDRESS stacks[] = {8192};
    constexpr size_t kPoolBytes = 1 << 20;
    pool = ose::create_pool("vazi", ose::arena::alloc_pages(kPoolBytes), kPoolBytes, sizes, std::size(sizes), stacks,
                            std::size(stacks));
    ose::PROCESS block = ose::create_block("vazi.blk", 0, false, pool, false);
    // The environment belongs to the block and is filled before the process starts in it, so ARGV
    // and VAZI_KTCFILES are there when vazi_init_ktc runs.
    ose::set_env(block, "ARGV", "kiosk");
    // A null pointer leaves the key out, while an empty vector sets it to an empty text; the tests
    // treat these as two cases.
    if (addresses) ose::set_env(block, "VAZI_KTCFILES", ktcfiles(*addresses, kRelocation).c_str());
    control = spawn(
        "vazi", 18, [] { serve_with_ezns(vazi_init_ktc, control_signal); }, block);
  }

  // A parser that publishes "ktcParserService".
  ose::PROCESS start_parser() {
    ose::PROCESS pid = spawn("ktcParser", 17, [] {
      serve_with_ezns([](utils::EZNS* ns) { utils::ezns_RegisterName(ns, "ktcParserService"); });
    });
    // The wait is done here because announcements() does not wait: it sees only what has already
    // arrived.
    ose::delay(10);  // published, reported, hunted, found
    return pid;
  }

  // The announcements the test (as the event manager) received: their ARGV
  // texts.
  std::vector<std::string> announcements() {
    std::vector<std::string> seen;
    // A timeout of 0 drains the events already queued and then stops, so each call returns the
    // announcements since the last one. Callers must first give the control process time to run.
    while (ose::SIGNAL* ev = ose::receive_w_tmo(0, Sel{EVT_SIGNAL})) {
      // Events with another id are freed without being recorded.
      if (ose::get32(ev, EVT_OFF_ID) == amcpevt_ktc_available.id) {
        // Joins the ARGV text, the index at +32 and the control process's name at +36, as in
        // "kiosk 3 vazi".
        seen.push_back(text_at(ev, EVT_HEADER_BYTES) + " " + std::to_string(ose::get32(ev, EVT_HEADER_BYTES + 32)) +
                       " " + text_at(ev, EVT_HEADER_BYTES + 36, 16));
      }
      ose::free_buf(&ev);
    }
    return seen;
  }

  appmgr::NameRegistry registry;
  ose::PROCESS pool = 0;
  ose::PROCESS control = 0;
};

// --- Requests as the parser sends them

ose::SIGNAL* request(ose::SIGSELECT number, uint32_t word10 = 0, uint32_t word14 = 0) {
  ose::SIGNAL* sig = ose::alloc(KTC_REQUEST_BYTES, number);
  // Clears everything after the 4-byte signal number, so fields a test does not set are zero and
  // the name is empty, whatever the buffer held before.
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, KTC_REQUEST_BYTES - 4);
  ose::put32(sig, KTC_OFF_DESCRIPTOR, word10);
  ose::put32(sig, KTC_OFF_VALUE, word14);
  return sig;
}

// Sends a request and takes its reply numbered `reply`: the status, and the
// word at +0x10 in *word.
uint32_t ask(ose::PROCESS control, ose::SIGNAL* sig, ose::SIGSELECT reply, uint32_t* word = nullptr) {
  ose::send(&sig, control);
  ose::SIGNAL* answer = ose::receive_from(1000, Sel{reply}, control);
  // A value that no test expects as a status, so a missing reply fails the comparison instead of
  // hanging the test. *word is then left as the caller set it.
  if (!answer) return 0xDEAD;
  uint32_t status = ose::get32(answer, KTC_OFF_STATUS);
  if (word) *word = ose::get32(answer, KTC_OFF_DESCRIPTOR);
  ose::free_buf(&answer);
  return status;
}

uint32_t open_doc(ose::PROCESS control, const char* name, uint32_t* descriptor) {
  ose::SIGNAL* sig = request(KTC_OPEN_REQUEST);
  // The field's size counts the closing NUL as well as KTC_NAME_CHARS characters.
  ose::put_text(sig, KTC_OFF_NAME, KTC_NAME_CHARS + 1, name);
  return ask(control, sig, KTC_OPEN_REPLY, descriptor);
}

// One data signal: its status, count, more flag and text.
struct Data {
  uint32_t status, count, more;
  std::string text;
  // Lets a test compare a whole sequence of data signals with one EXPECT_EQ, so a step too many or
  // too few fails as well as a wrong one.
  bool operator==(const Data&) const = default;
};

std::vector<Data> read_doc(ose::PROCESS control, uint32_t descriptor, uint32_t bytes) {
  ose::SIGNAL* sig = request(KTC_READ_REQUEST, descriptor, bytes);
  ose::send(&sig, control);
  std::vector<Data> got;
  // One request can bring several data signals. The loop ends at the first with a zero more flag,
  // or after a timeout, which leaves the vector short and makes the caller's comparison fail.
  for (;;) {
    ose::SIGNAL* data = ose::receive_from(1000, Sel{KTC_DATA}, control);
    if (!data) break;
    Data d{ose::get32(data, KTC_OFF_STATUS), ose::get32(data, KTC_DATA_OFF_COUNT), ose::get32(data, KTC_DATA_OFF_MORE),
           ""};
    // Only a successful signal carries text. In a refusal the count word holds the descriptor
    // instead, so it must not serve as a length: for descriptor 0xFFFFFFFF the copy would run far
    // past the buffer.
    if (d.status == KTC_DONE) d.text.assign(reinterpret_cast<char*>(data) + KTC_DATA_OFF_TEXT, d.count);
    ose::free_buf(&data);
    got.push_back(d);
    if (!d.more) break;
  }
  return got;
}

// The entries of the list signals: their names per signal, with each
// signal's "more" flag.
struct ListSignal {
  std::vector<std::string> names;
  uint32_t more;
};

std::vector<ListSignal> list_of(ose::PROCESS control, bool expect_any = true) {
  ose::SIGNAL* sig = ose::alloc(8, KTC_LIST_REQUEST);
  ose::send(&sig, control);
  std::vector<ListSignal> got;
  // When no answer is expected the wait is cut from 1000 to 10, as silence is then the good result
  // and has to be waited out in full.
  while (ose::SIGNAL* list = ose::receive_from(expect_any ? 1000 : 10, Sel{KTC_LIST}, control)) {
    ListSignal l{{}, ose::get32(list, KTC_LIST_OFF_MORE)};
    // An entry is a 4-byte text size followed by the name, which is why the names are read from 4
    // bytes into each entry.
    for (uint32_t i = 0; i < ose::get32(list, KTC_LIST_OFF_COUNT); ++i)
      l.names.push_back(text_at(list, KTC_LIST_HEADER_BYTES + i * KTC_LIST_ENTRY_BYTES + 4, 28));
    ose::free_buf(&list);
    got.push_back(l);
    if (!l.more) break;
  }
  return got;
}

using Names = std::vector<std::string>;

TEST(KtcService, AnnouncesTwentyThreeDocumentsInThreeListSignalsInImportOrder) {
  in_module([] {
    std::vector<uint32_t> addresses = range(1000, 23);
    Module m(&addresses);
    // The event manager is there from the start, but the announcement waits until the parser's
    // service has been found too.
    EXPECT_EQ(m.announcements(), Names{}) << "no parser yet";
    m.start_parser();
    EXPECT_EQ(m.announcements(), Names{"kiosk 3 vazi"});

    // Takes the raw signals rather than use list_of, because the header fields and the size in
    // each entry are checked as well.
    ose::SIGNAL* sig = ose::alloc(8, KTC_LIST_REQUEST);
    ose::send(&sig, m.control);
    std::vector<ose::SIGNAL*> lists;
    while (ose::SIGNAL* list = ose::receive_from(1000, Sel{KTC_LIST}, m.control)) {
      // The signals are kept until all have come, and each is freed after its checks below.
      lists.push_back(list);
      if (!ose::get32(list, KTC_LIST_OFF_MORE)) break;
    }
    ASSERT_EQ(lists.size(), 3u);
    Names order;
    // 23 documents at 11 to a signal make 11 + 11 + 1, and the more flag drops to 0 only on the
    // last.
    const uint32_t counts[] = {11, 11, 1}, more[] = {1, 1, 0};
    for (size_t i = 0; i < lists.size(); ++i) {
      ose::SIGNAL* l = lists[i];
      EXPECT_EQ(ose::get32(l, KTC_OFF_STATUS), 0u);
      EXPECT_EQ(ose::get32(l, KTC_LIST_OFF_COUNT), counts[i]);
      EXPECT_EQ(ose::get32(l, KTC_LIST_OFF_MORE), more[i]);
      EXPECT_EQ(text_at(l, KTC_LIST_OFF_ARGV, KTC_LIST_ARGV_BYTES), "kiosk");
      EXPECT_EQ(text_at(l, KTC_LIST_OFF_CONTROL, KTC_LIST_CONTROL_BYTES), "vazi");
      EXPECT_EQ(ose::get32(l, KTC_LIST_OFF_INDEX), kLocalIndex);
      for (uint32_t e = 0; e < counts[i]; ++e) {
        size_t entry = KTC_LIST_HEADER_BYTES + e * KTC_LIST_ENTRY_BYTES;
        order.push_back(text_at(l, entry + 4, KTC_LIST_ENTRY_NAME_BYTES));
        // The address is worked out from the name: "doc21.ktc" has "21" at position 3, so its size
        // is compared with that of document 1021.
        EXPECT_EQ(ose::get32(l, entry), doc_at(1000 + std::stoi(order.back().substr(3, 2))).text.size());
      }
      ose::free_buf(&l);
    }
    Names expected;
    // When doc03 comes up, its chain is listed from the far end: 21, 17, 3. Documents 17 and 21
    // are then left out at their own places, and doc10 keeps its place because doc03 is already
    // listed.
    for (int i : {0, 1, 2, 21, 17, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 19, 20, 22}) {
      char name[16];
      std::snprintf(name, sizeof name, "doc%02d.ktc", i);
      expected.push_back(name);
    }
    EXPECT_EQ(order, expected) << "each document after the one it imports";
  });
}

TEST(KtcService, ImportChainsEndWhereTheyComeBackAndUnknownImportsAreSkipped) {
  in_module([] {
    // 2001 brings ifTable in before itself, so both mentions of 2000 add nothing. 3000 leads to b
    // and c, whose import of a comes back to the start; the chain ends there and gives c, b, a.
    // The import of zzz.ktc is skipped and d itself is still listed.
    std::vector<uint32_t> addresses = {2001, 2000, 3000, 3001, 3002, 3003, 3004, 2000};
    Module m(&addresses);
    m.start_parser();
    auto lists = list_of(m.control);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].names, (Names{"ifTable.ktc", "ifStats.ktc", "c.ktc", "b.ktc", "a.ktc", "d.ktc", "e.ktc"}))
        << "a document twice in the key is listed once";
  });
}

TEST(KtcService, AModuleWithoutDocumentsAnnouncesNothingAndListsNothing) {
  // No key, an empty key, and a key that names no document of the module.
  const std::vector<uint32_t> empty, unknown = {7777};
  for (const std::vector<uint32_t>* addresses :
       {static_cast<const std::vector<uint32_t>*>(nullptr), &empty, &unknown}) {
    in_module([&] {
      Module m(addresses);
      m.start_parser();
      // The 99 only marks the null pointer in the failure message, where there is no size to
      // print.
      EXPECT_EQ(m.announcements(), Names{}) << (addresses ? addresses->size() : 99);
      // With no documents the list request gets no answer at all, not even a list signal with a
      // count of 0.
      EXPECT_TRUE(list_of(m.control, false).empty());
    });
  }
}

TEST(KtcService, TheParsersRestartBringsANewAnnouncement) {
  in_module([] {
    std::vector<uint32_t> addresses = {2000};
    // Starts without an event manager, so the parser is found first and the announcement has
    // nowhere to go yet.
    Module m(&addresses, false);
    ose::PROCESS parser = m.start_parser();
    EXPECT_EQ(m.announcements(), Names{}) << "the event manager is not known";
    be_the_event_manager();
    // Stands for the news that the event manager was found; the service must now make up for the
    // announcement it could not send.
    send_new(kAdvertise, m.control);
    ose::delay(1);
    EXPECT_EQ(m.announcements(), Names{"kiosk 3 vazi"}) << "announced when the event manager came";
    send_new(kAdvertise, m.control);
    ose::delay(1);
    EXPECT_EQ(m.announcements(), Names{}) << "once per parser";
    ose::kill_proc(parser);
    // Gives the control process time to learn of the death before a successor publishes the same
    // service name.
    ose::delay(1);
    m.start_parser();
    EXPECT_EQ(m.announcements(), Names{"kiosk 3 vazi"});
  });
}

TEST(KtcService, AThousandByteReadComesInStepsAndEndsAtTheEndOfTheText) {
  in_module([] {
    std::vector<uint32_t> addresses = {2001, 2000};
    Module m(&addresses);
    const std::string& text = doc_at(2000).text;
    // Starts at a value the service would not give out, so that the 0 below shows the reply was
    // really read.
    uint32_t fd = 99;
    ASSERT_EQ(open_doc(m.control, "ifT", &fd), KTC_DONE) << "the first document whose name begins so";
    EXPECT_EQ(fd, 0u);
    // 484 + 484 + 32 = 1000: the request is cut into full steps and a remainder, and more stays 1
    // until the last.
    EXPECT_EQ(read_doc(m.control, fd, 1000), (std::vector<Data>{{0, 484, 1, text.substr(0, 484)},
                                                                {0, 484, 1, text.substr(484, 484)},
                                                                {0, 32, 0, text.substr(968, 32)}}));
    // The position is kept between requests: 1200 - 1000 leaves 200 bytes, which fit in one step
    // although 1000 were asked for.
    EXPECT_EQ(read_doc(m.control, fd, 1000), (std::vector<Data>{{0, 200, 0, text.substr(1000)}}))
        << "the rest, and no empty steps after it";
    // Reading at the end is no error: it gives a single signal with a good status and a count of
    // 0.
    EXPECT_EQ(read_doc(m.control, fd, 10), (std::vector<Data>{{0, 0, 0, ""}}));
    // The position is absolute, counted from the start of the text.
    ASSERT_EQ(ask(m.control, request(KTC_SEEK_REQUEST, fd, 10), KTC_SEEK_REPLY), KTC_DONE);
    EXPECT_EQ(read_doc(m.control, fd, 5), (std::vector<Data>{{0, 5, 0, text.substr(10, 5)}}));
    // 5000 is cut to the 1200 bytes of the text and still answers KTC_DONE, so the read after it
    // finds nothing left.
    ASSERT_EQ(ask(m.control, request(KTC_SEEK_REQUEST, fd, 5000), KTC_SEEK_REPLY), KTC_DONE);
    EXPECT_EQ(read_doc(m.control, fd, 5), (std::vector<Data>{{0, 0, 0, ""}})) << "a seek past the end stops there";
    EXPECT_EQ(ask(m.control, request(KTC_CLOSE_REQUEST, fd), KTC_CLOSE_REPLY), KTC_DONE);
  });
}

TEST(KtcService, OpensFindDocumentsByTheirNamesBeginning) {
  in_module([] {
    std::vector<uint32_t> addresses = {2001, 2000};
    Module m(&addresses);
    struct Case {
      std::string name;
      uint32_t status;
    };
    // A request may be shorter than the document's name but not longer or different: "ifTable"
    // finds ifTable.ktc and "ifTables.ktc" does not. doc00.ktc is registered in the process but is
    // not among this module's addresses, so it cannot be opened.
    const Case cases[] = {
        {"ifStats.ktc", KTC_DONE},
        {"ifTable", KTC_DONE},
        {"ifTables.ktc", KTC_NO_DOCUMENT},
        {"doc00.ktc", KTC_NO_DOCUMENT},
        {std::string(32, 'i'), KTC_NO_DOCUMENT},
    };
    for (const Case& c : cases) {
      uint32_t fd;
      EXPECT_EQ(open_doc(m.control, c.name.c_str(), &fd), c.status) << c.name;
    }
    ose::SIGNAL* sig = request(KTC_OPEN_REQUEST);
    // Fills the name up to the signal's last byte with no NUL, which put_text in open_doc is not
    // used for here. The service has to stop at the end of the signal.
    std::memset(reinterpret_cast<uint8_t*>(sig) + KTC_OFF_NAME, 'i', KTC_REQUEST_BYTES - KTC_OFF_NAME);
    EXPECT_EQ(ask(m.control, sig, KTC_OPEN_REPLY), KTC_NO_DOCUMENT) << "a name without its end";
  });
}

TEST(KtcService, TheSeventeenthOpenAnswersStatusFive) {
  in_module([] {
    std::vector<uint32_t> addresses = {2000};
    Module m(&addresses);
    // The same document may be open many times; each open takes a descriptor of its own, handed
    // out from 0 upwards.
    for (uint32_t i = 0; i < KTC_DESCRIPTORS; ++i) {
      uint32_t fd = 99;
      ASSERT_EQ(open_doc(m.control, "ifTable.ktc", &fd), KTC_DONE) << i;
      EXPECT_EQ(fd, i);
    }
    uint32_t fd = 99;
    EXPECT_EQ(open_doc(m.control, "ifTable.ktc", &fd), KTC_NO_DESCRIPTOR);
    ASSERT_EQ(ask(m.control, request(KTC_CLOSE_REQUEST, 6), KTC_CLOSE_REPLY), KTC_DONE);
    ASSERT_EQ(open_doc(m.control, "ifTable.ktc", &fd), KTC_DONE);
    EXPECT_EQ(fd, 6u) << "the lowest free descriptor";
  });
}

TEST(KtcService, RefusesDescriptorsOutOfRangeNotOpenOrAnothers) {
  in_module([] {
    std::vector<uint32_t> addresses = {2000};
    Module m(&addresses);
    // Taken here because inside the lambda current_process() would name the other process.
    ose::PROCESS me = ose::current_process();
    uint32_t theirs = 99;
    ose::PROCESS other = spawn("other", 16, [&] {
      open_doc(m.control, "ifTable.ktc", &theirs);
      send_new(0x7E30, me);
      // Blocks for good, so the process stays alive and goes on owning its descriptor until the
      // test kills it.
      ose::receive(ose::kAnySignal);
    });
    // Waits for the other process's signal, sent after its open, so theirs has been written before
    // it is read.
    take(0x7E30);
    ASSERT_EQ(theirs, 0u);
    // In order: the first number past the table, the largest 32-bit value, one in range that
    // nobody opened, and one that is open but belongs to the other process. All must be refused
    // alike, with the number sent back in the data signal's count word.
    for (uint32_t fd : {16u, 0xFFFFFFFFu, 5u, theirs}) {
      EXPECT_EQ(read_doc(m.control, fd, 10), (std::vector<Data>{{KTC_BAD_DESCRIPTOR, fd, 0, ""}})) << fd;
      EXPECT_EQ(ask(m.control, request(KTC_SEEK_REQUEST, fd, 10), KTC_SEEK_REPLY), KTC_BAD_DESCRIPTOR) << fd;
      EXPECT_EQ(ask(m.control, request(KTC_CLOSE_REQUEST, fd), KTC_CLOSE_REPLY), KTC_BAD_DESCRIPTOR) << fd;
    }
    // A death notice in the owner's name from another process frees nothing.
    ose::SIGNAL* forged = ose::alloc(20, KTC_CLIENT_DIED);
    ose::put32(forged, KTC_OFF_DESCRIPTOR, theirs);
    ose::send(&forged, m.control);
    // Takes the 15 descriptors besides 0. If the forged notice had freed descriptor 0, the open
    // after this loop would succeed.
    for (uint32_t i = 1; i < KTC_DESCRIPTORS; ++i) {
      uint32_t fd;
      ASSERT_EQ(open_doc(m.control, "ifTable.ktc", &fd), KTC_DONE);
    }
    uint32_t fd;
    EXPECT_EQ(open_doc(m.control, "ifTable.ktc", &fd), KTC_NO_DESCRIPTOR) << "the other's is still open";

    // Its owner's death frees it.
    ose::kill_proc(other);
    // Lets the control process handle the real death notice before the next open.
    ose::delay(1);
    ASSERT_EQ(open_doc(m.control, "ifTable.ktc", &fd), KTC_DONE);
    EXPECT_EQ(fd, theirs);
  });
}

TEST(KtcService, ShortRequestsAreRefusedOrDropped) {
  in_module([] {
    std::vector<uint32_t> addresses = {2000};
    Module m(&addresses);
    // Four bytes hold the signal number and nothing else, so a handler that read a field without
    // checking the size would run past the signal.
    for (ose::SIGSELECT number :
         {KTC_OPEN_REQUEST, KTC_SEEK_REQUEST, KTC_READ_REQUEST, KTC_CLOSE_REQUEST, KTC_CLIENT_DIED, KTC_PARSER_FOUND})
      send_new(number, m.control, 4);
    // Twelve bytes end before the descriptor at +0x10 and leave no room for a name, yet there must
    // still be an answer with a status.
    ose::SIGNAL* sig = ose::alloc(12, KTC_OPEN_REQUEST);
    ose::put32(sig, KTC_OFF_STATUS, 0);
    EXPECT_EQ(ask(m.control, sig, KTC_OPEN_REPLY), KTC_NO_DOCUMENT);
    sig = ose::alloc(12, KTC_READ_REQUEST);
    EXPECT_EQ(ask(m.control, sig, KTC_DATA), KTC_BAD_DESCRIPTOR);
    uint32_t fd;
    EXPECT_EQ(open_doc(m.control, "ifTable.ktc", &fd), KTC_DONE) << "still serving";
  });
}

TEST(KtcService, WithoutBuffersRequestsComeBackWithStatusTwo) {
  in_module([] {
    std::vector<uint32_t> addresses = {2000};
    Module m(&addresses);
    m.start_parser();
    // The pool service refuses what the pool cannot give.
    board::install_board_bios(board::debug_ring_format(ose::arena::alloc_pages(1 << 16), 1 << 16), "/nonexistent");
    uint32_t fd = 99;
    // The single failure is armed on the control process's pool, so the request the test allocates
    // does not use it up and it strikes inside the service.
    ose::pool_inject_exhaustion(m.pool, 1);
    EXPECT_EQ(open_doc(m.control, "ifTable.ktc", &fd), KTC_NO_BUFFER) << "no attach signal";
    ASSERT_EQ(open_doc(m.control, "ifTable.ktc", &fd), KTC_DONE);
    ose::pool_inject_exhaustion(m.pool, 1);
    EXPECT_EQ(read_doc(m.control, fd, 1000), (std::vector<Data>{{KTC_NO_BUFFER, fd, 0, ""}}));
    ose::pool_inject_exhaustion(m.pool, 1);
    // Longer than the 8-byte request of list_of, which leaves room for the status that ask reads
    // from what comes back.
    ose::SIGNAL* sig = ose::alloc(16, KTC_LIST_REQUEST);
    EXPECT_EQ(ask(m.control, sig, KTC_LIST), KTC_NO_BUFFER);
    EXPECT_EQ(read_doc(m.control, fd, 3), (std::vector<Data>{{0, 3, 0, doc_at(2000).text.substr(0, 3)}}))
        << "the position did not move";
  });
}

// --- The client functions, from another process of the module

TEST(KtcClient, ReadsSeeksAndClosesADocument) {
  in_module([] {
    std::vector<uint32_t> addresses = {2001, 2000};
    Module m(&addresses);
    const std::string& text = doc_at(2000).text;
    int fd = ktc_open("vazi", "ifTable.ktc");
    ASSERT_EQ(fd, 0) << ktc_error;
    // Asks for 100 bytes more than the document has. ktc_read must gather the steps into one
    // buffer and return the 1200 bytes it got.
    std::string got(1300, '\0');
    EXPECT_EQ(ktc_read(fd, got.data(), 1300), 1200);
    got.resize(1200);
    EXPECT_EQ(got, text);
    // A seek returns the new position; from 1190 only 10 of the 20 bytes asked for are left.
    EXPECT_EQ(ktc_seek(fd, 1190), 1190);
    char tail[20] = {};
    EXPECT_EQ(ktc_read(fd, tail, 20), 10);
    EXPECT_EQ(std::string(tail, 10), text.substr(1190));
    // A refused seek leaves the descriptor open, as the successful close below shows.
    EXPECT_EQ(ktc_seek(fd, -1), -1);
    EXPECT_EQ(ktc_error, KTC_ERR_NEGATIVE);
    EXPECT_EQ(ktc_close(fd), 0);
    EXPECT_EQ(ktc_read(fd, tail, 20), -1);
    EXPECT_EQ(ktc_error, KTC_ERR_NOT_OPEN);
    EXPECT_EQ(ktc_close(fd), -1);
    EXPECT_EQ(ktc_error, KTC_ERR_NOT_OPEN);

    EXPECT_EQ(ktc_open("vazi", "nothing.ktc"), -1);
    // A refusal by the service reaches the caller as its status in ktc_error, beside the client's
    // own KTC_ERR codes.
    EXPECT_EQ(ktc_error, int(KTC_NO_DOCUMENT));
    // 33 characters are one more than the longest name a request carries, so this fails with a
    // client error and not KTC_NO_DOCUMENT.
    EXPECT_EQ(ktc_open("vazi", std::string(33, 'x').c_str()), -1);
    EXPECT_EQ(ktc_error, KTC_ERR_NAME_TOO_LONG);
    ose::OSTICK start = ose::get_ticks();
    EXPECT_EQ(ktc_open("nobody", "ifTable.ktc"), -1);
    EXPECT_EQ(ktc_error, KTC_ERR_NOT_FOUND);
    // Shows that the open kept looking for the process for at least 5000 ticks before it gave up.
    EXPECT_GE(ose::get_ticks() - start, 5000u);
  });
}

TEST(KtcClient, TheControlProcesssDeathEndsEveryWait) {
  in_module([] {
    std::vector<uint32_t> addresses = {2000};
    Module m(&addresses);
    // Two descriptors at the same process, so that its death has to be noticed once for each.
    int first = ktc_open("vazi", "ifTable.ktc");
    int second = ktc_open("vazi", "ifTable.ktc");
    ASSERT_EQ(first, 0);
    ASSERT_EQ(second, 1);
    ose::kill_proc(m.control);
    char buffer[10];
    // Uses the second descriptor first, while the notice for the first is waiting too. The failure
    // closes only this one, so its next read reports KTC_ERR_NOT_OPEN and the first still has its
    // own notice to report.
    EXPECT_EQ(ktc_read(second, buffer, sizeof buffer), -1);
    EXPECT_EQ(ktc_error, KTC_ERR_CONTROL_DIED);
    EXPECT_EQ(ktc_read(second, buffer, sizeof buffer), -1);
    EXPECT_EQ(ktc_error, KTC_ERR_NOT_OPEN) << "forgotten";
    EXPECT_EQ(ktc_seek(first, 3), -1);
    EXPECT_EQ(ktc_error, KTC_ERR_CONTROL_DIED) << "its own notice, though the other's came first";
  });
}

}  // namespace
}  // namespace loadmod::test
