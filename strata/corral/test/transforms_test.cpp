// The request- and response-transform tables through the broker: the
// checks of their header texts, the custom header as it is stored, and the
// status of a transform no active service carries.

#include <gtest/gtest.h>

#include <ostream>

#include "l4_fixture.h"
#include "strata/corral/corral_transforms.h"

namespace strata::test {
namespace {

using QT = RequestTransformTableBaseTable;
using PT = ResponseTransformTableBaseTable;

// Requests go through the broker to a request transform that is always named "qt" with index 1,
// and `qt` reads the stored record straight from the process. A test can so compare what was sent
// with what was kept.
class CorralTransforms : public CorralRowsTest {
 protected:
  // A field is written as a tag, 256 plus its number, followed by its value, so field 3 would get
  // tag 259. The tag has to go in first.
  static void text(cairn_SignalBuffer& b, unsigned fx, const std::string& value) {
    b.putTag(256 + fx);
    toSignal(value, b);
  }
  // Sends the key and a single text field, so whatever else the row holds comes from its defaults
  // or from earlier requests. The object rule is sent only on create; a modify leaves it out.
  uint32_t requestTransform(ose::SIGSELECT op, unsigned fx, const std::string& value, uint32_t* message = nullptr) {
    return ask(
        op, "RequestTransformTable", kTestVSwitch,
        [&](cairn_SignalBuffer& b) {
          key(b, QT::name_fx, 1, "qt");
          if (op == cairn::CAIRN_CREATE) key(b, QT::objectRule_fx, 1, "rule");
          text(b, fx, value);
        },
        message);
  }
  // Null when no record has index 1, as after a refused create.
  static const ReqTransformTableStruct* qt(CorralProcess& process) {
    return process.corral->requestTransforms->entities.findEntity(uint16_t(1));
  }
};

// One header field of a new request transform.
struct HeaderCase {
  const char* what;
  unsigned field;
  std::string value;
  uint32_t result;
  // The message that comes with the answer, apart from `result`: 1 for a missing colon, 2 for a
  // character not allowed in a custom header's name, 0 otherwise, even for the other refusals.
  uint32_t message;
};
// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HeaderCase. Without it a failure would print the raw bytes of the case.
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.what; }

class CorralTransformHeaders : public CorralTransforms, public testing::WithParamInterface<HeaderCase> {};

TEST_P(CorralTransformHeaders, HeaderTextsOfANewTransform) {
  const HeaderCase& c = GetParam();
  start([&](CorralProcess& process) {
    provision();
    uint32_t message = 0;
    EXPECT_EQ(requestTransform(cairn::CAIRN_CREATE, c.field, c.value, &message), c.result);
    EXPECT_EQ(message, c.message);
    // A refusal must leave no record and log exactly one failure event; a success leaves the
    // record and logs none.
    EXPECT_EQ(qt(process) != nullptr, c.result == 0);
    EXPECT_EQ(failuresOf(corral_evt_qt_config_failed).size(), c.result == 0 ? 0u : 1u);
  });
}

// "X-A: " is 5 characters, and 507 more make 512, the longest text accepted; the case with one
// more "v" has 513 and is refused.
const std::string kLong512 = "X-A: " + std::string(507, 'v');

// "\\r\\n" in these strings is four plain characters, backslashes included, unlike the real line
// feed and carriage return in the cases before it. An empty text is refused for the SSL cipher
// header but accepted for the delete header. Tests are named by index because googletest allows no
// blanks in names.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorralTransformHeaders,
    testing::Values(
        HeaderCase{"a custom header without a colon", QT::insertCustomHeader_fx, "X-A value", 35, 1},
        HeaderCase{"a blank in the header's name", QT::insertCustomHeader_fx, "X A: value", 35, 2},
        HeaderCase{"a tilde and a bar in the name", QT::insertCustomHeader_fx, "X~A|B: v", 0, 0},
        HeaderCase{"an at sign in the name", QT::insertCustomHeader_fx, "X@A: v", 35, 2},
        HeaderCase{"a slash in the name", QT::insertCustomHeader_fx, "X/A: v", 35, 2},
        HeaderCase{"512 characters", QT::insertCustomHeader_fx, kLong512, 0, 0},
        HeaderCase{"513 characters", QT::insertCustomHeader_fx, kLong512 + "v", 35, 0},
        HeaderCase{"a line feed in the value", QT::insertCustomHeader_fx, "X-A: b\nX-B: c", 35, 0},
        HeaderCase{"a carriage return in the value", QT::insertCustomHeader_fx, "X-A: b\r", 35, 0},
        HeaderCase{"an escaped line end before more text", QT::insertCustomHeader_fx, "X-A: b\\r\\nX-B: c", 35, 0},
        HeaderCase{"an empty SSL cipher header name", QT::sslCipherHeaderName_fx, "", 35, 0},
        HeaderCase{"an SSL cipher header name of 65", QT::sslCipherHeaderName_fx, std::string(65, 'c'), 35, 0},
        HeaderCase{"a slash in the source-address header", QT::srcIPHeaderName_fx, "X/IP", 35, 0},
        HeaderCase{"an empty delete header", QT::deleteHeader_fx, "", 0, 0},
        HeaderCase{"a blank in the delete header", QT::deleteHeader_fx, "X A", 35, 0}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(CorralTransforms, TheCustomHeaderIsStoredWithOneEscapedLineEnd) {
  start([&](CorralProcess& process) {
    provision();
    ASSERT_EQ(requestTransform(cairn::CAIRN_CREATE, QT::insertCustomHeader_fx, "X-A: b"), 0u);
    // The line end is added as four escaped characters, not as a real carriage return and line
    // feed.
    EXPECT_EQ(qt(process)->customHeader, "X-A: b\\r\\n");
    ASSERT_EQ(requestTransform(cairn::CAIRN_MODIFY, QT::insertCustomHeader_fx, "X-B: c\\r\\n\\r\\n"), 0u);
    EXPECT_EQ(qt(process)->customHeader, "X-B: c\\r\\n") << "a doubled ending reduced to one";
    // Neither request sent this field, so the modify must have left the default alone.
    EXPECT_EQ(qt(process)->sslCipherHeader, "X-SslClientCipher") << "the row's default";
  });
}

TEST_F(CorralTransforms, ResponseTransformsAndTheStatusOfAnUnusedTransform) {
  start([&](CorralProcess& process) {
    provision();
    uint32_t message = 0;
    EXPECT_EQ(ask(
                  cairn::CAIRN_CREATE, "ResponseTransformTable", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, PT::name_fx, 1, "pt");
                    key(b, PT::objectRule_fx, 1, "rule");
                    text(b, PT::insertCustomHeader_fx, "X-A value");
                  },
                  &message),
              35u);
    EXPECT_EQ(message, 1u);
    EXPECT_EQ(failuresOf(corral_evt_pt_config_failed), (std::vector<std::string>{"no ':' in custom header"}));
    // Uses the name and index of the refused create again, which works only if that one left no
    // record behind.
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "ResponseTransformTable", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, PT::name_fx, 1, "pt");
                    key(b, PT::objectRule_fx, 1, "rule");
                    word(b, PT::rewritePort_fx, 8443);
                    text(b, PT::insertCustomHeader_fx, "X-A: v");
                  }),
              0u);
    const RespTransformTableStruct* pt = process.corral->responseTransforms->entities.findEntity(uint16_t(1));
    ASSERT_NE(pt, nullptr);
    EXPECT_EQ(pt->rewritePort, 8443);
    EXPECT_EQ(pt->customHeader, "X-A: v\\r\\n");
    // The status row of "pt" is there although no service uses the transform. "qt" was never
    // created in this test, so its status answers 37.
    EXPECT_EQ(ask(cairn::CAIRN_GET, "PT_oper", kTestVSwitch, [](cairn_SignalBuffer& b) { key(b, 0, 1, "pt"); }), 0u);
    EXPECT_EQ(ask(cairn::CAIRN_GET, "QT_oper", kTestVSwitch, [](cairn_SignalBuffer& b) { key(b, 0, 1, "qt"); }), 37u);
    EXPECT_EQ(ask(cairn::CAIRN_DELETE, "ResponseTransformTable", kTestVSwitch,
                  [](cairn_SignalBuffer& b) { key(b, PT::name_fx, 1, "pt"); }),
              0u);
    // Looked up afresh, because `pt` must not be followed once the delete has removed the record.
    EXPECT_EQ(process.corral->responseTransforms->entities.findEntity(uint16_t(1)), nullptr);
  });
}

}  // namespace
}  // namespace strata::test
