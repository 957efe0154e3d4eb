// The HTTP object definitions through the broker, with the policy
// compiler's stand-in reading the pending configuration it is pointed at:
// namespaces and the resolution of bare references, headers, regular
// expressions, parsed variables and lists with their chains and sources,
// derived variables, the built-ins after each kind's replay, and what a
// restart keeps.

#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "corral_fixture.h"
#include "l4_fixture.h"
#include "ose/files.h"
#include "strata/babel/babel.h"
#include "strata/babel/babel_signals.h"
#include "strata/babel/fake_babel.h"
#include "strata/corral/corral_l7defs.h"
#include "strata/corral/corral_objrules.h"
#include "strata/corral/corral_policies.h"
#include "strata/corral/corral_sg.h"
#include "strata/corral/corral_vs.h"

namespace strata::test {
namespace {

using babel::test::FakeBabel;
using babel::test::FakeLint;
using cairn::cairn_SignalBuffer;
using cairn::test::RowAnswer;
using Fill = std::function<void(cairn_SignalBuffer&)>;

// References go out by name with this in place of an index, so whatever looks them up has only the
// text to go by.
constexpr uint32_t kNoIndex = cairn::cairn_NamedIndex_t::kNoIndex;
// The key columns of the definition tables and of their status tables alike: def() and status()
// both put the name in field 0 and the namespace in field 1.
constexpr unsigned kName = 0, kNs = 1;
constexpr uint32_t kAppHttp = 5;

// A column travels under the tag 256 plus its field number, so kNs (1) goes out as tag 257. The
// answers are read back with the same offset.
void text(cairn_SignalBuffer& b, unsigned fx, const std::string& value) {
  b.putTag(256 + fx);
  toSignal(value, b);
}
// A reference is a named index whose text may be bare ("Host") or scoped ("system:Host"). An empty
// text is still sent, which is not the same request as leaving the field out.
void ref(cairn_SignalBuffer& b, unsigned fx, const std::string& value) {
  b.putTag(256 + fx);
  toSignal(cairn::cairn_NamedIndex_t(kNoIndex, value.c_str()), b);
}

// A field's bytes in an answer as text (lists hold their names among other
// bytes); "<absent>" when the answer does not carry it.
std::string raw(const RowAnswer& a, unsigned fx) {
  // The answer's fields are keyed by tag, hence the 256 here. The bytes are taken as they are, so
  // callers search them with find() unless they expect the marker for an absent field.
  const auto it = a.fields.find(256 + fx);
  return it == a.fields.end() ? "<absent>" : std::string(it->second.begin(), it->second.end());
}
bool flagged(const RowAnswer& a, unsigned fx) {
  // The errors hold bare field numbers, without the 256 that the keys of a.fields carry.
  return std::find(a.errors.begin(), a.errors.end(), fx) != a.errors.end();
}

// Helpers that turn one definition into one row request through the broker. They nest: row()
// sends, def() and status() add the keys of a definition, and header(), variable(), list() and
// derived() add the columns of their kind. In these, a null pointer leaves a column out, while an
// empty string sends it empty.
class CorralL7 : public CorralL4Services {
 protected:
  RowAnswer row(ose::SIGSELECT op, const std::string& table, const Fill& fill) {
    // The request carries the fixture's `flags`, so a test that wants an interactive request sets
    // that member before the call and puts it back to 0 afterwards, or the requests that follow
    // are interactive too.
    RowAnswer a = cairn::test::askRow(
        broker.pid(), {op, tableId(table), kTestVSwitch << 8, flags, cairn::CAIRN_SIG_VERSION, 1, fill});
    // Settling comes before the return, so a test can look at the process and at config.h directly
    // after the call.
    settle();
    return a;
  }
  // A row of a definition table: its keys (no `ns` for null) and fields.
  RowAnswer def(ose::SIGSELECT op, const std::string& kind, const std::string& name, const char* ns,
                const Fill& fields = nullptr) {
    // The kind is the table's name without its suffix: "httpHeader" asks httpHeader_table here and
    // httpHeader_dynTable in status(). The keys go into the buffer ahead of the other columns.
    return row(op, kind + "_table", [&](cairn_SignalBuffer& b) {
      ref(b, kName, name);
      if (ns) text(b, kNs, ns);
      if (fields) fields(b);
    });
  }
  RowAnswer status(ose::SIGSELECT op, const std::string& kind, const std::string& name, const std::string& ns) {
    return row(op, kind + "_dynTable", [&](cairn_SignalBuffer& b) {
      ref(b, kName, name);
      text(b, kNs, ns);
    });
  }
  // The precedence is the key and the name an ordinary column, so a delete passes null for the
  // name and a rename is a modify of the same precedence.
  RowAnswer ns(ose::SIGSELECT op, uint32_t precedence, const char* name) {
    return row(op, "namespacePrecedence_table", [&](cairn_SignalBuffer& b) {
      word(b, namespacePrecedence_tableBaseTable::precedence_fx, precedence);
      if (name) text(b, namespacePrecedence_tableBaseTable::ns_fx, name);
    });
  }
  // Without headerText the column is not sent at all, which is how the tests make a modify that
  // names no new text.
  RowAnswer header(ose::SIGSELECT op, const std::string& name, const char* ns, const char* headerText = nullptr) {
    return def(op, "httpHeader", name, ns, [&](cairn_SignalBuffer& b) {
      if (headerText) text(b, httpHeader_tableBaseTable::text_fx, headerText);
    });
  }
  // A parsed variable on the copy expression and one source (the other
  // two given empty).
  RowAnswer variable(ose::SIGSELECT op, const std::string& name, const char* hdr, const char* pv, const char* pl,
                     const Fill& more = nullptr, const char* re = "copy") {
    using PV = httpParsedVariable_tableBaseTable;
    return def(op, "httpParsedVariable", name, "user", [&](cairn_SignalBuffer& b) {
      // The expression goes out on a create only, so a modify through this helper leaves the
      // variable's expression unmentioned and `re` has no effect there.
      if (op == cairn::CAIRN_CREATE) ref(b, PV::regularExpression_fx, re);
      if (hdr) ref(b, PV::header_fx, hdr);
      if (pv) ref(b, PV::parsedVariable_fx, pv);
      if (pl) ref(b, PV::parsedList_fx, pl);
      // The extra columns come last, after the sources, so a case can add a bad keywords column to
      // an otherwise good row.
      if (more) more(b);
    });
  }
  // The same convention as variable(): null leaves a source out and "" gives it empty. The
  // namespace is fixed to user in both.
  RowAnswer list(ose::SIGSELECT op, const std::string& name, const char* hdr, const char* pv,
                 const Fill& more = nullptr) {
    using PL = httpParsedList_tableBaseTable;
    return def(op, "httpParsedList", name, "user", [&](cairn_SignalBuffer& b) {
      if (hdr) ref(b, PL::header_fx, hdr);
      if (pv) ref(b, PL::parsedVariable_fx, pv);
      if (more) more(b);
    });
  }
  RowAnswer derived(ose::SIGSELECT op, const std::string& name, const char* ns, const char* expression,
                    std::optional<uint32_t> type = std::nullopt) {
    using DV = httpDerivedVariable_tableBaseTable;
    return def(op, "httpDerivedVariable", name, ns, [&](cairn_SignalBuffer& b) {
      if (expression) text(b, DV::expression_fx, expression);
      // The type is optional so that a test can tell a row without a type from one that gives a
      // type explicitly.
      if (type) word(b, DV::type_fx, *type);
    });
  }
  // An object rule whose predicate the compiler's stand-in says uses
  // `deps`.
  uint32_t rule(FakeBabel& babel, const std::string& name, const std::string& predicate,
                const BabelDependencies& deps) {
    babel.lints[predicate] = {true, "", deps, ""};
    return ask(cairn::CAIRN_CREATE, "ObjectRules", kTestVSwitch, [&](cairn_SignalBuffer& b) {
      // The counter gives each rule of a test an index of its own: 1 for the first, 2 for the
      // second.
      key(b, ObjectRulesBaseTable::name_fx, ++rules_, name.c_str());
      text(b, ObjectRulesBaseTable::predicate_fx, predicate);
    });
  }
  uint32_t rules_ = 0;

  // A layer-7 service "h1" whose request policy names the rule "r", which
  // uses the parsed variable user:V on the header "Host".
  void userOfV(CorralProcess& process, FakeBabel& babel) {
    // Built from the bottom up, since each row names one made before it: the policy names rule r
    // and group g7, and the service names the policy. That gives the path from h1 through qp and r
    // to user:V, by which a change to V's header reaches the service.
    ready(process, 1);
    groupOfItsOwn("g7", 2, "rsx", 9, kLbRoundRobin);
    // A failing ASSERT leaves this helper but not the test that called it, so the failures after
    // it in that test may only be its consequences.
    ASSERT_EQ(variable(cairn::CAIRN_CREATE, "V", "Host", "", "").result, 0u);
    ASSERT_EQ(rule(babel, "r", "http.v == 1", {{"user:V"}, {}, {}}), 0u);
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "RequestPolicyTable", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, RequestPolicyTableBaseTable::name_fx, 1, "qp");
                    word(b, RequestPolicyTableBaseTable::action_fx, kQpForward);
                    key(b, RequestPolicyTableBaseTable::objectRule_fx, 1, "r");
                    key(b, RequestPolicyTableBaseTable::serviceGroupName_fx, 2, "g7");
                  }),
              0u);
    ServiceRow row{"h1", 1, kAppHttp, kVip, 80};
    // The service gets no group of its own; g7 is reached through the policy qp alone.
    row.group.clear();
    row.more = [&](cairn_SignalBuffer& b) { names(b, VS::requestPolicyList_fx, {"qp"}); };
    ASSERT_EQ(service(row), 0u);
  }
  // Sets or clears the waiting flag of h1 inside the process, without a real acknowledgement. The
  // service has to exist already, so userOfV() goes first. Clearing the flag alone would not
  // release a parked answer; the queue has to be looked at again, as the last step does.
  void waiting(CorralProcess& process, bool on) {
    process.act([&] {
      uint16_t& f = process.corral->virtualServices->entities.findEntity("h1")->flags;
      f = on ? (f | kEntityWaiting) : (f & ~kEntityWaiting);
      // As after the acknowledgement that clears it.
      process.corral->checkEntityPendingQueue();
    });
  }
  static CorralL7Definitions& defs(CorralProcess& process) { return *process.corral->l7defs; }
  // Reads a whole file of the compiler's directory for the test switch. A file that cannot be
  // opened gives the marker "<missing>", so a test can tell it from an empty one.
  static std::string file(const char* name) {
    std::string out;
    const int fd = ose::open(Babel::path(kTestVSwitch, name).c_str(), ose::EFS_O_RDONLY);
    if (fd < 0) return "<missing>";
    char chunk[1024];
    ssize_t got;
    while ((got = ose::read(fd, chunk, sizeof chunk)) > 0) out.append(chunk, size_t(got));
    ose::close(fd);
    return out;
  }
};

// The suites add nothing to CorralL7; their names only group the tests, so that a gtest filter can
// run one group.
class CorralL7Frame : public CorralL7 {};
class CorralL7Headers : public CorralL7 {};
class CorralL7Variables : public CorralL7 {};
class CorralL7Derived : public CorralL7 {};
class CorralL7Replay : public CorralL7 {};

// --- The frame

TEST_F(CorralL7Replay, BuiltInsComeWithEachKindsReplayAndTheCompilerInputOnce) {
  start([&](CorralProcess& process) {
    CorralL7Definitions& d = defs(process);
    // The built-ins arrive during the replay, so counting them before `replaying` goes false would
    // race with it.
    ASSERT_TRUE(await([&] { return !d.replaying; }));
    EXPECT_EQ(d.findNamespacePrecedence(10)->name, "user");
    EXPECT_EQ(d.findNamespacePrecedence(20)->name, "system");
    EXPECT_EQ(d.httpHeaderMap.size(), 15u);
    EXPECT_EQ(d.httpRegularExpressionMap.size(), 4u);
    EXPECT_EQ(d.httpParsedVariableMap.size(), 18u);
    EXPECT_EQ(d.httpParsedListMap.size(), 3u);
    EXPECT_EQ(d.httpDerivedVariableMap.size(), 1u);
    // The definition's name and the header's text differ here: ContentLength is what references
    // use, Content-Length is what stands on the wire. The bare name is found in system because
    // user holds none.
    EXPECT_EQ(d.findHttpHeader("ContentLength")->text, "Content-Length");
    // The order comes from the success events, because the maps keep an order of their own and
    // cannot show which was made first. In the event, the kind stands directly after the header
    // and the scoped name 32 bytes further on.
    std::vector<std::string> headers;
    for (const auto& e : seen)
      if (e.id == corral_evt_config_success.id && e.text(loadmod::EVT_HEADER_BYTES) == "httpHeader")
        headers.push_back(e.text(loadmod::EVT_HEADER_BYTES + 32));
    EXPECT_EQ(headers, (std::vector<std::string>{"system:REQUEST", "system:RESPONSE", "system:Connection",
                                                 "system:Range", "system:Upgrade", "system:ContentLength",
                                                 "system:KeepAlive", "system:TransferEncoding", "system:Host",
                                                 "system:Referer", "system:Cookie", "system:Accept",
                                                 "system:AcceptLanguage", "system:UserAgent", "system:AcceptESI"}))
        << "made in the table's order";
    EXPECT_EQ(d.findHttpRegularExpression("parseRequest")->speHandle, "something");
    // One built-in followed through its links: URI takes field 2 of what parseRequest extracts
    // from system:REQUEST. The references are compared as pointers, so they have to be the stored
    // definitions themselves and not equal copies.
    const HttpParsedVariableTableStruct* uri = d.findHttpParsedVariable("system:URI");
    ASSERT_NE(uri, nullptr);
    EXPECT_EQ(uri->regularExpressionRef, d.findHttpRegularExpression("system:parseRequest"));
    EXPECT_EQ(uri->regularExpressionField, 2u);
    EXPECT_EQ(uri->headerRef, d.findHttpHeader("system:REQUEST"));
    EXPECT_EQ(uri->typeName, "string");
    // Made before its list, the variable resolves it once the list comes.
    EXPECT_EQ(d.findHttpParsedVariable("TRANSFER_ENCODING")->parsedListRef,
              d.findHttpParsedList("system:TRANSFER_ENCODING_LIST"));
    // A status column shows the reference as it was given and then, in brackets, what it resolved
    // to. An unresolved one shows "(unresolved)" there instead.
    EXPECT_EQ(raw(status(cairn::CAIRN_GET, "httpParsedVariable", "TRANSFER_ENCODING", "system"),
                  httpParsedVariable_dynTableBaseTable::scopedParsedList_fx)
                      .find("TRANSFER_ENCODING_LIST (system:TRANSFER_ENCODING_LIST)") != std::string::npos,
              true);

    // The kinds in their order, and the compiler's input written once.
    std::vector<std::string> done;
    for (const std::string& line : debugLines())
      if (line.rfind("Replay done for ", 0) == 0) done.push_back(line);
    // Comparing the whole vector checks more than the order: a kind replayed twice, or not at all,
    // changes its length.
    EXPECT_EQ(done, (std::vector<std::string>{
                        "Replay done for NamespacePrecedence table", "Replay done for HttpHeader table",
                        "Replay done for HttpRegularExpression table", "Replay done for HttpParsedVariable table",
                        "Replay done for HttpParsedList table", "Replay done for HttpDerivedVariable table"}));
    // The file has to equal what the definitions would write now, so it was written after the last
    // kind and not after an earlier one.
    EXPECT_EQ(file("config.h"), BabelPendingConfig::text(d.pendingConfig()));
    EXPECT_NE(file("config.h").find("header :system:AcceptESI text \"Accept-ESI\";\n"), std::string::npos);
    // The pending file is gone after the writing, and the process did not find one left over when
    // it began.
    EXPECT_EQ(file("pendingConfig.h"), "<missing>");
    EXPECT_FALSE(hasLine("In writePendingConfig found unexpected pendingConfig.h"));
  });
}

TEST_F(CorralL7Frame, NamespacesAreUniqueAndKeepToTheirCharacters) {
  start([&](CorralProcess& process) {
    struct Case {
      uint32_t precedence;
      std::string name;
      uint32_t result, message;
      bool nsFlagged;
    };
    // Refused names answer 35 with the name column flagged; a taken precedence is about the key,
    // so it answers 38 and flags nothing. The length limit is tried on both sides, 64 and 65
    // characters.
    const Case cases[] = {
        {30, "user", 35, 1, true},                // a namespace created twice
        {10, "other", 38, 0, false},              // a taken precedence
        {31, std::string(65, 'n'), 35, 0, true},  // too long
        {32, "a:b", 35, 0, true},                 // holds ':'
        {33, "a b", 35, 0, true},                 // not one word of the compiler's input
        {34, std::string(64, 'n'), 0, 0, false},  // the longest
    };
    for (const Case& c : cases) {
      const RowAnswer a = ns(cairn::CAIRN_CREATE, c.precedence, c.name.c_str());
      EXPECT_EQ(a.result, c.result) << c.name;
      EXPECT_EQ(a.message, c.message) << c.name;
      EXPECT_EQ(flagged(a, namespacePrecedence_tableBaseTable::ns_fx), c.nsFlagged) << c.name;
    }
    EXPECT_EQ(defs(process).findNamespacePrecedence(10)->name, "user");
    // The two built-in namespaces and the 64-character one; none of the five refused rows left
    // anything behind.
    EXPECT_EQ(defs(process).namespacePrecedenceMap.size(), 3u);
  });
}

TEST_F(CorralL7Frame, ABareReferenceFindsTheNamespaceOfTheGreatestPrecedence) {
  start([&](CorralProcess& process) {
    CorralL7Definitions& d = defs(process);
    // V names its header as bare "Host", which is what lets its link move in the steps below. A
    // scoped "system:Host" would stay where it is.
    ASSERT_EQ(variable(cairn::CAIRN_CREATE, "V", "Host", "", "").result, 0u);
    EXPECT_EQ(d.findHttpParsedVariable("user:V")->headerRef, d.findHttpHeader("system:Host"));
    // The greater precedence is the smaller number: user has 10 and system 20, so a new user:Host
    // wins over system:Host. V itself is not touched by the request, and its link must still move.
    ASSERT_EQ(header(cairn::CAIRN_CREATE, "Host", "user", "X-Host").result, 0u);
    EXPECT_EQ(d.findHttpHeader("Host"), d.findHttpHeader("user:Host"));
    EXPECT_EQ(d.findHttpParsedVariable("user:V")->headerRef, d.findHttpHeader("user:Host"));
    // The removal has to send V's link back to system:Host. A link left as it was would point to a
    // definition that is gone.
    ASSERT_EQ(header(cairn::CAIRN_DELETE, "Host", "user").result, 0u);
    EXPECT_EQ(d.findHttpParsedVariable("user:V")->headerRef, d.findHttpHeader("system:Host"));
    EXPECT_EQ(d.findHttpHeader("user:Host"), nullptr);
  });
}

TEST_F(CorralL7Frame, NamespacesWhoseNamesBeginAlikeShareNothing) {
  start([&](CorralProcess&) {
    // "use" is the beginning of "user". A search of the scoped names by the namespace alone would
    // take user:G for one of use's headers; with the colon, "use:" and "user:" part.
    ASSERT_EQ(ns(cairn::CAIRN_CREATE, 5, "use").result, 0u);
    ASSERT_EQ(header(cairn::CAIRN_CREATE, "H", "use", "X-H").result, 0u);
    ASSERT_EQ(header(cairn::CAIRN_CREATE, "G", "user", "X-G").result, 0u);
    // Asks the status row of one namespace for its list of headers. The list's bytes hold more
    // than names, so the checks search in them.
    const auto headersOf = [&](const char* name) {
      return raw(row(cairn::CAIRN_GET, "namespacePrecedence_dynTable",
                     [&](cairn_SignalBuffer& b) { text(b, namespacePrecedence_dynTableBaseTable::ns_fx, name); }),
                 namespacePrecedence_dynTableBaseTable::headers_fx);
    };
    EXPECT_NE(headersOf("use").find("use:H"), std::string::npos);
    EXPECT_EQ(headersOf("use").find("user:G"), std::string::npos);
    EXPECT_EQ(headersOf("user").find("use:H"), std::string::npos);
    EXPECT_NE(headersOf("user").find("user:G"), std::string::npos);
  });
}

TEST_F(CorralL7Frame, ANamespaceAnObjectRuleUsesIsNeitherRemovedNorRenamed) {
  start([&](CorralProcess& process) {
    FakeBabel babel(kTestVSwitch);
    babel.start();
    ASSERT_EQ(variable(cairn::CAIRN_CREATE, "V", "Host", "", "").result, 0u);
    ASSERT_EQ(rule(babel, "r", "http.v == 1", {{"user:V"}, {}, {}}), 0u);
    // The rule's dependency is the scoped name user:V, which would lose its meaning if the
    // namespace went or got another name. The delete answers message 3 and the rename message 2.
    RowAnswer a = ns(cairn::CAIRN_DELETE, 10, nullptr);
    EXPECT_EQ(a.result, 36u);
    EXPECT_EQ(a.message, 3u);
    a = ns(cairn::CAIRN_MODIFY, 10, "people");
    EXPECT_EQ(a.result, 36u);
    EXPECT_EQ(a.message, 2u);
    EXPECT_EQ(defs(process).findNamespacePrecedence(10)->name, "user");

    // One no rule uses goes, its definitions stay; made again it holds them.
    ASSERT_EQ(ns(cairn::CAIRN_CREATE, 30, "spare").result, 0u);
    ASSERT_EQ(header(cairn::CAIRN_CREATE, "S", "spare", "X-S").result, 0u);
    // Renaming to a name already in use gives message 1, the same as creating a namespace twice.
    EXPECT_EQ(ns(cairn::CAIRN_MODIFY, 30, "user").message, 1u);
    EXPECT_EQ(ns(cairn::CAIRN_DELETE, 30, nullptr).result, 0u);
    // A scoped lookup finds the definition by its full key and needs no namespace row. A bare
    // lookup goes through the namespaces that exist, so the same header is out of its reach until
    // spare is back.
    EXPECT_NE(defs(process).findHttpHeader("spare:S"), nullptr);
    EXPECT_EQ(defs(process).findHttpHeader("S"), nullptr) << "no namespace of that name";
    // The precedence is now 31 instead of 30, and the header is found again: definitions belong to
    // a namespace by its name, not by its number.
    EXPECT_EQ(ns(cairn::CAIRN_CREATE, 31, "spare").result, 0u);
    EXPECT_NE(defs(process).findHttpHeader("S"), nullptr);
    babel.kill();
  });
}

TEST_F(CorralL7Frame, AFailingCompileCheckChangesNothing) {
  start([&](CorralProcess& process) {
    FakeBabel babel(kTestVSwitch);
    babel.refuseWhilePendingHolds["namespace renamed;"] = "syntax error near renamed\n";
    babel.start();
    // The rule uses no definitions at all, and the rename of spare is put to the compiler all the
    // same.
    ASSERT_EQ(rule(babel, "r", "true", {}), 0u);
    ASSERT_EQ(ns(cairn::CAIRN_CREATE, 30, "spare").result, 0u);
    // Taken before the refused rename, to show afterwards that config.h has not been replaced by
    // the pending text.
    const std::string before = file("config.h");
    const RowAnswer a = ns(cairn::CAIRN_MODIFY, 30, "renamed");
    EXPECT_EQ(a.result, 36u);
    EXPECT_EQ(a.message, 4u);
    EXPECT_EQ(a.text(256 + namespacePrecedence_tableBaseTable::predicateError_fx), "syntax error near renamed\n");
    // The refusal has to undo three things: the name in memory, config.h, and the pending file,
    // which must not be left for the next change to stumble on.
    EXPECT_EQ(defs(process).findNamespacePrecedence(30)->name, "spare");
    EXPECT_EQ(file("config.h"), before);
    EXPECT_EQ(file("pendingConfig.h"), "<missing>");
    // The compiler was asked against the pending configuration.
    EXPECT_NE(babel.lastPending.find("namespace renamed;"), std::string::npos);

    // A second rename of the same row goes through, so the refused one has left no trace that
    // blocks later changes.
    EXPECT_EQ(ns(cairn::CAIRN_MODIFY, 30, "fine").result, 0u);
    EXPECT_NE(file("config.h").find("namespace fine;"), std::string::npos);
    babel.kill();
  });
}

TEST_F(CorralL7Frame, WhileAUserWaitsAModifyIsRefusedAndAChangeWaitsToo) {
  start([&](CorralProcess& process) {
    FakeBabel babel(kTestVSwitch);
    babel.start();
    userOfV(process, babel);
    CorralL7Definitions& d = defs(process);
    waiting(process, true);
    // The name sent is the one it already has, and the answer is still 42: the wait is checked
    // before it matters whether anything would change.
    EXPECT_EQ(ns(cairn::CAIRN_MODIFY, 10, "user").result, 42u);
    EXPECT_EQ(variable(cairn::CAIRN_MODIFY, "V", nullptr, nullptr, nullptr,
                       [](cairn_SignalBuffer& b) { text(b, httpParsedVariable_tableBaseTable::keywords_fx, "k"); })
                  .result,
              42u);
    EXPECT_EQ(d.findHttpParsedVariable("user:V")->keywords, "");

    // A header that takes V's bare reference over parks its answer until
    // the service is acknowledged; the service is configured again.
    const char* kConfigured = "Configuring Virtual Service h1, ID 1";
    // Counted and compared, not just looked for, because the line may already be in the log from
    // when h1 was made.
    int configured = countLines(kConfigured);
    uint32_t answer = 0xFFFFFFFF;
    // header() would hold the test until the answer comes, and here the answer comes only after
    // the wait ends. A front end of its own sends the request and leaves the test free to look and
    // to clear the flag.
    FrontEnd front(broker.pid(), {cairn::CAIRN_CREATE, tableId("httpHeader_table"), kTestVSwitch << 8, 0,
                                  cairn::CAIRN_SIG_VERSION, 1, [](cairn_SignalBuffer& b) {
                                    ref(b, kName, "Host");
                                    text(b, kNs, "user");
                                    text(b, httpHeader_tableBaseTable::text_fx, "X-Host");
                                  }});
    // Only the answer is parked. The header is stored and V's link moved while h1 is still
    // waiting, so a reader of the definitions sees the change before the requester hears of it.
    ASSERT_TRUE(await([&] { return d.findHttpHeader("user:Host") != nullptr; }));
    EXPECT_EQ(d.findHttpParsedVariable("user:V")->headerRef, d.findHttpHeader("user:Host"));
    EXPECT_TRUE(hasLine("httpHeader user:Host create pending"));
    EXPECT_FALSE(front.answered());
    // Clearing the flag also runs the pending queue, and that is what lets the answer go.
    waiting(process, false);
    ASSERT_TRUE(await([&] { return front.answered(); }));
    answer = front.results.back();
    EXPECT_EQ(answer, 0u);
    EXPECT_TRUE(hasLine("HttpHeader user:Host pending complete"));
    EXPECT_GT(countLines(kConfigured), configured) << "the service using it configured again";

    // A modify without text configures nothing again; one with text does,
    // and so does the removal that sends V back to system:Host.
    configured = countLines(kConfigured);
    EXPECT_EQ(header(cairn::CAIRN_MODIFY, "Host", "user").result, 0u);
    EXPECT_EQ(countLines(kConfigured), configured);
    // V now sits on user:Host, so a new text for that header changes what h1's policy looks at,
    // and the service is configured again.
    EXPECT_EQ(header(cairn::CAIRN_MODIFY, "Host", "user", "X-Other").result, 0u);
    EXPECT_GT(countLines(kConfigured), configured);
    configured = countLines(kConfigured);
    EXPECT_EQ(header(cairn::CAIRN_DELETE, "Host", "user").result, 0u);
    EXPECT_EQ(d.findHttpParsedVariable("user:V")->headerRef, d.findHttpHeader("system:Host"));
    EXPECT_GT(countLines(kConfigured), configured);
    babel.kill();
  });
}

TEST_F(CorralL7Frame, AParkedAnswerTimesOut) {
  start([&](CorralProcess& process) {
    FakeBabel babel(kTestVSwitch);
    babel.start();
    userOfV(process, babel);
    waiting(process, true);
    // V was made on the bare expression "copy", which meant system:copy. A user:copy takes that
    // reference over, so this create reaches the waiting h1 just as a new header would.
    FrontEnd front(broker.pid(), {cairn::CAIRN_CREATE, tableId("httpRegularExpression_table"), kTestVSwitch << 8, 0,
                                  cairn::CAIRN_SIG_VERSION, 1, [](cairn_SignalBuffer& b) {
                                    ref(b, kName, "copy");
                                    text(b, kNs, "user");
                                    text(b, httpRegularExpression_tableBaseTable::pattern_fx, "(.*)");
                                  }});
    ASSERT_TRUE(await([&] { return hasLine("httpRegularExpression user:copy create pending"); }));
    // The tick of the parked answers: one second each, 72 of them.
    ASSERT_TRUE(await([&] { return front.answered(); }, 80000));
    // The wait is never cleared in this test; the answer comes from the time limit alone, and it
    // is 0 because the definition was stored at the start. The 80000 ms allowed above leave 8
    // seconds over the 72 ticks.
    EXPECT_EQ(front.results.back(), 0u);
    EXPECT_TRUE(hasLine("HttpRegularExpression pending TimedOut"));
    babel.kill();
  });
}

TEST_F(CorralL7Frame, StatusRowsRunByPrecedenceAndBySortKey) {
  start([&](CorralProcess&) {
    // 15 lies between user (10) and system (20), so the row belongs in the middle although it was
    // made last and "middle" sorts before "user" by name.
    ASSERT_EQ(ns(cairn::CAIRN_CREATE, 15, "middle").result, 0u);
    const auto nextNamespace = [&](const char* from) {
      return row(cairn::CAIRN_NEXT, "namespacePrecedence_dynTable",
                 [&](cairn_SignalBuffer& b) { text(b, namespacePrecedence_dynTableBaseTable::ns_fx, from); })
          .text(256 + namespacePrecedence_dynTableBaseTable::ns_fx);
    };
    // An empty name and an unknown one both start from the first row.
    EXPECT_EQ(nextNamespace(""), "user");
    EXPECT_EQ(nextNamespace("nosuch"), "user");
    EXPECT_EQ(nextNamespace("user"), "middle");
    EXPECT_EQ(nextNamespace("middle"), "system");
    // Nothing follows the last namespace, which answers 37 instead of going round to the first.
    EXPECT_EQ(row(cairn::CAIRN_NEXT, "namespacePrecedence_dynTable",
                  [&](cairn_SignalBuffer& b) { text(b, namespacePrecedence_dynTableBaseTable::ns_fx, "system"); })
                  .result,
              37u);

    // Tells the two possible orders apart. By name first, Cookie, Host, Hostname follow one
    // another across the namespaces; by namespace first, system:Host would be followed by another
    // of system's headers.
    ASSERT_EQ(header(cairn::CAIRN_CREATE, "Hostname", "user", "X-Hostname").result, 0u);
    const RowAnswer host = status(cairn::CAIRN_NEXT, "httpHeader", "Cookie", "system");
    // "Host" is also found inside "Hostname", so the namespace is what shows that this row is
    // system:Host and not user:Hostname.
    EXPECT_EQ(host.text(256 + kNs), "system");
    EXPECT_NE(raw(host, kName).find("Host"), std::string::npos);
    const RowAnswer after = status(cairn::CAIRN_NEXT, "httpHeader", "Host", "system");
    EXPECT_NE(raw(after, kName).find("Hostname"), std::string::npos);
    EXPECT_EQ(after.text(256 + kNs), "user");
  });
}

// --- Headers and regular expressions

TEST_F(CorralL7Headers, ADefinitionARuleDependsOnStays) {
  start([&](CorralProcess& process) {
    FakeBabel babel(kTestVSwitch);
    babel.requireDefinitions = true;
    babel.start();
    ASSERT_EQ(header(cairn::CAIRN_CREATE, "Mine", "user", "X-Mine").result, 0u);
    ASSERT_EQ(def(cairn::CAIRN_CREATE, "httpRegularExpression", "grab", "user",
                  [](cairn_SignalBuffer& b) { text(b, httpRegularExpression_tableBaseTable::pattern_fx, "(a\"b)"); })
                  .result,
              0u);
    // V hangs on both definitions, the header Mine and the expression grab, so removing either one
    // leaves V unresolved.
    ASSERT_EQ(variable(cairn::CAIRN_CREATE, "V", "Mine", "", "", nullptr, "grab").result, 0u);
    ASSERT_EQ(rule(babel, "r", "http.v == 1", {{"user:V"}, {}, {}}), 0u);
    // The pattern goes into the input between quotes, so a quote inside it gets a backslash: (a"b)
    // is written as "(a\"b)". Unescaped, it would end the string early.
    EXPECT_NE(file("config.h").find("parse :user:grab \"(a\\\"b)\";"), std::string::npos);

    // The rule does not name Mine. Without the header V cannot be resolved and drops out of the
    // pending input, and then the rule's user:V is undefined; that is why the error names V.
    RowAnswer a = header(cairn::CAIRN_DELETE, "Mine", "user");
    EXPECT_EQ(a.result, 36u);
    EXPECT_EQ(a.message, 5u);
    EXPECT_EQ(a.text(256 + httpHeader_tableBaseTable::predicateError_fx), "undefined name user:V\n");
    EXPECT_NE(defs(process).findHttpHeader("user:Mine"), nullptr);
    // The check was made with the link cut, so a refusal has to put it back as well as keep the
    // header.
    EXPECT_EQ(defs(process).findHttpParsedVariable("user:V")->headerRef, defs(process).findHttpHeader("user:Mine"));
    EXPECT_EQ(process.corral->findObjectRule("r")->deps.parsedVariables, (std::vector<std::string>{"user:V"}))
        << "the rule's names survive the refused check";

    a = def(cairn::CAIRN_DELETE, "httpRegularExpression", "grab", "user");
    EXPECT_EQ(a.result, 36u);
    EXPECT_EQ(a.message, 5u);
    EXPECT_NE(defs(process).findHttpRegularExpression("user:grab"), nullptr);
    babel.kill();
  });
}

TEST_F(CorralL7Headers, SystemIsClosedOnceItsBuiltInsAreMade) {
  start([&](CorralProcess& process) {
    // Header and expression get their main column filled. The other three are sent with keys only:
    // a create in user without sources would answer 36, so the 35 below shows that the closed
    // namespace is checked first.
    const std::pair<const char*, Fill> kinds[] = {
        {"httpHeader", [](cairn_SignalBuffer& b) { text(b, httpHeader_tableBaseTable::text_fx, "X"); }},
        {"httpRegularExpression",
         [](cairn_SignalBuffer& b) { text(b, httpRegularExpression_tableBaseTable::pattern_fx, "x"); }},
        {"httpParsedVariable", nullptr},
        {"httpParsedList", nullptr},
        {"httpDerivedVariable", nullptr}};
    for (const auto& [kind, fill] : kinds) {
      // The message depends on the operation and not on the kind: 2 for a create, 4 for a modify,
      // 3 for a delete.
      const std::tuple<ose::SIGSELECT, const char*, uint32_t> ops[] = {
          {cairn::CAIRN_CREATE, "New", 2}, {cairn::CAIRN_MODIFY, "Host", 4}, {cairn::CAIRN_DELETE, "Host", 3}};
      for (const auto& [op, name, message] : ops) {
        const RowAnswer a = def(op, kind, name, "system", fill);
        EXPECT_EQ(a.result, 35u) << kind << " " << name;
        EXPECT_EQ(a.message, message) << kind << " " << name;
        EXPECT_TRUE(flagged(a, kNs)) << kind;
      }
    }
    EXPECT_EQ(defs(process).findHttpHeader("system:New"), nullptr);
    // Externalised rows leave the system's out.
  });
}

TEST_F(CorralL7Headers, HeaderValuesAndStatus) {
  start([&](CorralProcess& process) {
    CorralL7Definitions& d = defs(process);
    // The limit on both sides: 512 characters are stored, 513 are refused with the column flagged.
    EXPECT_EQ(header(cairn::CAIRN_CREATE, "Long", "user", std::string(512, 't').c_str()).result, 0u);
    RowAnswer a = header(cairn::CAIRN_CREATE, "Longer", "user", std::string(513, 't').c_str());
    EXPECT_EQ(a.result, 35u);
    EXPECT_TRUE(flagged(a, httpHeader_tableBaseTable::text_fx));
    // A line break is refused for its content, well under the length limit, and nothing is stored
    // under the name.
    a = header(cairn::CAIRN_CREATE, "Split", "user", "X\r\nInjected: 1");
    EXPECT_EQ(a.result, 35u);
    EXPECT_TRUE(flagged(a, httpHeader_tableBaseTable::text_fx));
    EXPECT_EQ(d.findHttpHeader("user:Split"), nullptr);

    // A modify without text changes nothing and still answers 0.
    EXPECT_EQ(header(cairn::CAIRN_MODIFY, "Long", "user").result, 0u);
    EXPECT_EQ(d.findHttpHeader("user:Long")->text, std::string(512, 't'));
    EXPECT_EQ(header(cairn::CAIRN_MODIFY, "Long", "user", "Short").result, 0u);
    EXPECT_EQ(d.findHttpHeader("user:Long")->text, "Short");

    // An expression created without its pattern has an empty one.
    ASSERT_EQ(def(cairn::CAIRN_CREATE, "httpRegularExpression", "bare", "user").result, 0u);
    // The statement is written with an empty string, not left out, so a variable that names the
    // expression still finds it in the input.
    EXPECT_NE(file("config.h").find("parse :user:bare \"\";\n"), std::string::npos);

    // One reference is bare and the other scoped, yet both users show up under system:Host: the
    // status row goes by what a reference resolved to, not by how it was written.
    ASSERT_EQ(variable(cairn::CAIRN_CREATE, "OnHost", "Host", "", "").result, 0u);
    ASSERT_EQ(list(cairn::CAIRN_CREATE, "HostList", "system:Host", "").result, 0u);
    const RowAnswer s = status(cairn::CAIRN_GET, "httpHeader", "Host", "system");
    EXPECT_EQ(s.result, 0u);
    EXPECT_NE(raw(s, httpHeader_dynTableBaseTable::parsedVariables_fx).find("user:OnHost"), std::string::npos);
    EXPECT_NE(raw(s, httpHeader_dynTableBaseTable::parsedLists_fx).find("user:HostList"), std::string::npos);
    // No response policy uses the header, and then the column is missing from the answer
    // altogether.
    EXPECT_EQ(raw(s, httpHeader_dynTableBaseTable::responsePolicies_fx), "<absent>");
    EXPECT_EQ(status(cairn::CAIRN_GET, "httpHeader", "Nosuch", "user").result, 37u);
  });
}

TEST_F(CorralL7Frame, NamesAreCheckedAsTheyGoIntoTheCompilerInput) {
  start([&](CorralProcess& process) {
    struct Case {
      std::string name, ns;
      uint32_t result, message;
      unsigned flaggedField;
    };
    // In flaggedField, ~0u stands for no field. A namespace can fail in two ways: by its form,
    // with message 0, or by not existing, with message 1.
    const Case cases[] = {{std::string(64, 'h'), "user", 0, 0, ~0u},
                          {std::string(65, 'h'), "user", 35, 0, kName},
                          {"a:b", "user", 35, 0, kName},
                          {"a b", "user", 35, 0, kName},
                          {"ok", std::string(65, 'n'), 35, 0, kNs},
                          {"ok", "a:b", 35, 0, kNs},
                          {"ok", "nosuch", 35, 1, kNs}};
    for (const Case& c : cases) {
      const RowAnswer a = header(cairn::CAIRN_CREATE, c.name, c.ns.c_str(), "X");
      EXPECT_EQ(a.result, c.result) << c.name << " " << c.ns;
      EXPECT_EQ(a.message, c.message) << c.name << " " << c.ns;
      if (c.flaggedField != ~0u) {
        EXPECT_TRUE(flagged(a, c.flaggedField)) << c.name;
      }
    }
    // The 15 built-in headers and the one with the 64-character name.
    EXPECT_EQ(defs(process).httpHeaderMap.size(), 16u);
  });
}

// --- Parsed variables and lists

TEST_F(CorralL7Variables, AVariableHasOneSourceAndAnExpression) {
  start([&](CorralProcess& process) {
    using PV = httpParsedVariable_tableBaseTable;
    // The three sources are given as variable() takes them: null is not sent, "" is sent empty.
    // The case "not all three" rests on that difference.
    struct Case {
      const char* what;
      const char *hdr, *pv, *pl;
      Fill more;
      uint32_t result, message;
      unsigned flaggedField;
    };
    // A create has to name all three sources with exactly one of them filled. Two filled give
    // message 7, none gives 9, and a missing column gives 0. Malformed references and keywords
    // answer 35 and flag their column.
    const Case cases[] = {
        {"two sources", "Host", "", "COOKIE", nullptr, 36, 7, ~0u},
        {"none", "", "", "", nullptr, 36, 9, ~0u},
        {"not all three", "Host", nullptr, "", nullptr, 36, 0, ~0u},
        {"namespace, no name", "user:", "", "", nullptr, 35, 0, PV::header_fx},
        {"two colons", "a:b:c", "", "", nullptr, 35, 0, PV::header_fx},
        {"unknown namespace", "nosuch:Host", "", "", nullptr, 35, 1, PV::header_fx},
        {"keywords 513", "Host", "", "", [](cairn_SignalBuffer& b) { text(b, PV::keywords_fx, std::string(513, 'k')); },
         35, 0, PV::keywords_fx},
        {"keywords outside the words", "Host", "", "", [](cairn_SignalBuffer& b) { text(b, PV::keywords_fx, "a } b"); },
         35, 0, PV::keywords_fx},
        {"keywords 512", "Host", "", "", [](cairn_SignalBuffer& b) { text(b, PV::keywords_fx, std::string(512, 'k')); },
         0, 0, ~0u},
    };
    // The cases below have no column for the expression, so this row is built by hand. Its sources
    // are in order, which leaves the empty expression as the only reason for message 8.
    const RowAnswer none = def(cairn::CAIRN_CREATE, "httpParsedVariable", "NoRe", "user", [](cairn_SignalBuffer& b) {
      ref(b, PV::regularExpression_fx, "");
      ref(b, PV::header_fx, "Host");
      ref(b, PV::parsedVariable_fx, "");
      ref(b, PV::parsedList_fx, "");
    });
    EXPECT_EQ(none.result, 36u);
    EXPECT_EQ(none.message, 8u);
    int made = 0;
    for (const Case& c : cases) {
      // The number goes up for refused rows too, so the names run from V0 to V8 and no case can
      // fail as a duplicate of another.
      const RowAnswer a =
          variable(cairn::CAIRN_CREATE, std::string("V") + std::to_string(made++), c.hdr, c.pv, c.pl, c.more);
      EXPECT_EQ(a.result, c.result) << c.what;
      EXPECT_EQ(a.message, c.message) << c.what;
      if (c.flaggedField != ~0u) {
        EXPECT_TRUE(flagged(a, c.flaggedField)) << c.what;
      }
    }
    // 18 built in and one made here.
    EXPECT_EQ(defs(process).httpParsedVariableMap.size(), 19u) << "only the last stored";
  });
}

TEST_F(CorralL7Variables, AnUnresolvedHeaderWaitsOutsideTheCompilerInput) {
  start([&](CorralProcess& process) {
    // A reference to a header that does not exist is accepted, because definitions may come in any
    // order, as a built-in variable does before its list.
    ASSERT_EQ(variable(cairn::CAIRN_CREATE, "V", "MyHeader", "", "").result, 0u);
    ASSERT_EQ(list(cairn::CAIRN_CREATE, "L", "", "V").result, 0u);
    EXPECT_NE(status(cairn::CAIRN_GET, "httpParsedVariable", "V", "user")
                  .text(256 + httpParsedVariable_dynTableBaseTable::scopedHeader_fx)
                  .find("MyHeader (unresolved)"),
              std::string::npos);
    // L would be written as "split :user:L from :user:V", so this one search shows that neither V
    // nor the list depending on it is in the input.
    EXPECT_EQ(file("config.h").find(":user:V"), std::string::npos);
    // Neither V nor L is sent again; the new header alone resolves V, and through V the list.
    ASSERT_EQ(header(cairn::CAIRN_CREATE, "MyHeader", "user", "X-My").result, 0u);
    EXPECT_EQ(status(cairn::CAIRN_GET, "httpParsedVariable", "V", "user")
                  .text(256 + httpParsedVariable_dynTableBaseTable::scopedHeader_fx),
              "MyHeader (user:MyHeader)");
    const std::string input = file("config.h");
    // In the input every reference is written out in full, so the compiler does not resolve
    // namespaces itself: the bare "copy" has become :system:copy.
    const size_t v = input.find("field :user:V from :user:MyHeader extract 1 parse :system:copy type string;\n");
    const size_t l = input.find("split :user:L from :user:V at \"\";\n");
    ASSERT_NE(v, std::string::npos) << input;
    ASSERT_NE(l, std::string::npos) << input;
    EXPECT_LT(v, l) << "a list after the variable it splits";
    EXPECT_EQ(defs(process).findHttpParsedVariable("user:V")->printed, 0);
  });
}

TEST_F(CorralL7Variables, ChainsReachAHeaderWithinTwoVariables) {
  start([&](CorralProcess& process) {
    // V2 reaches Host over V1, which makes two variables. V3 would be the third and is refused.
    ASSERT_EQ(variable(cairn::CAIRN_CREATE, "V1", "Host", "", "").result, 0u);
    EXPECT_EQ(variable(cairn::CAIRN_CREATE, "V2", "", "V1", "").result, 0u);
    RowAnswer a = variable(cairn::CAIRN_CREATE, "V3", "", "V2", "");
    EXPECT_EQ(a.result, 36u);
    EXPECT_EQ(a.message, 10u);
    // Lists do not count towards the limit: V4 goes over L1 and V1 to Host, which is still two
    // variables.
    ASSERT_EQ(list(cairn::CAIRN_CREATE, "L1", "", "V1").result, 0u);
    EXPECT_EQ(variable(cairn::CAIRN_CREATE, "V4", "", "", "L1").result, 0u);
    // While Self is being made its own name already resolves to it, so the chain never reaches a
    // header. It is refused like a chain that is too long, and not stored.
    a = variable(cairn::CAIRN_CREATE, "Self", "", "Self", "");
    EXPECT_EQ(a.result, 36u);
    EXPECT_EQ(a.message, 10u);
    EXPECT_EQ(defs(process).findHttpParsedVariable("user:Self"), nullptr);
    // A variable on a list that splits the variable itself.
    ASSERT_EQ(list(cairn::CAIRN_CREATE, "Round", "", "Loop").result, 0u);
    a = variable(cairn::CAIRN_CREATE, "Loop", "", "", "Round");
    EXPECT_EQ(a.result, 36u);
    EXPECT_EQ(a.message, 10u);
    EXPECT_EQ(defs(process).findHttpParsedList("user:Round")->parsedVariableRef, nullptr) << "linked back out";

    // With Q on a variable, a list on Q that a variable names already.
    ASSERT_EQ(variable(cairn::CAIRN_CREATE, "Q", "", "V1", "").result, 0u);
    ASSERT_EQ(variable(cairn::CAIRN_CREATE, "W", "", "", "LQ").result, 0u);
    // The list's own chain would be fine; it is W, waiting on it, that would grow too long. So the
    // create of a list has to check the variables that name it, and W's link is taken out again on
    // refusal.
    a = list(cairn::CAIRN_CREATE, "LQ", "", "Q");
    EXPECT_EQ(a.result, 36u);
    EXPECT_EQ(a.message, 9u);
    EXPECT_EQ(defs(process).findHttpParsedVariable("user:W")->parsedListRef, nullptr);

    // The separator is a single character; two are refused by form, before any question of the
    // chain.
    RowAnswer split = list(cairn::CAIRN_CREATE, "Two", "Host", "",
                           [](cairn_SignalBuffer& b) { text(b, httpParsedList_tableBaseTable::splitChar_fx, ",;"); });
    EXPECT_EQ(split.result, 35u);
    EXPECT_TRUE(flagged(split, httpParsedList_tableBaseTable::splitChar_fx));
    EXPECT_EQ(list(cairn::CAIRN_CREATE, "Both", "Host", "V1").message, 7u);
    EXPECT_EQ(list(cairn::CAIRN_CREATE, "Neither", "", "").message, 8u);
  });
}

TEST_F(CorralL7Variables, ASourceChangeAsksWhichSourceGoes) {
  start([&](CorralProcess& process) {
    using PV = httpParsedVariable_tableBaseTable;
    using PL = httpParsedList_tableBaseTable;
    CorralL7Definitions& d = defs(process);
    ASSERT_EQ(variable(cairn::CAIRN_CREATE, "V", "Host", "", "").result, 0u);
    ASSERT_EQ(list(cairn::CAIRN_CREATE, "L1", "Cookie", "").result, 0u);
    // Reads the number of the question from the fifth byte of the value under key 18, which lies
    // below the 256 where the row's columns begin. No such value, or one too short, gives 0.
    const auto question = [](const RowAnswer& a) {
      const auto it = a.fields.find(18);
      return it != a.fields.end() && it->second.size() > 4 ? uint32_t(it->second[4]) : 0u;
    };
    // Asked of an interactive user, naming the source that would go; a
    // request that cannot ask takes the change.
    flags = cairn::CAIRN_FLAG_INTERACTIVE;
    // Only the new list is sent; the header and the variable are left out. The change would push
    // the header out, so an interactive request is answered 1 with the old header's name.
    RowAnswer a = variable(cairn::CAIRN_MODIFY, "V", nullptr, nullptr, "L1");
    EXPECT_EQ(a.result, 1u);
    EXPECT_EQ(question(a), 11u);
    EXPECT_NE(raw(a, PV::header_fx).find("Host"), std::string::npos);
    EXPECT_TRUE(hasLine("expecting confirm"));
    // Until it is confirmed nothing has changed: the old source is still there and the new one has
    // not been taken.
    EXPECT_EQ(d.findHttpParsedVariable("user:V")->header, "Host");
    EXPECT_EQ(d.findHttpParsedVariable("user:V")->parsedList, "");
    flags = 0;
    a = variable(cairn::CAIRN_MODIFY, "V", nullptr, nullptr, "L1");
    EXPECT_EQ(a.result, 0u);
    // The header column has to be in the answer, but empty, so that the requester learns that this
    // source went. An absent column would not tell it so.
    EXPECT_NE(raw(a, PV::header_fx), "<absent>");
    EXPECT_EQ(raw(a, PV::header_fx).find("Host"), std::string::npos) << "emptied in the answer";
    const HttpParsedVariableTableStruct* v = d.findHttpParsedVariable("user:V");
    EXPECT_EQ(v->header, "");
    EXPECT_EQ(v->headerRef, nullptr);
    EXPECT_EQ(v->parsedListRef, d.findHttpParsedList("user:L1"));

    // A list: from its header to a variable, message 10.
    ASSERT_EQ(variable(cairn::CAIRN_CREATE, "W", "Host", "", "").result, 0u);
    flags = cairn::CAIRN_FLAG_INTERACTIVE;
    a = list(cairn::CAIRN_MODIFY, "L1", nullptr, "W");
    EXPECT_EQ(a.result, 1u);
    EXPECT_EQ(question(a), 10u);
    flags = 0;
    a = list(cairn::CAIRN_MODIFY, "L1", nullptr, "W");
    EXPECT_EQ(a.result, 0u);
    EXPECT_EQ(raw(a, PL::header_fx).find("Cookie"), std::string::npos);
    EXPECT_EQ(d.findHttpParsedList("user:L1")->header, "");
    EXPECT_EQ(d.findHttpParsedList("user:L1")->parsedVariableRef, d.findHttpParsedVariable("user:W"));
  });
}

TEST_F(CorralL7Variables, TheCompilerInputWritesEachDefinitionAfterItsChain) {
  start([&](CorralProcess& process) {
    // A second set of definitions, filled directly and not through the broker. The built-ins are
    // not in it, so the whole text can be compared.
    CorralL7Definitions store(*process.corral);
    const auto ns = [&](uint32_t precedence, const char* name) {
      auto r = std::make_unique<NamespacePrecedenceStruct>();
      r->precedence = precedence;
      r->name = name;
      store.addNamespacePrecedence(std::move(r));
    };
    // Added out of order on purpose: the statements have to come out as 5, 10, 20, that is first,
    // user, system.
    ns(10, "user");
    ns(5, "first");
    ns(20, "system");
    const auto header = [&](const char* scoped, const char* text) {
      auto r = std::make_unique<HttpHeaderTableStruct>();
      r->scopedName = scoped;
      r->text = text;
      store.add(store.httpHeaderMap, std::move(r));
    };
    header("user:Zed", "Z");
    header("system:Host", "Host");
    header("first:Host", "H1");
    for (const auto& [scoped, pattern, handle] :
         {std::tuple{"system:parseRequest", "god-awful", "something"}, std::tuple{"system:copy", "{(.*)}", ""}}) {
      auto r = std::make_unique<HttpRegularExpressionTableStruct>();
      r->scopedName = scoped;
      r->pattern = pattern;
      r->speHandle = handle;
      store.add(store.httpRegularExpressionMap, std::move(r));
    }
    // Sets only the names of the sources. The pointers stay null until the link calls below, and
    // without those the variables would count as unresolved.
    const auto variable = [&](const char* scoped, const char* header, const char* list, uint32_t field, uint8_t type,
                              const char* keywords) {
      auto r = std::make_unique<HttpParsedVariableTableStruct>();
      r->scopedName = scoped;
      r->regularExpression = "copy";
      r->header = header;
      r->parsedList = list;
      r->regularExpressionField = field;
      r->type = type;
      r->typeName = http_type_token(type);
      r->keywords = keywords;
      store.add(store.httpParsedVariableMap, std::move(r));
    };
    // A stands on a header, B on the list L that splits A, and U on a header that does not exist.
    // B's chain is B, L, A, system:Host.
    variable("user:A", "system:Host", "", 1, kTypeString, "");
    variable("user:B", "", "L", 2, kTypeKeywordSet, "x y");
    variable("user:U", "Missing", "", 1, kTypeString, "");
    for (const auto& [scoped, header, pv, split] :
         {std::tuple{"user:L", "", "A", ","}, std::tuple{"user:M", "Zed", "", ";"}}) {
      auto r = std::make_unique<HttpParsedListTableStruct>();
      r->scopedName = scoped;
      r->header = header;
      r->parsedVariable = pv;
      r->splitChar = split;
      store.add(store.httpParsedListMap, std::move(r));
    }
    auto d = std::make_unique<HttpDerivedVariableTableStruct>();
    d->scopedName = "user:d";
    d->expression = "a + b";
    d->type = kTypeInteger;
    d->typeName = "integer";
    store.add(store.httpDerivedVariableMap, std::move(d));
    // Each call resolves the references that carry this bare name, whatever their scope. A names
    // system:Host in full, so first:Host does not take it over in spite of its better precedence.
    for (const char* bare : {"Zed", "Host"}) store.linkHttpHeader(bare);
    store.linkHttpRegularExpression("copy");
    store.linkHttpParsedVariable("A");
    store.linkHttpParsedList("L");

    // Sources come before their users: M needs only a header and can go first, then A, the list L
    // that splits A, and B on L. U is left out because its header is missing. The handle is
    // written only where there is one, and the keywords only for the keyword set.
    EXPECT_EQ(BabelPendingConfig::text(store.pendingConfig()),
              "namespace first;\n"
              "namespace user;\n"
              "namespace system;\n"
              "header :first:Host text \"H1\";\n"
              "header :system:Host text \"Host\";\n"
              "header :user:Zed text \"Z\";\n"
              "parse :system:copy \"{(.*)}\";\n"
              "parse :system:parseRequest \"god-awful\" speHandle something;\n"
              "split :user:M from :user:Zed at \";\";\n"
              "field :user:A from :system:Host extract 1 parse :system:copy type string;\n"
              "split :user:L from :user:A at \",\";\n"
              "field :user:B from :user:L extract 2 parse :system:copy type keywordSet keywords { x y };\n"
              "derived :user:d { a + b } type integer;\n");
    // Summed over the five kinds, so one flag left set anywhere makes the sum differ from 0.
    int printed = 0;
    for (const auto& [k, r] : store.httpHeaderMap) printed += r->printed;
    for (const auto& [k, r] : store.httpRegularExpressionMap) printed += r->printed;
    for (const auto& [k, r] : store.httpParsedVariableMap) printed += r->printed;
    for (const auto& [k, r] : store.httpParsedListMap) printed += r->printed;
    for (const auto& [k, r] : store.httpDerivedVariableMap) printed += r->printed;
    EXPECT_EQ(printed, 0) << "every printed flag clear again";
    // Fully resolved means the whole chain down to the header, not just the first link; B depends
    // on L, A and system:Host.
    EXPECT_TRUE(store.checkHttpParsedVariableFullyResolved(*store.findHttpParsedVariable("user:B")));
    EXPECT_FALSE(store.checkHttpParsedVariableFullyResolved(*store.findHttpParsedVariable("user:U")));
  });
}

TEST_F(CorralL7Variables, AMissingCompilerFileIsReported) {
  start([&](CorralProcess& process) {
    // Asks for the removal of a pending file that is not there and hands the result to the
    // process, which has to report it. It runs inside the process through act(), as the handling
    // belongs there.
    process.act([&] { process.corral->babelFileFaults(Babel::deletePendingConfig(kTestVSwitch, true)); });
    const SeenEvent* missing = last(corral_evt_babel_file_not_found.id);
    ASSERT_NE(missing, nullptr);
    // The number is written out instead of taken from the event, so renumbering the event fails
    // here.
    EXPECT_EQ(missing->id, 0x31006du);
    EXPECT_EQ(missing->text(loadmod::EVT_HEADER_BYTES), Babel::path(kTestVSwitch, "pendingConfig.h"));
  });
}

// --- Derived variables

TEST_F(CorralL7Derived, DerivedVariablesAreCheckedByTheRulesThatNameThem) {
  start([&](CorralProcess& process) {
    FakeBabel babel(kTestVSwitch);
    // The fragment includes the braces, so it matches only a user:x whose expression is exactly
    // "broken".
    babel.refuseWhilePendingHolds["derived :user:x { broken }"] = "cannot derive\n";
    babel.start();
    ASSERT_EQ(derived(cairn::CAIRN_CREATE, "x", "system", "a + 1").result, 35u) << "system is closed";
    ASSERT_EQ(rule(babel, "r", "http.x == 1", {{}, {}, {"system:x"}}), 0u);
    const int before = babel.count(babel::kBabelLint);
    // The rule names system:x and the new variable is user:x. As user goes before system, the bare
    // x could now mean the new one, so rules are chosen for the check by the bare name.
    RowAnswer a = derived(cairn::CAIRN_CREATE, "x", "user", "broken");
    EXPECT_EQ(a.result, 36u) << "the rule naming system:x was compiled";
    EXPECT_EQ(a.message, 6u);
    EXPECT_GT(babel.count(babel::kBabelLint), before);
    EXPECT_EQ(defs(process).findHttpDerivedVariable("user:x"), nullptr);

    ASSERT_EQ(derived(cairn::CAIRN_CREATE, "x", "user", "fine", kTypeInteger).result, 0u);
    ASSERT_EQ(rule(babel, "s", "http.ux == 1", {{}, {}, {"user:x"}}), 0u);
    // Expression and type are both changed in one request, so the refusal has to bring back the
    // expression, the type and the type's name together.
    a = derived(cairn::CAIRN_MODIFY, "x", "user", "broken", kTypeKeyword);
    EXPECT_EQ(a.result, 36u);
    EXPECT_EQ(a.message, 6u);
    const HttpDerivedVariableTableStruct* x = defs(process).findHttpDerivedVariable("user:x");
    EXPECT_EQ(x->expression, "fine");
    EXPECT_EQ(x->type, kTypeInteger);
    EXPECT_EQ(x->typeName, "integer");
    EXPECT_NE(file("config.h").find("derived :user:x { fine } type integer;\n"), std::string::npos);

    // Without type the default string; braces that close the statement
    // refused.
    EXPECT_EQ(derived(cairn::CAIRN_CREATE, "plain", "user", "b").result, 0u);
    EXPECT_EQ(defs(process).findHttpDerivedVariable("user:plain")->typeName, "string");
    // The expression is written as it is between "{ " and " }" in the compiler's input. The first
    // closes the brace and starts a statement of its own; the others break out with a semicolon,
    // an unclosed brace or an open quote.
    for (const char* e : {"a } type string; derived :user:y { b", "a; b", "{", "\"open"}) {
      a = derived(cairn::CAIRN_CREATE, "bad", "user", e);
      EXPECT_EQ(a.result, 35u) << e;
      EXPECT_TRUE(flagged(a, httpDerivedVariable_tableBaseTable::expression_fx)) << e;
    }
    babel.kill();
  });
}

TEST_F(CorralL7Derived, TheSameTypeWithoutExpressionIsNoChange) {
  start([&](CorralProcess& process) {
    ASSERT_EQ(derived(cairn::CAIRN_CREATE, "x", "user", "a", kTypeInteger).result, 0u);
    const size_t lints = debugLines().size();
    // Neither an expression nor a new type: the modify is accepted and the stored expression
    // stays, although the request did not carry one.
    EXPECT_EQ(derived(cairn::CAIRN_MODIFY, "x", "user", nullptr, kTypeInteger).result, 0u);
    EXPECT_EQ(defs(process).findHttpDerivedVariable("user:x")->expression, "a");
    (void)lints;
  });
}

// --- Restart

TEST_F(CorralL7Replay, AReplayNoticeFromAnotherProcessIsIgnored) {
  start([&](CorralProcess& process) {
    ASSERT_TRUE(await([&] { return !defs(process).replaying; }));
    // A definition made after the replay, to see whether the foreign notice disturbs it.
    ASSERT_EQ(header(cairn::CAIRN_CREATE, "Mine", "user", "X").result, 0u);
    // The signal number is that of a replay notice, but the sender is the test's own process.
    // send() takes the buffer over, so it is not freed here.
    ose::SIGNAL* notice = ose::alloc(4, 0x270e);
    ose::send(&notice, process.pid);
    settle();
    EXPECT_TRUE(hasLine("Replay notice 0x270e from 0x" + [] {
      char pid[16];
      std::snprintf(pid, sizeof pid, "%x", unsigned(ose::current_process()));
      return std::string(pid);
    }() + " ignored"));
    // One from the start of the process and no second one, so the notice did not set off another
    // replay.
    EXPECT_EQ(countLines("Replay done for HttpHeader table"), 1);
    EXPECT_NE(defs(process).findHttpHeader("user:Mine"), nullptr);
  });
}

TEST_F(CorralL7Replay, DefinitionsComeBackAfterARestart) {
  // run() instead of start(), because the test makes its two processes itself. The broker is
  // started once and outlives the first process, so the rows are there for the second to replay.
  run([&] {
    startBroker();
    std::string input;
    {
      CorralProcess first(kTestVSwitch);
      // Both conditions are needed: the connection to the broker has to be up and the replay over
      // before rows are added.
      ASSERT_TRUE(await([&] { return first.corral->cairnInitComplete && !first.corral->l7defs->replaying; }));
      ASSERT_EQ(ns(cairn::CAIRN_CREATE, 30, "extra").result, 0u);
      ASSERT_EQ(header(cairn::CAIRN_CREATE, "Mine", "extra", "X-Mine").result, 0u);
      // The bare Mine is found in extra, although that namespace has precedence 30 and so comes
      // after user and system: they have no header of that name.
      ASSERT_EQ(variable(cairn::CAIRN_CREATE, "V", "Mine", "", "").result, 0u);
      ASSERT_EQ(derived(cairn::CAIRN_CREATE, "d", "user", "a", kTypeKeyword).result, 0u);
      input = file("config.h");
    }
    // With the old file removed, the config.h compared below can only have been written by the
    // second process.
    ose::unlink(Babel::path(kTestVSwitch, "config.h").c_str());
    CorralProcess second(kTestVSwitch);
    ASSERT_TRUE(await([&] { return second.corral->cairnInitComplete && !second.corral->l7defs->replaying; }));
    CorralL7Definitions& d = defs(second);
    EXPECT_EQ(d.findNamespacePrecedence(30)->name, "extra");
    ASSERT_NE(d.findHttpParsedVariable("user:V"), nullptr);
    // The link is a pointer and cannot come back with the rows; it has to be resolved anew from
    // the bare name.
    EXPECT_EQ(d.findHttpParsedVariable("user:V")->headerRef, d.findHttpHeader("extra:Mine"));
    EXPECT_EQ(d.findHttpDerivedVariable("user:d")->typeName, "keyword");
    // The 15 built-ins and Mine.
    EXPECT_EQ(d.httpHeaderMap.size(), 16u) << "the built-ins once";
    // The same text byte for byte, so the order of the statements does not depend on the order in
    // which the definitions arrived.
    EXPECT_EQ(file("config.h"), input) << "written again from the replayed rows";
    EXPECT_EQ(header(cairn::CAIRN_CREATE, "New", "system", "X").message, 2u) << "closed again after the replay";
  });
}

}  // namespace
}  // namespace strata::test
