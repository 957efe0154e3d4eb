// The bounded output stream: its number bases and manipulators, its
// overflow marker, the line prefixes, and the subscriber of the process.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "duza/system/util/duza_ostringstream.h"
#include "duza/system/util/oasputil.h"
#include "duza/system/util/util_line.h"
#include "ose/test_kernel.h"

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

TEST_F(DuzaStream, NumbersPrintInTheCurrentBaseHexadecimalFirstWithoutPrefix) {
  auto s = std::make_unique<duzaOstringstream>();
  *s << 255 << ' ' << 4096u << ' ' << -1 << ' ' << 0x1234567890ul << ' ' << reinterpret_cast<const void*>(0xbeef);
  EXPECT_EQ(s->view(), "ff 1000 ffffffff 1234567890 beef");

  oOut << oDec << 255 << ' ' << -1 << ' ' << 4096u << ' ' << 255ul << ' ' << "text" << 'c';
  EXPECT_EQ(oOut.view(), "255 -1 4096 ff textc") << "unsigned longs stay hexadecimal";
  oOut << oHex << 255;
  EXPECT_EQ(oOut.view(), "255 -1 4096 ff textcff");
}

TEST_F(DuzaStream, ManipulatorsGivenAnotherStreamSwitchOnlyOOut) {
  auto other = std::make_unique<duzaOstringstream>();
  *other << oDec << 10;
  EXPECT_EQ(other->view(), "a") << "the other stream keeps its base";
  EXPECT_EQ(oOut.base(), 'd');
  oOut << 10;
  EXPECT_EQ(oOut.view(), "10");
  *other << oEndl;
  EXPECT_EQ(other->view(), "a");
  EXPECT_EQ(oOut.view(), "10\n") << "the line break goes to oOut";
  oHex(*other);
  EXPECT_EQ(oOut.base(), 'h');
}

TEST_F(DuzaStream, SizeCountsTheTerminatingZeroAndClearEmpties) {
  auto s = std::make_unique<duzaOstringstream>();
  EXPECT_EQ(s->getStringSize(), 0u);
  *s << "abc";
  EXPECT_EQ(s->getStringSize(), 4u);
  s->clear();
  EXPECT_EQ(s->getStringSize(), 0u);
  EXPECT_STREQ(s->c_str(), "");
}

TEST_F(DuzaStream, ADroppingStreamKeepsWhatItHeldAndDropsWritesUntilCleared) {
  auto s = std::make_unique<duzaOstringstream>();
  *s << "held ";
  s->dropUntilClear();
  EXPECT_TRUE(s->dropping());
  *s << "text" << 42 << 7u << 0x99ul << 'c' << reinterpret_cast<const void*>(0xbeef) << oDec;
  s->write("more", 4);
  EXPECT_EQ(s->view(), "held ");
  EXPECT_EQ(s->getStringSize(), 6u);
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
  };
  const Case cases[] = {
      {"exactly full", 0, full.size()},
      {"one past in one write", 0, full.size() + 1},
      {"one past after a full buffer", full.size(), 1},
      {"a long write into a half-full buffer", 40000, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = std::make_unique<duzaOstringstream>();
    *s << std::string(c.before, 'a').c_str() << std::string(c.write, 'a').c_str();
    ASSERT_EQ(s->getStringSize(), duzaOstringstream::kBufferBytes);
    const bool overflowed = c.before + c.write > full.size();
    EXPECT_EQ(s->view().substr(s->view().size() - marker.size()) == marker, overflowed);
    EXPECT_EQ(s->view().substr(0, s->view().size() - marker.size()), full.substr(0, full.size() - marker.size()));
    *s << "more";
    EXPECT_EQ(s->getStringSize(), duzaOstringstream::kBufferBytes) << "a full stream takes nothing";
  }
}

TEST_F(DuzaStream, LinePrefixesNameTheModuleOrFileAndPadTo18) {
  ose::test::in_kernel([] {
    ose::set_env(ose::current_process(), "S", "7");
    utilSetAppTag("XY");
    struct Case {
      const char* file;
      const char* module;
      bool full;
      bool stamp;
      const char* expected;  // then `blanks` blanks: the name padded to 18, and one
      size_t blanks;
    };
    const Case cases[] = {
        {"a/b/file.cpp", "", true, true, "[0.000] XYs07:file.cpp:0042:", 11},
        {"a/b/file.cpp", "top.engine", true, true, "[0.000] XYs07:engine:0042:", 13},
        {"file.cpp", "slices", false, false, "slices:0042:", 13},
        {"x/a_name_of_twenty_chars", nullptr, false, true, "[0.000] a_name_of_twenty_chars:0042:", 1},
        {"x/file.cpp", nullptr, false, false, "file.cpp:0042:", 11},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.expected);
      oOut.clear();
      if (c.full) {
        EXPECT_EQ(&utilLine(c.file, 42, c.module, 0), &oOut);
      } else {
        EXPECT_EQ(&utilLineTerse(c.file, 42, c.module, c.stamp), &oOut);
      }
      EXPECT_EQ(std::string(oOut.view()), c.expected + std::string(c.blanks, ' '));
    }
    oOut.clear();
    ose::delay(12345);
    utilLine("f.cpp", 7, "", 3);
    EXPECT_EQ(std::string(oOut.view()), "[12.345] XYs03:f.cpp:0007:" + std::string(14, ' '));
    utilSetAppTag("");
  });
}

TEST_F(DuzaStream, TheSubscriberComesFromTheProcessOrItsBlockAndIsCached) {
  struct Case {
    const char* own;    // the process's "S", or null
    const char* block;  // the block's "VAZI_SUBSCRIBER", or null
    int result;
    uint8_t subscriber;
    const char* cached;
  };
  const Case cases[] = {
      {nullptr, "5", 1, 5, "5"},         {"0", "6", 1, 6, "6"},         {"9", "6", 1, 9, "9"},
      {nullptr, nullptr, 0, 255, "255"}, {nullptr, "0", 0, 255, "255"}, {"255", "6", 0, 255, "255"},
      {nullptr, "x", 0, 255, "255"},
  };
  for (const Case& c : cases) {
    ose::test::in_kernel([&] {
      const ose::PROCESS self = ose::current_process();
      if (c.own != nullptr) ose::set_env(self, "S", c.own);
      if (c.block != nullptr) ose::set_env(ose::get_bid(self), "VAZI_SUBSCRIBER", c.block);
      uint8_t subscriber = 0;
      EXPECT_EQ(oasputil_getSubIdFromEnv(&subscriber), c.result);
      EXPECT_EQ(subscriber, c.subscriber);
      char* cached = ose::get_env(self, "S");
      ASSERT_NE(cached, nullptr);
      EXPECT_STREQ(cached, c.cached);
      ose::free_buf(&cached);
    });
  }
}

TEST_F(DuzaStream, NameServiceNamesJoinTextAndNumberWithADot) {
  char name[12];
  oasputil_formNSName_sub(name, sizeof name, "corral", 5);
  EXPECT_STREQ(name, "corral.5");
  oasputil_formNSName_sub(name, 8, "shcDatabase", 12);
  EXPECT_STREQ(name, "shcData") << "cut to the buffer";
}

}  // namespace
}  // namespace duza
