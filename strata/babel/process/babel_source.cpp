// The zorm source of a service's or a group's programs.

#include "strata/babel/process/babel_source.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <map>
#include <set>

#include "strata/corral/corral_lists.h"

namespace strata::babel {

namespace {

// A colon is left out here and names_of accepts it beside these, so a scoped name still comes out
// as one token. With '-' and '/' in the set, "a-b" is one name, not a subtraction.
bool name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '@' || c == '/' || c == '-';
}

// The headers a transform can delete: those the data path's engine gives
// its programs by name (each header entry under its two names). Any other
// header, Upgrade and Expect among them or a scoped name, compiles but
// names nothing there: the engine would refuse the whole program.
bool deletable(std::string_view name) {
  // Names match exactly, case included: "Host" is found, "host" is not. An empty name is not in
  // the list, so a transform that deletes nothing gets no deleteHeader statement.
  static constexpr std::string_view kPublished[] = {
      "Accept",
      "ACCEPT",
      "AcceptLanguage",
      "ACCEPT_LANGUAGE",
      "COOKIE",
      "Connection",
      "CONNECTION",
      "ContentLength",
      "CONTENT_LENGTH",
      "Host",
      "HOST_HEADER",
      "KeepAlive",
      "KEEP_ALIVE",
      "Range",
      "RANGE",
      "Referer",
      "REFERER",
      "TransferEncoding",
      "TRANSFER_ENCODING",
      "UserAgent",
      "USER_AGENT",
      "AcceptESI",
      "ACCEPT_ESI",
      "Location",
      "LOCATION",
      "Server",
      "SERVER",
  };
  return std::find(std::begin(kPublished), std::end(kPublished), name) != std::end(kPublished);
}

std::string number(uint32_t n) { return std::to_string(n); }

// The inserted header's statement. The stored header ends in an escaped
// line end ("\\r\\n" as four characters); the statement takes the line
// alone, the engine ends it: the escape would reach the message as text.
std::string insert_header(std::string_view stored) {
  constexpr std::string_view kEscapedLineEnd = "\\r\\n";
  while (stored.ends_with(kEscapedLineEnd)) stored.remove_suffix(kEscapedLineEnd.size());
  // Quoting has to come after the strip: literal doubles each backslash, and the escaped line end
  // would no longer match.
  return "insertHeader " + BabelSource::literal(stored) + ";";
}

// The text a switch-managed cookie writes around its hash.
std::string cookie_suffix(const CookiePersistenceTableStruct& cookie) {
  // The path is written even when empty. Path "/", domain "a.b" and secure give "; path=/;
  // domain=a.b; secure".
  std::string suffix = "; path=" + cookie.cookiePath;
  if (!cookie.cookieDomain.empty()) suffix += "; domain=" + cookie.cookieDomain;
  // A delta expiry gets no text here: statementsOf passes its seconds to dynamicCookiePersist
  // instead.
  if (cookie.expiryKind == kCookieExpiryAbsolute && !cookie.expires.empty()) suffix += "; expires=" + cookie.expires;
  if (cookie.secure) suffix += "; secure";
  return suffix;
}

// A rule of a record that names an object rule; none when the rule is
// missing.
template <class Record>
bool add_rule(std::vector<BabelSourceRule>& rules, Record& record, BabelRecords& records,
              std::vector<std::string> statements) {
  const ObjectRuleTableStruct* rule = records.objectRule(record.objectRule);
  if (!rule) return false;
  // The callback holds the record by reference, so it may be called only while that record still
  // stands. After a failed compile, compileRecord builds the program anew and marks faults through
  // the new rules.
  rules.push_back(
      {record.name, rule->predicate, std::move(statements), [&record] { record.compileState |= kCompileRejected; }});
  return true;
}

// A header the transform deletes that the engine cannot delete refuses the
// transform rather than reach the source.
template <class Record>
void add_transform(std::vector<BabelSourceRule>& rules, Record& record, BabelRecords& records) {
  // Each statement becomes a rule of its own under the same predicate: a transform that deletes
  // one header and inserts another yields two "when" entries.
  for (std::string& statement : BabelSource::statementsOf(record)) add_rule(rules, record, records, {statement});
  // The order of the tests matters: add_rule runs last and must succeed before rules.back() is
  // touched, else the mark would fall on another record's rule or on an empty vector. The rule
  // carries no statements. It is there to be refused, which makes predicatesParse return false and
  // keeps the source from being compiled.
  if (!record.deleteHeader.empty() && !deletable(record.deleteHeader) && add_rule(rules, record, records, {}))
    rules.back().refused = true;
}

// Writes one function with an entry for each rule, and notes in each rule the source lines it
// covers. `line` is shared with the caller, so the count runs on from one function to the next.
void append_rules(std::string& text, size_t& line, const char* function, const char* block, const char* choice,
                  std::vector<BabelSourceRule>& rules) {
  if (rules.empty()) return;
  // Text must be appended through here only, so that `line` stays the number of the line the next
  // character lands on. Line ends inside predicates and statements are counted too.
  const auto add = [&](const std::string& piece) {
    text += piece;
    line += size_t(std::count(piece.begin(), piece.end(), '\n'));
  };
  add(std::string("function ") + function + " {\n  " + block + " {\n");
  for (BabelSourceRule& rule : rules) {
    rule.firstLine = line;
    // The predicate stands on lines of its own: a comment in it ends with
    // its line and takes nothing of the block.
    add(std::string("    ") + choice + "\n" + rule.predicate + "\n    {");
    for (const std::string& statement : rule.statements) add(" " + statement);
    // Taken before the closing line end is added, so the ranges of neighbouring rules never
    // overlap.
    rule.lastLine = line;
    add(" }\n");
  }
  add("  }\n}\n");
}

}  // namespace

// Only the quote and the backslash are escaped, and names_of skips the same backslash pairs when
// it passes over a string. Any other character, a line end included, goes through unchanged.
std::string BabelSource::literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Dots and slashes also become '_', so "web/a.b" gives "web_a_b.zs" and the result names no other
// directory. An empty name gives "_.zs".
std::string BabelSource::fileName(std::string_view name) {
  std::string file(name);
  for (char& c : file)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '@') c = '_';
  return (file.empty() ? std::string("_") : file) + ".zs";
}

std::vector<std::string> BabelSource::statementsOf(const ReqPolicyTableStruct& policy,
                                                   const CookiePersistenceTableStruct* cookie) {
  // The program reports its choice by the policy's index, not its name, and this statement is
  // there whatever the persistence.
  std::vector<std::string> statements = {"forward " + number(policy.index) + ";"};
  if (policy.persistType == kPersistFieldHash && !policy.fieldPrefix.empty())
    statements.push_back("query " + literal(policy.fieldPrefix) + ";");
  // Without a cookie profile the policy still forwards, but without persistence.
  if (policy.persistType == kPersistSwitchCookie && cookie) {
    // The engine reads the cookie back as a number of any base: the key's
    // eight hexadecimal digits stand behind "0x".
    statements.push_back("cookie " + literal(cookie->cookieName) + ";");
    // The engine's hash goes between the two texts. Cookie "SID" with path "/" gives "Set-Cookie:
    // SID=0x" before it and "; path=/" after it.
    const std::string prefix = literal("Set-Cookie: " + cookie->cookieName + "=0x"),
                      suffix = literal(cookie_suffix(*cookie));
    // The seconds are capped at the largest int, so a larger deltaSeconds is written as
    // 2147483647.
    if (cookie->expiryKind == kCookieExpiryDelta)
      statements.push_back("dynamicCookiePersist " + prefix + " " + suffix + " " +
                           number(std::min<uint32_t>(cookie->deltaSeconds, INT_MAX)) + ";");
    else
      statements.push_back("cookiePersist " + prefix + " " + suffix + ";");
  }
  return statements;
}

std::vector<std::string> BabelSource::statementsOf(const RespPolicyTableStruct& policy) {
  return {"forward " + number(policy.index) + ";"};
}

std::vector<std::string> BabelSource::statementsOf(const ReqTransformTableStruct& transform) {
  std::vector<std::string> statements;
  // The header's name goes into the source bare, not as a literal, so only a name from the
  // published list may pass. add_transform deals with the others.
  if (deletable(transform.deleteHeader)) statements.push_back("deleteHeader " + transform.deleteHeader + ";");
  if (!transform.customHeader.empty()) statements.push_back(insert_header(transform.customHeader));
  if (transform.insertSrcIp) statements.push_back("sourceipHeader " + literal(transform.srcIpHeader) + ";");
  if (transform.insertSslCipher) statements.push_back("sslcipherHeader " + literal(transform.sslCipherHeader) + ";");
  return statements;
}

std::vector<std::string> BabelSource::statementsOf(const RespTransformTableStruct& transform) {
  std::vector<std::string> statements;
  if (deletable(transform.deleteHeader)) statements.push_back("deleteHeader " + transform.deleteHeader + ";");
  if (!transform.customHeader.empty()) statements.push_back(insert_header(transform.customHeader));
  return statements;
}

BabelSourceProgram BabelSource::ofService(const VirtServiceTableStruct& vs, BabelRecords& records) {
  BabelSourceProgram program;
  program.programName = "vs" + number(vs.index);
  program.host = vs.hostName;
  program.port = vs.port;
  // Rules keep the order of the service's list. A name without a record, or a record whose object
  // rule is missing, is passed over without an error.
  for (const std::string& name : vs.reqPolicies)
    if (ReqPolicyTableStruct* policy = records.requestPolicy(name))
      add_rule(program.policies, *policy, records, statementsOf(*policy, records.cookieProfile(policy->cookiePersist)));
  for (const std::string& name : vs.reqTransforms)
    if (ReqTransformTableStruct* transform = records.requestTransform(name))
      add_transform(program.transforms, *transform, records);
  return program;
}

// The SCI rule is added even when both lists are empty, so a group's source always has a transform
// function. No record stands behind that rule, so its fault callback does nothing.
BabelSourceProgram BabelSource::ofGroup(const ServiceGroupTableStruct& group, BabelRecords& records) {
  BabelSourceProgram program;
  program.response = true;
  program.programName = "sg" + number(group.index);
  for (const _corralNameList* node = group.ppList; node; node = node->next)
    if (RespPolicyTableStruct* policy = records.responsePolicy(node->name))
      add_rule(program.policies, *policy, records, statementsOf(*policy));
  for (const _corralNameList* node = group.ptList; node; node = node->next)
    if (RespTransformTableStruct* transform = records.responseTransform(node->name))
      add_transform(program.transforms, *transform, records);
  // The switch-managed cookie of a switch-cookie request policy: the engine
  // asks for it (SCI) with the response of a request that came without a
  // cookie it knows, and writes it as the request's policy names it.
  program.transforms.push_back({"", "SCI", {"stickyHeader \"\" \"\";"}, [] {}});
  return program;
}

// Besides building the source, this sets the line range of each rule, which ruleAt relies on. That
// is why compileRecord calls it on the rebuilt program and drops the text.
std::string BabelSource::text(BabelSourceProgram& program) {
  std::string text =
      std::string("include ") + literal(kConfig) + ";\npragma program " + literal(program.programName) + ";\n";
  size_t line = 3;
  if (!program.response) {
    text += "pragma host " + literal(program.host) + ";\npragma port " + number(program.port) + ";\n";
    line += 2;
  }
  append_rules(text, line, "policy", "select", "case", program.policies);
  append_rules(text, line, "transform", "decide", "when", program.transforms);
  return text;
}

std::string BabelSource::lintText(const std::string& predicate, bool usePending) {
  return std::string("include ") + literal(usePending ? kPendingConfig : kConfig) +
         ";\nfunction policy {\n  select {\n    case\n" + predicate + "\n    { }\n  }\n}\n";
}

BabelSourceRule* BabelSource::ruleAt(BabelSourceProgram& program, size_t line) {
  for (auto* rules : {&program.policies, &program.transforms})
    for (BabelSourceRule& rule : *rules)
      if (line >= rule.firstLine && line <= rule.lastLine) return &rule;
  return nullptr;
}

std::string BabelSource::firstError(std::string_view listing) {
  for (size_t at = 0; at < listing.size();) {
    // The last line may lack a line end; find then returns npos and the minimum brings it back to
    // the listing's size.
    const size_t end = std::min(listing.find('\n', at), listing.size());
    const std::string_view line = listing.substr(at, end - at);
    if (line.find(": ERROR: ") != std::string_view::npos) return std::string(line);
    at = end + 1;
  }
  return {};
}

size_t BabelSource::firstErrorLine(std::string_view listing) {
  const std::string error = firstError(listing);
  size_t line = 0;
  const auto [end, fault] = std::from_chars(error.data(), error.data() + error.size(), line);
  // "12: ERROR: ..." gives 12; a line that does not begin with a number and a colon gives 0.
  // Reading *end is valid even at the end of the text, since a std::string ends in a null
  // character.
  return fault == std::errc() && end != error.data() && *end == ':' ? line : 0;
}

namespace {

enum class DefinitionKind { kVariable, kList, kDerived };

// The definitions of a configuration by scoped name, and its namespaces.
struct Definitions {
  std::map<std::string, DefinitionKind, std::less<>> names;
  // Kept in the order of the configuration, which decides the namespace an unscoped name is looked
  // up in first.
  std::vector<std::string> namespaces;
};

// The line must already be known to start with the keyword. "field :http:host {" gives
// "http:host".
std::string_view word_after(std::string_view line, std::string_view keyword) {
  line.remove_prefix(keyword.size());
  if (!line.empty() && line.front() == ':') line.remove_prefix(1);
  return line.substr(0, std::min(line.find_first_of(" ;{\t"), line.size()));
}

Definitions definitions_of(std::string_view config) {
  static const std::pair<std::string_view, DefinitionKind> kKinds[] = {
      {"field ", DefinitionKind::kVariable}, {"split ", DefinitionKind::kList}, {"derived ", DefinitionKind::kDerived}};
  Definitions defs;
  for (size_t at = 0; at < config.size();) {
    const size_t end = std::min(config.find('\n', at), config.size());
    const std::string_view line = config.substr(at, end - at);
    at = end + 1;
    if (line.rfind("namespace ", 0) == 0) defs.namespaces.emplace_back(word_after(line, "namespace "));
    // Only a keyword at the very start of a line counts, so indented lines are ignored. When a
    // name is defined twice, emplace keeps the first kind.
    for (const auto& [keyword, kind] : kKinds)
      if (line.rfind(keyword, 0) == 0) defs.names.emplace(word_after(line, keyword), kind);
  }
  return defs;
}

// The name tokens of a predicate, outside its strings and comments.
std::vector<std::string_view> names_of(std::string_view text) {
  // The views point into `text`, which must outlive them. Keywords and numbers come out as names
  // too; they drop out in dependencies unless the configuration defines them.
  std::vector<std::string_view> names;
  for (size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == '"') {
      // A backslash takes the next character with it, so an escaped quote does not end the string.
      // An unclosed string runs to the end of the text, where the bounds tests stop both loops.
      for (++at; at < text.size() && text[at] != '"'; ++at)
        if (text[at] == '\\') ++at;
      ++at;
    } else if (c == '#') {
      at = std::min(text.find('\n', at), text.size());
    } else if (name_char(c) || c == ':') {
      const size_t start = at;
      while (at < text.size() && (name_char(text[at]) || text[at] == ':')) ++at;
      names.push_back(text.substr(start, at - start));
    } else {
      ++at;
    }
  }
  return names;
}

}  // namespace

BabelDependencies BabelSource::dependencies(std::string_view config, std::string_view predicate) {
  const Definitions defs = definitions_of(config);
  BabelDependencies deps;
  std::set<std::string> seen;
  for (std::string_view name : names_of(predicate)) {
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    std::vector<std::string> candidates;
    if (name.find(':') != std::string_view::npos)
      candidates.emplace_back(name);
    else
      for (const std::string& ns : defs.namespaces) candidates.push_back(ns + ":" + std::string(name));
    // The first candidate that is defined wins. With namespaces "http" then "tcp", "port" is tried
    // as "http:port" and then as "tcp:port".
    for (const std::string& scoped : candidates) {
      const auto found = defs.names.find(scoped);
      if (found == defs.names.end()) continue;
      // "host" and "http:host" may mean the same definition, so the scoped name is what is
      // remembered and it is listed once, at its first use.
      if (seen.insert(scoped).second) {
        auto& list = found->second == DefinitionKind::kVariable ? deps.parsedVariables
                     : found->second == DefinitionKind::kList   ? deps.parsedLists
                                                                : deps.derivedVariables;
        list.push_back(scoped);
      }
      break;
    }
  }
  return deps;
}

bool BabelSource::parsesAlone(std::string_view listing) {
  // Only these messages count against the predicate. A listing with other errors, or an empty one,
  // still gives true.
  return listing.find("syntax error") == std::string_view::npos &&
         listing.find("predicate longer than") == std::string_view::npos &&
         listing.find("integer out of range") == std::string_view::npos;
}

}  // namespace strata::babel
