// The bounded output stream: its radixes and manipulators, its formats, its
// overflow marker and self-checks, the line prefixes and times, the format
// ring, the dumps, and the pieces in which lines reach the debug print.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board/board_bios.h"
#include "board/debug_ring.h"
#include "duza/system/util/dump_raw_bytes.h"
#include "duza/system/util/duza_ostringstream.h"
#include "duza/system/util/util_line.h"
#include "duza/system/util/util_out.h"
#include "ose/arena.h"
#include "runtime_fixture.h"

namespace duza {
namespace {

// oOut is the module's: each test starts it empty and hexadecimal.
class DuzaStream : public ::testing::Test {
 protected:
  void SetUp() override {
    oOut.clear();
    oOut.setBase('h');
  }
  void TearDown() override { SetUp(); }
};

// A fresh kernel whose card has a debug ring; `body` gets the ring's text.
void with_ring(const std::function<void(const std::function<std::string()>& ring)>& body) {
  loadmod::test::in_fresh_kernel_to_the_end([&](const std::string& root) {
    constexpr size_t kBytes = 256 * 1024;
    const uint32_t ring = board::debug_ring_format(ose::arena::alloc_pages(kBytes), kBytes);
    board::install_board_bios(ring, root);
    body([ring] { return board::debug_ring_text(ring); });
  });
}

TEST_F(DuzaStream, EachTypePrintsInItsFormatForBothRadixes) {
  struct Case {
    const char* name;
    std::function<void(duzaOstringstream&)> insert;
    const char* hex;
    const char* dec;
  };
  const Case cases[] = {
      {"int", [](duzaOstringstream& s) { s << 255 << ' ' << -1; }, "ff ffffffff", "255 -1"},
      {"unsigned", [](duzaOstringstream& s) { s << 255u; }, "ff", "255"},
      {"long", [](duzaOstringstream& s) { s << 4096l << ' ' << -2l; }, "1000 fffffffffffffffe", "4096 -2"},
      {"unsigned long stays hexadecimal", [](duzaOstringstream& s) { s << 255ul; }, "ff", "ff"},
      {"unsigned long long 0x1234567890", [](duzaOstringstream& s) { s << 0x1234567890ull; }, "1234567890",
       "0x1234567890"},
      {"unsigned long long 100", [](duzaOstringstream& s) { s << 100ull; }, "0000000064", "100"},
      {"unsigned long long 2^31", [](duzaOstringstream& s) { s << 0x80000000ull; }, "0080000000", "0x0080000000"},
      {"a pointer", [](duzaOstringstream& s) { s << reinterpret_cast<const void*>(0xbeef); }, "beef", "beef"},
      {"bytes print as their address",
       [](duzaOstringstream& s) { s << reinterpret_cast<const unsigned char*>(0x1000); }, "0x1000", "0x1000"},
      {"float and double", [](duzaOstringstream& s) { s << 1.5f << ' ' << 0.25; }, "1.500000 0.250000",
       "1.500000 0.250000"},
      {"text and character", [](duzaOstringstream& s) { s << "text" << 'c'; }, "textc", "textc"},
      {"form", [](duzaOstringstream& s) { s.form("<%d:%s>", 42, "x"); }, "<42:x>", "<42:x>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char radix : {'h', 'd'}) {
      oOut.clear();
      oOut.setBase(radix);
      c.insert(oOut);
      EXPECT_EQ(oOut.view(), radix == 'h' ? c.hex : c.dec) << radix;
    }
  }
}

TEST_F(DuzaStream, ManipulatorsGivenAnotherStreamSwitchOnlyOOut) {
  auto other = std::make_unique<duzaOstringstream>();
  *other << oDec << 10;
  EXPECT_EQ(other->view(), "a") << "the other stream keeps its radix";
  EXPECT_EQ(oOut.base(), 'd');
  oOut << 10;
  EXPECT_EQ(oOut.view(), "10");
  *other << oEndl;
  EXPECT_EQ(other->view(), "a");
  EXPECT_EQ(oOut.view(), "10\n") << "the line break goes to oOut";
  oHex(*other);
  EXPECT_EQ(oOut.base(), 'h');
}

TEST_F(DuzaStream, ANewStreamIsFilledWithUAndSizeCountsTheTerminatingZero) {
  auto s = std::make_unique<duzaOstringstream>();
  EXPECT_EQ(s->getStringSize(), 0u);
  EXPECT_EQ(s->c_str()[1], 'U') << "the bytes behind the text";
  EXPECT_EQ(s->c_str()[duzaOstringstream::kBufferBytes - 1], 'U');
  *s << "abc";
  EXPECT_EQ(s->getStringSize(), 4u);
  s->clear();
  EXPECT_EQ(s->getStringSize(), 0u);
  EXPECT_STREQ(s->c_str(), "");
  EXPECT_EQ(s->c_str()[1], 'b') << "a reset clears no byte";
}

TEST_F(DuzaStream, ADroppingStreamKeepsWhatItHeldAndDropsWritesUntilCleared) {
  auto s = std::make_unique<duzaOstringstream>();
  *s << "held ";
  s->dropUntilClear();
  EXPECT_TRUE(s->dropping());
  *s << "text" << 42 << 7u << 0x99ul << 'c' << reinterpret_cast<const void*>(0xbeef) << 1ull << 2.0 << oDec;
  s->write("more", 4);
  s->form("%d", 3);
  EXPECT_EQ(s->view(), "held ");
  EXPECT_EQ(oOut.base(), 'd') << "the manipulators still act";
  s->clear();
  EXPECT_FALSE(s->dropping());
  *s << "kept" << 0x12;
  EXPECT_EQ(s->view(), "kept12");
}

TEST_F(DuzaStream, AWriteThatDoesNotFitEndsTheBufferInTheMarker) {
  const std::string marker = duzaOstringstream::kTruncated;
  const std::string full(duzaOstringstream::kBufferBytes - 1, 'a');
  struct Case {
    const char* name;
    size_t before;  // characters written first
    size_t write;   // then one write of this many
    bool formatted;
  };
  const Case cases[] = {
      {"exactly full", 0, full.size(), false},
      {"one past in one write", 0, full.size() + 1, false},
      {"one past after a full buffer", full.size(), 1, false},
      {"a long write into a half-full buffer", 40000, 30000, false},
      {"70,000 characters in one insertion", 0, 70000, false},
      {"70,000 characters in one form", 0, 70000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = std::make_unique<duzaOstringstream>();
    *s << std::string(c.before, 'a').c_str();
    const std::string text(c.write, 'a');
    if (c.formatted) {
      s->form("%s", text.c_str());
    } else {
      *s << text.c_str();
    }
    ASSERT_EQ(s->getStringSize(), duzaOstringstream::kBufferBytes);
    EXPECT_EQ(s->view().size(), 65535u);
    const bool overflowed = c.before + c.write > full.size();
    EXPECT_EQ(s->view().substr(s->view().size() - marker.size()) == marker, overflowed);
    EXPECT_EQ(s->view().substr(0, s->view().size() - marker.size()), full.substr(0, full.size() - marker.size()));
    *s << "more" << 12;
    EXPECT_EQ(s->getStringSize(), duzaOstringstream::kBufferBytes) << "a full stream takes nothing";
    EXPECT_EQ(s->view().substr(s->view().size() - marker.size()), marker) << "it truncates again";
    EXPECT_EQ(s->available(), 1u);
  }
}

// A null text stops the process that inserts it, with its reason on the
// debug print; the forwarding processes' unchecked stream writes nothing.
TEST_F(DuzaStream, ANullTextStopsTheCallerWithItsReason) {
  struct Case {
    const char* name;
    std::function<void()> insert;
    const char* printed;
    const char* unchecked;  // what the unchecked stream writes
  };
  const Case cases[] = {
      {"text", [] { oOut << static_cast<const char*>(nullptr); },
       "%Error: duzaOstringstream: (duzaOstringstream::operator<<): const char *a is NULL", ""},
      {"bytes", [] { oOut << static_cast<const unsigned char*>(nullptr); },
       "%Error: duzaOstringstream: (duzaOstringstream::operator<<): const unsigned char *a is NULL", "(nil)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    oOut.clear();
    with_ring([&](const std::function<std::string()>& ring) {
      bool passed = false;
      const ose::PROCESS victim = ose::test::spawn("inserter", 20, [&] {
        oOut << "before ";
        c.insert();
        passed = true;
      });
      ose::delay(10);
      ASSERT_TRUE(ose::get_pcb(victim).has_value());
      EXPECT_EQ(ose::get_pcb(victim)->status, ose::ProcStatus::stopped);
      EXPECT_FALSE(passed);
      EXPECT_NE(ring().find(c.printed), std::string::npos) << ring();
      EXPECT_EQ(oOut.view(), "before ");
      ose::kill_proc(victim);
      oOut.clear();
      duzaOstringstream::setChecked(false);
      c.insert();
      oOut << "after";
      duzaOstringstream::setChecked(true);
      EXPECT_EQ(oOut.view(), std::string(c.unchecked) + "after");
    });
  }
}

TEST_F(DuzaStream, TimesPrintAsNanosecondsBelowASecondElseAsSecondsAndMicroseconds) {
  const struct {
    double ns;
    const char* text;
  } cases[] = {{500000000, "500000000"}, {3250000000.0, "3.250000"}, {42000125000.0, "42.000125"}, {0, "0"},
               {999999999, "999999999"}, {1000000000, "1.000000"}};
  for (const auto& c : cases) {
    oOut.clear();
    oOut << UTime{c.ns};
    EXPECT_EQ(oOut.view(), c.text);
  }
}

TEST_F(DuzaStream, LinePrefixesNameTheModuleOrFileAndFillTo18) {
  ose::test::in_kernel([] {
    ose::set_env(ose::current_process(), "S", "7");
    utilSetAppTag("CM");
    struct Case {
      const char* file;
      const char* module;
      bool full;
      bool stamp;
      const char* expected;  // then `blanks` blanks: the fill, and one
      size_t blanks;
    };
    const Case cases[] = {
        {"src/system/example", "", true, true, "[0] CMs07:example:0042:", 12},
        {"a/b/file.cpp", "top.bm", true, true, "[0] CMs07:bm:0042:", 17},
        {"file.cpp", "slices", false, false, "slices:0042:", 13},
        {"x/a_name_of_twenty_chars", nullptr, false, true, "[0] a_name_of_twenty_chars:0042:", 1},
        {"x/eighteen_chars_ab", nullptr, false, false, "eighteen_chars_ab:0042:", 2},
        {"x/eighteen_chars_abc", nullptr, false, false, "eighteen_chars_abc:0042:", 1},
        {"x/file.cpp", nullptr, false, false, "file.cpp:0042:", 11},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.expected);
      oOut.clear();
      oOut.setBase('d');
      if (c.full) {
        EXPECT_EQ(&utilLine(c.file, 42, c.module, 0), &oOut);
      } else {
        EXPECT_EQ(&utilLineTerse(c.file, 42, c.module, c.stamp), &oOut);
      }
      EXPECT_EQ(std::string(oOut.view()), c.expected + std::string(c.blanks, ' '));
      EXPECT_EQ(oOut.base(), c.stamp ? 'h' : 'd') << "a prefix with the time leaves oOut hexadecimal";
    }
    oOut.clear();
    ose::delay(42000);
    utilLine("src/system/example", 123, "", 5) << "x";
    EXPECT_EQ(std::string(oOut.view()), "[42.000000] CMs05:example:0123:" + std::string(12, ' ') + "x");
    oOut.clear();
    ose::delay(500);
    EXPECT_EQ(utilTime(oOut).view(), "[42.500000] ");
    EXPECT_STREQ(sputil_getAppString(), "CM");
    utilSetAppTag("");
  });
}

TEST_F(DuzaStream, TheFormatRingReusesItsFirstBufferOnThe33rdCall) {
  const char* first = sform("%d", 1);
  std::string texts[kSformBuffers];
  for (uint32_t i = 1; i < kSformBuffers; ++i) texts[i] = sform("%u", i);
  EXPECT_STREQ(first, "1") << "32 calls keep the first";
  const char* again = sform("%s", "again");
  EXPECT_EQ(again, first);
  EXPECT_STREQ(first, "again");
  const std::string longest(8190, 'y');
  EXPECT_EQ(std::string(sform("%s", longest.c_str())), longest);
}

// A result of 8191 characters is an internal error: oOut's text flushed, the
// error line to the process's slice-error handler.
std::string g_errorLine;
std::string g_flushed;

TEST_F(DuzaStream, AFormatResultThatDoesNotFitTheRingIsASliceError) {
  ose::test::in_kernel([] {
    const ReportHandlers previous = util_setReportHandlers({[](duzaOstringstream& s) {
                                                              g_flushed += s.view();
                                                              s.clear();
                                                            },
                                                            nullptr,
                                                            [](duzaOstringstream& s) {
                                                              g_errorLine = s.view();
                                                              s.clear();
                                                            }});
    const std::string tooLong(8191, 'z');
    const ose::PROCESS writer = ose::test::spawn("writer", 20, [&] {
      oOut << "pending";
      sform("%s", tooLong.c_str());
    });
    ose::delay(10);
    EXPECT_EQ(ose::get_pcb(writer)->status, ose::ProcStatus::stopped) << "the error does not return";
    EXPECT_EQ(g_flushed, "pending\n");
    EXPECT_NE(g_errorLine.find("%Error: Out of buffer space, increase C14Os::form::MSG_LEN\nPrinting: %s\n"),
              std::string::npos)
        << g_errorLine;
    EXPECT_EQ(g_errorLine.find("util_line.cpp:"), g_errorLine.find(']') + 6) << "behind the prefix: " << g_errorLine;
    ose::kill_proc(writer);
    util_setReportHandlers(previous);
  });
}

TEST_F(DuzaStream, DumpsPrintBytesInTheirGroups) {
  uint8_t bytes[40];
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = uint8_t(i);
  utilDump(bytes, 18);
  EXPECT_EQ(oOut.view(), "\n 00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f \n 10 11 \n");
  oOut.clear();
  utilDump(nullptr, 4);
  EXPECT_EQ(oOut.view(), "(none)");
  oOut.clear();
  dumpRawBytes(oOut, bytes, 10, "\n[%u]", 8);
  EXPECT_EQ(oOut.view(), "00010203 04050607\n[8]0809");
  oOut.clear();
  dumpRawBytes(oOut, bytes, 0, "\n\t\t", 64);
  EXPECT_EQ(oOut.view(), "");
  dumpRawBytes(oOut, bytes, 4, "\n\t\t", 0);
  EXPECT_EQ(oOut.view(), "(no dump: 0 bytes a line)") << "nothing read, a clear text";
}

// The debug print gets complete lines: up to 511 characters at once, longer
// texts in pieces cut behind their last line break within reach; an
// unfinished line waits in the stream for the next flush.
TEST_F(DuzaStream, CompleteLinesReachTheDebugPrintInPiecesAndTheRestWaits) {
  const auto lines = [](size_t n, std::initializer_list<size_t> breaks) {
    std::string text(n, 'x');
    for (size_t at : breaks) text[at - 1] = '\n';
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    std::string kept;            // what stays in the stream
    std::vector<size_t> pieces;  // the debug prints
  };
  const Case cases[] = {
      {"511 with a final line break", lines(511, {511}), "", {511}},
      {"512 with a final line break", lines(512, {512}), "", {511, 1}},
      {"1100 with breaks at 100 and 1100", lines(1100, {100, 1100}), "", {100, 511, 489}},
      {"600 without a final break", lines(600, {100}), std::string(500, 'x'), {100}},
      {"30 without a final break", lines(30, {10}), lines(30, {10}), {}},
      {"nothing", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<size_t> pieces;
    util_outPieces(c.text, [&](std::string_view piece) { pieces.push_back(piece.size()); });
    EXPECT_EQ(pieces, c.pieces);
    with_ring([&](const std::function<std::string()>& ring) {
      const std::string before = ring();
      oOut.clear();
      oOut << c.text.c_str();
      util_printPieces(oOut);
      EXPECT_EQ(std::string(oOut.view()), c.kept);
      const std::string printed = ring().substr(before.size());
      EXPECT_EQ(printed + c.kept, c.text);
      oOut << "\n";
      util_printPieces(oOut);
      EXPECT_EQ(ring().substr(before.size()), c.text + "\n") << "the rest goes with the next line";
    });
  }
}

// The module's stream serves all its processes: each builds and hands over
// a line without waiting in between, so lines of processes that take turns
// come out whole.
TEST_F(DuzaStream, LinesOfProcessesThatTakeTurnsComeOutWhole) {
  with_ring([](const std::function<std::string()>& ring) {
    const ose::PROCESS test = ose::current_process();
    for (const char* name : {"writer_a", "writer_b"}) {
      ose::test::spawn(name, 20, [name, test] {
        for (int i = 0; i < 40; ++i) {
          utilLine(__FILE__, __LINE__, name, 0) << "line " << oDec << i << " of " << name << oEndl;
          util_printPieces(oOut);
          ose::set_pri(20);  // the other's turn
        }
        ose::test::send_new(0x7E20, test);
      });
    }
    ose::test::take(0x7E20);
    ose::test::take(0x7E20);
    std::istringstream lines(ring());
    int whole = 0;
    for (std::string line; std::getline(lines, line);) {
      const bool a = line.find(":writer_a:") != std::string::npos, b = line.find(":writer_b:") != std::string::npos;
      EXPECT_NE(a, b) << line;
      EXPECT_EQ(line.size() - line.rfind(" of writer_"), 12u) << line;
      whole += a != b;
    }
    EXPECT_EQ(whole, 80);
  });
}

}  // namespace
}  // namespace duza
