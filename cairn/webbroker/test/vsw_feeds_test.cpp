// The virtual service wizard's and the object rule editor's feeds as their
// movies reach them through "/cgi/xml": the wizard's views over corral's
// tables kept in memory (their owner the store, which refuses, asks and
// answers as a test tells it), a wizard table of the test's whose rows come
// in kinds, and the rule editor's variables.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audit_records.h"
#include "cairn/cairn/cairnaudit.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/view_props.h"
#include "cairn/webbroker/web_common.h"
#include "cairn/webbroker/xml_api.h"
#include "memory_store.h"
#include "ose/test_kernel.h"
#include "xf_corral_tables.h"
#include "xf_test_tables.h"
#include "xml_request.h"

namespace cairn {
namespace {

using namespace cairn::test::xf;
using namespace cairn::test::xf_corral;
using namespace cairn::test::xml_request;
using cairn::test::memory_store;

// Both users belong to vSwitch 4, so their requests need no "vs": the page test sends vs=9 as the
// operator and still gets vs=4 in the page. The system users get a vSwitch from the query instead,
// which is why kSystemAdmin without "vs" stands for vSwitch 0 in the cases below and is turned
// down.
constexpr User kWizardAdmin{"vSwitchAdmin", 4}, kWizardOperator{"vSwitchOperator", 4};

// The body of a request that must have one.
std::string body_of(const std::string& query, User user = kWizardAdmin) {
  // A function that returns a value can't use the ASSERT macros, so a missing text is reported
  // here and then replaced by an empty string, and the caller's own comparisons go on.
  const Answer answer = request_xml(query, user);
  EXPECT_TRUE(answer.text) << query;
  // The kind is the same for every answer, refusals too: a caller has to compare the text to tell
  // a failure document from a result.
  EXPECT_EQ(answer.kind, kResponsePage) << query;
  return answer.text.value_or("");
}

// A virtual service as CORRAL stores it: name, type, address and port.
void put_service(memory_store& services, const std::string& name, const std::string& type, const std::string& address,
                 const std::string& port) {
  // The values follow the table's field order, not the wizard view's: the type comes before the
  // address here, while the view has the address as field 1 and the type as field 2. A put goes
  // round the store's record of writes, so a test that sets up rows this way can still expect an
  // empty list afterwards.
  services.put({name, type, "", address, "", "TCP", port});
}

// --- The wizard's page

TEST(VsWizardFeeds, ThePageTellsTheMovieItsVSwitchAndSession) {
  // The body runs inside the test kernel as a lambda. A failing ASSERT in it leaves only the
  // lambda, so code after in_kernel still runs.
  in_kernel([] {
    struct Case {
      const char* query;
      User user;
      const char* variables;  // null: the failure document
    };
    // No vSwitch and vSwitch 0 both give the failure document. The action's name is compared
    // without regard to case. The "&" between vs and sid is written as %26, because the movie
    // splits its variables at a plain "&" and would otherwise end "context" after vs=4. Without a
    // sid in the query the part is left out altogether.
    const Case cases[] = {
        {"act=vsw-swf&vs=0", kSystemAdmin, nullptr},
        {"act=vsw-swf", kSystemAdmin, nullptr},
        {"act=vsw-swf&vs=4", kSystemAdmin, "'flashVars','context=vs=4'"},
        {"act=VSW-SWF&vs=4&sid=S1x", kSystemAdmin, "'flashVars','context=vs=4%26sid=S1x'"},
        {"act=vsw-swf&vs=9&sid=S2", kWizardOperator, "'flashVars','context=vs=4%26sid=S2'"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query);
      const std::string page = body_of(c.query, c.user);
      // A refused page is compared whole and the rest skipped, since none of the page's markup is
      // in a failure document.
      if (!c.variables) {
        EXPECT_EQ(page, XmlApi::kFailureDocument);
        continue;
      }
      EXPECT_TRUE(has(page, c.variables)) << page;
      EXPECT_TRUE(has(page, "<TITLE>Virtual Service Wizard - Veyco Application Switch Manager</TITLE>"));
      EXPECT_TRUE(has(page, "'movie','/flash/vswizard.swf', 'id','movie'")) << page;
      EXPECT_TRUE(has(page, "<BODY bgcolor=\"#FFFFFF\">"));
    }
  });
}

// --- The views

// A view as the registry holds it: per field its name, heading, type,
// qualifier and the base and base field it shows; the bases with how a
// missing row joins.
std::string describe(const char* name) {
  smdb_table* view = smdb_table::lookupTableByName(name);
  // An unknown name and a plain table both give "no view", so a view that is missing from the
  // registry shows up as a readable difference and not as a null pointer followed.
  if (!view || !view->isView()) return "no view";
  const view_props& props = *view->viewProps();
  // Indexed by the view's viewtype, so the order of the names has to match the numbers: 0 is
  // outer, 1 inner, 2 outerdefault.
  static const char* const joins[] = {"outer", "inner", "outerdefault"};
  std::string text = std::string(joins[props.viewtype]) + " over";
  // The list of bases ends with a null pointer; there is no count to go by.
  for (smdb_table* const* base = props.base_tables; *base; ++base) text += std::string(" ") + (*base)->getName();
  text += "\n";
  for (unsigned fx = 0; fx < view->nFields(); ++fx) {
    // A view without a table_map takes all its fields from its first base. With one, the entry for
    // the field picks the base, and field_map then gives the field's number within that base.
    const smdb_table& base = *props.base_tables[props.table_map ? props.table_map[fx] : 0];
    // The key is tested first, so a key field reads "key" even if it is read-only as well. A line
    // comes out as, say, port "Port" write = CORRAL.port.
    text += std::string(view->getFieldName(fx)) + " \"" + view->getFieldHeader(fx) + "\" " +
            (view->fieldIsKey(fx)   ? "key"
             : view->isReadOnly(fx) ? "read"
                                    : "write") +
            " = " + base.getName() + "." + base.getFieldName(props.field_map[fx]) + "\n";
  }
  return text;
}

// The order of the lines matters as much as their text, for the movie names a field by its number
// in the view. Counting www_vsw_virtSvc from 0, IPaddress is 1, appServiceType 2, description 6,
// port 9 and hostname 19, and these are the "fid" values the write tests below send. A field put
// in the middle would shift all those after it.
TEST(VsWizardFeeds, TheWizardsViewsShowTheirFieldsOverCorralsTables) {
  struct Case {
    const char* view;
    const char* description;
  };
  // In the views over two tables the key and the writable fields come from the first base, and
  // what the second base adds is read-only. The rule editor's views have no writable field at all
  // and join as inner, where the wizard's join as outerdefault.
  const Case cases[] = {
      {"www_vsw_host",
       "outerdefault over Host_Table\n"
       "name \"Name\" key = Host_Table.name\n"
       "IPaddress \"IP Address\" write = Host_Table.IPaddress\n"
       "description \"Description\" write = Host_Table.description\n"},
      {"www_vsw_virtSvc",
       "outerdefault over CORRAL\n"
       "name \"Name\" key = CORRAL.name\n"
       "IPaddress \"IP Address\" write = CORRAL.IPaddress\n"
       "appServiceType \"Type\" write = CORRAL.appServiceType\n"
       "requestPolicyList \"requestPolicyList\" write = CORRAL.requestPolicyList\n"
       "requestTransformList \"requestTransformList\" write = CORRAL.requestTransformList\n"
       "vrouter \"vrouter\" write = CORRAL.vrouter\n"
       "description \"description\" write = CORRAL.description\n"
       "adminState \"Admin\" write = CORRAL.adminState\n"
       "protocol \"Proto\" write = CORRAL.protocol\n"
       "port \"Port\" write = CORRAL.port\n"
       "clientSrcIPRange \"clientSrcIPRange\" write = CORRAL.clientSrcIPRange\n"
       "synRateLimit \"synRateLimit\" write = CORRAL.synRateLimit\n"
       "tesseraKeyName \"tesseraKeyName\" write = CORRAL.tesseraKeyName\n"
       "sslProto \"sslProto\" write = CORRAL.sslProto\n"
       "sslCiphers \"sslCiphers\" write = CORRAL.sslCiphers\n"
       "reneg \"reneg\" write = CORRAL.reneg\n"
       "resume \"resume\" write = CORRAL.resume\n"
       "sgcSupport \"sgcSupport\" write = CORRAL.sgcSupport\n"
       "ieExportCiphersSupport \"ieExportCiphersSupport\" write = CORRAL.ieExportCiphersSupport\n"
       "hostname \"hostname\" write = CORRAL.hostname\n"},
      {"www_vsw_vsDone",
       "outerdefault over CORRAL CORRAL_oper\n"
       "name \"Name\" key = CORRAL.name\n"
       "OperStatus \"Oper Status\" read = CORRAL_oper.OperStatus\n"
       "OperMessage \"Oper Message\" read = CORRAL_oper.OperMessage\n"
       "IPaddress \"IP Address\" write = CORRAL.IPaddress\n"
       "port \"Port\" write = CORRAL.port\n"
       "appServiceType \"Type\" write = CORRAL.appServiceType\n"
       "vrouter \"vrouter\" write = CORRAL.vrouter\n"},
      {"www_vsw_realSvc",
       "outerdefault over Real_Svc_Table RS_oper\n"
       "name \"Name\" key = Real_Svc_Table.name\n"
       "hostName \"Host\" write = Real_Svc_Table.hostName\n"
       "port \"Port\" write = Real_Svc_Table.port\n"
       "weight \"Weight\" write = Real_Svc_Table.weight\n"
       "description \"description\" write = Real_Svc_Table.description\n"
       "adminState \"Admin\" write = Real_Svc_Table.adminState\n"
       "certName \"certName\" write = Real_Svc_Table.certName\n"
       "certType \"certType\" write = Real_Svc_Table.certType\n"
       "sslProto \"sslProto\" write = Real_Svc_Table.sslProto\n"
       "sslCiphers \"sslCiphers\" write = Real_Svc_Table.sslCiphers\n"
       "reneg \"reneg\" write = Real_Svc_Table.reneg\n"
       "resume \"resume\" write = Real_Svc_Table.resume\n"
       "virtualService \"virtualService\" read = RS_oper.virtualService\n"
       "operStatus \"Oper Status\" read = RS_oper.operStatus\n"
       "protocol \"Proto\" write = Real_Svc_Table.protocol\n"},
      {"www_vsw_svcGroup",
       "outerdefault over SG_Table SG_dynTable\n"
       "name \"Name\" key = SG_Table.name\n"
       "loadBalanceType \"Load Balance Type\" write = SG_Table.loadBalanceType\n"
       "cfgRealServices \"cfgRealServices\" write = SG_Table.cfgRealServices\n"
       "healthName \"Health Check\" write = SG_Table.healthName\n"
       "virtualService \"virtualService\" read = SG_dynTable.virtualService\n"
       "inlineHealthCheck \"inlineHealthCheck\" write = SG_Table.inlineHealthCheck\n"
       "retryCount \"retryCount\" write = SG_Table.retryCount\n"},
      {"www_vsw_objRule",
       "outerdefault over ObjectRules\n"
       "name \"Name\" key = ObjectRules.name\n"
       "predicate \"Predicate\" write = ObjectRules.predicate\n"},
      {"www_vsw_cookie",
       "outerdefault over CookiePersistence\n"
       "name \"Name\" key = CookiePersistence.name\n"
       "cookieName \"cookieName\" write = CookiePersistence.cookieName\n"
       "cookieDomain \"cookieDomain\" write = CookiePersistence.cookieDomain\n"
       "cookiePath \"cookiePath\" write = CookiePersistence.cookiePath\n"
       "cookieExpires \"cookieExpires\" write = CookiePersistence.cookieExpires\n"
       "secure \"secure\" write = CookiePersistence.secure\n"},
      {"www_ore_variable",
       "inner over httpParsedVariable_table\n"
       "name \"name\" key = httpParsedVariable_table.name\n"
       "ns \"namespace\" key = httpParsedVariable_table.ns\n"
       "type \"type\" read = httpParsedVariable_table.type\n"
       "keywords \"keywords\" read = httpParsedVariable_table.keywords\n"},
      {"www_ore_derivedvariable",
       "inner over httpDerivedVariable_table\n"
       "name \"name\" key = httpDerivedVariable_table.name\n"
       "ns \"namespace\" key = httpDerivedVariable_table.ns\n"},
      {"www_ore_list",
       "inner over httpParsedList_table\n"
       "name \"name\" key = httpParsedList_table.name\n"
       "ns \"namespace\" key = httpParsedList_table.ns\n"},
  };
  // EXPECT and not ASSERT, so one run reports each view that differs.
  for (const Case& c : cases) EXPECT_EQ(describe(c.view), c.description) << c.view;
}

// --- Reading

TEST(VsWizardFeeds, ReadsListTheTableOrTheNamedRowsOfAWizardTable) {
  // Declared outside the kernel's lambda because the documents are collected inside it and checked
  // together once it has ended.
  Documents documents;
  in_kernel([&] {
    // Each store serves its table for as long as it lives. The one for www_vsw_testRule gets no
    // rows, but it has to be there: the failure expected for that table below is then due to its
    // being an action, not to a table that nobody owns.
    memory_store services(smdb_table__CORRAL), tests(smdb_table__www_vsw_xfSvc),
        ruleTests(smdb_table__www_vsw_testRule);
    put_service(services, "web1", "HTTP", "10.0.0.1", "80");
    put_service(services, "web2", "HTTPS", "10.0.0.2", "443");
    // The fields are name, kind, port and note, the order the test of changed kinds relies on as
    // well.
    tests.put({"t1", "ftp", "21", ""});
    struct Case {
      const char* query;
      User user;
      std::vector<const char*> rows;  // the ids of the rows written; none with `failure`
      bool failure;
    };
    // Without a "rid", or with __ALL_KEYS__, the whole table is listed. A name that isn't stored,
    // web9, gives a table without rows and no failure. The command must begin with www_vsw_ in
    // just this case and go on with a known view's name, so the bare prefix, a slash after it and
    // the command's spelled-out words all fail. Reading is open to the operator too, unlike
    // writing.
    const Case cases[] = {
        {"act=vswGet&cmd=www_vsw_virtSvc&vs=4", kSystemAdmin, {"web1", "web2"}, false},
        {"act=vswGet&cmd=www_vsw_virtSvc&rid=web2", kWizardAdmin, {"web2"}, false},
        {"act=vswGet&cmd=www_vsw_virtSvc&rid=__ALL_KEYS__", kWizardOperator, {"web1", "web2"}, false},
        {"act=vswGet&cmd=www_vsw_virtSvc&rid=web9", kWizardAdmin, {}, false},
        {"act=vswGet&cmd=www_vsw_xfSvc", kWizardAdmin, {"t1"}, false},
        {"act=vswGet&cmd=WWW_VSW_virtSvc", kWizardAdmin, {}, true},
        {"act=vswGet&cmd=vSwitch+loadBalance+debug+vsWizard+virtSvc", kWizardAdmin, {}, true},
        {"act=vswGet&cmd=www_vsw_nothing", kWizardAdmin, {}, true},
        {"act=vswGet&cmd=www_vsw_", kWizardAdmin, {}, true},
        {"act=vswGet&cmd=www_vsw_/virtSvc", kWizardAdmin, {}, true},
        {"act=vswGet&cmd=www_vsw_testRule", kWizardAdmin, {}, true},  // an action is never read
        {"act=vswGet&cmd=www_vsw_virtSvc", kSystemAdmin, {}, true},   // vSwitch 0: no right
        {"act=vswGet", kWizardAdmin, {}, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query);
      const std::string document = body_of(c.query, c.user);
      if (c.failure) {
        EXPECT_EQ(document, XmlApi::kFailureDocument);
        continue;
      }
      documents.add(document, "table.rng");
      // The opening tags are counted and each expected id is looked for as well. Together they
      // rule out extra rows: for web1 and web2 there must be two tags, one for each. Starting
      // again at one past the last hit keeps the search from finding the same tag twice.
      size_t rows = 0;
      for (size_t at = document.find("<row id="); at != std::string::npos; at = document.find("<row id=", at + 1))
        ++rows;
      EXPECT_EQ(rows, c.rows.size()) << document;
      for (const char* id : c.rows) EXPECT_TRUE(has(document, std::string("<row id=\"") + id + "\">")) << document;
    }
    // The attribute form: every field, named as the view names it.
    const std::string one = body_of("act=vswGet&cmd=www_vsw_virtSvc&rid=web1");
    // The fields come in the view's order, so the address stands before the type although the
    // table stores them the other way round.
    EXPECT_TRUE(has(one,
                    "<row id=\"web1\">\n"
                    "            <field name=\"name\" value=\"web1\"/>\n"
                    "            <field name=\"IPaddress\" value=\"10.0.0.1\"/>\n"
                    "            <field name=\"appServiceType\" value=\"HTTP\"/>\n"))
        << one;
    // A field without a value is still written, with an empty attribute. hostname is the view's
    // last field, so the end of the row follows it directly.
    EXPECT_TRUE(has(one, "<field name=\"hostname\" value=\"\"/>\n        </row>")) << one;
  });
  documents.check();
}

// --- Writing

struct Write {
  const char* query;
  const char* answer;
  std::vector<std::string> writes;  // of the store, in order: how each begins
};

// Only beginnings are compared, because a create goes on with values the request never sent: a
// web2 added with a type alone is also written with its default vRouter. A beginning should
// therefore reach as far as the last field that matters to the case.
void expect_begin(const std::vector<std::string>& writes, const std::vector<std::string>& beginnings) {
  // The sizes must agree before the loop, which uses one index for both lists. The ASSERT leaves
  // this helper only, and the calling test carries on.
  ASSERT_EQ(writes.size(), beginnings.size()) << (writes.empty() ? "" : writes[0]);
  for (size_t i = 0; i < writes.size(); ++i) EXPECT_TRUE(writes[i].starts_with(beginnings[i])) << writes[i];
}

// Each write in a store holding web1 (HTTP at 10.0.0.1:80), its answer and
// what reached the store.
void expect_writes(const std::vector<Write>& cases, const std::function<void(memory_store&)>& prepare = nullptr) {
  for (const Write& c : cases) {
    SCOPED_TRACE(c.query);
    // A fresh store for each case, so no case sees what an earlier one wrote and their order is
    // free. It goes away at the end of the turn, before the next one takes over the same table.
    memory_store services(smdb_table__CORRAL);
    put_service(services, "web1", "HTTP", "10.0.0.1", "80");
    // Runs once web1 is stored and before the request, so it can set failures and messages that
    // apply to the request alone.
    if (prepare) prepare(services);
    EXPECT_EQ(body_of(c.query), c.answer);
    expect_begin(services.writes, c.writes);
  }
}

TEST(VsWizardFeeds, AddAndModifyCreateAMissingRowModifyAChangedOneAndLeaveAnEqualOneAlone) {
  in_kernel([] {
    // No request below sends field 5, so vrouter=system:shared is a default that the create fills
    // in. The fields are listed in the table's order, with the type before the address, whatever
    // order the request had them in.
    const std::string web2 =
        "create_imp name=web2 appServiceType=HTTP vrouter=system:shared IPaddress=10.0.0.2 port=8080";
    // The stored row decides, not the action's name: an add for web1 becomes a modify and a modify
    // for web2 a create. With __NO_KEY__ or __KEY_NA__ as "rid" the key is taken from field 0. A
    // request whose values all equal the stored ones succeeds without a write, but once one
    // differs, the write names all that were sent: port=80 is listed beside the new description. A
    // port of 99999 or port80 is turned down before it reaches the store, and deleting a missing
    // row counts as success.
    expect_writes({
        {"act=vswAdd&cmd=www_vsw_virtSvc&rid=web1&fid=1&fv=10.0.0.1&fid=2&fv=HTTP&fid=9&fv=80", "result=success", {}},
        {"act=vswModify&cmd=www_vsw_virtSvc&rid=web1&fid=9&fv=80", "result=success", {}},
        {"act=vswModify&cmd=www_vsw_virtSvc&rid=web2&fid=1&fv=10.0.0.2&fid=2&fv=HTTP&fid=9&fv=8080",
         "result=success",
         {web2}},
        {"act=vswAdd&cmd=www_vsw_virtSvc&rid=__NO_KEY__&fid=0&fv=web2&fid=1&fv=10.0.0.2&fid=2&fv=HTTP&fid=9&fv=8080",
         "result=success",
         {web2}},
        {"act=VSWADD&cmd=www_vsw_virtSvc&rid=__KEY_NA__&fid=0&fv=web2&fid=1&fv=10.0.0.2&fid=2&fv=HTTP&fid=9&fv=8080",
         "result=success",
         {web2}},
        {"act=vswAdd&cmd=www_vsw_virtSvc&rid=web1&fid=9&fv=81", "result=success", {"modify_imp name=web1 port=81"}},
        {"act=vswModify&cmd=www_vsw_virtSvc&rid=__NO_KEY__&fid=0&fv=web1&fid=9&fv=81",
         "result=success",
         {"modify_imp name=web1 port=81"}},
        {"act=vswModify&cmd=www_vsw_virtSvc&rid=web1&fid=6&fv=a+shop&fid=9&fv=80",
         "result=success",
         {"modify_imp name=web1 port=80 description=a shop"}},
        {"act=vswModify&cmd=www_vsw_virtSvc&rid=web1&fid=9&fv=port80", "result=failure&msg=Invalid+value", {}},
        {"act=vswAdd&cmd=www_vsw_virtSvc&rid=__NO_KEY__&fid=0&fv=web3&fid=9&fv=99999",
         "result=failure&msg=Invalid+value",
         {}},
        {"act=vswDelete&cmd=www_vsw_virtSvc&rid=web1", "result=success", {"remove_imp name=web1"}},
        {"act=vswDelete&cmd=www_vsw_virtSvc&rid=web7", "result=success", {}},
    });
  });
}

TEST(VsWizardFeeds, TheOwnersRefusalQuestionOrMessageReachTheMovie) {
  in_kernel([] {
    const char* add = "act=vswAdd&cmd=www_vsw_virtSvc&rid=__NO_KEY__&fid=0&fv=web2&fid=2&fv=HTTP";
    // The store is given a code but no text, so the message is the code's own wording, with "+"
    // for the blank. A hook that fails records no write, hence the empty list.
    expect_writes({{add, "result=failure&msg=duplicate+entry", {}}},
                  [](memory_store& s) { s.failures["create_imp"] = CAIRN_DUPLICATE_ENTRY; });
    // The feeds' requests are not interactive: an owner that still waits
    // for an answer has made no change.
    expect_writes({{add, "result=failure", {}}},
                  [](memory_store& s) { s.failures["create_imp"] = CAIRN_CONFIRM_NEEDED; });
    // A message that comes with success is dropped: the movie gets the bare result, nothing of "a
    // b&c", and the row has been created.
    expect_writes({{add, "result=success", {"create_imp name=web2 appServiceType=HTTP"}}},
                  [](memory_store& s) { s.warning = "a b&c"; });
    // A delete the owner refuses is no success; one it answers with a
    // message is.
    const char* remove = "act=vswDelete&cmd=www_vsw_virtSvc&rid=web1";
    // With a text from the owner, that text is the message and the wording of the code isn't used.
    expect_writes({{remove, "result=failure&msg=In+use", {}}}, [](memory_store& s) {
      s.failures["remove_imp"] = CAIRN_NOT_AUTHORIZED;
      s.refusal = "In use";
    });
    expect_writes({{remove, "result=success", {"remove_imp name=web1"}}},
                  [](memory_store& s) { s.warning = "Sessions end in 5 s"; });
    // The owner's text as the movie reads its variables.
    expect_writes({{add, "result=failure&msg=a+b%26c+100%25%2B1%0Asecond+line", {}}}, [](memory_store& s) {
      s.failures["create_imp"] = CAIRN_DUPLICATE_ENTRY;
      // Line feeds at both ends are trimmed and the one in the middle is kept as %0A. The blanks
      // become "+", and the characters with a meaning in the movie's variables are encoded: "&" as
      // %26, "%" as %25 and "+" as %2B. So "100%+1" arrives as 100%25%2B1.
      s.refusal = "\na b&c 100%+1\nsecond line\n\n";
    });
  });
}

TEST(VsWizardFeeds, ANewKindRemovesTheRowAndCreatesItAgainOrLeavesItAsItWas) {
  in_kernel([] {
    // Field 1 is the row's kind. The stored row is http at port 80, so this request changes the
    // kind, which takes a remove and a create where other changes take a modify.
    const std::string toFtp = "act=vswModify&cmd=www_vsw_xfSvc&rid=t1&fid=1&fv=ftp&fid=2&fv=21";
    struct Case {
      const char* refusal;  // of the new kind's create, or null
      const char* answer;
      std::vector<std::string> writes;
      std::vector<std::string> stored;  // the row's kind and port after
    };
    // In the second case the create of the ftp row is refused and so leaves no record. The create
    // that is listed puts the old row back, with the note "old" that the request never mentioned.
    // The movie still gets the refusal's text although that last create succeeded.
    const Case cases[] = {
        {nullptr, "result=success", {"remove_imp name=t1", "create_imp name=t1 kind=ftp port=21"}, {"ftp", "21"}},
        {"No ftp here",
         "result=failure&msg=No+ftp+here",
         {"remove_imp name=t1", "create_imp name=t1 kind=http port=80 note=old"},
         {"http", "80"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.answer);
      memory_store services(smdb_table__www_vsw_xfSvc);
      services.put({"t1", "http", "80", "old"});
      if (c.refusal) {
        // Calls are counted from 1 for the hook, so only the first create is refused and the
        // second, which restores the row, goes through. An entry in "failures" would refuse both
        // and the row would be lost.
        services.answer = [](const std::string& hook, int call) {
          return hook == "create_imp" && call == 1 ? CAIRN_DUPLICATE_ENTRY : CAIRN_SUCCESS;
        };
        services.refusal = c.refusal;
      }
      EXPECT_EQ(body_of(toFtp), c.answer);
      expect_begin(services.writes, c.writes);
      // One row and no more: neither a lost row nor an old and a new one side by side.
      ASSERT_EQ(services.size(), 1u);
      // The store looks rows up by a row that holds the key. Only field 0, the name, needs to be
      // set for that.
      std::unique_ptr<smdb_row> key(smdb_row::newInstance(smdb_table__www_vsw_xfSvc));
      key->fromString(0, "t1");
      const smdb_row* stored = services.find(*key);
      ASSERT_TRUE(stored);
      // The extra parentheses keep the commas of the braced list from being taken for further
      // arguments of the macro.
      EXPECT_EQ((std::vector<std::string>{stored->toString(1), stored->toString(2)}), c.stored);
    }
    // The same kind is a modify.
    memory_store services(smdb_table__www_vsw_xfSvc);
    services.put({"t1", "http", "80", ""});
    // An add with the stored kind and a new port: one modify and no remove. The kind is listed in
    // the write because the request sent it, not because it changed.
    EXPECT_EQ(body_of("act=vswAdd&cmd=www_vsw_xfSvc&rid=t1&fid=1&fv=http&fid=2&fv=8080"), "result=success");
    EXPECT_EQ(services.writes, std::vector<std::string>{"modify_imp name=t1 kind=http port=8080"});
  });
}

TEST(VsWizardFeeds, TheRuleTestIsAlwaysCreatedAndNeverRead) {
  in_kernel([] {
    memory_store tests(smdb_table__www_vsw_testRule);
    // Even vswModify creates here. The rule arrives decoded, %3D as "=", %22 as a double quote and
    // %2F as "/", so the store sees URI == "/a".
    EXPECT_EQ(body_of("act=vswModify&cmd=www_vsw_testRule&rid=__NO_KEY__&fid=0&fv=URI+%3D%3D+%22%2Fa%22"),
              "result=success");
    EXPECT_EQ(tests.writes, std::vector<std::string>{"create_imp ruleText=URI == \"/a\""});
    // Nothing is looked up before the create. The rows of an action can't be read, so there is no
    // stored row to compare with or to choose a modify by.
    EXPECT_EQ(tests.calls["get_imp"], 0);
    // The failure stays set from here on, so a request that must succeed belongs above this line.
    tests.failures["create_imp"] = CAIRN_INVALID_FIELD;
    tests.refusal = "Unknown variable FOO";
    EXPECT_EQ(body_of("act=vswAdd&cmd=www_vsw_testRule&rid=__NO_KEY__&fid=0&fv=FOO"),
              "result=failure&msg=Unknown+variable+FOO");
  });
}

TEST(VsWizardFeeds, AWrittenRealServiceIsTheTablesRowThatReadsBack) {
  in_kernel([] {
    // The real service view joins RS_oper to Real_Svc_Table, so that table needs a store as well,
    // even though it stays empty here.
    memory_store hosts(smdb_table__Host_Table), services(smdb_table__Real_Svc_Table), states(smdb_table__RS_oper);
    EXPECT_EQ(body_of("act=vswAdd&cmd=www_vsw_host&rid=__NO_KEY__&fid=0&fv=h1&fid=1&fv=10.2.0.1&fid=2&fv=rack+1"),
              "result=success");
    EXPECT_EQ(body_of("act=vswAdd&cmd=www_vsw_realSvc&rid=__NO_KEY__&fid=0&fv=rs1&fid=1&fv=h1&fid=2&fv=8080"),
              "result=success");
    // The size is asserted first because the next line reads element 0.
    ASSERT_EQ(services.writes.size(), 1u);
    EXPECT_TRUE(services.writes[0].starts_with("create_imp name=rs1 hostName=h1 port=8080")) << services.writes[0];
    const std::string host = body_of("act=vswGet&cmd=www_vsw_host&rid=h1");
    EXPECT_TRUE(has(host,
                    "<row id=\"h1\">\n"
                    "            <field name=\"name\" value=\"h1\"/>\n"
                    "            <field name=\"IPaddress\" value=\"10.2.0.1\"/>\n"
                    "            <field name=\"description\" value=\"rack 1\"/>\n"
                    "        </row>"))
        << host;
    // RS_oper holds no row for rs1. The view's join keeps the service's row all the same, so a
    // service can be read back before any state exists for it.
    const std::string service = body_of("act=vswGet&cmd=www_vsw_realSvc&rid=rs1");
    EXPECT_TRUE(has(service, "<field name=\"hostName\" value=\"h1\"/>")) << service;
    EXPECT_TRUE(has(service, "<field name=\"port\" value=\"8080\"/>")) << service;
  });
}

TEST(VsWizardFeeds, OnlyTheWizardsRightOfThreeOrMoreWrites) {
  in_kernel([] {
    // One store serves all the cases, so the only one that may write comes last. The size must be
    // 0 after each of the first three and 1 after the fourth; with the admin moved up, the later
    // cases would find its row.
    memory_store services(smdb_table__CORRAL);
    const std::string add = "act=vswAdd&cmd=www_vsw_virtSvc&rid=__NO_KEY__&fid=0&fv=web2&fid=2&fv=HTTP";
    struct Case {
      User user;
      const char* query;
      bool written;
    };
    const Case cases[] = {
        {kWizardOperator, "&vs=4", false},  // read only
        {kSystemOperator, "&vs=4", false},
        {kSystemAdmin, "", false},  // vSwitch 0: none
        {kWizardAdmin, "", true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.user.profile);
      const std::string answer = body_of(add + c.query, c.user);
      // A missing right gives the XML failure document, not the "result=failure" line that a
      // refusal by the table's owner gives.
      EXPECT_EQ(answer, c.written ? "result=success" : XmlApi::kFailureDocument);
      EXPECT_EQ(services.size(), c.written ? 1u : 0u);
    }
  });
}

// Every write of the wizard, as the XML feeds' write records show it.
TEST(VsWizardFeeds, EveryWriteIsAuditedAsTheXmlFeedsWithTheCommandWhileAuditingIsOn) {
  // Runs the body with auditing of the XML feeds switched on through xmlset_audit, the flag the
  // end of the test turns off again.
  test::in_audited_kernel(xmlset_audit, [] {
    memory_store services(smdb_table__CORRAL);
    put_service(services, "web1", "HTTP", "10.0.0.1", "80");
    // Reading the records also takes them away, so this call empties the list and what is read
    // later comes from the two requests alone.
    test::audited(0x3E0003u);
    EXPECT_EQ(body_of("act=vswModify&cmd=www_vsw_virtSvc&rid=web1&fid=9&fv=81"), "result=success");
    EXPECT_EQ(body_of("act=vswDelete&cmd=www_vsw_virtSvc&rid=web1"), "result=success");
    const std::vector<std::string> records = test::audited(0x3E0003u);
    // A record longer than an event holds comes in pieces.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], "modify :: www_vsw_virtSvc name \"web1\" port \"81\" => Success");
    EXPECT_TRUE(records[1].starts_with("remove :: www_vsw_virtSvc name \"web1\" ")) << records[1];
    EXPECT_TRUE(records[2].ends_with("=> Success")) << records[2];
    EXPECT_TRUE(test::audited(0x3E0002u).empty()) << "no record as the web pages'";
    xmlset_audit = false;
    // web3 doesn't exist, so this is a create, and it succeeds as before. Only the record is
    // missing: the flag governs the audit and not the write.
    EXPECT_EQ(body_of("act=vswModify&cmd=www_vsw_virtSvc&rid=web3&fid=2&fv=HTTP"), "result=success");
    EXPECT_TRUE(test::audited(0x3E0003u).empty());
  });
}

// --- The shared vRouters

TEST(VsWizardFeeds, TheSharedVRoutersComeInListOrderEscaped) {
  Documents documents;
  in_kernel([&] {
    memory_store vSwitches(smdb_table__subscriberConfig), vRouters(smdb_table__realmConfig);
    // With both tables empty the answer is still a complete document with an empty list, and it
    // goes through the same check as a filled one.
    const std::string empty = body_of("act=sharedVRouters&vs=4");
    EXPECT_EQ(empty, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vRouters>\n<rows>\n</rows>\n</vRouters>\n");
    documents.add(empty, "vrouters.rng");
    // The rows are put in an order that differs from the one expected: system before shop and
    // front before b-2.x@y/z. An answer that merely followed the order of insertion would fail.
    vSwitches.put({"system", "0"});
    vSwitches.put({"shop", "4"});
    vRouters.put({"front", "2"});
    vRouters.put({"b-2.x@y/z", "5"});
    const std::string listed = body_of("act=sharedVRouters&vs=4");
    // Two vSwitches and two vRouters give four rows, each named vSwitch:vRouter, sorted by the
    // vSwitch first and then by the vRouter.
    EXPECT_EQ(listed,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vRouters>\n<rows>\n"
              "<row id='shop:b-2.x@y/z'>\n<name>shop:b-2.x@y/z</name>\n</row>\n"
              "<row id='shop:front'>\n<name>shop:front</name>\n</row>\n"
              "<row id='system:b-2.x@y/z'>\n<name>system:b-2.x@y/z</name>\n</row>\n"
              "<row id='system:front'>\n<name>system:front</name>\n</row>\n"
              "</rows>\n</vRouters>\n");
    documents.add(listed, "vrouters.rng");
  });
  documents.check();
  // Names hold none of the characters an attribute must escape; a text
  // that did would still stay inside the single-quoted attribute.
  EXPECT_EQ(xmlAttributeEscape("a'b&c<d>\"e\n"), "a&#39;b&amp;c&lt;d&gt;&quot;e&#10;");
  EXPECT_EQ(xmlAttributeEscape("shop:front"), "shop:front");
}

// --- Bad input

TEST(VsWizardFeeds, HostileRowsGetAFailureNeverAnotherVSwitchsRow) {
  in_kernel([] {
    memory_store services(smdb_table__CORRAL), tests(smdb_table__www_vsw_xfSvc);
    put_service(services, "web1", "HTTP", "10.0.0.1", "80");
    std::string message(4096, 'x');
    // Four of each eight characters are replaced by four others, so the length stays 4096. Each of
    // the four takes three characters once encoded, which doubles the whole text to 8192 if none
    // of it is cut.
    for (size_t i = 0; i < message.size(); i += 8) message.replace(i, 4, "%+&\n");
    // Well-formed modifies are refused by the store with the long message. That tests how the text
    // is encoded and also keeps web1 unchanged for the checks at the end.
    services.failures["modify_imp"] = CAIRN_DUPLICATE_ENTRY;
    services.refusal = message;
    struct Case {
      std::string query;
      const char* answer;  // null: the failure document
    };
    const std::string kib(1024, 'a');
    // Field 20 is the first number past hostname, the view's last field. A bad field number, a
    // list of keys, an overlong key or an unknown view gives the failure document, as the request
    // itself makes no sense. A request that can be read but names no key, or no field to write,
    // gets a "result=failure" line. The last two cases reach the store and bring back its long
    // message.
    const Case cases[] = {
        {"act=vswModify&cmd=www_vsw_virtSvc&rid=web1&fid=20&fv=x", nullptr},
        {"act=vswModify&cmd=www_vsw_virtSvc&rid=web1&fid=4294967295&fv=x", nullptr},
        {"act=vswModify&cmd=www_vsw_virtSvc&rid=web1&fid=9&fv=81&lid=20&lv=1", nullptr},
        {"act=vswModify&cmd=www_vsw_virtSvc&rid=web1;web2&fid=9&fv=81", nullptr},
        {"act=vswModify&cmd=www_vsw_xfSvc&rid=__KEY_NA__&fid=2&fv=81", "result=failure&msg="},
        {"act=vswModify&cmd=www_vsw_virtSvc&rid=__KEY_NA__&fid=9&fv=81", "result=failure&msg="},
        {"act=vswAdd&cmd=www_vsw_virtSvc", nullptr},
        {"act=vswAdd&cmd=www_vsw_virtSvc&rid=web1", "result=failure"},
        {"act=vswAdd&cmd=www_vsw_&rid=web1&fid=0&fv=x", nullptr},
        {"act=vswAdd&cmd=www_vsw_/../virtSvc&rid=web1&fid=0&fv=x", nullptr},
        {"act=vswDelete&cmd=www_vsw_virtSvc&rid=" + kib, nullptr},
        {"act=vswModify&cmd=www_vsw_virtSvc&rid=web1&fid=9&fv=81", "result=failure&msg="},
        {"act=vswModify&cmd=www_vsw_virtSvc&rid=web1&fid=6&fv=" + kib + "%0A%26%25", "result=failure&msg="},
    };
    for (const Case& c : cases) {
      // Some queries hold more than 1024 characters, so the trace shows just the first 100.
      SCOPED_TRACE(c.query.substr(0, 100));
      const std::string answer = body_of(c.query, kWizardAdmin);
      if (!c.answer) {
        // A comparison within EXPECT_TRUE, so that a failure prints 200 characters and not two
        // whole documents.
        EXPECT_TRUE(answer == XmlApi::kFailureDocument) << answer.substr(0, 200);
        continue;
      }
      EXPECT_TRUE(answer.starts_with(c.answer)) << answer.substr(0, 200);
      EXPECT_FALSE(has(answer, "\n")) << "a line feed of the owner's text is encoded";
    }
    // Nothing was written in any of the cases and web1 is still the only row, so no request
    // changed a row other than the one it named.
    EXPECT_TRUE(services.writes.empty());
    EXPECT_EQ(services.size(), 1u);
    EXPECT_TRUE(tests.writes.empty());
  });
}

// --- The rule editor

TEST(RuleEditorFeeds, ThePageCarriesTheRuleAsTheMoviesVariables) {
  in_kernel([] {
    struct Case {
      const char* query;
      const char* variables;  // null: the failure document
    };
    // "cmd" becomes desc, "show" fid and "next" fv, and each value is decoded and encoded anew:
    // a%2Bb+%26+c stays as it is, while %3D and %2F come back as plain "=" and "/". A double quote
    // and a line feed stay encoded. The "&" between variables is written &amp; as it stands in
    // HTML. Variables without a value are kept empty, where the wizard's page leaves sid out, and
    // vSwitch 0 is turned down even with a rule given.
    const Case cases[] = {
        {"act=ore-swf&vs=4&cmd=a%2Bb+%26+c&show=1&next=URI+%3D%3D+%22%2Fa%22&sid=S9",
         "'flashVars','desc=a%2Bb+%26+c&amp;fid=1&amp;fv=URI+==+%22/a%22&amp;vs=4&amp;sid=S9'"},
        {"act=ore-swf&vs=4&next=line+1%0Aline+2",
         "'flashVars','desc=&amp;fid=&amp;fv=line+1%0Aline+2&amp;vs=4&amp;sid='"},
        {"act=ore-swf&vs=0&cmd=x", nullptr},
        {"act=ore-swf", nullptr},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query);
      const std::string page = body_of(c.query, kSystemAdmin);
      if (!c.variables) {
        EXPECT_EQ(page, XmlApi::kFailureDocument);
        continue;
      }
      EXPECT_TRUE(has(page, c.variables)) << page;
      EXPECT_TRUE(has(page, "<TITLE>Object Rule Editor - Veyco Application Switch Manager</TITLE>"));
      // The script has to come first in the head, directly after its opening tag, so the match
      // includes that tag.
      EXPECT_TRUE(has(page,
                      "<HEAD>\n<SCRIPT type=\"text/javascript\" language=\"Javascript\" "
                      "src=\"/scripts/orEditor.js\"></SCRIPT>\n"))
          << page;
      EXPECT_TRUE(has(page, "'movie','/flash/orEditor.swf', 'id','movie'"));
    }
  });
}

TEST(RuleEditorFeeds, TheVariablesNeedTheRightToTestARule) {
  Documents documents;
  in_kernel([&] {
    // Three stores, one for each table that the editor's three views show. The one for derived
    // variables stays empty.
    memory_store variables(smdb_table__httpParsedVariable_table), lists(smdb_table__httpParsedList_table),
        derived(smdb_table__httpDerivedVariable_table);
    variables.put({"cookie1", "user"});
    variables.put({"URI", "system"});
    lists.put({"parts", "user"});
    struct Case {
      User user;
      const char* query;
      bool served;
    };
    // Only a user who may write gets the variables: both operators are turned down on vSwitch 4,
    // although the wizard's operator may read the wizard's tables. The system's admin needs "vs"
    // here too.
    const Case cases[] = {
        {kWizardOperator, "act=oreVars", false}, {kSystemOperator, "act=oreVars&vs=4", false},
        {kSystemAdmin, "act=oreVars", false},  // vSwitch 0
        {kWizardAdmin, "act=oreVars", true},     {kSystemAdmin, "act=OREVARS&vs=4", true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query);
      // The query alone doesn't identify a case, as three of them send the same one, so the user's
      // profile is traced as well.
      SCOPED_TRACE(c.user.profile);
      const std::string document = body_of(c.query, c.user);
      if (!c.served) {
        EXPECT_EQ(document, XmlApi::kFailureDocument);
        continue;
      }
      EXPECT_EQ(document, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vars></vars>");
      documents.add(document, "vars.rng");
    }
    // The document compared above holds no names, so the count of next_imp calls is what shows
    // that the parsed variables were walked. The count runs over all the cases, and it has to be
    // read in here, where the store still lives.
    EXPECT_GT(variables.calls["next_imp"], 0) << "the names are read";
  });
  documents.check();
}

}  // namespace
}  // namespace cairn
