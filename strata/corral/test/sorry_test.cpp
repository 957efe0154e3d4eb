// The sorry-data table through the broker: the action strings each action
// needs, a page's file looked up on the volumes only, and a removal that
// asks nothing.

#include <gtest/gtest.h>

#include <ostream>

#include "l4_fixture.h"
#include "ose/files.h"
#include "strata/corral/corral_sorry.h"

namespace strata::test {
namespace {

using SD = SorryDataTableBaseTable;

class CorralSorry : public CorralRowsTest {
 protected:
  // Every request is for the same row, number 1 "sorry", so a test works on one entry. The action
  // is sent with a create only; for a modify the stored action decides what is needed.
  uint32_t entry(ose::SIGSELECT op, uint32_t action, std::optional<std::string> text, uint32_t* message = nullptr,
                 uint32_t* question = nullptr) {
    return ask(
        op, "SorryDataTable", kTestVSwitch,
        [&](cairn_SignalBuffer& b) {
          key(b, SD::name_fx, 1, "sorry");
          if (op == cairn::CAIRN_CREATE) word(b, SD::action_fx, action);
          if (text) {
            b.putTag(256 + SD::actionString_fx);
            toSignal(*text, b);
          }
        },
        message, question);
  }
};

// A new entry of one action.
struct SorryCase {
  const char* what;
  uint32_t action;
  std::optional<std::string> text;
  uint32_t result;
  uint32_t message;
};
// gtest finds this overload by argument-dependent lookup and prints the case's description rather
// than the raw bytes of the struct.
void PrintTo(const SorryCase& c, std::ostream* out) { *out << c.what; }

class CorralSorryCases : public CorralSorry, public testing::WithParamInterface<SorryCase> {};

TEST_P(CorralSorryCases, WhatEachActionNeeds) {
  const SorryCase& c = GetParam();
  start([&](CorralProcess& process) {
    provision();
    // The file has to exist before the row is sent, because a page's file is looked up when the
    // row is checked. An empty file will do.
    ose::mkdir("/ram/pages");
    const int fd = ose::open("/ram/pages/sorry.html", ose::EFS_O_WRONLY | ose::EFS_O_CREAT);
    ASSERT_GE(fd, 0);
    ose::close(fd);
    uint32_t message = 0;
    EXPECT_EQ(entry(cairn::CAIRN_CREATE, c.action, c.text, &message), c.result);
    EXPECT_EQ(message, c.message);
    // Result 0 with message 3 is a warning: the row is stored though its file was not found, so
    // the result alone decides whether the entry exists.
    EXPECT_EQ(process.corral->sorryDataExists("sorry"), c.result == 0);
  });
}

// The paths outside the volumes get the same message as a missing file. The test names are built
// from the index because gtest allows no spaces in them.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorralSorryCases,
    testing::Values(SorryCase{"close without a string", kSorryClose, std::nullopt, 0, 0},
                    SorryCase{"reset without a string", kSorryReset, std::nullopt, 0, 0},
                    SorryCase{"a redirect to any text", kSorryRedirect, "not really a URL", 0, 0},
                    SorryCase{"a redirect without a URL", kSorryRedirect, "", 35, 1},
                    SorryCase{"a page without a file name", kSorryPage, std::nullopt, 35, 2},
                    SorryCase{"a page on the RAM disk", kSorryPage, "/ram/pages/sorry.html", 0, 0},
                    SorryCase{"a page naming a missing file", kSorryPage, "/ram/pages/gone.html", 0, 3},
                    SorryCase{"a page outside the volumes", kSorryPage, "/etc/passwd", 0, 3},
                    SorryCase{"a page climbing out of its volume", kSorryPage, "/ram/../../../../etc/passwd", 0, 3}),
    [](const testing::TestParamInfo<SorryCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(CorralSorry, AModifyNeedsTheStringAndARemovalAsksNothing) {
  start([&](CorralProcess& process) {
    provision();
    ASSERT_EQ(entry(cairn::CAIRN_CREATE, kSorryRedirect, "http://a/"), 0u);
    uint32_t message = 0;
    // The stored entry has a string already, but a modify of a redirect that sends none is refused
    // with the message for a missing URL.
    EXPECT_EQ(entry(cairn::CAIRN_MODIFY, 0, std::nullopt, &message), 35u);
    EXPECT_EQ(message, 1u);
    EXPECT_EQ(entry(cairn::CAIRN_MODIFY, 0, "http://b/"), 0u);
    EXPECT_EQ(process.corral->sorryData->entities.findEntity(uint16_t(1))->actionString, "http://b/");
    // The flag marks a request whose sender can be asked back, so a question number of 0 shows
    // that the removal asked nothing.
    flags = cairn::CAIRN_FLAG_INTERACTIVE;
    uint32_t question = 0;
    EXPECT_EQ(entry(cairn::CAIRN_DELETE, 0, std::nullopt, nullptr, &question), 0u);
    EXPECT_EQ(question, 0u);
    EXPECT_FALSE(process.corral->sorryDataExists("sorry"));
  });
}

}  // namespace
}  // namespace strata::test
