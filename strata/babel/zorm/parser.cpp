// A hand-written scanner and recursive-descent parser for zorm sources. The
// scanner reads tokens lazily, one ahead at most, so an include that the tree
// opens at the end of its statement is read next, and the classification the
// parser sets before a word takes effect on that word.
#include "strata/babel/zorm/parser.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kit/eli/input.h"
#include "kit/eli/strings.h"
#include "strata/babel/zorm/analysis.h"
#include "strata/babel/zorm/command_line.h"
#include "strata/babel/zorm/names.h"
#include "strata/babel/zorm/report.h"
#include "strata/babel/zorm/tree.h"

namespace zorm {
namespace {

// Namespace and derived statements make no tree node. They are collected here instead and build up
// over parses until ResetSourceStatements empties both lists.
std::vector<NamespaceStatement> g_namespaces;
std::vector<DerivedStatement> g_derived;
// Cleared when ParseSource reads the source as a bare predicate, and it stays cleared until
// ResetSourceStatements.
bool g_includes_allowed = true;

enum class Tok { end, word, string, integer, punct, bad };

// A default token is the end of the source, which is what scan returns when there is no input at
// all. For a string, text holds the value with its escapes undone; for an integer it holds the
// digits as written, for use in messages.
struct Token {
  Tok kind = Tok::end;
  std::string text;        // a word's spelling, a punctuation's sign
  int idn = 0;             // word: identifier
  int code = 0;            // word: token code from ClassifyIdn
  int str = 0;             // string: string-table index
  std::int64_t value = 0;  // integer
  eli::POSITION pos{0, 0};
  std::size_t offset = 0;  // in its input, where it begins
};

// Carries nothing, because fail has already reported the message when it throws.
// Parser::recovering catches it.
struct SyntaxError {};

const char* stored(const std::string& text) {
  return eli::StringTable(eli::stostr(text.data(), static_cast<int>(text.size())));
}

void report_at(const eli::POSITION& pos, const std::string& text) {
  eli::POSITION p = pos;
  message(ERROR, stored(text), 0, &p);
}

bool name_start(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '@'; }
bool name_char(unsigned char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '/' || c == '-'; }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

class Scanner {
 public:
  Scanner() { eli::ReadInput(eli::CurrentInput()); }

  // The reference is to the one buffered token, which the next scan overwrites. A caller that
  // takes this token and then peeks again must copy what it still needs first.
  const Token& peek() {
    if (!ahead_) {
      next_ = scan();
      ahead_ = true;
    }
    return next_;
  }
  Token take() {
    peek();
    ahead_ = false;
    return next_;
  }
  // The source text from offset to where the next token begins, of the
  // input being read (derived expressions are kept as written).
  std::string text_from(std::size_t offset) {
    eli::InputFile* in = eli::CurrentInput();
    if (!in) return {};
    // With a token ahead the text ends where that token begins, so spaces and comments before it
    // are part of the result. Both offsets must belong to the same input for the difference to
    // mean anything.
    std::size_t end = ahead_ ? next_.offset : in->offset;
    return end > offset ? in->text.substr(offset, end - offset) : std::string();
  }

 private:
  // A line and column for each open input, stacked in step with the input stack, so that the outer
  // file resumes at its own position when an include ends.
  struct Cursor {
    int line = 1;
    int col = 1;
  };
  std::vector<Cursor> cursors_;
  bool ahead_ = false;
  Token next_;

  // The current input, an exhausted include given up for the one below.
  eli::InputFile* input() {
    for (;;) {
      eli::InputFile* in = eli::CurrentInput();
      if (!in) return nullptr;
      while (cursors_.size() < static_cast<std::size_t>(eli::NumberOfInputs())) cursors_.emplace_back();
      // The bottom input is kept even when exhausted, so the end of the source still has a
      // position to report. Any input above it is popped together with its cursor.
      if (in->offset < in->text.size() || eli::NumberOfInputs() == 1) return in;
      eli::PopInput();
      cursors_.pop_back();
    }
  }
  // Gives -1 past the end. The cast to unsigned char keeps a 0xff byte from looking like that end
  // mark.
  int at(eli::InputFile* in, std::size_t k = 0) {
    std::size_t i = in->offset + k;
    return i < in->text.size() ? static_cast<unsigned char>(in->text[i]) : -1;
  }
  // There must be a character left at the offset, since it is read to decide between a new line
  // and a new column. A tab counts as one column.
  void advance(eli::InputFile* in) {
    Cursor& c = cursors_.back();
    if (in->text[in->offset] == '\n') {
      ++c.line;
      c.col = 1;
    } else {
      ++c.col;
    }
    ++in->offset;
  }

  Token scan() {
    for (;;) {
      eli::InputFile* in = input();
      Token t;
      if (!in) return t;
      skip_space(in);
      if (in->offset >= in->text.size()) {
        // Skipping trailing space can use up an include after input() chose it; going round again
        // lets input() pop it and read on in the file below.
        if (eli::NumberOfInputs() > 1) continue;
        t.pos = {cursors_.back().line, cursors_.back().col};
        t.offset = in->offset;
        return t;
      }
      t.pos = {cursors_.back().line, cursors_.back().col};
      t.offset = in->offset;
      // Follows the newest scanned token, which can be one ahead of what the parser has taken.
      eli::curpos = t.pos;
      int c = at(in);
      // A ':' directly before the start of a name belongs to the word; any other ':' goes to
      // punct, as the one in a conditional expression does.
      if (name_start(static_cast<unsigned char>(c)) || (c == ':' && name_start(static_cast<unsigned char>(at(in, 1)))))
        return word(in, t);
      if (digit(static_cast<unsigned char>(c))) return number(in, t);
      if (c == '"') return string(in, t);
      return punct(in, t);
    }
  }

  void skip_space(eli::InputFile* in) {
    for (;;) {
      int c = at(in);
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        advance(in);
      } else if (c == '#') {
        while (at(in) != -1 && at(in) != '\n') advance(in);
      } else {
        return;
      }
    }
  }

  // A name with at most one ":" after a namespace, a leading ":" allowed.
  Token word(eli::InputFile* in, Token& t) {
    // The flag covers the inner colon only, so ":ns:name" is one word. In "a:b:c" the second inner
    // colon ends the word, giving "a:b" and then ":c". The character after an inner colon may be a
    // digit, though a word cannot begin with one.
    bool colon = false;
    if (at(in) == ':') {
      t.text += ':';
      advance(in);
    }
    for (;;) {
      int c = at(in);
      if (c != -1 && name_char(static_cast<unsigned char>(c))) {
        t.text += static_cast<char>(c);
        advance(in);
      } else if (c == ':' && !colon && at(in, 1) != -1 && name_char(static_cast<unsigned char>(at(in, 1)))) {
        colon = true;
        t.text += ':';
        advance(in);
      } else {
        break;
      }
    }
    t.kind = Tok::word;
    t.code = kIdentifierCode;
    // The word gets its code here, at scanning time and not when it is taken. That is why the
    // parser sets currentClassification before it first peeks at a keyword.
    ClassifyIdn(t.text.data(), static_cast<int>(t.text.size()), &t.code, &t.idn);
    return t;
  }

  // Digits beyond any 32-bit value stop counting, so the parser still
  // sees the literal as out of range.
  Token number(eli::InputFile* in, Token& t) {
    // The cap lies above the largest limit the parser tests, 0xffffffff, and is small enough that
    // ten times it fits in 64 bits. A literal such as 99999999999 stops at 4294967296 and keeps
    // its full spelling in text.
    constexpr std::int64_t kCap = std::int64_t{1} << 32;
    t.kind = Tok::integer;
    while (at(in) != -1 && digit(static_cast<unsigned char>(at(in)))) {
      t.value = std::min(kCap, t.value * 10 + (at(in) - '0'));
      t.text += static_cast<char>(at(in));
      advance(in);
    }
    return t;
  }

  // Undoes exactly the writer's escapes; anything else is refused.
  Token string(eli::InputFile* in, Token& t) {
    advance(in);
    std::string value;
    for (;;) {
      int c = at(in);
      if (c == '"') {
        advance(in);
        break;
      }
      if (c < 0x20 || c == 0x7f) {  // the end of the input (-1) among them
        report_at(t.pos, "syntax error: unterminated string or control character in a string");
        t.kind = Tok::bad;
        // A newline is left for the next scan to skip; any other control character is consumed
        // here, since the scan would otherwise meet it again.
        if (c != -1 && c != '\n') advance(in);
        return t;
      }
      if (c == '\\') {
        // The pair is checked before anything is consumed. For an unknown escape only the
        // backslash is passed over, and what follows it is scanned as ordinary tokens.
        int e = at(in, 1);
        if (e != '"' && e != '\\') {
          report_at(t.pos, "syntax error: unknown escape in a string");
          advance(in);
          t.kind = Tok::bad;
          return t;
        }
        advance(in);
        c = e;
      }
      value += static_cast<char>(c);
      advance(in);
    }
    t.kind = Tok::string;
    t.text = value;
    t.str = eli::stostr(value.data(), static_cast<int>(value.size()));
    return t;
  }

  Token punct(eli::InputFile* in, Token& t) {
    // Pairs are tried before single signs, so "<=" does not come out as "<" and "=". At the last
    // character of the input the pair stays empty and matches none of them.
    static const char* const two[] = {"==", "!=", "<=", ">=", "&&", "||", "<<", ">>", "**"};
    std::string pair;
    if (at(in, 1) != -1) pair = {static_cast<char>(at(in)), static_cast<char>(at(in, 1))};
    for (const char* p : two) {
      if (pair == p) {
        advance(in);
        advance(in);
        t.kind = Tok::punct;
        t.text = pair;
        return t;
      }
    }
    int c = at(in);
    advance(in);
    // The test for c > 0 matters because strchr would find a zero byte at the terminator of the
    // list. The character is already consumed, so an illegal one is reported once and scanning
    // moves on.
    if (c > 0 && std::strchr("{}()[];,=<>+-*/%&|^!~?:.", c)) {
      t.kind = Tok::punct;
      t.text = std::string(1, static_cast<char>(c));
      return t;
    }
    t.kind = Tok::bad;
    report_at(t.pos, "syntax error: illegal character");
    return t;
  }
};

// Recursive descent over one token of lookahead, plus one pending word that block items need. A
// method that cannot go on calls fail, which reports and throws; recovering catches at statement
// level, skips the rest of the statement and gives null, which the list builders leave out.
class Parser {
 public:
  Token take() { return scan_.take(); }
  const Token& peek() { return scan_.peek(); }

  // The source: parse statements, then the policy.
  NODEPTR program() {
    eli::POSITION start = peek().pos;
    NODEPTR parse = Mkrule_025(&start);
    // The first token that is not a parse word ends this section for good; from there on
    // everything is read as policy. Namespace and derived statements return null and add nothing
    // to the list.
    while (parse_statement_ahead()) {
      NODEPTR stmt = recovering([&] { return parse_statement(); });
      if (stmt) parse = Mkrule_026(&start, parse, Mkrule_024(&start, stmt));
    }
    NODEPTR policy = nullptr;
    while (peek().kind != Tok::end) {
      NODEPTR item = recovering([&] { return policy_item(); });
      if (item) policy = Mk2rule_1(&start, policy, item);
    }
    return root(start, parse, Mkrule_1(&start, policy));
  }

  // A predicate alone, wrapped as a decision of a function of its own so
  // that it is analysed and checked as in a policy.
  NODEPTR predicate_alone(std::size_t length) {
    eli::POSITION start = peek().pos;
    NODEPTR pred = nullptr;
    // The length is checked before the predicate is parsed, so an overlong one costs a single
    // token and a message. The policy then stays null and the tree holds no function.
    if (length > static_cast<std::size_t>(kMaxPredicateLength)) {
      report_at(start, "predicate longer than " + std::to_string(kMaxPredicateLength) + " characters");
    } else {
      pred = recovering([&] {
        NODEPTR p = predicate();
        // A valid predicate followed by more text is refused here; without this test the rest
        // would be ignored.
        if (peek().kind != Tok::end) fail(peek(), "syntax error: the predicate ends before ");
        return p;
      });
    }
    NODEPTR policy = nullptr;
    if (pred) {
      // Builds the tree of a function whose body is one decide statement, with a single branch for
      // the predicate and an empty block.
      NODEPTR decision = Mkrule_119(&start, pred, Mkrule_19(&start, nullptr));
      NODEPTR body = Mkrule_19(&start, Mkrule_118(&start, Mkrule_120(&start, decision)));
      policy = Mkrule_21(&start, Mkrule_051(&start, eli::GenerateName("lint")), body);
    }
    return root(start, Mkrule_025(&start), Mkrule_1(&start, policy));
  }

 private:
  Scanner scan_;
  int depth_ = 0;
  // A word a block item read to tell a definition from an expression; the
  // definition or expression takes it first.
  Token pending_;
  bool has_pending_ = false;

  static NODEPTR root(eli::POSITION start, NODEPTR parse, NODEPTR policy) {
    return Mkrule_15(&start, Mkrule_023(&start, parse), policy, nullptr, nullptr);
  }

  // Counts one level of nesting for as long as the object lives, which bounds the recursion of the
  // parser. Each method that can call itself again through blocks, brackets or parentheses holds
  // one.
  class Nested {
   public:
    explicit Nested(Parser& p) : p_(p) {
      if (++p_.depth_ > kMaxNesting) {
        // The destructor does not run for an object whose constructor throws, so the level has to
        // be given back here before failing.
        --p_.depth_;
        p_.fail(p_.peek(), "syntax error: nesting deeper than " + std::to_string(kMaxNesting) + " at ");
      }
    }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;
    ~Nested() { --p_.depth_; }

   private:
    Parser& p_;
  };

  [[noreturn]] void fail(const Token& t, const std::string& what) {
    std::string shown = t.kind == Tok::end ? "the end of the source" : t.kind == Tok::string ? "a string" : t.text;
    report_at(t.pos, what + shown);
    throw SyntaxError{};
  }
  [[noreturn]] void unexpected(const Token& t) { fail(t, "syntax error at "); }

  // Runs one statement's parser; after a syntax error skips to the end of
  // that statement so the rest of the source is read.
  template <class F>
  NODEPTR recovering(F f) {
    int depth = depth_;
    try {
      return f();
    } catch (const SyntaxError&) {
      // The error may have struck inside a keyword list or between a pending word and its use.
      // Left as it was, either state would leak into the next statement.
      depth_ = depth;
      has_pending_ = false;
      currentClassification = kIdentifierCode;
      skip_statement();
      return nullptr;
    }
  }
  // Skips from the token that was ahead when the error was thrown. It stops after a ';' outside
  // braces, after an unmatched '}', or at the end of the source. In "{ a; } b;" the first ';' lies
  // inside braces, so the skip runs on to the one after b.
  void skip_statement() {
    int braces = 0;
    for (;;) {
      const Token& t = peek();
      if (t.kind == Tok::end) return;
      if (is(t, "}") && braces == 0) {
        take();
        return;
      }
      if (is(t, "{")) ++braces;
      if (is(t, "}")) --braces;
      Token done = take();
      if (is(done, ";") && braces == 0) return;
    }
  }

  // Reserved words are matched by spelling and not by token code. A string never matches, so "use"
  // in quotes is not the word use.
  static bool is(const Token& t, const char* text) {
    return (t.kind == Tok::punct || t.kind == Tok::word) && t.text == text;
  }
  bool ahead(const char* text) { return is(peek(), text); }
  bool accept(const char* text) {
    if (!ahead(text)) return false;
    take();
    return true;
  }
  Token expect(const char* text) {
    if (!ahead(text)) fail(peek(), std::string("syntax error: ") + text + " expected at ");
    return take();
  }
  Token expect_word() {
    if (peek().kind != Tok::word) fail(peek(), "syntax error: a name expected at ");
    return take();
  }
  Token expect_string() {
    if (peek().kind != Tok::string) fail(peek(), "syntax error: a string expected at ");
    return take();
  }
  // An integer literal, optionally negative, within 32 bits.
  int expect_integer() {
    bool negative = accept("-");
    if (peek().kind != Tok::integer) fail(peek(), "syntax error: an integer expected at ");
    Token t = take();
    // The negative range is one larger: -2147483648 is accepted and 2147483648 is not. A value out
    // of range is reported and becomes 0 without throwing, so the statement is still parsed to its
    // end.
    std::int64_t limit = negative ? (std::int64_t{1} << 31) : (std::int64_t{1} << 31) - 1;
    if (t.value > limit) {
      report_at(t.pos, "integer out of range: " + std::string(negative ? "-" : "") + t.text);
      return 0;
    }
    return static_cast<int>(negative ? -t.value : t.value);
  }

  // --- Parse section

  bool parse_statement_ahead() {
    static const char* const words[] = {"include", "const", "define",    "header", "parse",
                                        "field",   "split", "namespace", "derived"};
    for (const char* w : words)
      if (ahead(w)) return true;
    return false;
  }

  NODEPTR parse_statement() {
    Token kw = take();
    eli::POSITION pos = kw.pos;
    if (kw.text == "include") {
      Token file = expect_string();
      expect(";");
      return Mkrule_16(&file.pos, file.str);  // opens the file: nothing may be read ahead of it
    }
    // The two spellings are "const NAME = N;" and "define NAME N;"; each builds its own rule from
    // the same parts.
    if (kw.text == "const" || kw.text == "define") {
      Token name = expect_word();
      bool first_form = kw.text == "const";
      if (first_form) expect("=");
      int value = expect_integer();
      expect(";");
      NODEPTR def = Mkrule_027(&name.pos, name.idn);
      return first_form ? Mkrule_5(&pos, def, value) : Mkrule_6(&pos, def, value);
    }
    if (kw.text == "header") return header(pos);
    if (kw.text == "parse") {
      Token name = expect_word();
      Token pattern = expect_string();
      if (accept("speHandle")) expect_word();  // the writer's handle; nothing here uses it
      expect(";");
      return Mkrule_34(&pos, Mkrule_040(&name.pos, name.idn), Mkrule_33(&pattern.pos, pattern.str));
    }
    if (kw.text == "field") return field(pos);
    if (kw.text == "split") {
      Token name = expect_word();
      expect("from");
      Token parent = expect_word();
      expect("at");
      Token sep = expect_string();
      // Measured after the escapes are undone, so an escaped quote counts as one character. The
      // cast below keeps the separator's code within 0 to 255.
      if (sep.text.size() != 1) fail(sep, "syntax error: one separator character expected at ");
      expect(";");
      return Mkrule_25(&pos, Mkrule_042(&name.pos, name.idn), Mkrule_043(&parent.pos, parent.idn),
                       static_cast<unsigned char>(sep.text[0]));
    }
    if (kw.text == "namespace") {
      Token name = expect_word();
      expect(";");
      g_namespaces.push_back({name.idn, name.pos});
      return nullptr;
    }
    // Reached for derived, the one word parse_statement_ahead admits that has no test above. A
    // word added to that list needs a branch before this line.
    return derived(pos);
  }

  NODEPTR header(eli::POSITION pos) {
    Token name = expect_word();
    NODEPTR text = nullptr;
    NODEPTR type = nullptr;
    NODEPTR number = nullptr;
    if (accept("text")) {
      Token s = expect_string();
      text = Mkrule_31(&s.pos, s.str);
    }
    // The optional parts are read in this fixed order: text, type, enum. Each missing part gets a
    // rule of its own in the node below, so the children keep their places.
    if (accept("type")) type = Mkrule_036(&pos, Mkrule_037(&pos, constant_expression()));
    if (accept("enum")) number = Mkrule_32(&pos, expect_integer());
    expect(";");
    return Mkrule_30(&pos, Mkrule_042(&name.pos, name.idn), text ? text : Mkrule_038(&pos),
                     type ? type : Mkrule_035(&pos), number ? number : Mkrule_039(&pos));
  }

  NODEPTR constant_expression() {
    if (peek().kind == Tok::word) {
      Token name = take();
      return Mkrule_8(&name.pos, Mkrule_028(&name.pos, name.idn));
    }
    eli::POSITION pos = peek().pos;
    return Mkrule_7(&pos, expect_integer());
  }

  // field NAME from PARENT [extract N] parse PROGRAM [type T] [keywords { k ... }];
  NODEPTR field(eli::POSITION pos) {
    Token name = expect_word();
    expect("from");
    Token parent = expect_word();
    NODEPTR extraction = nullptr;
    if (accept("extract")) extraction = Mkrule_9(&pos, expect_integer());
    expect("parse");
    Token program = expect_word();
    NODEPTR type = nullptr;
    if (accept("type")) {
      Token t = expect_word();
      type = Mkrule_35(&t.pos, Mkrule_126(&t.pos, Mkrule_082(&t.pos, t.idn)));
    }
    eli::POSITION kw_pos = peek().pos;
    NODEPTR keywords = nullptr;
    if (accept("keywords")) {
      expect("{");
      // Set after the brace is taken and before the first keyword is peeked, because the peek
      // classifies the word. By the time the loop ends the closing token has been scanned, so the
      // words after it are ordinary again.
      currentClassification = kKeywordIdentifierCode;
      while (peek().kind == Tok::word) {
        Token k = take();
        keywords = Mk2rule_24(&k.pos, keywords, Mkrule_23(&k.pos, k.idn));
      }
      currentClassification = kIdentifierCode;
      expect("}");
    }
    expect(";");
    return Mkrule_10(&pos, Mkrule_042(&name.pos, name.idn), Mkrule_043(&parent.pos, parent.idn),
                     extraction ? extraction : Mkrule_044(&pos), Mkrule_041(&program.pos, program.idn),
                     type ? type : Mkrule_045(&pos), Mkrule_24(&kw_pos, keywords));
  }

  // derived NAME { expression } type T;
  NODEPTR derived(eli::POSITION pos) {
    Token name = expect_word();
    Token open = expect("{");
    // Only the span of the expression is kept, not a tree. From "derived x { a + b } type int;"
    // the stored text is " a + b ", spaces included.
    std::size_t from = open.offset + 1;
    int braces = 1;
    for (;;) {
      const Token& t = peek();
      if (t.kind == Tok::end) unexpected(t);
      if (is(t, "{")) ++braces;
      // The closing brace is left as the token ahead, which makes text_from end just before it.
      // Braces inside the expression are counted so that only the matching one stops the loop.
      if (is(t, "}") && --braces == 0) break;
      take();
    }
    std::string expression = scan_.text_from(from);
    expect("}");
    expect("type");
    Token type = expect_word();
    expect(";");
    g_derived.push_back({name.idn, expression, type.idn, pos});
    return nullptr;
  }

  // --- Policy section

  NODEPTR policy_item() {
    Token t = peek();
    if (is(t, "use")) {
      take();
      NODEPTR f = field_ref();
      expect(";");
      return Mkrule_18(&t.pos, f);
    }
    if (is(t, "pragma")) return pragma();
    if (is(t, "function")) {
      take();
      Token name = expect_word();
      return Mkrule_21(&name.pos, Mkrule_051(&name.pos, name.idn), block());
    }
    // Any other word at this level is read as the type of a variable definition.
    if (t.kind == Tok::word) return variable_definition();
    unexpected(t);
  }

  NODEPTR pragma() {
    Token kw = take();
    Token which = expect_word();
    NODEPTR node = nullptr;
    if (which.text == "port") {
      node = Mkrule_123(&kw.pos, expect_integer());
    } else {
      static const char* const kinds[] = {"program", "host", "prefix", "suffix"};
      int k = 0;
      while (k < 4 && which.text != kinds[k]) ++k;
      // Reaching 4 means that no kind matched. Otherwise the index picks the rule below, so the
      // order of the names and of the rules must agree.
      if (k == 4) unexpected(which);
      int s = expect_string().str;
      node = k == 0   ? Mkrule_121(&kw.pos, s)
             : k == 1 ? Mkrule_122(&kw.pos, s)
             : k == 2 ? Mkrule_124(&kw.pos, s)
                      : Mkrule_125(&kw.pos, s);
    }
    expect(";");
    return node;
  }

  NODEPTR variable_definition() {
    // The type goes through pending_ so that this path and block_item can share
    // variable_definition_after.
    pending_ = expect_word();
    has_pending_ = true;
    return variable_definition_after();
  }

  NODEPTR block() {
    Nested nested(*this);
    eli::POSITION pos = expect("{").pos;
    NODEPTR items = nullptr;
    while (!ahead("}")) {
      // Needed for the loop to finish: at the end of the source skip_statement consumes nothing,
      // so recovering inside this loop would repeat for ever. Thrown from here, the error goes to
      // the caller's recovery.
      if (peek().kind == Tok::end) unexpected(peek());
      NODEPTR item = recovering([&] { return block_item(); });
      if (item) items = Mk2rule_19(&pos, items, item);
    }
    take();
    return Mkrule_19(&pos, items);
  }

  // A variable definition is two words in a row; anything else is a
  // statement.
  NODEPTR block_item() {
    const Token& t = peek();
    if (t.kind == Tok::word && !statement_word(t.text)) {
      Token first = take();
      // One word has been taken and the next decides: "int x;" is a definition, while "x = 1;" is
      // an expression whose first word is handed to primary_expr. Whichever reads the pending word
      // also clears the flag, or the word would turn up again in a later expression.
      bool definition = peek().kind == Tok::word;
      pending_ = first;
      has_pending_ = true;
      if (definition) return variable_definition_after();
      NODEPTR e = expression();
      expect(";");
      return Mkrule_22(&first.pos, e);
    }
    return statement();
  }

  // TYPE NAME [ "[" bits "]" ] ; the type already read.
  NODEPTR variable_definition_after() {
    Token type = pending_;
    has_pending_ = false;
    NODEPTR denoter = Mkrule_126(&type.pos, Mkrule_082(&type.pos, type.idn));
    Token name = expect_word();
    NODEPTR size = nullptr;
    if (accept("[")) {
      eli::POSITION p = peek().pos;
      size = Mkrule_127(&p, expect_integer());
      expect("]");
    }
    expect(";");
    NODEPTR def = Mkrule_053(&name.pos, name.idn);
    return size ? Mkrule_128(&type.pos, denoter, size, def) : Mkrule_052(&type.pos, denoter, def);
  }

  // The words that begin a statement and so cannot begin an expression or a definition in a block.
  // A new statement word must be added here and handled in statement or action; listed here alone
  // it would fall through to string_action, which gives null for it.
  static bool statement_word(const std::string& w) {
    static const char* const words[] = {"if",
                                        "while",
                                        "until",
                                        "unless",
                                        "select",
                                        "decide",
                                        "tunnel",
                                        "close",
                                        "forward",
                                        "redirect",
                                        "deleteHeader",
                                        "locationHeader",
                                        "insertHeader",
                                        "sourceipHeader",
                                        "sslcipherHeader",
                                        "cookiePersist",
                                        "dynamicCookiePersist",
                                        "stickyHeader",
                                        "dstickyHeader",
                                        "endOfHeaders",
                                        "redirectPrefix",
                                        "query",
                                        "cookie"};
    for (const char* s : words)
      if (w == s) return true;
    return false;
  }

  NODEPTR statement() {
    const Token& t = peek();
    eli::POSITION pos = t.pos;
    if (is(t, ";")) {
      take();
      return Mkrule_22(&pos, Mkrule_022(&pos));
    }
    if (t.kind != Tok::word) {
      NODEPTR e = expression();
      expect(";");
      return Mkrule_22(&pos, e);
    }
    // The position was copied above because t refers to the buffered token, which later scans
    // replace.
    std::string w = take().text;
    if (w == "if" || w == "while" || w == "until" || w == "unless") return conditional(w, pos);
    if (w == "select" || w == "decide") return choices(w == "select", pos);
    return action(w, pos);
  }

  NODEPTR conditional(const std::string& w, eli::POSITION pos) {
    expect("(");
    NODEPTR cond = expression();
    expect(")");
    NODEPTR body = block();
    if (w == "if") {
      // After else comes a block, so a further if has to be written inside its braces.
      if (accept("else")) return Mkrule_047(&pos, cond, body, block());
      return Mkrule_2(&pos, cond, body);
    }
    if (w == "while") return Mkrule_048(&pos, cond, body);
    if (w == "until") return Mkrule_049(&pos, cond, body);
    return Mkrule_050(&pos, cond, body);
  }

  // select { case PREDICATE BLOCK ... } or decide { when PREDICATE BLOCK ... }
  NODEPTR choices(bool selection, eli::POSITION pos) {
    Nested nested(*this);
    expect("{");
    NODEPTR list = nullptr;
    const char* word = selection ? "case" : "when";
    // An empty list is accepted. Each branch must begin with the one word that fits the statement,
    // and anything else is a syntax error for the whole select or decide.
    while (!accept("}")) {
      Token w = expect(word);
      NODEPTR p = predicate();
      NODEPTR b = block();
      NODEPTR one = selection ? Mkrule_117(&w.pos, p, b) : Mkrule_119(&w.pos, p, b);
      list = selection ? Mk2rule_4(&w.pos, list, one) : Mk2rule_120(&w.pos, list, one);
    }
    return selection ? Mkrule_4(&pos, list) : Mkrule_120(&pos, list);
  }

  NODEPTR action(const std::string& w, eli::POSITION pos) {
    NODEPTR node = nullptr;
    if (w == "tunnel") {
      node = Mkrule_100(&pos);
    } else if (w == "close") {
      node = Mkrule_101(&pos);
    } else if (w == "forward") {
      node = Mkrule_102(&pos, expect_integer());
    } else if (w == "deleteHeader" || w == "locationHeader") {
      NODEPTR f = field_ref();
      node = w == "deleteHeader" ? Mkrule_104(&pos, f) : Mkrule_105(&pos, f);
    } else if (w == "cookiePersist" || w == "stickyHeader") {
      // The two strings are read in separate statements because C++ does not fix the order in
      // which arguments are evaluated; read inside the call, they could change places.
      int a = expect_string().str;
      int b = expect_string().str;
      node = w == "cookiePersist" ? Mkrule_109(&pos, a, b) : Mkrule_111(&pos, a, b);
    } else if (w == "dynamicCookiePersist") {
      int a = expect_string().str;
      int b = expect_string().str;
      node = Mkrule_110(&pos, a, b, expect_integer());
    } else if (w == "dstickyHeader") {
      node = Mkrule_112(&pos);
    } else if (w == "endOfHeaders") {
      node = Mkrule_113(&pos);
    } else {
      // Every statement word without a branch above arrives here and is expected to have one
      // string operand.
      node = string_action(w, &pos, expect_string().str);
    }
    expect(";");
    return node;
  }

  // The actions whose one operand is a string.
  static NODEPTR string_action(const std::string& w, eli::POSITION* pos, int s) {
    if (w == "redirect") return Mkrule_103(pos, s);
    if (w == "insertHeader") return Mkrule_106(pos, s);
    if (w == "sourceipHeader") return Mkrule_107(pos, s);
    if (w == "sslcipherHeader") return Mkrule_108(pos, s);
    if (w == "redirectPrefix") return Mkrule_114(pos, s);
    if (w == "query") return Mkrule_115(pos, s);
    if (w == "cookie") return Mkrule_116(pos, s);
    return nullptr;
  }

  // --- Expressions of function bodies, loosest first

  NODEPTR expression() {
    // Assignment groups to the right: "a = b = c" takes a as the left side, and the recursive call
    // reads "b = c". Any conditional expression is accepted on the left at this point.
    NODEPTR left = conditional_expr();
    if (ahead("=")) {
      Token op = take();
      Nested nested(*this);
      NODEPTR right = expression();
      return Mkrule_13(&op.pos, left, Mkrule_020(&op.pos), right);
    }
    return left;
  }

  NODEPTR conditional_expr() {
    NODEPTR c = binary(0);
    if (!ahead("?")) return c;
    Token op = take();
    Nested nested(*this);
    NODEPTR a = expression();
    expect(":");
    // The last part calls this method again, so "a ? b : c ? d : e" reads as "a ? b : (c ? d :
    // e)". The middle part may itself be an assignment.
    return Mkrule_019(&op.pos, c, a, conditional_expr());
  }

  // Levels of binary operators, loosest first; each sign builds its rule.
  NODEPTR binary(int level) {
    static const std::vector<std::vector<const char*>> levels = {
        {"||"},       {"&&"},     {"|"},           {"^"}, {"&"}, {"==", "!="}, {"<", ">", "<=", ">="},
        {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}, {"**"}};
    if (level == static_cast<int>(levels.size())) return postfix();
    NODEPTR left = binary(level + 1);
    for (;;) {
      const char* sign = nullptr;
      for (const char* s : levels[static_cast<std::size_t>(level)])
        if (ahead(s)) sign = s;
      if (!sign) return left;
      Token op = take();
      NODEPTR right = binary(level + 1);
      left = combine(op, left, right);
    }
  }

  static NODEPTR combine(Token& op, NODEPTR l, NODEPTR r) {
    eli::POSITION* p = &op.pos;
    const std::string& s = op.text;
    if (s == "+") return Mkrule_20(p, l, Mkrule_26(p), r);
    if (s == "-") return Mkrule_20(p, l, Mkrule_27(p), r);
    if (s == ">") return Mkrule_20(p, l, Mkrule_28(p), r);
    if (s == "==") return Mkrule_20(p, l, Mkrule_29(p), r);
    if (s == "<") return Mkrule_20(p, l, Mkrule_008(p), r);
    if (s == "<=") return Mkrule_20(p, l, Mkrule_009(p), r);
    if (s == ">=") return Mkrule_20(p, l, Mkrule_012(p), r);
    if (s == "!=") return Mkrule_000(p, l, r);
    if (s == "<<") return Mkrule_006(p, l, r);
    if (s == ">>") return Mkrule_007(p, l, r);
    if (s == "&") return Mkrule_010(p, l, r);
    if (s == "**") return Mkrule_011(p, l, r);
    if (s == "^") return Mkrule_014(p, l, Mkrule_013(p), r);
    if (s == "|") return Mkrule_016(p, l, Mkrule_015(p), r);
    if (s == "||") return Mkrule_017(p, l, r);
    if (s == "&&") return Mkrule_018(p, l, r);
    if (s == "*") return Mkrule_005(p, l, Mkrule_002(p), r);
    if (s == "/") return Mkrule_005(p, l, Mkrule_003(p), r);
    // What remains is "%". A sign added to the table in binary needs its own test above, or it
    // would be built as this one.
    return Mkrule_005(p, l, Mkrule_004(p), r);
  }

  NODEPTR postfix() {
    NODEPTR e = primary_expr();
    // Indexes group to the left: in "a[i][j]" the node for "a[i]" becomes the base of the second
    // index.
    while (ahead("[")) {
      Token open = take();
      Nested nested(*this);
      NODEPTR index = expression();
      expect("]");
      e = Mkrule_021(&open.pos, e, index);
    }
    return e;
  }

  NODEPTR primary_expr() {
    // A pending word comes before the scanner's next token, since it was read first.
    Token t = has_pending_ ? pending_ : take();
    has_pending_ = false;
    if (t.kind == Tok::integer) {
      if (t.value > (std::int64_t{1} << 31) - 1) report_at(t.pos, "integer out of range: " + t.text);
      // A literal too large for an int has been reported and becomes 0, so the tree is still
      // complete.
      return Mkrule_11(&t.pos, t.value > (std::int64_t{1} << 31) - 1 ? 0 : static_cast<int>(t.value));
    }
    if (t.kind == Tok::string) return Mkrule_12(&t.pos, t.str);
    if (is(t, "(")) {
      Nested nested(*this);
      NODEPTR e = expression();
      expect(")");
      return e;
    }
    if (t.kind == Tok::word) {
      // A word before "(" is always taken as a type to convert to, so this grammar has no call
      // syntax.
      if (ahead("(")) {  // TYPE(expression): a conversion
        take();
        Nested nested(*this);
        NODEPTR e = expression();
        expect(")");
        return Mkrule_001(&t.pos, Mkrule_082(&t.pos, t.idn), e);
      }
      return Mkrule_14(&t.pos, Mkrule_054(&t.pos, t.idn));
    }
    unexpected(t);
  }

  // --- Predicates

  NODEPTR predicate() {
    eli::POSITION pos = peek().pos;
    return Mkrule_82(&pos, condition());
  }

  NODEPTR condition() {
    eli::POSITION pos = peek().pos;
    return Mkrule_83(&pos, disjunction());
  }

  NODEPTR disjunction() {
    eli::POSITION pos = peek().pos;
    // In "a or b and c" each operand is a whole conjunction, so "b and c" is joined before the or
    // is applied. Repeated operators group to the left, and the word and sign forms of an operator
    // differ only in the rule they build.
    NODEPTR left = Mkrule_95(&pos, conjunction());
    for (;;) {
      NODEPTR op = nullptr;
      if (ahead("or")) op = Mkrule_39(&pos);
      if (ahead("||")) op = Mkrule_40(&pos);
      if (!op) return left;
      take();
      left = Mkrule_96(&pos, left, op, conjunction());
    }
  }

  NODEPTR conjunction() {
    eli::POSITION pos = peek().pos;
    NODEPTR left = Mkrule_84(&pos, comparison());
    for (;;) {
      NODEPTR op = nullptr;
      if (ahead("and")) op = Mkrule_37(&pos);
      if (ahead("&&")) op = Mkrule_38(&pos);
      if (!op) return left;
      take();
      left = Mkrule_97(&pos, left, op, comparison());
    }
  }

  // A negation covers one primary only: "not a and b" reads as "(not a) and b", and anything wider
  // needs parentheses.
  NODEPTR comparison() {
    eli::POSITION pos = peek().pos;
    NODEPTR op = nullptr;
    if (ahead("not")) op = Mkrule_41(&pos);
    if (ahead("!")) op = Mkrule_42(&pos);
    if (!op) return Mkrule_86(&pos, primary());
    take();
    return Mkrule_98(&pos, op, primary());
  }

  NODEPTR primary() {
    // Parentheses lead back here through condition, so this is where the nesting of predicates is
    // bounded.
    Nested nested(*this);
    Token t = peek();
    eli::POSITION pos = t.pos;
    if (accept("(")) {
      NODEPTR c = condition();
      expect(")");
      return Mkrule_99(&pos, c);
    }
    if (t.kind != Tok::word) unexpected(t);
    static const char* const builtins[] = {"true", "false", "CD", "CI", "SSLI", "SCI"};
    for (int k = 0; k < 6; ++k) {
      // The built-in words are tested before a field is read, so a predicate cannot name a field
      // spelled like one of them. The switch depends on the order of the table.
      if (t.text != builtins[k]) continue;
      take();
      switch (k) {
        case 0: return Mkrule_87(&pos);
        case 1: return Mkrule_88(&pos);
        case 2: return Mkrule_89(&pos);
        case 3: return Mkrule_90(&pos);
        case 4: return Mkrule_91(&pos);
        default: return Mkrule_92(&pos);
      }
    }
    if (t.text == "oneport" || t.text == "allports" || t.text == "length") {
      take();
      expect("(");
      NODEPTR f = field_ref();
      expect(")");
      if (t.text == "oneport") return Mkrule_93(&pos, f);
      if (t.text == "allports") return Mkrule_94(&pos, f);
      // Only length goes on to an operator and an integer; the two port tests are complete after
      // the closing parenthesis. The operator is read into a variable first so that it is consumed
      // before the integer.
      NODEPTR op = length_operator();
      return Mkrule_85(&pos, Mkrule_81(&pos, Mkrule_36(&pos, f), op, expect_integer()));
    }
    return Mkrule_85(&pos, relation());
  }

  // The token after the field chooses the form. Whatever is not one of the named relations must be
  // a comparison sign, and then the kind of the right operand picks between the string and the
  // integer rules.
  NODEPTR relation() {
    eli::POSITION pos = peek().pos;
    NODEPTR f = field_ref();
    const Token& t = peek();
    if (is(t, "present") || is(t, "absent")) {
      bool present = is(take(), "present");
      return Mkrule_78(&pos, f, present ? Mkrule_61(&pos, Mkrule_060(&pos)) : Mkrule_62(&pos, Mkrule_061(&pos)));
    }
    if (is(t, "matches") || is(t, "~")) {
      NODEPTR m = is(take(), "matches") ? Mkrule_055(&pos) : Mkrule_056(&pos);
      // A string here is a pattern; otherwise an address with an optional mask must follow.
      if (peek().kind == Tok::string) return Mkrule_73(&pos, f, m, take().str);
      return Mkrule_74(&pos, f, m, address_spec());
    }
    if (is(t, "contains") || is(t, "includes") || is(t, "is")) {
      Token op = take();
      NODEPTR kind = op.text == "contains"   ? Mkrule_057(&pos)
                     : op.text == "includes" ? Mkrule_058(&pos)
                                             : Mkrule_059(&pos);
      // The relation word has been taken and nothing scanned beyond it, so the keyword itself is
      // the first word to get this code.
      currentClassification = kKeywordIdentifierCode;
      Token k = expect_word_then_ordinary();
      NODEPTR kw = Mkrule_70(&k.pos, Mkrule_046(&k.pos, k.idn));
      return op.text == "is" ? Mkrule_77(&pos, f, kind, kw) : Mkrule_76(&pos, f, kind, kw);
    }
    if (is(t, "has")) {
      // Reads the form FIELD has "NAME" OPERATOR VALUE, where the value is a string or an integer.
      take();
      NODEPTR ext = Mkrule_081(&pos, Mkrule_062(&pos));
      NODEPTR name = Mkrule_71(&pos, expect_string().str);
      Token op = take();
      if (peek().kind == Tok::string) return Mkrule_79(&pos, f, ext, name, string_operator(op), take().str);
      NODEPTR iop = integer_operator(op);
      return Mkrule_80(&pos, f, ext, name, iop, expect_integer());
    }
    Token op = take();
    if (peek().kind == Tok::string) return Mkrule_72(&pos, f, string_operator(op), take().str);
    NODEPTR iop = integer_operator(op);
    return Mkrule_75(&pos, f, iop, expect_integer());
  }

  Token expect_word_then_ordinary() {
    if (peek().kind != Tok::word) {
      currentClassification = kIdentifierCode;
      fail(peek(), "syntax error: a keyword expected at ");
    }
    Token k = take();
    // take does not scan past the keyword, so the word after it already gets the ordinary code.
    // The failing path above resets the code too.
    currentClassification = kIdentifierCode;
    return k;
  }

  // The index is shared by the three operator methods below, and their switches rely on this
  // order; note that ">" is 2 and "<" is 3. A token that is no comparison sign is a syntax error
  // at its own position.
  int comparison_index(const Token& op) {
    static const char* const signs[] = {"==", "!=", ">", "<", "<=", ">="};
    for (int k = 0; k < 6; ++k)
      if (is(op, signs[k])) return k;
    unexpected(op);
  }
  NODEPTR string_operator(const Token& op) {
    eli::POSITION pos = op.pos;
    switch (comparison_index(op)) {
      case 0: return Mkrule_49(&pos, Mkrule_063(&pos));
      case 1: return Mkrule_50(&pos, Mkrule_064(&pos));
      case 2: return Mkrule_51(&pos, Mkrule_066(&pos));
      case 3: return Mkrule_52(&pos, Mkrule_065(&pos));
      case 4: return Mkrule_53(&pos, Mkrule_067(&pos));
      default: return Mkrule_54(&pos, Mkrule_068(&pos));
    }
  }
  NODEPTR integer_operator(const Token& op) {
    eli::POSITION pos = op.pos;
    switch (comparison_index(op)) {
      case 0: return Mkrule_43(&pos, Mkrule_069(&pos));
      case 1: return Mkrule_44(&pos, Mkrule_070(&pos));
      case 2: return Mkrule_45(&pos, Mkrule_072(&pos));
      case 3: return Mkrule_46(&pos, Mkrule_071(&pos));
      case 4: return Mkrule_47(&pos, Mkrule_073(&pos));
      default: return Mkrule_48(&pos, Mkrule_074(&pos));
    }
  }
  // Takes its operator itself, while the string and integer forms get theirs from a caller that
  // had to look at the operand first.
  NODEPTR length_operator() {
    Token op = take();
    eli::POSITION pos = op.pos;
    switch (comparison_index(op)) {
      case 0: return Mkrule_55(&pos, Mkrule_075(&pos));
      case 1: return Mkrule_56(&pos, Mkrule_076(&pos));
      case 2: return Mkrule_57(&pos, Mkrule_078(&pos));
      case 3: return Mkrule_58(&pos, Mkrule_077(&pos));
      case 4: return Mkrule_59(&pos, Mkrule_079(&pos));
      default: return Mkrule_60(&pos, Mkrule_080(&pos));
    }
  }

  // ADDRESS [/ MASK], an address or mask a dotted quad or one integer.
  NODEPTR address_spec() {
    eli::POSITION pos = peek().pos;
    NODEPTR address = address_or_quad(true);
    if (!accept("/")) return Mkrule_69(&pos, address);
    return Mkrule_68(&pos, address, address_or_quad(false));
  }
  // The flag says whether the value is wrapped as an address or as a mask; the reading is the same
  // for both.
  NODEPTR address_or_quad(bool address) {
    eli::POSITION pos = peek().pos;
    Token first = take();
    if (first.kind != Tok::integer) unexpected(first);
    if (!ahead(".")) {
      // A single integer may use all 32 bits and is kept as the same bits in an int: 4294967040,
      // which is 0xffffff00, is stored as -256. A larger value is reported and becomes 0.
      int v = first.value > 0xffffffffLL ? 0 : static_cast<int>(static_cast<std::uint32_t>(first.value));
      if (first.value > 0xffffffffLL) report_at(first.pos, "integer out of range: " + first.text);
      return address ? Mkrule_67(&pos, v) : Mkrule_66(&pos, v);
    }
    int octets[4] = {clamp_octet(first), 0, 0, 0};
    for (int k = 1; k < 4; ++k) {
      expect(".");
      Token o = take();
      if (o.kind != Tok::integer) unexpected(o);
      octets[k] = clamp_octet(o);
    }
    NODEPTR quad = Mkrule_63(&pos, octets[0], octets[1], octets[2], octets[3]);
    return address ? Mkrule_64(&pos, quad) : Mkrule_65(&pos, quad);
  }
  // An octet keeps its value for the range check; only a value beyond any
  // integer is cut, so it still reads as out of range.
  static int clamp_octet(const Token& t) { return t.value > 0x7fffffff ? 0x7fffffff : static_cast<int>(t.value); }

  NODEPTR field_ref() {
    Token name = expect_word();
    return Mkrule_17(&name.pos, Mkrule_043(&name.pos, name.idn));
  }
};

// The predicate's own characters: a line end that closes the file is not
// the operator's text.
std::size_t predicate_length(const std::string& text) {
  std::size_t n = text.size();
  // At most one line end is dropped: "a\r\n" has length 1, but "a\n\n" has length 2.
  if (n > 0 && text[n - 1] == '\n') --n;
  if (n > 0 && text[n - 1] == '\r') --n;
  return n;
}

}  // namespace

const std::vector<NamespaceStatement>& Namespaces() { return g_namespaces; }
const std::vector<DerivedStatement>& DerivedStatements() { return g_derived; }
void ResetSourceStatements() {
  g_namespaces.clear();
  g_derived.clear();
  g_includes_allowed = true;
}
bool IncludesAllowed() { return g_includes_allowed; }

// Counts the tokens without the final end token; illegal ones are counted too. No tree is built
// here, so an include statement is counted as plain tokens.
int ScanSource() {
  Scanner scanner;
  int tokens = 0;
  while (scanner.take().kind != Tok::end) ++tokens;
  return tokens;
}

void ParseSource() {
  InstallEvaluator();
  currentClassification = kIdentifierCode;
  // The parser comes before the length is measured because its scanner calls ReadInput on the
  // current input when it is constructed.
  Parser parser;
  eli::InputFile* source = eli::CurrentInput();
  // With neither policy kind selected the source is a single predicate. Includes are switched off
  // before its parsing begins, and a null source counts as length 0.
  if (RequestPolicy == 0 && ResponsePolicy == 0) {
    g_includes_allowed = false;
    parser.predicate_alone(source ? predicate_length(source->text) : 0);
  } else {
    parser.program();
  }
  currentClassification = kIdentifierCode;
}

}  // namespace zorm
