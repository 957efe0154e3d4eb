// The compiler's input as the virtual-services layer writes it: the
// statements byte for byte, their quoted texts read back by a reader of the
// format, the checks that keep a field from ending its statement, and the
// pending and current files on the test kernel's volumes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ose/files.h"
#include "ose/test_kernel.h"
#include "strata/babel/babel.h"
#include "strata/babel/babel_pending_config.h"

namespace strata::babel::test {
namespace {

constexpr uint16_t kVSwitch = 4;

// A reader of the format: a statement is its words and quoted texts up to a
// ';' that stands outside quotes and braces; a quoted text has the writer's
// two escapes undone. A malformed text gives no statements.
using Statement = std::vector<std::string>;

// The quoted text that starts at `i` (at its '"'), its escapes undone; `i`
// ends at the closing quote. None when it does not end on its line.
std::optional<std::string> read_quoted(const std::string& text, size_t& i) {
  // The opening quote is kept as a mark, so that the text "Host" reads differently from the bare
  // word Host. The closing quote is not kept.
  std::string value = "\"";
  for (++i; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] == '\n') return std::nullopt;
    // Steps past the backslash so that the escaped character is appended below and is not tested
    // as the closing quote. For a\"b between quotes this gives a"b. A backslash before anything
    // but a quote or a backslash makes the text malformed.
    if (text[i] == '\\' && (++i >= text.size() || (text[i] != '"' && text[i] != '\\'))) return std::nullopt;
    value += text[i];
  }
  // The text ran out before a closing quote.
  if (i >= text.size()) return std::nullopt;
  return value;
}

std::vector<Statement> read_statements(const std::string& text) {
  std::vector<Statement> out;
  Statement current;
  std::string word;
  int depth = 0;
  // Ends the word being gathered. Runs of spaces and line ends add no empty words, since an empty
  // one is not stored.
  const auto flush = [&] {
    if (!word.empty()) current.push_back(word);
    word.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Tested first, so a semicolon or brace inside quotes neither ends a statement nor changes the
    // depth. read_quoted leaves i on the closing quote, and the loop's own step moves past it.
    if (c == '"') {
      flush();
      const std::optional<std::string> quoted = read_quoted(text, i);
      if (!quoted) return {};
      current.push_back(*quoted);
    } else if (c == ';' && depth == 0) {
      // The last word must be stored before the statement is, or it would open the next one.
      flush();
      out.push_back(current);
      current.clear();
    } else if (c == ' ' || c == '\n') {
      flush();
    } else {
      // Braces stay in the word as well as being counted. A semicolon met while the depth is not
      // zero also ends up here, as an ordinary character.
      depth += c == '{' ? 1 : c == '}' ? -1 : 0;
      word += c;
    }
  }
  flush();
  // A last statement without its semicolon or an unbalanced brace voids the whole text, so the
  // callers' size checks fail instead of seeing part of it.
  if (!current.empty() || depth != 0) return {};
  return out;
}

// Pairs the optional parts with their absence: a header with and without its text, an expression
// with and without a handle, a field with and without keywords. Namespaces and names are given
// without the leading colon that the writer adds to names.
BabelConfig fixture() {
  BabelConfig config;
  config.namespaces = {"user", "system"};
  config.headers = {{"system:REQUEST", ""}, {"system:Host", "Host"}};
  config.regularExpressions = {{"system:parseRequest", "god-awful", "something"}, {"system:copy", "{(.*)}", ""}};
  // Lists and variables share one sequence and are written in its order, so the split here comes
  // before the field that reads from it.
  config.parsed.push_back(BabelParsedListDef{"system:COOKIE", "system:Cookie", ";"});
  config.parsed.push_back(
      BabelParsedVariableDef{"system:METHOD", "system:REQUEST", "system:parseRequest", 1, "keyword", "GET HEAD"});
  config.parsed.push_back(BabelParsedVariableDef{"user:V", "system:COOKIE", "system:copy", 2, "string", ""});
  config.derived = {{"system:dummyDerivedVar", "whatever", "string"}};
  return config;
}

TEST(BabelPendingConfig, TheStatementsByteForByte) {
  EXPECT_EQ(BabelPendingConfig::text(fixture()),
            "namespace user;\n"
            "namespace system;\n"
            "header :system:REQUEST;\n"
            "header :system:Host text \"Host\";\n"
            "parse :system:parseRequest \"god-awful\" speHandle something;\n"
            "parse :system:copy \"{(.*)}\";\n"
            "split :system:COOKIE from :system:Cookie at \";\";\n"
            "field :system:METHOD from :system:REQUEST extract 1 parse :system:parseRequest type keyword keywords "
            "{ GET HEAD };\n"
            "field :user:V from :system:COOKIE extract 2 parse :system:copy type string;\n"
            "derived :system:dummyDerivedVar { whatever } type string;\n");
  // Two namespaces, two headers, two expressions, three parsed definitions and one derived one
  // make ten, so the reader splits the text where the writer meant it to.
  EXPECT_EQ(read_statements(BabelPendingConfig::text(fixture())).size(), 10u);
}

// Quotes and backslashes in the quoted fields stay inside their statement
// and come back as they were.
TEST(BabelPendingConfig, QuotedTextsComeBackThroughTheReader) {
  const std::vector<std::string> texts = {"plain", "a\"b", "back\\slash", "\\\"", "end\\", "; header :x:y"};
  for (const std::string& t : texts) {
    BabelConfig config;
    config.headers = {{"user:H", t}};
    config.regularExpressions = {{"user:R", t, ""}};
    // Uses the text as the separator, which puts it last in the split statement; the final check
    // therefore looks at back().
    config.parsed.push_back(BabelParsedListDef{"user:L", "user:H", t});
    const std::vector<Statement> read = read_statements(BabelPendingConfig::text(config));
    ASSERT_EQ(read.size(), 3u) << t;
    EXPECT_EQ(read[0], (Statement{"header", ":user:H", "text", "\"" + t})) << t;
    EXPECT_EQ(read[1], (Statement{"parse", ":user:R", "\"" + t})) << t;
    EXPECT_EQ(read[2].back(), "\"" + t) << t;
  }
}

TEST(BabelPendingConfig, FieldsThatWouldEndTheirStatementAreRefused) {
  struct Case {
    const char* what;
    bool valid;
  };
  // The first element names its type because the loop cannot deduce one from braces alone. Names
  // are written without quotes, so a space, colon, semicolon or quote in one would change how the
  // statement reads.
  for (const Case& c : {Case{"Host", true},
                        {"a.b@c/d-e_f9", true},
                        {"", false},
                        {"a:b", false},
                        {"a b", false},
                        {"a;b", false},
                        {"a\"", false}})
    EXPECT_EQ(BabelPendingConfig::nameValid(c.what), c.valid) << c.what;
  // 64 characters are the longest name taken.
  EXPECT_TRUE(BabelPendingConfig::nameValid(std::string(64, 'n')));
  EXPECT_FALSE(BabelPendingConfig::nameValid(std::string(65, 'n')));

  // Quotes and backslashes are allowed because the writer escapes them. Control characters have no
  // escape in this format and are refused.
  for (const Case& c :
       {Case{"a \"b\" \\", true}, {"line\nend", false}, {"cr\r", false}, {"tab\t", false}, {"del\x7f", false}})
    EXPECT_EQ(BabelPendingConfig::quotedTextValid(c.what), c.valid) << c.what;

  // Keywords are written bare between braces, so a brace, semicolon or quote is refused. No words
  // at all is valid, as a field that is not of the keyword type has none.
  for (const Case& c : {Case{"GET HEAD keep-alive", true}, {"", true}, {"a }", false}, {"a;", false}, {"\"q\"", false}})
    EXPECT_EQ(BabelPendingConfig::wordsValid(c.what), c.valid) << c.what;

  // The expression is copied between braces without escaping, so it must balance by itself.
  // Counting braces is not enough: a } type x; derived :u:y { b has one of each, but the first
  // closes the statement's own block. Braces and semicolons inside quotes do not count, provided
  // the quotes close and hold just the two known escapes.
  for (const Case& c : {Case{"a + b", true},
                        {"f(x) { g } \"}\" \"{;\"", true},
                        {"\"a\\\"b\"", true},
                        {"}", false},
                        {"{", false},
                        {"a } type x; derived :u:y { b", false},
                        {"a; b", false},
                        {"\"open", false},
                        {"\"bad \\x\"", false},
                        {"two\nlines", false}})
    EXPECT_EQ(BabelPendingConfig::derivedExpressionValid(c.what), c.valid) << c.what;
}

// An expression the check takes stays one statement through the reader.
TEST(BabelPendingConfig, ADerivedExpressionTheCheckTakesStaysOneStatement) {
  // The same expressions the check above accepts, now written out. With the type as the last word
  // of the one statement, nothing in them ended it early.
  for (const char* e : {"a + b", "f(x) { g } \"}\" \"{;\"", "\"a\\\"b\""}) {
    ASSERT_TRUE(BabelPendingConfig::derivedExpressionValid(e));
    BabelConfig config;
    config.derived = {{"user:d", e, "integer"}};
    const std::vector<Statement> read = read_statements(BabelPendingConfig::text(config));
    ASSERT_EQ(read.size(), 1u) << e;
    EXPECT_EQ(read[0].back(), "integer") << e;
  }
}

std::string file_text(const std::string& path) {
  std::string text;
  const int fd = ose::open(path.c_str(), ose::EFS_O_RDONLY);
  // A marker distinct from an empty file, which would give an empty string.
  if (fd < 0) return "<missing>";
  // A buffer smaller than a file may be, so reads are repeated and appended by the count returned;
  // zero or a negative result ends the loop.
  char chunk[256];
  ssize_t got;
  while ((got = ose::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, size_t(got));
  ose::close(fd);
  return text;
}

// Each call gets a new root directory, so no pending or current file is left over from another
// test.
void in_test_kernel(const std::function<void()>& body) {
  ose::test::TempDir root;
  ose::KernelConfig config = ose::test::virtual_config();
  config.root = root.path();
  EXPECT_EQ(ose::test::in_kernel(body, config), 0);
}

TEST(BabelPendingConfig, KeptOrDroppedThePendingFileGoes) {
  in_test_kernel([] {
    const std::string pending = Babel::path(kVSwitch, "pendingConfig.h");
    const std::string current = Babel::path(kVSwitch, "config.h");
    std::vector<BabelFileReport> faults;
    // Starts as true so that the first write has to clear it.
    bool leftover = true;
    BabelConfig first;
    first.namespaces = {"user"};
    ASSERT_TRUE(Babel::writePendingConfig(kVSwitch, first, leftover, faults));
    EXPECT_FALSE(leftover);
    EXPECT_EQ(file_text(pending), "namespace user;\n");
    // Keeping turns the pending text into the current file and removes the pending one; an empty
    // result means no faults.
    EXPECT_TRUE(Babel::deletePendingConfig(kVSwitch, true).empty());
    EXPECT_EQ(file_text(current), "namespace user;\n");
    EXPECT_EQ(file_text(pending), "<missing>");

    BabelConfig second;
    second.namespaces = {"other"};
    ASSERT_TRUE(Babel::writePendingConfig(kVSwitch, second, leftover, faults));
    // Dropping removes the pending file and leaves the current one with the first text.
    EXPECT_TRUE(Babel::deletePendingConfig(kVSwitch, false).empty());
    EXPECT_EQ(file_text(current), "namespace user;\n");
    EXPECT_EQ(file_text(pending), "<missing>");

    // A file left from before is replaced, and said so.
    ASSERT_TRUE(Babel::writePendingConfig(kVSwitch, first, leftover, faults));
    ASSERT_TRUE(Babel::writePendingConfig(kVSwitch, second, leftover, faults));
    EXPECT_TRUE(leftover);
    EXPECT_EQ(file_text(pending), "namespace other;\n");
    EXPECT_TRUE(faults.empty());
  });
}

TEST(BabelPendingConfig, AMissingPendingFileIsReported) {
  in_test_kernel([] {
    // Both ways of finishing must report the same single fault, and keeping must not create a
    // current file out of nothing.
    for (bool keep : {true, false}) {
      const std::vector<BabelFileReport> faults = Babel::deletePendingConfig(kVSwitch, keep);
      ASSERT_EQ(faults.size(), 1u);
      EXPECT_EQ(faults[0].fault, BabelFileFault::kNotFound);
      EXPECT_EQ(faults[0].path, Babel::path(kVSwitch, "pendingConfig.h"));
      EXPECT_EQ(file_text(Babel::path(kVSwitch, "config.h")), "<missing>");
    }
  });
}

}  // namespace
}  // namespace strata::babel::test
