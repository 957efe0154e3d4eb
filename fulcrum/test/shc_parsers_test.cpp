// The parsers of the probes' texts: each grammar's valid forms, each fault
// with its code, and texts longer than their fields read only to the field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fulcrum/shc_parsers.h"
#include "fulcrum/shc_utility.h"
#include "ose/bytes.h"

namespace fulcrum {
namespace {

// A profile record whose request slot holds `text` (cut to the slot).
std::vector<uint8_t> record_with(const std::string& text) {
  // The record starts zeroed, so every byte outside the request slot is 0.
  std::vector<uint8_t> record(616);
  ose::put_text(record.data(), kShcProfileRequest, kShcProfileRequestWidth, text.c_str());
  return record;
}

TEST(ShcParsers, RadiusAttributesReadUpToTheFirstFault) {
  // `read` counts the attributes taken before the first fault, and `code` is 0 when there was
  // none. The fault's code follows the type letter, so id 300 with A is an address error, while an
  // id that is no number is a format error. Ids 0, 255 and 256 are refused for integers,
  // 4294967296 is one past 32 bits, and a text may have 99 characters but not 100. Attributes may
  // be separated by a comma, a space or nothing.
  struct Case {
    std::string text;
    int read, code;
  } cases[] = {
      {"{5-I-19},{7-I-1},{11-S-abc}", 3, 0},
      {"{4-A-10.1.1.2} {1-s-x}", 2, 0},
      {"", 0, 0},
      {"{0-I-1}", 0, kShcRadiusAttrIntegerError},
      {"{256-I-1}", 0, kShcRadiusAttrIntegerError},
      {"{255-I-1}", 0, kShcRadiusAttrIntegerError},
      {"{5-I-x}", 0, kShcRadiusAttrIntegerError},
      {"{5-I-4294967296}", 0, kShcRadiusAttrIntegerError},
      {"{5-I-1}{0-S-abc}", 1, kShcRadiusAttrStringError},
      {"{11-S-" + std::string(100, 's') + "}", 0, kShcRadiusAttrStringError},
      {"{11-S-" + std::string(99, 's') + "}", 1, 0},
      {"{4-A-10.1.1}", 0, kShcRadiusAttrAddressError},
      {"{4-A-10.1.1.1.1}", 0, kShcRadiusAttrAddressError},
      {"{300-A-10.1.1.1}", 0, kShcRadiusAttrAddressError},
      {"{4-X-1}", 0, kShcRadiusAttrTypeError},
      {"{4-I-1", 0, kShcRadiusAttrFormatError},
      {"4-I-1", 0, kShcRadiusAttrFormatError},
      {"{4-I-1}x", 1, kShcRadiusAttrFormatError},
      {"{x-I-1}", 0, kShcRadiusAttrFormatError},
      {"{4I1}", 0, kShcRadiusAttrFormatError},
      {"{4-{I}-1}", 0, kShcRadiusAttrFormatError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> record = record_with(c.text);
    ShcRadiusAttr attributes[10];
    // Starting from 99 shows that the parser writes the code on success too, rather than leaving
    // the caller's value.
    int code = 99;
    EXPECT_EQ(shc_RadiusOptAttrs(record.data(), attributes, 10, &code), c.read);
    EXPECT_EQ(code, c.code);
  }
  std::vector<uint8_t> record = record_with("{5-I-19}{4-A-10.1.2.3}{11-s-abc}");
  ShcRadiusAttr a[3];
  int code = 0;
  ASSERT_EQ(shc_RadiusOptAttrs(record.data(), a, 3, &code), 3);
  EXPECT_EQ(a[0].id, 5);
  EXPECT_EQ(a[0].value, 19u);
  EXPECT_EQ(a[1].type, 'A');
  EXPECT_EQ(a[1].value, 0x0A010203u);
  EXPECT_STREQ(a[2].text, "abc");
  // The record holds three attributes; the limit of 2 ends the reading so that the array is not
  // overrun.
  EXPECT_EQ(shc_RadiusOptAttrs(record.data(), a, 2, &code), 2) << "at most max";
  EXPECT_EQ(shc_RadiusOptAttrs(nullptr, a, 2, &code), 0);
  EXPECT_EQ(code, kShcRadiusAttrFormatError);
}

TEST(ShcParsers, RawStreamsKeepBytesStatesAndTransactionIds) {
  // Requests and responses share a grammar but differ in two rows: an empty state {} is valid only
  // in a request, and the wildcard ? only in a response. Transaction ids are runs of two or four
  // #, eight being two of four, and must start on a whole byte, which "0##0" does not. Once braces
  // are used, all bytes must lie inside them, without nesting.
  struct Case {
    const char* text;
    int request, response;
  } cases[] = {
      {"0a0B", kShcRawValid, kShcRawValid},
      {"", kShcRawValid, kShcRawValid},
      {"##0a####01########", kShcRawValid, kShcRawValid},
      {"{}{515549540d0a}", kShcRawValid, kShcRawEmptyState},
      {"{3232}{3232}", kShcRawValid, kShcRawValid},
      {"?a??", kShcRawBadCharacter, kShcRawValid},
      {"0a0", kShcRawBadCharacter, kShcRawBadCharacter},
      {"0g", kShcRawBadCharacter, kShcRawBadCharacter},
      {"#", kShcRawBadTransactionId, kShcRawBadTransactionId},
      {"0a###", kShcRawBadTransactionId, kShcRawBadTransactionId},
      {"0##0", kShcRawBadTransactionId, kShcRawBadTransactionId},
      {"{0a{0b}}", kShcRawUnbalanced, kShcRawUnbalanced},
      {"{0a", kShcRawUnbalanced, kShcRawUnbalanced},
      {"0a}", kShcRawUnbalanced, kShcRawUnbalanced},
      {"0a{0b}", kShcRawUnbalanced, kShcRawUnbalanced},
      {"{0a}0b", kShcRawUnbalanced, kShcRawUnbalanced},
      {"{0a}{0}", kShcRawBadCharacter, kShcRawBadCharacter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shc_Raw_ValidateRequestStreamConfig(c.text), c.request);
    EXPECT_EQ(shc_Raw_ValidateResponseStreamConfig(c.text), c.response);
  }
  // Only the 128 characters of the slot count: the brace beyond them is not
  // seen.
  std::string long_stream = std::string(128, 'a') + "}";
  // The 128 characters left after the cut are 64 whole bytes, so no odd digit spoils the result.
  EXPECT_EQ(shc_Raw_ValidateRequestStreamConfig(long_stream.c_str()), kShcRawValid);
}

TEST(ShcParsers, StatesAreCountedUpToNine) {
  EXPECT_EQ(shc_GetAggregateMax("0a0b"), 0);
  // An empty state counts like any other, while a stream without braces has 0 states.
  EXPECT_EQ(shc_GetAggregateMax("{0a}{}{0b}"), 3);
  std::string many;
  for (int i = 0; i < 12; ++i) many += "{0a}";
  // Twelve states are given and 9 is reported: the count stops at its limit instead of failing.
  EXPECT_EQ(shc_GetAggregateMax(many.c_str()), 9);
  EXPECT_EQ(shc_GetAggregateMax(nullptr), 0);
}

TEST(ShcParsers, ListElementsComeWithTheirBraces) {
  char buffer[16];
  // Elements are numbered from 1, and the returned length includes the braces: "{10-mx.a.com}" is
  // 13. A number past the last element, the number 0 and a list without braces all give 0.
  EXPECT_EQ(shc_DnsListGet("{10-mx.a.com},{20-b}", 1, buffer, sizeof buffer), 13);
  EXPECT_STREQ(buffer, "{10-mx.a.com}");
  EXPECT_EQ(shc_DnsListGet("{10-mx.a.com},{20-b}", 2, buffer, sizeof buffer), 6);
  EXPECT_STREQ(buffer, "{20-b}");
  EXPECT_EQ(shc_DnsListGet("{10-mx.a.com},{20-b}", 3, buffer, sizeof buffer), 0);
  EXPECT_EQ(shc_DnsListGet("mx.a.com", 1, buffer, sizeof buffer), 0);
  // An element that is never closed gives -1, but only when the search reaches it; asking for the
  // first element of the same list succeeds.
  EXPECT_EQ(shc_DnsListGet("{a}{b", 2, buffer, sizeof buffer), -1);
  EXPECT_EQ(shc_DnsListGet("{a}{b", 1, buffer, sizeof buffer), 3) << "the fault lies after";
  EXPECT_EQ(shc_DnsListGet("{a}", 0, buffer, sizeof buffer), 0);
  char small[4];
  // As with snprintf, the result is the full length of 8 while the buffer gets three characters
  // and the NUL, so a result not below the buffer's size tells the caller of a cut.
  EXPECT_EQ(shc_DnsListGet("{abcdef}", 1, small, sizeof small), 8) << "the length, the copy cut";
  EXPECT_STREQ(small, "{ab");
}

TEST(ShcParsers, MailAddressesNeedALocalPartAndADomain) {
  // The rows fix the limits: a local part of 64 characters passes and one of 65 fails, the domain
  // needs a dot, so "localhost" alone is refused, and neither part may contain an empty piece
  // between dots.
  struct Case {
    std::string text;
    int valid;
  } cases[] = {
      {"probe@example.com", 1},
      {"first.last+tag@mail.example.co", 1},
      {"probe@localhost", 0},
      {"probe.example.com", 0},
      {"@example.com", 0},
      {"probe@", 0},
      {"a@b@example.com", 0},
      {".probe@example.com", 0},
      {"pro..be@example.com", 0},
      {"probe@-example.com", 0},
      {"probe@example..com", 0},
      {"pro be@example.com", 0},
      {std::string(65, 'l') + "@example.com", 0},
      {std::string(64, 'l') + "@example.com", 1},
      {"probe@" + std::string(1000, 'd') + ".com", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shc_Smtp_MailAddressIsValid(c.text.c_str()), c.valid);
  }
  // A null address is invalid, just as an empty one is.
  EXPECT_EQ(shc_Smtp_MailAddressIsValid(nullptr), 0);
}

}  // namespace
}  // namespace fulcrum
