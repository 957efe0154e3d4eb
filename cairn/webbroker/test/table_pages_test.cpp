// The table pages of "/cgi/action" through their frame, as a request of a
// logged-in user reaches them: the frame's choice of page, context, access
// and field checks (its page operations replaced by recorders), and the
// show, XML preview and filter pages over rows kept in memory behind the
// test's web commands; pages also read back as HTML.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "cairn/cairn/cairnaudit.h"
#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/counter_offsets.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/util/token.h"
#include "cairn/webbroker/cairn_api.h"
#include "cairn/webbroker/web_common.h"
#include "cairn/webbroker/xml_api.h"
#include "audit_records.h"
#include "html_parse.h"
#include "loadmod/event.h"
#include "loadmod/heap/heap.h"
#include "memory_store.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "runtime_fixture.h"
#include "table_pages_fixture.h"
#include "tp_test_tables.h"

namespace cairn {
namespace {

using namespace cairn::test::tp;
using cairn::test::memory_store;

// An ASSERT_ that fails inside the body returns from the lambda alone, not from the TEST around
// it. Code that depends on an assertion therefore has to stand in the same lambda, after it.
void in_kernel(const std::function<void()>& body) { EXPECT_EQ(ose::test::in_kernel(body), 0); }

// --- One request as the dispatch hands it over

struct Answer {
  // Kept apart from the text because a null page and an empty one would otherwise look the same:
  // both leave text empty.
  bool page = false;  // a page came back (not null)
  std::string text;
  // Starts at a kind that no test here expects, so a request that returns without setting the kind
  // fails the comparison instead of passing by chance.
  HttpResponse kind = kResponseServerError;
};

struct User {
  const char* profile = "systemAdmin";
  uint32_t vSwitch = 0;  // the session's
};

// The vSwitch users belong to vSwitch 3, the system users to 0. The 3 comes back in the expected
// contexts, as in 0x03000301 for a vSwitch administrator who asks for vRouter 1.
constexpr User kSystemAdmin{"systemAdmin", 0}, kSystemOperator{"systemOperator", 0}, kVSwitchAdmin{"vSwitchAdmin", 3},
    kVSwitchOperator{"vSwitchOperator", 3};

// The login session of the requests (none: a request without one).
const authentication::authRequestOrderV1* session = nullptr;

// The page of the query, through the operations in place.
Answer run_request(const std::string& query, User user, const std::function<void(const wwwCommon&)>& after) {
  // Has to come before the request, since the command named by the query is looked up among the
  // registered ones. Calling it for each request costs nothing after the first time.
  register_commands();
  // The request takes a pointer to writable characters, so the query is copied into a buffer of
  // its own and given its terminating zero by hand. The buffer lives to the end of this function,
  // so pointers into it still hold when the after callback runs.
  std::vector<char> text(query.begin(), query.end());
  text.push_back('\0');
  char name[] = "ann", address[] = "10.1.1.9", path[] = "/cgi/action";
  wwwCommon request{};
  request.query = text.data();
  request.path = path;
  request.user = name;
  request.clientAddress = address;
  request.profile = user.profile;
  request.sessionVSwitch = user.vSwitch;
  // The number starts as the session's vSwitch. A vs= in the query may then replace it for a
  // system user, while the expected contexts show that a vSwitch user keeps the session's number.
  request.vSwitchNumber = user.vSwitch;
  request.session = const_cast<authentication::authRequestOrderV1*>(session);
  Answer answer;
  // The page comes back as an allocated string that this function owns. It is copied into the
  // answer first and then given back with loadmod::free, the counterpart of its allocation, not
  // with delete or the C library's free.
  char* page = CairnApi::ProcessRequest(&request, &answer.kind);
  answer.page = page != nullptr;
  if (page) answer.text = page;
  loadmod::free(page);
  // Runs while the request and the buffers it points to still exist. A test that wants a field of
  // the request has to copy it here, because the pointers end with this call.
  if (after) after(request);
  return answer;
}

// The same through the real operations.
Answer request_page(const std::string& query, User user = kSystemAdmin,
                    const std::function<void(const wwwCommon&)>& after = nullptr) {
  // Puts the real page operations in place before each request. Recorder tests go straight to
  // run_request instead, which leaves the operation table as it finds it.
  CairnApi::Init();
  return run_request(query, user, after);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// --- The frame: its page operations replaced by recorders

struct Call {
  // A copy of what one operation was given. Strings are held by value because the request, its
  // buffers and the iterator are gone by the time a test compares them.
  unsigned op;
  std::string command, view, vs;
  uint32_t subRealm;
  std::string table;  // the iterator's
};

std::vector<Call> calls;
// Applies to one operation: the recorder that returns it sets it back to 0. Set it just before the
// request that should fail.
int fail_next = 0;  // what the next recorded operation answers

// The operation's signature has no room for its own number, so the number is a template argument
// and each slot of the table gets a function of its own.
template <unsigned Op>
int record(wwwCommon* request, smdb_iterator* it, std::ostringstream& page, const httpcmd_arg* command,
           const httpcmd_show* view, HttpResponse*) {
  // A command without a chosen view name and a request without a vSwitch text are both recorded as
  // an empty string, since a std::string may not be made from a null pointer.
  calls.push_back({Op, command->name, view && view->name ? view->name : "", request->vs ? request->vs : "",
                   it->env()->subRealm, it->table().props->name});
  // The text lets a test see that the operation's own output reached the answer: operation 9 makes
  // the page "op9".
  page << "op" << Op;
  // Read and cleared in one go, so a failed commit answers the error and the form that follows it
  // answers 0. Without the reset the form would fail as well.
  const int result = fail_next;
  fail_next = 0;
  return result;
}

// Replaces the operations for one test and puts them back.
class RecordedOperations {
 public:
  // The order matters: Init fills the table, the copy saves those real operations, and install
  // then overwrites them. Saving after install would keep the recorders and put them back at the
  // end.
  RecordedOperations() {
    CairnApi::Init();
    std::copy(std::begin(CairnApi::m_callback), std::end(CairnApi::m_callback), saved_);
    install<0>();
    calls.clear();
    fail_next = 0;
  }
  // Runs also when an ASSERT_ leaves the test early, so a failing test does not leave its
  // recorders behind for the next one.
  ~RecordedOperations() { std::copy(std::begin(saved_), std::end(saved_), CairnApi::m_callback); }
  RecordedOperations(const RecordedOperations&) = delete;
  RecordedOperations& operator=(const RecordedOperations&) = delete;

  // The request's page with the recorders in place.
  static Answer run(const std::string& query, User user = kSystemAdmin,
                    const std::function<void(const wwwCommon&)>& after = nullptr) {
    return run_request(query, user, after);
  }

 private:
  template <unsigned Op>
  void install() {
    // Fills one slot and then calls itself for the next at compile time. The if constexpr keeps
    // the step past the last operation from being instantiated, so no slot beyond kOperations is
    // written.
    CairnApi::m_callback[Op] = record<Op>;
    if constexpr (Op + 1 < CairnApi::kOperations) install<Op + 1>();
  }
  CairnApi::PageOperation saved_[CairnApi::kOperations];
};

// Below zero, so it cannot equal an operation number, which starts at 0.
constexpr int kNoCall = -1;
const std::string kNotFound = "Error: Command not found", kInvalidIds = "Error: Invalid ID values";

TEST(TablePageFrame, ActChoosesThePageAndTheCommandOrABareTable) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost), globals(smdb_table__tpGlobal), resets(smdb_table__tpReset);
    RecordedOperations recorded;
    struct Case {
      const char* query;
      User user;
      int op;               // kNoCall: the error page
      const char* command;  // the command the page got
      const char* table;    // its iterator's table
    };
    // The spellings NEW, New and new give the same page, and a word that names no page, such as
    // next, falls to operation 0. A monitor request from a user who may not monitor also falls to
    // the show page instead of an error. With raw a system administrator's cmd is read as a table
    // name, so "tpHost" works and "vSwitch tpHost" is not found, while a vSwitch administrator's
    // raw is ignored. For the action tpReset even act=show leads to operation 1, its form.
    const Case cases[] = {
        {"cmd=vSwitch+tpHost&act=NEW", kSystemAdmin, 1, "vSwitch tpHost", "tpHost"},
        {"cmd=vSwitch+tpHost&act=New", kSystemAdmin, 1, "vSwitch tpHost", "tpHost"},
        {"cmd=vSwitch+tpHost&act=new", kSystemAdmin, 1, "vSwitch tpHost", "tpHost"},
        {"cmd=vSwitch+tpHost&act=commitNew", kSystemAdmin, 2, "vSwitch tpHost", "tpHost"},
        {"cmd=vSwitch+tpHost&act=copy", kSystemAdmin, 3, "vSwitch tpHost", "tpHost"},
        {"cmd=vSwitch+tpHost&act=COMMITCOPY", kSystemAdmin, 4, "vSwitch tpHost", "tpHost"},
        {"cmd=vSwitch+tpHost&act=modify", kSystemAdmin, 5, "vSwitch tpHost", "tpHost"},
        {"cmd=vSwitch+tpHost&act=commitModify", kSystemAdmin, 6, "vSwitch tpHost", "tpHost"},
        {"cmd=vSwitch+tpHost&act=delete", kSystemAdmin, 7, "vSwitch tpHost", "tpHost"},
        {"cmd=vSwitch+tpHost&act=xml", kSystemAdmin, 8, "vSwitch tpHost", "tpHost"},
        {"cmd=vSwitch+tpHost&act=filter", kSystemAdmin, 9, "vSwitch tpHost", "tpHost"},
        {"cmd=vSwitch+tpHost&act=commitFilter", kSystemAdmin, 10, "vSwitch tpHost", "tpHost"},
        {"cmd=vSwitch+tpHost&act=monitor", kSystemAdmin, 11, "vSwitch tpHost", "tpHost"},
        {"cmd=vSwitch+tpHost&act=commitMonitor", kSystemAdmin, 12, "vSwitch tpHost", "tpHost"},
        {"cmd=vSwitch+tpHost&act=clear", kSystemAdmin, 13, "vSwitch tpHost", "tpHost"},
        {"cmd=vSwitch+tpHost&act=commitClear", kSystemAdmin, 14, "vSwitch tpHost", "tpHost"},
        {"cmd=vSwitch+tpHost&act=next", kSystemAdmin, 0, "vSwitch tpHost", "tpHost"},
        {"cmd=vSwitch+tpHost", kSystemAdmin, 0, "vSwitch tpHost", "tpHost"},
        {"cmd=vSwitch+tpHost&act=monitor", kSystemOperator, 0, "vSwitch tpHost", "tpHost"},
        {"cmd=vSwitch+tpHost&act=commitMonitor", kVSwitchAdmin, 0, "vSwitch tpHost", "tpHost"},
        {"cmd=vSwitch+tpHost&act=raw", kVSwitchAdmin, 0, "vSwitch tpHost", "tpHost"},
        {"cmd=tpHost&act=raw", kSystemAdmin, 0, "tpHost", "tpHost"},
        {"cmd=vSwitch+tpHost&act=raw", kSystemAdmin, kNoCall, nullptr, nullptr},  // no such table
        {"cmd=tpGlobal", kSystemAdmin, 0, "tpGlobal", "tpGlobal"},
        {"cmd=tpGlobal", kSystemOperator, 0, "tpGlobal", "tpGlobal"},
        {"cmd=tpGlobal", kVSwitchAdmin, kNoCall, nullptr, nullptr},
        {"cmd=vSwitch+tpHost&show=nosuch", kSystemAdmin, kNoCall, nullptr, nullptr},
        {"cmd=switchServices+tpReset&act=show", kSystemAdmin, 1, "switchServices tpReset", "tpReset"},
        {"cmd=switchServices+tpReset&act=commitNew", kSystemAdmin, 2, "switchServices tpReset", "tpReset"},
        {"cmd=tpReset&act=raw&act=commitNew", kSystemAdmin, 1, "tpReset", "tpReset"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.user.profile) + ": " + c.query);
      // The list is shared by all cases, so it is emptied before each request. Otherwise the
      // expected size of one would hold for the first case only.
      calls.clear();
      const Answer answer = RecordedOperations::run(c.query, c.user);
      ASSERT_TRUE(answer.page);
      // Also holds for the error cases: "Command not found" is an ordinary page with a text, not
      // another kind of response.
      EXPECT_EQ(answer.kind, kResponsePage);
      if (c.op == kNoCall) {
        EXPECT_TRUE(calls.empty());
        EXPECT_TRUE(has(answer.text, kNotFound)) << answer.text;
        continue;
      }
      // Has to be an ASSERT_, because the lines below read calls[0].
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(int(calls[0].op), c.op);
      EXPECT_EQ(calls[0].command, c.command);
      EXPECT_EQ(calls[0].table, c.table);
      EXPECT_EQ(answer.text, "op" + std::to_string(c.op));
    }
  });
}

TEST(TablePageFrame, TheRequestsVSwitchAndVRouterAreNumbersOfEightBits) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost);
    RecordedOperations recorded;
    struct Case {
      const char* context;
      User user;
      const char* error;  // null: the page runs
      uint32_t subRealm;
      const char* vsAfter;
    };
    // The numbers are refused rather than cut to eight bits: 259 would become 3, -1 would become
    // 255 and 256 would become 0. For a system user the context is vSwitch * 256 + vRouter, so 255
    // and 4 give 0xFF04. For a vSwitch user the session's vSwitch also fills the top eight bits,
    // and it replaces the one asked for: vs=7&vr=2 in a session of vSwitch 3 gives 0x03000302 and
    // leaves "3" as the request's vs.
    const Case cases[] = {
        {"vs=x", kSystemAdmin, "Error: Invalid vSwitch", 0, nullptr},
        {"vr=1x", kSystemAdmin, "Error: Invalid vRouter", 0, nullptr},
        {"vs=259", kSystemAdmin, "Error: Invalid vSwitch", 0, nullptr},
        {"vs=-1", kSystemAdmin, "Error: Invalid vSwitch", 0, nullptr},
        {"vs=2&vr=256", kSystemAdmin, "Error: Invalid vRouter", 0, nullptr},
        {"act=show", kSystemAdmin, nullptr, 0x0000, ""},
        {"vs=255&vr=4", kSystemAdmin, nullptr, 0xFF04, "255"},
        {"vs=7&vr=2", kVSwitchOperator, nullptr, 0x03000302, "3"},
        {"vr=1", kVSwitchAdmin, nullptr, 0x03000301, "3"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.user.profile) + ": " + c.context);
      calls.clear();
      std::string vsAfter;
      const Answer answer = RecordedOperations::run(std::string("cmd=vSwitch+tpHost&") + c.context, c.user,
                                                    [&vsAfter](const wwwCommon& r) { vsAfter = r.vs ? r.vs : "?"; });
      if (c.error) {
        EXPECT_TRUE(has(answer.text, c.error)) << answer.text;
        // A wrong number ends the request in the frame, so no page operation sees it.
        EXPECT_TRUE(calls.empty());
        continue;
      }
      ASSERT_EQ(calls.size(), 1u) << answer.text;
      EXPECT_EQ(calls[0].subRealm, c.subRealm);
      EXPECT_EQ(calls[0].vs, c.vsAfter);
    }
  });
}

// Counts the iterators the tables' stores make, from its making on.
struct IteratorCount {
  // Saves the maker in force and puts a counting one before it. Only one object may exist at a
  // time: a second would save the counting function itself as inner, and that function would then
  // call itself without end.
  IteratorCount() {
    inner = smdb_table::defaultMakeIterator;
    made = 0;
    // The maker is a plain function pointer, so the lambda cannot capture. That is why the count
    // and the saved maker are static members.
    smdb_table::defaultMakeIterator = [](cairn_env* env, smdb_table& table) {
      ++made;
      return inner(env, table);
    };
  }
  // Puts the saved maker back, so iterators made after the test are neither counted nor sent
  // through this object.
  ~IteratorCount() { smdb_table::defaultMakeIterator = inner; }
  IteratorCount(const IteratorCount&) = delete;
  IteratorCount& operator=(const IteratorCount&) = delete;

  static inline smdb_iterator* (*inner)(cairn_env*, smdb_table&) = nullptr;
  static inline int made = 0;
};

TEST(TablePageFrame, AccessIsCheckedBeforeAnIteratorIsMadeAndCommitsNeedTheRightToChange) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost), globals(smdb_table__tpGlobal), resets(smdb_table__tpReset);
    RecordedOperations recorded;
    // Made after the stores, so it wraps whatever maker is in force once they are set up.
    const IteratorCount iterators;
    struct Case {
      const char* query;
      User user;
      int op;  // kNoCall: "Command not found"
    };
    // Forms and commits are judged apart: a system operator gets the modify form as operation 5,
    // but commitModify is answered like an unknown command. commitFilter changes no row, so an
    // operator may send it. The portBandwidth command leads to the same table as tpHost yet has
    // narrower rights for a vSwitch administrator, which shows that the command decides and not
    // the table.
    const Case cases[] = {
        {"cmd=switchServices+tpGlobal", kVSwitchOperator, kNoCall},  // level 1: a system command
        {"cmd=switchServices+tpGlobal", kSystemOperator, 0},
        {"cmd=vSwitch+tpHost&act=modify", kSystemOperator, 5},  // the form shows; its commit is refused
        {"cmd=vSwitch+tpHost&act=commitModify", kSystemOperator, kNoCall},
        {"cmd=vSwitch+tpHost&act=commitNew", kSystemOperator, kNoCall},
        {"cmd=vSwitch+tpHost&act=commitCopy", kVSwitchOperator, kNoCall},
        {"cmd=vSwitch+tpHost&act=delete", kVSwitchOperator, kNoCall},
        {"cmd=vSwitch+tpHost&act=commitFilter", kVSwitchOperator, 10},
        {"cmd=vSwitch+tpHost&act=delete", kVSwitchAdmin, 7},
        {"cmd=vSwitch+resource+portBandwidth", kVSwitchAdmin, 0},  // read-only for a vSwitch administrator
        {"cmd=vSwitch+resource+portBandwidth&act=commitModify", kVSwitchAdmin, kNoCall},
        {"cmd=vSwitch+resource+portBandwidth&act=delete", kVSwitchAdmin, kNoCall},
        {"cmd=vSwitch+resource+portBandwidth&act=commitModify", kSystemAdmin, 6},
        {"cmd=switchServices+tpReset&act=new", kSystemOperator, kNoCall},  // an action needs level 3 or 4
        {"cmd=switchServices+tpReset&act=new", kSystemAdmin, 1},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.user.profile) + ": " + c.query);
      calls.clear();
      // The count is static and goes on from case to case, so each case starts it again at zero.
      IteratorCount::made = 0;
      const Answer answer = RecordedOperations::run(c.query, c.user);
      // A refused request must leave the count at 0, which shows that the check came first. A
      // request that passes makes exactly one iterator, so the frame does not make a second for
      // the same page.
      EXPECT_EQ(IteratorCount::made, c.op == kNoCall ? 0 : 1);
      if (c.op == kNoCall) {
        EXPECT_TRUE(has(answer.text, kNotFound)) << answer.text;
        EXPECT_TRUE(calls.empty());
      } else {
        ASSERT_EQ(calls.size(), 1u) << answer.text;
        EXPECT_EQ(int(calls[0].op), c.op);
      }
    }
  });
}

// Builds the part of a query that posts one field for each of count rows. For count 2 and field
// "1" it gives &rid=h0&fid=1&fv=1&rid=h1&fid=1&fv=1. The names have no leading zeros, unlike those
// of host_name.
std::string rows_of(unsigned count, const char* field) {
  std::string rows;
  for (unsigned i = 0; i < count; ++i) rows += "&rid=h" + std::to_string(i) + "&fid=" + field + "&fv=1";
  return rows;
}

TEST(TablePageFrame, FieldNumbersAreCheckedAgainstTheViewOrTheTable) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost), resets(smdb_table__tpReset);
    RecordedOperations recorded;
    struct Case {
      std::string query;
      bool passes;
    };
    // On the show page a number is a position in the view, so brief with its 2 positions takes
    // fid=1 and refuses fid=2. A commitModify counts the table's fields instead, so the same view
    // takes 3 and refuses 4. The limit 4294967295 is the largest 32-bit number, which a check that
    // adds one first would wrap to 0. A query may carry 1000 rows and not 1001, and an action
    // takes one row. On commitMonitor fid is held against the alarm table and mid against the
    // view.
    const Case cases[] = {
        {"cmd=vSwitch+tpHost&rid=a&fid=3&fv=1", true},  // view of 4 positions
        {"cmd=vSwitch+tpHost&rid=a&fid=4&fv=1", false},
        {"cmd=vSwitch+tpHost&show=brief&rid=a&fid=1&fv=1", true},
        {"cmd=vSwitch+tpHost&show=brief&rid=a&fid=2&fv=1", false},
        {"cmd=vSwitch+tpHost&show=brief&act=commitModify&rid=a&fid=3&fv=1", true},  // the table's 4 fields
        {"cmd=vSwitch+tpHost&show=brief&act=commitModify&rid=a&fid=4&fv=1", false},
        {"cmd=vSwitch+tpHost&lid=3&lv=1", true},
        {"cmd=vSwitch+tpHost&lid=4&lv=1", false},
        {"cmd=vSwitch+tpHost&lid=4294967295&lv=1", false},
        {"cmd=vSwitch+tpHost&act=commitModify" + rows_of(1000, "1"), true},
        {"cmd=vSwitch+tpHost&act=commitModify" + rows_of(1001, "1"), false},
        {"cmd=switchServices+tpReset&act=commitNew&rid=__NO_KEY__&fid=0&fv=a", true},
        {"cmd=switchServices+tpReset&act=commitNew&rid=a&fid=0&fv=a&rid=b&fid=0&fv=b", false},
        {"cmd=vSwitch+tpHost&act=commitMonitor&rid=__NO_KEY__&fid=13&fv=none", true},  // the alarm table's 14
        {"cmd=vSwitch+tpHost&act=commitMonitor&rid=__NO_KEY__&fid=14&fv=none", false},
        {"cmd=vSwitch+tpHost&act=commitMonitor&mid=3&mv=1", true},  // the criteria against the view
        {"cmd=vSwitch+tpHost&act=commitMonitor&mid=4&mv=1", false},
    };
    for (const Case& c : cases) {
      // The queries of 1000 rows would flood the trace, so only the start is shown.
      SCOPED_TRACE(c.query.substr(0, 120));
      calls.clear();
      const Answer answer = RecordedOperations::run(c.query);
      // Each case is checked from both sides: a query that passes reaches one operation and has no
      // error text, one that fails reaches none and has it.
      EXPECT_EQ(calls.size(), c.passes ? 1u : 0u);
      EXPECT_EQ(has(answer.text, kInvalidIds), !c.passes) << answer.text.substr(0, 200);
    }
  });
}

TEST(TablePageFrame, AQueryThatDoesNotParseGetsNoPageAndAFailedCommitItsFormAgain) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost);
    RecordedOperations recorded;
    // The three queries have an empty number, a field number that is not one, and a value with no
    // field number before it. Each fails while the query is read, before a command is looked up.
    for (const char* query :
         {"cmd=vSwitch+tpHost&vs=", "cmd=vSwitch+tpHost&rid=a&fid=x&fv=2", "cmd=vSwitch+tpHost&rid=a&fv=2"}) {
      SCOPED_TRACE(query);
      calls.clear();
      const Answer answer = RecordedOperations::run(query);
      // Null is the answer here, unlike the other refusals, which bring an error page. The kind
      // tells the two apart for the caller.
      EXPECT_FALSE(answer.page);
      EXPECT_EQ(answer.kind, kResponseNoPage);
      EXPECT_TRUE(calls.empty());
    }
    struct Case {
      const char* act;
      std::vector<unsigned> ops;  // the commit, then its form
    };
    // A failed commitFilter runs operation 10 and then its form, 9; a failed commitMonitor runs 12
    // and then 11. The pages filter and show have no form to go back to, so their failure leaves
    // one call.
    const Case cases[] = {{"commitFilter", {10, 9}}, {"commitMonitor", {12, 11}}, {"filter", {9}}, {"show", {0}}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.act);
      calls.clear();
      // Any value but 0 counts as a failure for this check. The first operation uses it up, so the
      // form that follows succeeds.
      fail_next = 35;
      RecordedOperations::run(std::string("cmd=vSwitch+tpHost&act=") + c.act);
      // Stops the case before the loop would read past the end of the recorded calls.
      ASSERT_EQ(calls.size(), c.ops.size());
      for (size_t i = 0; i < c.ops.size(); ++i) EXPECT_EQ(calls[i].op, c.ops[i]);
    }
  });
}

// --- The show page

// The rows the page lists: their selection boxes' identities.
std::vector<std::string> listed(const std::string& page) {
  std::vector<std::string> ids;
  // The raw string needs its own delimiter because the pattern holds a parenthesis followed by a
  // quote, which would end a plain one. The pattern stays the same, so it is compiled once and
  // kept. The captured identity is the page's text as written, with its HTML escapes.
  static const std::regex box(R"re(type="checkbox" name="rid" value="([^"]*)")re");
  // Walks the matches in page order, so the result also shows the order of the rows. A
  // default-made iterator marks the end.
  for (auto it = std::sregex_iterator(page.begin(), page.end(), box); it != std::sregex_iterator(); ++it)
    ids.push_back((*it)[1]);
  return ids;
}

// Pads the number to three digits, as in h007, so that the order of the names as text is the order
// of their numbers up to 999. The paging tests depend on this when they expect h051 after h050.
std::string host_name(unsigned i) {
  char name[8];
  std::snprintf(name, sizeof name, "h%03u", i);
  return name;
}

void put_hosts(memory_store& hosts, unsigned count) {
  // Rows count from 1. Odd ones get port 80 and even ones 443, so a filter on 443 over six rows
  // leaves h002, h004 and h006.
  for (unsigned i = 1; i <= count; ++i) hosts.put({host_name(i), std::to_string(i % 2 ? 80 : 443), "", ""});
}

// The hidden value a paging button carries, or "-" when it is not there.
std::string paging_value(const std::string& page, const char* name) {
  // The dash stands for a missing input, so that an input with an empty value can still be told
  // from none. The value is taken as written in the page.
  const std::regex hidden(std::string(R"(<INPUT type="hidden" name=")") + name + R"re(" value="([^"]*)">)re");
  std::smatch match;
  return std::regex_search(page, match, hidden) ? match[1].str() : "-";
}

// What the HTML parser finds wrong with a page, but the skip target's name
// and id, which it counts as one id given twice.
std::vector<std::string> page_errors(const std::string& page) {
  // Removes the one accepted message and keeps the rest, so a clean page compares equal to an
  // empty list and a failing one prints what was found.
  std::vector<std::string> errors = test::parseHtml(page).errors;
  std::erase_if(errors, [](const std::string& e) { return e.find("ID skip2content already defined") != e.npos; });
  return errors;
}

// An action can be offered as a named button or as a link with the action in its query, and either
// one counts. Tests can then ask for an action without knowing how the page draws it.
bool button(const std::string& page, const char* act) {
  return has(page, std::string("name=\"act") + act + "\"") || has(page, std::string("act=") + act);
}

TEST(TableShowPage, PagesOfFiftyRowsWalkForwardAndBack) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost);
    put_hosts(hosts, 120);
    struct Step {
      std::string query;
      unsigned first, count;
      const char* next;  // the Next button's row, "-" none
      const char* prev;  // the Previous button's history, "-" none
    };
    // The history is a list of first rows parted by |, and its first entry is empty for the start
    // of the table. From h051 the page lists rows 51 to 100 and its history is "|h051"; from h101
    // only 20 of the 120 rows are left, so there is no Next. Going back drops the last entry:
    // "|h051|h101" leads to h051 again, and "|h051" leads to the empty entry and so to the first
    // page, which has no Previous.
    const Step steps[] = {
        {"", 1, 50, "h051", "-"},
        {"&act=next&next=h051", 51, 50, "h101", "|h051"},
        {"&act=next&next=h101&prev=%7Ch051", 101, 20, "-", "|h051|h101"},
        {"&act=prev&next=h101&prev=%7Ch051%7Ch101", 51, 50, "h101", "|h051"},
        {"&act=prev&next=h101&prev=%7Ch051", 1, 50, "h051", "-"},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(s.query);
      const Answer answer = request_page("cmd=vSwitch+tpHost" + s.query);
      const std::vector<std::string> ids = listed(answer.text);
      // An ASSERT_, since front() and back() may not be called on an empty vector.
      ASSERT_EQ(ids.size(), s.count);
      EXPECT_EQ(ids.front(), host_name(s.first));
      // The last row is first + count - 1: the third step starts at 101 with 20 rows and ends at
      // h120.
      EXPECT_EQ(ids.back(), host_name(s.first + s.count - 1));
      EXPECT_EQ(paging_value(answer.text, "next"), s.next);
      EXPECT_EQ(paging_value(answer.text, "prev"), s.prev);
      EXPECT_EQ(page_errors(answer.text), std::vector<std::string>{});
    }
  });
}

TEST(TableShowPage, FiftyRowsMakeOnePageAndAllKeysIsNoRow) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost);
    // Exactly one page of rows. A Next button here would lead to an empty page, so the page has to
    // know that no 51st row follows.
    put_hosts(hosts, 50);
    for (const char* query : {"cmd=vSwitch+tpHost", "cmd=vSwitch+tpHost&rid=__ALL_KEYS__"}) {
      SCOPED_TRACE(query);
      const Answer answer = request_page(query);
      EXPECT_EQ(listed(answer.text).size(), 50u);
      EXPECT_EQ(paging_value(answer.text, "next"), "-");
      EXPECT_TRUE(button(answer.text, "filter"));
      EXPECT_TRUE(button(answer.text, "xml"));
    }
    // A single identity changes the layout: the row's fields stand under each other and there are
    // no boxes to select it by. The list's actions go with them.
    const Answer one = request_page("cmd=vSwitch+tpHost&rid=h007");
    EXPECT_TRUE(listed(one.text).empty()) << "one row down the page";
    EXPECT_TRUE(has(one.text, "h007"));
    EXPECT_FALSE(has(one.text, "h008"));
    EXPECT_FALSE(button(one.text, "filter"));
    EXPECT_FALSE(button(one.text, "xml"));
    EXPECT_FALSE(button(one.text, "new"));
  });
}

TEST(TableShowPage, AKeylessTableShowsItsOneRowDownThePage) {
  in_kernel([] {
    memory_store globals(smdb_table__tpGlobal);
    globals.put({"5", "", ""});
    struct Case {
      const char* query;
      bool motd, banner;  // shown (as absent)
    };
    // Both columns are empty in the stored row. The default view has a suppress array of 0, 0, 1,
    // so Motd appears even without a value and Banner does not. The bare view has no such array,
    // and there both empty columns are left out.
    const Case cases[] = {
        {"cmd=switchServices+tpGlobal", true, false},  // the view shows the message of the day always
        {"cmd=switchServices+tpGlobal&show=bare", false, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query);
      const Answer answer = request_page(c.query);
      EXPECT_TRUE(has(answer.text, "Level")) << answer.text;
      EXPECT_TRUE(has(answer.text, "align=\"right\" bgcolor=\"#FFFFFF\">5</TD>")) << answer.text;
      // The column may be headed by its field name or by its longer title, so either text counts
      // as shown.
      EXPECT_EQ(has(answer.text, "Motd") || has(answer.text, "Message of the day"), c.motd);
      EXPECT_EQ(has(answer.text, "Banner"), c.banner);
      EXPECT_FALSE(button(answer.text, "filter"));
      EXPECT_TRUE(button(answer.text, "refresh"));
    }
    // Makes the store fail the read. The page then carries the error and offers no Modify, since
    // there is no row to change.
    globals.failWith = 44;
    const Answer failed = request_page("cmd=switchServices+tpGlobal");
    EXPECT_TRUE(has(failed.text, "Error: ")) << failed.text;
    EXPECT_FALSE(button(failed.text, "modify"));
  });
}

TEST(TableShowPage, AFilterNamesTheTableAndKeepsItsButtonWithoutAMatch) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost), empty(smdb_table__tpPorts);
    put_hosts(hosts, 6);
    // Position 1 of the view is the port, and the even rows have 443.
    const Answer filtered = request_page("cmd=vSwitch+tpHost&lid=1&lv=443");
    EXPECT_EQ(listed(filtered.text), (std::vector<std::string>{"h002", "h004", "h006"}));
    EXPECT_TRUE(has(filtered.text, "Filtered - Hosts &amp; &lt;peers&gt;"));
    // The filter goes along as hidden inputs, so a button pressed on this page sends it again and
    // the next page stays filtered.
    EXPECT_TRUE(
        has(filtered.text, R"(<INPUT type="hidden" name="lid" value="1"><INPUT type="hidden" name="lv" value="443">)"));
    // Rows exist but none match. The Filter button stays, because without it the user could not
    // change the filter that hid them.
    const Answer none = request_page("cmd=vSwitch+tpHost&lid=1&lv=8080");
    EXPECT_TRUE(has(none.text, "There are no entries matching your query."));
    EXPECT_TRUE(button(none.text, "filter"));
    // No rows at all and no filter is a different case with a text of its own. Filter and Copy
    // need rows and are gone, while Add remains the way to the first one.
    const Answer nothing = request_page("cmd=vSwitch+tpPorts");
    EXPECT_TRUE(has(nothing.text, "This table is currently empty."));
    EXPECT_FALSE(button(nothing.text, "filter"));
    EXPECT_FALSE(button(nothing.text, "copy"));
    EXPECT_TRUE(button(nothing.text, "new"));
  });
}

TEST(TableShowPage, ButtonsFollowTheUserAndTheView) {
  in_kernel([] {
    memory_store ports(smdb_table__tpPorts);
    ports.put({"1", "10", "0", ""});
    struct Case {
      User user;
      bool monitor, edit;
    };
    // The operator loses Monitor and the four editing actions. Graph and Clear are expected for
    // both users, as they change no row of the table.
    const Case cases[] = {{kSystemAdmin, true, true}, {kSystemOperator, false, false}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.user.profile);
      const Answer answer = request_page("cmd=vSwitch+tpPorts&vs=2&sid=S9", c.user);
      EXPECT_EQ(button(answer.text, "monitor"), c.monitor);
      EXPECT_TRUE(button(answer.text, "graph"));
      EXPECT_TRUE(button(answer.text, "clear"));
      // The link repeats the vSwitch and the session id of the request, without which it would
      // open another context or lose the login. Its ampersands are written as &amp; because it
      // stands in an HTML attribute.
      EXPECT_TRUE(has(answer.text, "/cgi/action?act=xml&amp;cmd=vSwitch+tpPorts&amp;vs=2&amp;sid=S9")) << answer.text;
      for (const char* act : {"new", "copy", "modify", "delete"}) EXPECT_EQ(button(answer.text, act), c.edit) << act;
      EXPECT_EQ(listed(answer.text).size(), 1u) << "a clearable view selects rows for everyone";
    }
  });
}

// No built-in profile has level 3 (modify only) for any command: the test
// binary is linked with --wrap of cairn_env::getCommandAccessRights, and this
// wrapper answers 3 for the one command a test names, the real rules for
// every other.
std::string modify_only_command;

}  // namespace
}  // namespace cairn

// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming): the linker's names
extern "C" unsigned __real__ZNK5cairn9cairn_env22getCommandAccessRightsEPKc(const cairn::cairn_env* env,
                                                                            const char* path);
// Takes the place of the member function at link time, so the name is the mangled one, the object
// comes as the first parameter, and C linkage keeps the compiler from changing the name again.
// Both functions stand outside the unnamed namespace because the linker has to find them.
extern "C" unsigned __wrap__ZNK5cairn9cairn_env22getCommandAccessRightsEPKc(const cairn::cairn_env* env,
                                                                            const char* path) {
  // The null check comes first, since comparing a std::string with a null pointer is undefined. A
  // null path goes on to the real function like every other path that is not named.
  if (path && path == cairn::modify_only_command) return 3;
  return __real__ZNK5cairn9cairn_env22getCommandAccessRightsEPKc(env, path);
}
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)

namespace cairn {
namespace {

TEST(TableShowPage, ALevelThatMayOnlyModifyOffersModifyWithoutAddCopyOrDelete) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost);
    put_hosts(hosts, 2);
    // Set for one request and cleared right after it, before the first check. The second request
    // below, and the tests that follow, then run under the real rules.
    modify_only_command = "vSwitch tpHost";
    const Answer answer = request_page("cmd=vSwitch+tpHost&sid=S1");
    modify_only_command.clear();
    EXPECT_TRUE(button(answer.text, "modify")) << answer.text;
    for (const char* act : {"new", "copy", "delete"}) EXPECT_FALSE(button(answer.text, act)) << act;
    EXPECT_EQ(listed(answer.text), (std::vector<std::string>{"h001", "h002"})) << "rows to modify are selected";
    // The same query under the real rules offers all four actions, which shows that the missing
    // buttons came from the level and not from the table or its view.
    const Answer all = request_page("cmd=vSwitch+tpHost&sid=S1");
    for (const char* act : {"new", "copy", "modify", "delete"}) EXPECT_TRUE(button(all.text, act)) << act;
  });
}

TEST(TableShowPage, MenuRefreshAddsTheFlashObjectAndItsScripts) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost);
    put_hosts(hosts, 1);
    // The page without mr=yes is checked first, so the object and scripts found below can be put
    // down to that parameter.
    const Answer plain = request_page("cmd=vSwitch+tpHost&sid=S1");
    EXPECT_FALSE(has(plain.text, "menu_refresh"));
    EXPECT_FALSE(has(plain.text, "AC_Flash.js"));
    const Answer refresh = request_page("cmd=vSwitch+tpHost&sid=S1&mr=yes");
    EXPECT_TRUE(has(refresh.text, "//<!--\nTQ_FlashScript=false;\n//-->\n</SCRIPT>\n"));
    // A script that is missing gives npos, the largest position, so the comparison fails for it as
    // well.
    for (const char* script : {"/scripts/AC_RunActiveContent.js", "/scripts/AC_Flash.js", "/scripts/flaUtil.js"})
      EXPECT_LT(refresh.text.find(script), refresh.text.find("</HEAD>")) << script;
    // The session id goes into the object's variables, again with an escaped ampersand. The two
    // checks below place the object between the end of the form and the end of the body, and the
    // second one also fails when the object is missing.
    const size_t object = refresh.text.find("<PARAM NAME=flashVars VALUE=\"isX=1&amp;session_id=S1\">");
    EXPECT_GT(object, refresh.text.find("</FORM>"));
    EXPECT_LT(object, refresh.text.find("</BODY>"));
  });
}

TEST(TableShowPage, ATableOfTypeViewsListsTheBaseThenOneTablePerType) {
  in_kernel([] {
    // The rows of a type live in a table of their own, so each view needs its store beside that of
    // the base. The key and the type are repeated there, and they tie a row of the view to its row
    // in the base.
    memory_store svcs(smdb_table__tpSvc), http(smdb_table__tpSvcHttp), ftp(smdb_table__tpSvcFtp);
    svcs.put({"a", "http", "80", "", ""});
    svcs.put({"b", "ftp", "21", "", ""});
    svcs.put({"c", "dns", "53", "", ""});  // a type without a view of its own
    svcs.put({"d", "http", "8080", "", ""});
    http.put({"a", "http", "/index"});
    http.put({"d", "http", "/d"});
    ftp.put({"b", "ftp", "20"});
    const Answer answer = request_page("cmd=vSwitch+tpSvc");
    // The base is found by a link to the anchor of row a, and the two type tables by their titles.
    // The checks below compare these positions to prove the order, so all three have to exist
    // first.
    const size_t base = answer.text.find("href=\"#a\""), ftpTable = answer.text.find("FTP services"),
                 httpTable = answer.text.find("HTTP services");
    ASSERT_NE(base, std::string::npos) << answer.text;
    ASSERT_NE(ftpTable, std::string::npos);
    ASSERT_NE(httpTable, std::string::npos);
    EXPECT_LT(base, ftpTable);
    // FTP comes before HTTP although the first row is an HTTP one, so the tables do not follow the
    // order of the rows.
    EXPECT_LT(ftpTable, httpTable);
    EXPECT_LT(httpTable, answer.text.find("/index"));
    EXPECT_LT(ftpTable, answer.text.find(">20<"));
    // The other end of the base's link: row d has an anchor of its name in its type's table.
    EXPECT_TRUE(has(answer.text, "name=\"d\" id=\"d\""));
    EXPECT_FALSE(has(answer.text, ">80<")) << "the base lists the columns up to the type";
    EXPECT_EQ(listed(answer.text).size(), 8u) << "each row's box in the base and in its view's table";
  });
}

TEST(TableShowPage, RowTextsAndTheRequestsAreEscaped) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost);
    // The identity has characters that mean something in a URL and the note has HTML markup, so
    // both kinds of text pass through the page.
    hosts.put({"a:b/c@d", "80", "", "<script>&x"});
    // The session id decodes to "><b>, which would close the attribute it is written into and open
    // a tag if it were not escaped.
    const Answer answer = request_page("cmd=vSwitch+tpHost&sid=%22%3E%3Cb%3E");
    EXPECT_FALSE(has(answer.text, "<script>"));
    EXPECT_FALSE(has(answer.text, "<b>"));
    EXPECT_TRUE(has(answer.text, ">&lt;script&gt;&amp;x</TD>")) << answer.text;
    EXPECT_EQ(page_errors(answer.text), std::vector<std::string>{});
    // Looking for the raw text shows that nothing leaked. Parsing the page back shows the other
    // half, that a browser reads the same identity and session id it will have to send again.
    const test::HtmlPage parsed = test::parseHtml(answer.text);
    const test::HtmlElement* box = parsed.find("input", "name", "rid");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ((*box)["value"], "a:b/c@d");
    const test::HtmlElement* sid = parsed.find("input", "name", "sid");
    ASSERT_NE(sid, nullptr);
    EXPECT_EQ((*sid)["value"], "\"><b>");
  });
}

// --- The XML preview

TEST(TableXmlShow, TheFeedsDocumentIsShownEscapedInAPreformattedBlock) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost);
    // The note a<b is escaped twice. The XML document holds a&lt;b, and showing that document as
    // text in HTML makes it a&amp;lt;b. With one step left out, the browser would show something
    // other than the feed.
    hosts.put({"web1", "80", "", "a<b"});
    const Answer answer = request_page("cmd=vSwitch+tpHost&act=xml");
    EXPECT_TRUE(has(answer.text,
                    "<PRE>&lt;?xml version=&quot;1.0&quot; encoding=&quot;UTF-8&quot;?&gt;\n"
                    "&lt;tpHost command=&quot;vSwitch tpHost&quot; url=&quot;/cgi/xml?cmd=vSwitch+tpHost"
                    "&quot;&gt;\n"))
        << answer.text;
    EXPECT_TRUE(has(answer.text, "&lt;row id=&quot;web1&quot;&gt;")) << answer.text;
    EXPECT_TRUE(has(answer.text, "&lt;note&gt;a&amp;lt;b&lt;/note&gt;")) << answer.text;
    EXPECT_TRUE(has(answer.text, "&lt;/tpHost&gt;\n</PRE></BODY>\n</HTML>\n")) << answer.text;
    EXPECT_TRUE(has(answer.text, "<TITLE>Hosts &amp; &lt;peers&gt;"));
    // The preview is a bare page, so the parts that other pages share must not turn up: the form,
    // the load handler, the images and the common script.
    for (const char* absent : {"<FORM", "onLoad", "/images/", "common.js"}) EXPECT_FALSE(has(answer.text, absent));
  });
}

// --- The filter page

TEST(TableFilterPage, TheFormHoldsOneValuePerColumnAndClearsAFilter) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost);
    const Answer plain = request_page("cmd=vSwitch+tpHost&act=filter");
    const test::HtmlPage form = test::parseHtml(plain.text);
    EXPECT_EQ(form.all("form").size(), 1u);
    EXPECT_FALSE(has(plain.text, "Clear Filter"));
    EXPECT_TRUE(has(plain.text, "Filter - Hosts"));
    EXPECT_TRUE(has(plain.text, "onLoad=\"loadImages();setFocusFirst();\"")) << plain.text;
    // Counts the columns and at the same time gives the number the next one should have. The
    // inputs must come as 0, 1, 2, 3 in page order, so one that is skipped or given twice fails.
    unsigned lids = 0;
    for (const test::HtmlElement* input : form.all("input"))
      if ((*input)["name"] == "lid") {
        EXPECT_EQ((*input)["value"], std::to_string(lids++));
      }
    EXPECT_EQ(lids, 4u);
    // Filters on two of the four columns. The values appear in the form's own inputs, with a+b
    // decoded to a b, and the second form on the page is the one behind Clear Filter.
    const Answer filtered = request_page("cmd=vSwitch+tpHost&act=filter&lid=1&lv=80&lid=3&lv=a+b");
    EXPECT_EQ(test::parseHtml(filtered.text).all("form").size(), 2u);
    EXPECT_TRUE(has(filtered.text, "value=\"Clear Filter\""));
    EXPECT_TRUE(has(filtered.text, "name=\"lv\" value=\"80\""));
    EXPECT_TRUE(has(filtered.text, "name=\"lv\" value=\"a b\""));
    EXPECT_FALSE(has(filtered.text, "name=\"lid\" value=\"1\"><INPUT type=\"hidden\" name=\"lv\""))
        << "the filter's own values are not hidden inputs";
  });
}

TEST(TableFilterPage, ACommitRedirectsWithTheFilterOrShowsTheFormWithTheRejectedColumn) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost);
    struct Case {
      std::string query;
      const char* location;  // null: the form again
    };
    // A list value keeps its semicolon in the location, while a value with an open quote does not
    // convert and brings the form back. No limits at all means a location without a filter. In the
    // long value a blank becomes +, a real + becomes %2B, and the line end becomes %0D%0A, so it
    // cannot end the header. In the last case the history "|h051|h101" is split at its last bar:
    // h101 becomes next and "|h051" stays as prev.
    const Case cases[] = {
        {"&lid=1&lv=80", "/cgi/action?cmd=vSwitch+tpHost&lid=1&lv=80"},
        {"&lid=2&lv=1%3B2", "/cgi/action?cmd=vSwitch+tpHost&lid=2&lv=1;2"},
        {"&lid=2&lv=1%3B%22x", nullptr},
        {"", "/cgi/action?cmd=vSwitch+tpHost"},  // Clear Filter
        {"&lid=3&lv=a+b%26c%25%2B%0D%0Ad%23%3C%27%C3%A9",
         "/cgi/action?cmd=vSwitch+tpHost&lid=3&lv=a+b%26c%25%2B%0D%0Ad%23%3C%27%C3%A9"},
        {"&show=brief&vs=2&vr=3&sid=S%201&next=h101&prev=%7Ch051%7Ch101&lid=0&lv=h",
         "/cgi/action?cmd=vSwitch+tpHost&show=brief&vs=2&vr=3&prev=|h051&next=h101&lid=0&lv=h&sid=S+1"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query);
      const Answer answer = request_page("cmd=vSwitch+tpHost&act=commitFilter" + c.query);
      // The text of a redirect is the bare location, so it is compared whole. The form is a page
      // and is known by its title.
      if (c.location) {
        EXPECT_EQ(answer.kind, kResponseRedirect);
        EXPECT_EQ(answer.text, c.location);
      } else {
        EXPECT_EQ(answer.kind, kResponsePage);
        EXPECT_TRUE(has(answer.text, "Filter - Hosts"));
      }
    }
    // One good value and one with an open quote. The form comes back with both as they were typed,
    // so the user has to mend only the second.
    const Answer rejected = request_page("cmd=vSwitch+tpHost&act=commitFilter&lid=0&lv=h001&lid=1&lv=%22abc");
    EXPECT_EQ(rejected.kind, kResponsePage);
    // The focus goes to the rejected column's number, not to the first input as on a fresh form.
    EXPECT_TRUE(has(rejected.text, "onLoad=\"loadImages();setFocusIdValue('lid','1');\"")) << rejected.text;
    EXPECT_TRUE(has(rejected.text, "name=\"lv\" value=\"&quot;abc\""));
    EXPECT_TRUE(has(rejected.text, "name=\"lv\" value=\"h001\""));
    EXPECT_EQ(rejected.text.find("Invalid Value"), rejected.text.rfind("Invalid Value")) << "one column marked";
    EXPECT_LT(rejected.text.find("value=\"&quot;abc\""), rejected.text.find("Invalid Value"));
  });
}

TEST(RedirectToShow, TheShowPagesLocationKeepsTheRequestsPlaceFilterAndSession) {
  struct Case {
    const char *cmd, *show;
    uint32_t vs, vr;
    const char *prev, *sid, *act;
    std::vector<std::string> limits;
    const char* location;
  };
  // The history is cut at its last bar: "A|B|C" gives prev=A|B and next=C, "|B" gives only next,
  // "A|" only prev, and "A" without a bar gives neither. A vRouter brings the vSwitch with it even
  // when that is 0, but two zeros are left out, as are an empty view name and an empty session id.
  // For the vSwitch and vSwitch vRouter commands mr=yes follows a create, copy or delete and not a
  // modify; for t it is not added after a create either.
  const Case cases[] = {
      {"vSwitch",
       "cfg",
       2,
       0,
       "A|B",
       "S",
       "commitNew",
       {},
       "/cgi/action?cmd=vSwitch&show=cfg&vs=2&prev=A&next=B&sid=S&mr=yes"},
      {"vSwitch", "", 0, 0, "|B", nullptr, "commitModify", {}, "/cgi/action?cmd=vSwitch&next=B"},
      {"vSwitch", nullptr, 0, 0, "A|", "", "DELETE", {}, "/cgi/action?cmd=vSwitch&prev=A&mr=yes"},
      {"vSwitch vRouter",
       nullptr,
       0,
       3,
       "A|B|C",
       "S",
       "commitCopy",
       {},
       "/cgi/action?cmd=vSwitch+vRouter&vs=0&vr=3&prev=A|B&next=C&sid=S&mr=yes"},
      {"vSwitch vRouter", nullptr, 0, 0, "A", "S", "commitModify", {}, "/cgi/action?cmd=vSwitch+vRouter&sid=S"},
      {"t",
       nullptr,
       0,
       0,
       "",
       nullptr,
       "commitNew",
       {"a b&c", "50%", "x+y"},
       "/cgi/action?cmd=t&lid=0&lv=a+b%26c&lid=1&lv=50%25&lid=2&lv=x%2By"},
      // A session id that would end the header or add a parameter is encoded.
      {"t", nullptr, 0, 0, "", "S\r\nX: y&z", "commitNew", {}, "/cgi/action?cmd=t&sid=S%0D%0AX:+y%26z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    // This test fills the request by hand and calls the redirect directly, so it needs neither a
    // query nor a store. Fields that are not set stay null or zero.
    wwwCommon request{};
    // The request's fields are pointers to writable characters, while the cases hold literals. The
    // casts are sound only as long as the redirect does not write through them.
    request.cmd = const_cast<char*>(c.cmd);
    request.show = const_cast<char*>(c.show);
    request.vSwitchNumber = c.vs;
    request.vRouterNumber = c.vr;
    request.prev = const_cast<char*>(c.prev);
    request.sid = const_cast<char*>(c.sid);
    request.act = const_cast<char*>(c.act);
    // Sized once before the loop, because the list keeps pointers to the elements and a vector
    // that grows would move them.
    std::vector<LimitData> limits(c.limits.size());
    LimitList limitList;
    for (size_t i = 0; i < limits.size(); ++i) {
      limits[i].limitId = uint32_t(i);
      limits[i].limitValue = const_cast<char*>(c.limits[i].c_str());
      limitList.push_back(&limits[i]);
    }
    // A request without limits has a null list, and the cases with no limits keep it so.
    if (!limitList.empty()) request.limits = &limitList;
    std::ostringstream location;
    CairnApi::RedirectToShow(location, &request);
    EXPECT_EQ(location.str(), c.location);
  }
}

TEST(TablePageFrame, HostileQueriesGetAPageOrNone) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost), svcs(smdb_table__tpSvc), ports(smdb_table__tpPorts),
        saves(smdb_table__tpSave);
    put_hosts(hosts, 3);
    ports.put({"1", "10", "5", ""});
    // Makes a history of 5000 entries, far beyond what the table's own pages could produce, to see
    // that going back copes with its length.
    std::string history;
    for (int i = 0; i < 5000; ++i) history += "%7Ch" + std::to_string(i);
    // The queries aim at the edges of the reading code: rows that do not exist, identities with
    // too few or too many parts, field numbers around 255 and below zero, empty list elements,
    // octets that are no text, and inputs of up to 100000 characters. None of them is expected to
    // do anything useful; each has to end in an answer.
    const std::string queries[] = {
        "cmd=vSwitch+tpHost&act=next&next=zzz",
        "cmd=vSwitch+tpHost&act=prev&prev=" + history,
        "cmd=vSwitch+tpHost&act=prev&prev=%7C%7C%7C",
        "cmd=" + std::string(100000, 'x'),
        "cmd=vSwitch+tpHost" + rows_of(10000, "1"),
        "cmd=vSwitch+tpHost&act=next&next=;;;;;;;;",
        "cmd=vSwitch+tpSvc&rid=a;b;c",
        "cmd=vSwitch+tpHost&rid=a&fid=-1&fv=2",
        // Row identifiers of fewer or more parts than the keys.
        "cmd=vSwitch+tpSvc&act=clear&rid=a",
        "cmd=vSwitch+tpSvc&act=xml&rid=a;b;c;d;e",
        "cmd=vSwitch+tpPorts&act=commitClear&rid=1;2;3&fid=1",
        // Field numbers at the edge of eight bits.
        "cmd=vSwitch+tpHost&rid=h001&fid=254&fv=x",
        "cmd=vSwitch+tpHost&act=commitFilter&lid=255&lv=x",
        "cmd=vSwitch+tpHost&lid=254&lv=x&lid=255&lv=y",
        // A list field's limit of empty elements.
        "cmd=vSwitch+tpHost&lid=2&lv=;;",
        "cmd=vSwitch+tpHost&act=commitFilter&lid=2&lv=%3B1%3B%3B",
        // Paging values of any octets.
        "cmd=vSwitch+tpHost&act=next&next=%FF%01%7F%22%3C%3E%26;%7C",
        "cmd=vSwitch+tpHost&act=prev&prev=%7C%FF%01%7C%22%3E%7C",
        "cmd=vSwitch+tpHost&prev=%7C&next=%7C%7C",
        // A cleared flag on a field the table does not have.
        "cmd=vSwitch+tpPorts&act=commitClear&rid=1&fid=200",
        "cmd=vSwitch+tpPorts&act=commitClear&rid=1&fid=255",
        // The forms of rows: a field twice, questions that do not read or
        // stand alone, identities of many parts, values that do not convert.
        "cmd=vSwitch+tpHost&act=commitModify&rid=h001&fid=1&fv=1&ov=80&fid=1&fv=2&ov=80",
        "cmd=vSwitch+tpHost&act=commitModify&rid=h001&qenv=" + std::string(100000, 'K') + "&fid=1&fv=3",
        "cmd=vSwitch+tpHost&act=commitModify&rid=h001&qenv=zz&qid=x&qv=yes&fid=1&fv=3",
        "cmd=vSwitch+tpHost&act=commitModify&rid=h001&qid=x&qv=yes",
        "cmd=vSwitch+tpHost&act=modify&rid=" + std::string(10000, ';'),
        "cmd=vSwitch+tpHost&act=commitModify&rid=" + std::string(10000, ';') + "&fid=1&fv=3",
        "cmd=vSwitch+tpHost&act=copy&rid=" + std::string(10000, ';') + "&rid=h002",
        "cmd=vSwitch+tpHost&act=commitNew&rid=__NO_KEY__&fid=0&fv=%FF%01&fid=2&fv=1%3Bx",
        "cmd=vSwitch+tpSvc&act=new&rid=__NO_KEY__&fid=0&fv=a&fid=1&fv=%01",
        "cmd=vSwitch+tpSvc&act=new&rid=__NO_KEY__&fid=4&fv=a",
        "cmd=vSwitch+tpSvc&act=commitNew&rid=__NO_KEY__&fid=0&fv=x&fid=1&fv=gopher&fid=4&fv=1",
        "cmd=vSwitch+tpSvc&act=commitCopy&rid=__KEY_NA__&fid=4&fv=1",
        "cmd=vSwitch+tpHost&act=commitCopy" + rows_of(1000, "1"),
        "cmd=switchServices+tpSave&act=commitNew&rid=__NO_KEY__&qenv=zz&qid=a&qv=no",
        "cmd=switchServices+tpSave&act=commitNew&rid=__NO_KEY__&fid=0&fv=x",
    };
    for (const std::string& query : queries) {
      // Some queries are very long, so the trace shows their first 80 characters.
      SCOPED_TRACE(query.substr(0, 80));
      const Answer answer = request_page(query);
      EXPECT_TRUE(answer.page);
      // A redirect has no HTML to look for. For the rest the closing tag shows that the page was
      // written to its end and not broken off halfway.
      EXPECT_TRUE(answer.kind == kResponseRedirect || has(answer.text, "</HTML>")) << answer.text;
    }
  });
}

// --- Clear and remove

// The web server's cleared-counter maps as the request processes reach
// them: one session's map, and every baseline handed over for it.
struct SessionMaps {
  // Puts itself in the place of the web server's two functions and gives the requests a session
  // with the id 77. The hooks find the object through a static pointer, as they cannot capture, so
  // only one may exist at a time.
  SessionMaps() {
    order.id = 77;
    // run_request copies this pointer into each request, so the requests of a test belong to this
    // session for as long as the object lives.
    session = &order;
    maps = this;
    savedGet = ccGetMap;
    savedInsert = ccInsertMap;
    // A request that asks for another id gets a null map, so a mistaken id shows as missing
    // baselines and not as a wrong map.
    ccGetMap = [](uint32_t id) { return id == 77 ? &maps->map : nullptr; };
    // Notes the baseline as text and also stores it. The note is what a test compares, and the
    // stored value is what the show page reads afterwards.
    ccInsertMap = [](ccmap& map, const ckey& key, uint64_t value) {
      maps->inserts.push_back(key.row->id + " " + std::to_string(key.fx) + " " + std::to_string(value));
      map[key] = value;
    };
  }
  // The session pointer has to be cleared as well as the hooks, since it points to a member that
  // ends with this object.
  ~SessionMaps() {
    ccGetMap = savedGet;
    ccInsertMap = savedInsert;
    session = nullptr;
  }
  SessionMaps(const SessionMaps&) = delete;
  SessionMaps& operator=(const SessionMaps&) = delete;

  static inline SessionMaps* maps = nullptr;
  authentication::authRequestOrderV1 order{};
  ccmap map;
  std::vector<std::string> inserts;  // "<row> <field> <baseline>"
  ccmap* (*savedGet)(uint32_t);
  void (*savedInsert)(ccmap&, const ckey&, uint64_t);
};

TEST(TableClearRemove, ClearingTwoRowsRecordsFourBaselinesTheShowPageCountsFrom) {
  in_kernel([] {
    memory_store ports(smdb_table__tpPorts);
    ports.put({"1", "10", "5", ""});
    ports.put({"2", "20", "7", ""});
    ports.put({"3", "30", "9", ""});
    SessionMaps maps;
    // The form is checked before the commit because its inputs are what the commit below sends:
    // the selected rows, and the counters by their position in the view.
    const Answer form = request_page("cmd=vSwitch+tpPorts&act=clear&rid=1&rid=2&sid=S7");
    const test::HtmlPage parsed = test::parseHtml(form.text);
    std::vector<std::string> rids, fids;
    for (const test::HtmlElement* input : parsed.all("input")) {
      if ((*input)["name"] == "rid") rids.push_back((*input)["value"]);
      if ((*input)["name"] == "fid") fids.push_back((*input)["value"]);
    }
    EXPECT_EQ(rids, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(fids, (std::vector<std::string>{"1", "2"})) << "the counters' view positions";
    EXPECT_TRUE(has(form.text, "Clear - Port counters"));
    EXPECT_TRUE(has(form.text, "toggleFid(this.checked)"));
    EXPECT_EQ(page_errors(form.text), std::vector<std::string>{});

    const Answer commit = request_page("cmd=vSwitch+tpPorts&act=commitClear&rid=1&rid=2&fid=1&fid=2&sid=S7");
    EXPECT_EQ(commit.kind, kResponseRedirect);
    EXPECT_EQ(commit.text, "/cgi/action?cmd=vSwitch+tpPorts&sid=S7");
    // Two rows times two counters make four entries, row by row, each with the value the store
    // holds at that moment: row 1 has 10 and 5, row 2 has 20 and 7.
    EXPECT_EQ(maps.inserts, (std::vector<std::string>{"1 1 10", "1 2 5", "2 1 20", "2 2 7"}));
    // Once there is a baseline the page counts from it and gives the stored value as the "Actual
    // Value". That text is therefore expected for the cleared rows and missing for row 3.
    const Answer shown = request_page("cmd=vSwitch+tpPorts&sid=S7");
    for (const char* actual : {"Actual Value: 10", "Actual Value: 5", "Actual Value: 20", "Actual Value: 7"})
      EXPECT_TRUE(has(shown.text, actual)) << actual << shown.text;
    EXPECT_FALSE(has(shown.text, "Actual Value: 30")) << "the third row was not selected";

    // Drops the four entries, so the next two checks see just what their own request adds.
    maps.inserts.clear();
    request_page("cmd=vSwitch+tpPorts&act=commitClear&rid=3&fid=1");
    EXPECT_TRUE(maps.inserts.empty()) << "a request without the session's id reaches no map";
    // The reversed view has the fields 0, 2, 1. Position 1 is thus field 2, and its value in row 3
    // is 9. The baseline has to be kept under the table's field, or another view would read it for
    // the wrong counter.
    request_page("cmd=vSwitch+tpPorts&show=reversed&act=commitClear&rid=3&fid=1&sid=S7");
    EXPECT_EQ(maps.inserts, std::vector<std::string>{"3 2 9"}) << "position 1 of the reversed view is the errors";
  });
}

TEST(TableClearRemove, AClearWithoutRowsOrCountersOffersNothingToClear) {
  in_kernel([] {
    memory_store ports(smdb_table__tpPorts), hosts(smdb_table__tpHost);
    // No row is given, so the page has nothing to ask about. It still carries the command and
    // act=show, which lets Back return to the table.
    const Answer none = request_page("cmd=vSwitch+tpPorts&act=clear&vs=2&sid=S1");
    EXPECT_TRUE(has(none.text, "<TITLE>Nothing selected</TITLE>"));
    EXPECT_TRUE(has(none.text, "No rows were selected."));
    const test::HtmlPage back = test::parseHtml(none.text);
    ASSERT_NE(back.find("input", "name", "cmd"), nullptr) << "Back leads to the same table";
    EXPECT_EQ((*back.find("input", "name", "cmd"))["value"], "vSwitch tpPorts");
    EXPECT_EQ((*back.find("input", "name", "act"))["value"], "show");
    EXPECT_EQ((*back.find("input", "type", "submit"))["value"], "Back");
    // The table has rows to select but no counter to clear. The form comes without any fid, and it
    // comes although the hosts store is empty here.
    const Answer counterless = request_page("cmd=vSwitch+tpHost&act=clear&rid=h001");
    EXPECT_TRUE(has(counterless.text, "Clear Field"));
    EXPECT_FALSE(has(counterless.text, "name=\"fid\""));
    EXPECT_TRUE(has(counterless.text, "value=\"commitClear\""));
  });
}

TEST(TableClearRemove, ARefusedRemoveIsShownAgainTheOthersAreRemoved) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost), globals(smdb_table__tpGlobal);
    for (const char* name : {"h1", "h2", "h3", "h4"}) hosts.put({name, "1", "", ""});
    // The hook gets the name of the store's call and its count, so the second remove fails and
    // those before and after it succeed.
    hosts.answer = [](const std::string& hook, int call) {
      return hook == "remove_imp" && call == 2 ? cairn_err(CAIRN_CMD_FAILED) : cairn_err(0);
    };
    // The three removes are all tried; the refusal of h2 does not stop h3. Of the four rows h2 and
    // h4 are left.
    const Answer refused = request_page("cmd=vSwitch+tpHost&act=delete&rid=h1&rid=h2&rid=h3&sid=S1");
    EXPECT_EQ(refused.kind, kResponsePage);
    EXPECT_EQ(hosts.calls["remove_imp"], 3);
    EXPECT_EQ(hosts.size(), 2u) << "h1 and h3 removed";
    EXPECT_TRUE(has(refused.text, "Delete - Hosts")) << refused.text;
    EXPECT_TRUE(has(refused.text, "Error:&nbsp;&nbsp;")) << refused.text;
    EXPECT_TRUE(has(refused.text, ">h2<")) << refused.text;
    EXPECT_FALSE(has(refused.text, ">h1<")) << "a removed row is not shown again";
    EXPECT_FALSE(has(refused.text, ">h3<"));
    // The page with the refusal leads back to the table with OK. It does not offer the remove
    // again.
    EXPECT_TRUE(has(refused.text, "name=\"act\" value=\"show\"><INPUT type=\"submit\" value=\"OK\">"));
    EXPECT_EQ(page_errors(refused.text), std::vector<std::string>{});

    // This is the fourth remove, which the hook lets through. With nothing refused there is no
    // page to show, so the answer is a redirect, and h2 is the one row left.
    const Answer done = request_page("cmd=vSwitch+tpHost&act=delete&rid=h4&sid=S1");
    EXPECT_EQ(done.kind, kResponseRedirect);
    EXPECT_EQ(done.text, "/cgi/action?cmd=vSwitch+tpHost&sid=S1");
    EXPECT_EQ(hosts.size(), 1u);

    globals.put({"5", "", ""});
    // A table without keys has no identity to send, so its one row is named by the fixed word
    // __NO_KEY__.
    EXPECT_EQ(request_page("cmd=switchServices+tpGlobal&act=delete&rid=__NO_KEY__").kind, kResponseRedirect);
    EXPECT_EQ(globals.calls["remove_imp"], 1);
    EXPECT_TRUE(has(request_page("cmd=vSwitch+tpHost&act=delete").text, "No rows were selected."));
  });
}

// --- The monitor page

// The value of the input or the selected option of the control `name`.
std::string control_value(const test::HtmlPage& page, const std::string& name) {
  // An option does not name its control, so the walk remembers whether the last select it met was
  // the one asked for. This relies on the elements being in page order.
  bool inSelect = false;
  for (const test::HtmlElement& element : page.elements) {
    // Hidden inputs are passed over, because a form can carry a hidden one under the same name
    // beside the control the user sees.
    if (element.tag == "input" && element["name"] == name && element["type"] != "hidden") return element["value"];
    if (element.tag == "select") inSelect = element["name"] == name;
    if (inSelect && element.tag == "option" && element.has("selected")) return element["value"];
  }
  // Means that no such control was found, or that its drop-down has nothing selected.
  return "-";
}

TEST(TableMonitorPage, TheFormOffersTheContextTheViewsStatisticsAndTheSchemasDefaults) {
  in_kernel([] {
    memory_store ports(smdb_table__tpPorts), monitors(smdb_table__monitor_mgmt_app);
    // The limit on position 0 is the filter of the show page. The monitor form takes it over as a
    // criterion, so the user does not enter it twice.
    const Answer vswitch = request_page("cmd=vSwitch+tpPorts&act=monitor&lid=0&lv=3");
    const test::HtmlPage form = test::parseHtml(vswitch.text);
    EXPECT_EQ(page_errors(vswitch.text), std::vector<std::string>{});
    EXPECT_TRUE(has(vswitch.text, "Monitor Criteria - Port counters"));
    EXPECT_TRUE(has(vswitch.text, "Alarm When - Port counters"));
    EXPECT_NE(form.find("select", "name", "mvs"), nullptr);
    EXPECT_EQ(form.find("select", "name", "mvr"), nullptr) << "a vSwitch command has no vRouter line";
    EXPECT_EQ(control_value(form, "mv"), "3") << "the filter fills the criterion";
    std::vector<std::string> alarms;
    for (const test::HtmlElement* input : form.all("input"))
      if ((*input)["name"] == "fv" && (*input)["type"] != "hidden") alarms.push_back((*input)["value"]);
    // Visible inputs only, in page order. Hidden values and drop-downs also use the name fv, so
    // the first are left out here and the second are read in the loop below.
    EXPECT_EQ(alarms, (std::vector<std::string>{"", "60", "60", ""})) << "thresholds empty, intervals at 60";
    std::vector<std::string> chosen;  // the selected choice of each drop-down of the alarm
    bool inAlarm = false;
    for (const test::HtmlElement& element : form.elements) {
      // Each select sets the flag anew, so the options of the mvs and mv drop-downs do not count
      // as the alarm's.
      if (element.tag == "select") inAlarm = element["name"] == "fv";
      if (inAlarm && element.tag == "option" && element.has("selected")) chosen.push_back(element.text);
    }
    EXPECT_EQ(chosen, (std::vector<std::string>{"deltaValue", "warning", "none"})) << vswitch.text;
    EXPECT_TRUE(has(vswitch.text, "Required Fields"));
    EXPECT_TRUE(has(vswitch.text, "name=\"mw\""));
    EXPECT_TRUE(has(vswitch.text, ">frames<")) << "the statistic offered";

    // The same table under the vRouter command. The context lines come from the command, so this
    // form has one for the vRouter too.
    const Answer vrouter = request_page("cmd=vSwitch+vRouter+tpPorts&act=monitor");
    const test::HtmlPage both = test::parseHtml(vrouter.text);
    EXPECT_NE(both.find("select", "name", "mvs"), nullptr);
    EXPECT_NE(both.find("select", "name", "mvr"), nullptr);
  });
}

TEST(TableMonitorPage, ACommitCreatesTheAlarmRowOrShowsTheFormWithWhatIsMissing) {
  in_kernel([] {
    memory_store ports(smdb_table__tpPorts), hosts(smdb_table__tpHost), monitors(smdb_table__monitor_mgmt_app);
    // The part of a good alarm that the cases share: field 7 is the rising threshold and field 8
    // the poll interval, as the created row shows below. Each case then leaves out or spoils one
    // other thing.
    const std::string alarm = "&rid=__NO_KEY__&fid=7&fv=100&fid=8&fv=60";
    struct Case {
      std::string query;
      const char* shows;  // a text of the answer
      size_t alarms;      // the rows created
    };
    // The refused cases lack the statistic, name a position that is none (9 is beyond the view and
    // 0 is the key), lack the alarm's fields, lack the vSwitch, or have a value that does not
    // convert. In the last case the view bySite has the fields 3, 0, 1, so mw=2 means field 1,
    // frames, and the criteria 0 and 1 mean site and slot.
    const Case cases[] = {
        {"cmd=vSwitch+tpHost&act=commitMonitor&mvs=*" + alarm, "&#39;Monitor Field&#39; is a required field.", 0},
        {"cmd=vSwitch+tpPorts&act=commitMonitor&mvs=*&mw=9" + alarm, "Error: Field value out of range", 0},
        {"cmd=vSwitch+tpPorts&act=commitMonitor&mvs=*&mw=0" + alarm, "Error: Field value out of range", 0},
        {"cmd=vSwitch+tpPorts&act=commitMonitor&mvs=*&mw=1", "Error: Invalid MONITOR syntax", 0},
        {"cmd=vSwitch+tpPorts&act=commitMonitor&mw=1" + alarm, "is a required field.", 0},
        {"cmd=vSwitch+tpPorts&act=commitMonitor&mvs=*&mw=1&rid=__NO_KEY__&fid=7&fv=9&fid=8&fv=x", "Invalid Value", 0},
        {"cmd=vSwitch+tpPorts&act=commitMonitor&mvs=*&mw=1&mid=0&mv=%22x" + alarm, "Invalid Value", 0},
        {"cmd=vSwitch+tpPorts&show=bySite&act=commitMonitor&mvs=*&mw=2&mid=0&mv=rack+a&mid=1&mv=3" + alarm,
         "Field 'frames' will be monitored.", 1},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query);
      const Answer answer = request_page(c.query);
      // An apostrophe may be written as it is or as a character reference, and both read the same
      // in a browser, so either form passes.
      EXPECT_TRUE(has(answer.text, c.shows) || has(answer.text, searchReplace(c.shows, "&#39;", "'"))) << answer.text;
      // The store is shared by the cases, so the count runs on. A row made by mistake in an early
      // case would show in each one after it.
      EXPECT_EQ(monitors.size(), c.alarms);
    }
    ASSERT_EQ(monitors.writes.size(), 1u);
    // The row repeats the request in the words of the command line: the view's name follows the
    // command, and the criteria are pairs of field and value, with braces around a value that has
    // a blank.
    const std::string& row = monitors.writes.front();
    for (const char* part :
         {"vSwitch=*", "tableName=tpPorts", "baseCommand=vSwitch tpPorts bySite",
          "filterFieldAndValues=site {rack a} slot 3", "fieldName=frames", "risingThreshold=100", "pollInterval=60"})
      EXPECT_TRUE(has(row, part)) << part << " in " << row;
  });
}

TEST(TableMonitorPage, ARefusedRowDisablesTheFormAndShowsTheOwnersText) {
  in_kernel([] {
    memory_store ports(smdb_table__tpPorts), monitors(smdb_table__monitor_mgmt_app);
    // Here the request itself is good and the owner of the alarm table refuses it. The answer is a
    // form that can be read but not sent again, with OK as the one way on.
    monitors.failures["create_imp"] = 44;
    const Answer refused = request_page("cmd=vSwitch+tpPorts&act=commitMonitor&mvs=*&mw=1&rid=__NO_KEY__&fid=7&fv=100");
    EXPECT_TRUE(has(refused.text, "value=\"OK\"")) << refused.text;
    EXPECT_TRUE(has(refused.text, " disabled"));
    EXPECT_FALSE(has(refused.text, "value=\"commitMonitor\""));
    EXPECT_EQ(monitors.size(), 0u);
  });
}

// --- The modify, create and copy pages

void in_audited_kernel(const std::function<void()>& body) { test::in_audited_kernel(httpset_audit, body); }

// The tests count on each call taking its records along: a later call then returns only what came
// after. A call with its result dropped is used to throw records away.
std::vector<std::string> audited() { return test::audited(0x3E0002u); }

// The names and values of a page's inputs of one name, in page order.
std::vector<std::string> inputs(const std::string& page, const std::string& name) {
  // The parsed page has a name of its own because the loop goes over pointers to its elements; a
  // temporary would be gone before the first turn. Only input elements count, so a drop-down's
  // choice is not in the result, and the values come back with their escapes undone.
  std::vector<std::string> values;
  const test::HtmlPage parsed = test::parseHtml(page);
  for (const test::HtmlElement* input : parsed.all("input"))
    if ((*input)["name"] == name) values.push_back((*input)["value"]);
  return values;
}

using Strings = std::vector<std::string>;

TEST(TableModifyPage, TheFormOffersTheChangeableFieldsWithTheKeysReadOnly) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost), globals(smdb_table__tpGlobal), users(smdb_table__tpUser);
    hosts.put({"h1", "80", "", "first"});
    hosts.put({"h2", "443", "1;2", ""});
    globals.put({"5", "hello", ""});
    users.put({"ann", "s3cr3t", "2"});

    // One row stands down the page. Its key is shown without a field number, so a commit cannot
    // send a new value for it.
    const Answer one = request_page("cmd=vSwitch+tpHost&act=modify&rid=h1&sid=S1");
    EXPECT_EQ(page_errors(one.text), Strings{});
    EXPECT_TRUE(has(one.text, "Modify - Hosts")) << one.text;
    EXPECT_EQ(inputs(one.text, "rid"), Strings{"h1"});
    EXPECT_EQ(inputs(one.text, "fid"), (Strings{"1", "2", "3"})) << "the read-only key has no fid";
    EXPECT_EQ(inputs(one.text, "ov"), (Strings{"80", "first"})) << "the current values; none where there is none";
    EXPECT_EQ(inputs(one.text, "act"), Strings{"commitModify"});
    EXPECT_TRUE(has(one.text, "type=\"reset\""));
    EXPECT_TRUE(has(one.text, "act=modify")) << "the Help button's query";
    EXPECT_TRUE(has(one.text, "onLoad=\"loadImages();setFocusFirst();\""));

    // A row that went away since the list was shown does not spoil the form for the others. It
    // gets a message, and the two rows that exist can still be changed.
    const Answer two = request_page("cmd=vSwitch+tpHost&act=modify&rid=h1&rid=h2&rid=h9");
    EXPECT_EQ(page_errors(two.text), Strings{});
    EXPECT_EQ(inputs(two.text, "rid"), (Strings{"h1", "h2"}));
    EXPECT_EQ(inputs(two.text, "fid"), (Strings{"1", "2", "3", "1", "2", "3"}));
    EXPECT_TRUE(has(two.text, "Row not found")) << "h9 is gone";
    EXPECT_EQ(inputs(two.text, "act"), Strings{"commitModify"});

    // With no row left there is nothing to commit, so the form turns into a notice that leads back
    // to the table.
    const Answer gone = request_page("cmd=vSwitch+tpHost&act=modify&rid=h8&rid=h9");
    EXPECT_EQ(inputs(gone.text, "act"), Strings{"show"});
    EXPECT_TRUE(has(gone.text, "value=\"OK\""));
    EXPECT_TRUE(has(request_page("cmd=vSwitch+tpHost&act=modify").text, "No rows were selected."));

    // Needs no rid, as a table without keys has one row. The form supplies the fixed word for it,
    // which the commit then sends.
    const Answer keyless = request_page("cmd=switchServices+tpGlobal&act=modify");
    EXPECT_EQ(inputs(keyless.text, "rid"), Strings{"__NO_KEY__"});
    EXPECT_EQ(inputs(keyless.text, "fid"), (Strings{"0", "1", "2"}));
    EXPECT_EQ(inputs(keyless.text, "ov"), (Strings{"5", "hello"}));

    // The password's input is empty and has no old value beside it. The commit can then tell an
    // untouched password by the empty input.
    const Answer account = request_page("cmd=vSwitch+tpUser&act=modify&rid=ann");
    EXPECT_FALSE(has(account.text, "s3cr3t")) << "a password is never shown";
    EXPECT_EQ(inputs(account.text, "ov"), Strings{"2"}) << "no old value of the password";
    EXPECT_EQ(inputs(account.text, "fv"), (Strings{"", "2"}));
  });
}

TEST(TableModifyPage, RowsOfTypeBasedViewsGetOneTablePerView) {
  in_kernel([] {
    memory_store svcs(smdb_table__tpSvc);  // the views read their base
    svcs.put({"a", "http", "80", "/index", ""});
    svcs.put({"b", "ftp", "21", "", "20"});
    svcs.put({"d", "http", "8080", "/d", ""});
    // The rows are asked for as a, b, d but come back as b, a, d, since they are grouped by the
    // view of their type and the FTP table is first.
    const Answer answer = request_page("cmd=vSwitch+tpSvc&act=modify&rid=a&rid=b&rid=d");
    EXPECT_EQ(page_errors(answer.text), Strings{});
    const size_t ftpTable = answer.text.find("Modify - FTP services"),
                 httpTable = answer.text.find("Modify - HTTP services");
    ASSERT_NE(ftpTable, std::string::npos) << answer.text;
    ASSERT_NE(httpTable, std::string::npos);
    EXPECT_LT(ftpTable, httpTable);
    EXPECT_FALSE(has(answer.text, "Modify - Services")) << "no row in the base table";
    EXPECT_EQ(inputs(answer.text, "rid"), (Strings{"b", "a", "d"}));
    EXPECT_LT(answer.text.find("value=\"20\""), httpTable);
    EXPECT_GT(answer.text.find("value=\"/d\""), httpTable);
    EXPECT_EQ(inputs(answer.text, "fid"), (Strings{"1", "2", "1", "2", "1", "2"})) << "the type, then the view's field";
    // The type is shown in a drop-down that is disabled, and a browser does not send disabled
    // controls. A hidden input therefore carries it, which is why http is among the fv values.
    const Answer down = request_page("cmd=vSwitch+tpSvc&act=modify&rid=a");
    EXPECT_TRUE(has(down.text, "Modify - HTTP services"));
    EXPECT_EQ(inputs(down.text, "fv"), (Strings{"http", "/index"})) << "the type carried hidden";
    EXPECT_TRUE(has(down.text, "<SELECT name=\"fv\" disabled>")) << down.text;
  });
}

TEST(TableModifyPage, ACommitSendsTheChangedFieldsAndAuditsEachRow) {
  in_audited_kernel([] {
    memory_store hosts(smdb_table__tpHost), globals(smdb_table__tpGlobal);
    hosts.put({"h1", "80", "", ""});
    hosts.put({"h2", "443", "", "old"});
    globals.put({"5", "", ""});
    // Port 80 with the old value 80 is unchanged, and the note had no value. The string ends after
    // the note's old value, so each case can add its own fv.
    const std::string h1 = "&rid=h1&fid=1&fv=80&ov=80&fid=3&ov=";
    struct Case {
      std::string query;
      Strings writes;  // what the store was sent
      Strings audit;
      bool redirect;
      const char* shows;  // a text of the form again
    };
    // An empty input for an empty field changes nothing, so nothing is sent or audited. Two quote
    // marks, %22%22, are how a user asks for an empty text, and that is sent even where the field
    // has no value. In the fourth case the port x of h2 does not convert, yet h1 is still sent,
    // and the page comes back for h2. The keyless table's record has neither a vSwitch nor a key
    // in it.
    const Case cases[] = {
        {"cmd=vSwitch+tpHost" + h1 + "&fv=", {}, {}, true, nullptr},
        {"cmd=vSwitch+tpHost" + h1 + "&fv=%22%22",
         {"modify_imp name=h1 note="},
         {"modify :: vSwitchId 0 :: vSwitch tpHost name \"h1\" note \"\" => Success"},
         true,
         nullptr},
        {"cmd=vSwitch+tpHost&rid=h2&fid=3&fv=%22%22&ov=old",
         {"modify_imp name=h2 note="},
         {"modify :: vSwitchId 0 :: vSwitch tpHost name \"h2\" note \"\" => Success"},
         true,
         nullptr},
        {"cmd=vSwitch+tpHost&rid=h1&fid=1&fv=8080&ov=80&rid=h2&fid=1&fv=x&ov=443",
         {"modify_imp name=h1 port=8080"},
         {"modify :: vSwitchId 0 :: vSwitch tpHost name \"h1\" port \"8080\" => Success"},
         false,
         "Invalid Value"},
        {"cmd=switchServices+tpGlobal&rid=__NO_KEY__&fid=0&fv=7&ov=5&fid=1&fv=&ov=",
         {"modify_imp level=7"},
         {"modify :: switchServices tpGlobal level \"7\" => Success"},
         true,
         nullptr},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query);
      // Both stores are emptied because their writes are compared as one list, whichever table the
      // case is about.
      hosts.writes.clear();
      globals.writes.clear();
      const Answer answer = request_page(c.query + "&act=commitModify&sid=S1");
      Strings writes = hosts.writes;
      writes.insert(writes.end(), globals.writes.begin(), globals.writes.end());
      EXPECT_EQ(writes, c.writes);
      // Reads the records case by case, so those of one case cannot count for the next. In the
      // first case the list has to be empty.
      EXPECT_EQ(audited(), c.audit);
      EXPECT_EQ(answer.kind, c.redirect ? kResponseRedirect : kResponsePage) << answer.text;
      if (c.redirect) {
        EXPECT_TRUE(answer.text.starts_with("/cgi/action?cmd=")) << answer.text;
      }
      if (c.shows) {
        EXPECT_TRUE(has(answer.text, c.shows)) << answer.text;
      }
    }

    // Two rows, the first refused: both sent and audited, the form back with the first's error.
    hosts.answer = [](const std::string& hook, int call) {
      // Refuses the first row and lets the second pass, to show that one row's refusal does not
      // hold up the next.
      return hook == "modify_imp" && call == 1 ? cairn_err(CAIRN_CMD_FAILED) : cairn_err(0);
    };
    hosts.writes.clear();
    // The count goes on from the cases above, so it is cleared to let the 2 below stand for this
    // request alone.
    hosts.calls.clear();
    const Answer refused =
        request_page("cmd=vSwitch+tpHost&act=commitModify&rid=h1&fid=1&fv=81&ov=80&rid=h2&fid=1&fv=444&ov=443");
    EXPECT_EQ(hosts.calls["modify_imp"], 2);
    // A refused change is counted as a call but is not among the writes, which is why the two
    // lines differ.
    EXPECT_EQ(hosts.writes, Strings{"modify_imp name=h2 port=444"});
    EXPECT_EQ(audited(), (Strings{"modify :: vSwitchId 0 :: vSwitch tpHost name \"h1\" port \"81\" => Error",
                                  "modify :: vSwitchId 0 :: vSwitch tpHost name \"h2\" port \"444\" => Success"}));
    EXPECT_EQ(refused.kind, kResponsePage);
    EXPECT_TRUE(has(refused.text, "Error:&nbsp;&nbsp;")) << refused.text;
    EXPECT_EQ(inputs(refused.text, "rid"), Strings{"h1"}) << "the applied row is not offered again";
    EXPECT_EQ(inputs(refused.text, "act"), Strings{"commitModify"});
    // The hook has to go before the next check, which makes the same call fail through the
    // failures map.
    hosts.answer = nullptr;

    // Refused with 40 and no message: nothing to show, the record says "Error".
    hosts.failures["modify_imp"] = CAIRN_NOT_AUTHORIZED;
    const Answer unauthorized = request_page("cmd=vSwitch+tpHost&act=commitModify&rid=h1&fid=1&fv=82&ov=80");
    EXPECT_EQ(unauthorized.kind, kResponseRedirect);
    EXPECT_EQ(audited(), Strings{"modify :: vSwitchId 0 :: vSwitch tpHost name \"h1\" port \"82\" => Error"});
    hosts.failures.clear();
  });
}

// The form the browser posts back after a page that asked: its hidden
// inputs and the answer chosen for the question.
std::string answered(const std::string& page, const char* answer) {
  // Builds the query from what the parser read, so the test answers the page as it really is. A
  // question page has to have at least one named input, since substr(1) throws on an empty string.
  std::string form;
  bool answeredOne = false;
  const test::HtmlPage parsed = test::parseHtml(page);
  for (const test::HtmlElement* input : parsed.all("input")) {
    const std::string name = (*input)["name"], type = (*input)["type"];
    // Inputs without a name are not posted by a browser, and the buttons carry nothing the request
    // needs.
    if (name.empty() || type == "submit" || type == "reset") continue;
    if (type == "radio") {
      // Of the radio buttons the first one with the wanted answer is taken and the others are left
      // out, because a browser sends one choice. With several questions only the first would get
      // an answer.
      if (answeredOne || (*input)["value"] != answer) continue;
      answeredOne = true;
    }
    // The parser has undone the HTML escapes, so the value is encoded again for the query. A
    // question with a blank or a ? in it would not come through otherwise.
    form += "&" + name + "=" + urlEncoded((*input)["value"]);
  }
  return form.substr(1);
}

TEST(TableModifyPage, AConfirmationIsAskedThenANoCancelsTheRowAndAYesSendsIt) {
  in_audited_kernel([] {
    memory_store hosts(smdb_table__tpHost);
    hosts.put({"h1", "80", "", ""});
    hosts.confirmations["modify_imp"] = "Change the port?";
    // The store is called once and answers with a question in place of a result. The form comes
    // back with the question as qid and the values of the change, so the next request can finish
    // it.
    const Answer asked = request_page("cmd=vSwitch+tpHost&act=commitModify&rid=h1&fid=1&fv=81&ov=80&sid=S1");
    EXPECT_EQ(asked.kind, kResponsePage);
    EXPECT_TRUE(has(asked.text, "Change the port?")) << asked.text;
    EXPECT_EQ(inputs(asked.text, "qid"), Strings{"Change the port?"});
    EXPECT_TRUE(audited().empty()) << "a question is not audited";
    EXPECT_TRUE(hosts.writes.empty());

    const Answer no = request_page(answered(asked.text, "no"));
    EXPECT_EQ(no.kind, kResponseRedirect) << no.text;
    EXPECT_EQ(no.text, "/cgi/action?cmd=vSwitch+tpHost&sid=S1");
    // Still the one call that brought up the question. The no is settled from the request itself,
    // without asking the store again.
    EXPECT_EQ(hosts.calls["modify_imp"], 1) << "nothing sent for a row answered no";
    EXPECT_TRUE(audited().empty());

    // Answers the same page a second time, now with yes. The no before it left nothing behind that
    // would stand in the way.
    const Answer yes = request_page(answered(asked.text, "yes"));
    EXPECT_EQ(yes.kind, kResponseRedirect) << yes.text;
    EXPECT_EQ(hosts.writes, Strings{"modify_imp name=h1 port=81"});
    EXPECT_EQ(audited(), Strings{"modify :: vSwitchId 0 :: vSwitch tpHost name \"h1\" port \"81\" => Success"});
  });
}

TEST(TableModifyPage, AnUntouchedPasswordKeepsItsValueAndANewOneIsNeverAudited) {
  in_audited_kernel([] {
    memory_store users(smdb_table__tpUser);
    users.put({"ann", "s3cr3t", "2"});
    // The password is posted empty and without an old value, and the level equals its old value 2.
    // Neither counts as a change, so the store is not called.
    const Answer kept = request_page("cmd=vSwitch+tpUser&act=commitModify&rid=ann&fid=1&fv=&fid=2&fv=2&ov=2");
    EXPECT_EQ(kept.kind, kResponseRedirect);
    EXPECT_EQ(users.calls["modify_imp"], 0);
    const Answer changed = request_page("cmd=vSwitch+tpUser&act=commitModify&rid=ann&fid=1&fv=n3w%21&fid=2&fv=2&ov=2");
    EXPECT_EQ(changed.kind, kResponseRedirect);
    EXPECT_EQ(users.calls["modify_imp"], 1);
    const Strings records = audited();
    // The record must be there and must have the field, with asterisks for the value. Looking for
    // "n3w" alone would also pass with no record at all.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].find("n3w"), std::string::npos) << records[0];
    EXPECT_TRUE(has(records[0], "\"********\"")) << records[0];
  });
}

TEST(TableCreatePage, TheFormGroupsTheRequiredAndTheOptionalFieldsAtTheirDefaults) {
  in_kernel([] {
    memory_store hosts(smdb_table__tpHost), users(smdb_table__tpUser), svcs(smdb_table__tpSvc);
    const Answer form = request_page("cmd=vSwitch+tpHost&act=new&sid=S1");
    EXPECT_EQ(page_errors(form.text), Strings{});
    EXPECT_TRUE(has(form.text, "Add - Hosts"));
    const size_t required = form.text.find("Required Fields"), optional = form.text.find("Optional Fields");
    ASSERT_NE(required, std::string::npos) << form.text;
    ASSERT_NE(optional, std::string::npos);
    // The key input has to lie between the two headings, which puts the name in the required
    // group.
    EXPECT_LT(required, form.text.find("name=\"fid\" value=\"0\""));
    EXPECT_LT(form.text.find("name=\"fid\" value=\"0\""), optional);
    EXPECT_EQ(inputs(form.text, "rid"), Strings{"__NO_KEY__"});
    EXPECT_EQ(inputs(form.text, "fid"), (Strings{"0", "1", "2", "3"}));
    EXPECT_EQ(inputs(form.text, "act"), Strings{"commitNew"});
    EXPECT_TRUE(has(form.text, "act=add"));
    // The level starts at its default 1, and the same 1 is sent along as the old value. A commit
    // can so tell a level that was chosen from one that was left alone.
    const Answer account = request_page("cmd=vSwitch+tpUser&act=new");
    EXPECT_EQ(inputs(account.text, "ov"), Strings{"1"}) << "the default as the old value";
    EXPECT_EQ(inputs(account.text, "fv"), (Strings{"", "", "1"}));

    // A table of type-based views: the keys and the type, then the view.
    const Answer first = request_page("cmd=vSwitch+tpSvc&act=new");
    EXPECT_EQ(inputs(first.text, "fid"), (Strings{"0", "1"}));
    EXPECT_EQ(inputs(first.text, "act"), Strings{"new"});
    EXPECT_TRUE(has(first.text, "value=\"Next\""));
    EXPECT_FALSE(has(first.text, "Optional Fields"));
    // The answers of the first page lead to the form of the view. Name and type come back with it,
    // so the commit has the whole row.
    const Answer second = request_page("cmd=vSwitch+tpSvc&act=new&rid=__NO_KEY__&fid=0&fv=web&fid=1&fv=http");
    EXPECT_EQ(page_errors(second.text), Strings{});
    EXPECT_TRUE(has(second.text, "Add - HTTP services")) << second.text;
    EXPECT_EQ(inputs(second.text, "fid"), (Strings{"0", "1", "2"}));
    EXPECT_EQ(inputs(second.text, "fv"), (Strings{"web", "http", ""})) << "the type carried hidden, the path empty";
    EXPECT_EQ(inputs(second.text, "act"), Strings{"commitNew"});
    // The type smtp is valid but has no view, so there is no further field to ask for and the page
    // says so.
    const Answer nothingMore = request_page("cmd=vSwitch+tpSvc&act=new&rid=__NO_KEY__&fid=0&fv=mx&fid=1&fv=smtp");
    EXPECT_TRUE(has(nothingMore.text, "No additional data required for &#39;smtp&#39;.") ||
                has(nothingMore.text, "No additional data required for 'smtp'."))
        << nothingMore.text;
    // An empty type and an unknown one are treated alike: the first page again, with the focus on
    // field 1, the type. Going on would leave no view to choose.
    for (const char* type : {"", "gopher"}) {
      SCOPED_TRACE(type);
      const Answer back =
          request_page(std::string("cmd=vSwitch+tpSvc&act=new&rid=__NO_KEY__&fid=0&fv=web&fid=1&fv=") + type);
      EXPECT_EQ(page_errors(back.text), Strings{});
      EXPECT_TRUE(has(back.text, "Invalid Value")) << back.text;
      EXPECT_EQ(inputs(back.text, "act"), Strings{"new"});
      EXPECT_TRUE(has(back.text, "value=\"Next\""));
      EXPECT_TRUE(has(back.text, "setFocusIdValue('fid','1')")) << back.text;
    }
  });
}

TEST(TableCreatePage, ACommitCreatesFromTheChangedFieldsOrShowsTheFormAgain) {
  in_audited_kernel([] {
    memory_store hosts(smdb_table__tpHost), svcs(smdb_table__tpSvc);
    // Fields 0 and 1 have values and field 3 is empty. Only the first two reach the store and the
    // record, so the owner's default can stand for the third.
    const Answer made =
        request_page("cmd=vSwitch+tpHost&act=commitNew&rid=__NO_KEY__&fid=0&fv=h9&fid=1&fv=8080&fid=3&fv=&sid=S1");
    EXPECT_EQ(made.kind, kResponseRedirect);
    EXPECT_EQ(hosts.writes, Strings{"create_imp name=h9 port=8080"}) << "the field left empty is not sent";
    EXPECT_EQ(audited(), Strings{"create :: vSwitchId 0 :: vSwitch tpHost name \"h9\" port \"8080\" => Success"});

    // Field 2 is counted in the HTTP view, where it is the path. The row still lands in the store
    // of the base table.
    const Answer typed =
        request_page("cmd=vSwitch+tpSvc&act=commitNew&rid=__NO_KEY__&fid=0&fv=web&fid=1&fv=http&fid=2&fv=%2Fw");
    EXPECT_EQ(typed.kind, kResponseRedirect) << typed.text;
    EXPECT_EQ(svcs.writes, Strings{"create_imp name=web kind=http path=/w"}) << "through the view's iterator";

    // The row is created, but the owner has something to say. A redirect would lose the text, so a
    // page with OK is shown instead.
    hosts.warning = "Host added; restart pending";
    const Answer told = request_page("cmd=vSwitch+tpHost&act=commitNew&rid=__NO_KEY__&fid=0&fv=h10&fid=1&fv=81");
    EXPECT_EQ(told.kind, kResponsePage);
    EXPECT_TRUE(has(told.text, "Host added; restart pending")) << told.text;
    EXPECT_EQ(inputs(told.text, "act"), Strings{"show"});
    EXPECT_TRUE(has(told.text, "value=\"OK\""));
    EXPECT_TRUE(inputs(told.text, "fid").empty()) << "the values shown are not sent again";
    // Throws away the record of the create above, so the next comparison starts from nothing.
    audited();
    hosts.warning.clear();

    hosts.failures["create_imp"] = CAIRN_INVALID_FIELD;
    // The owner names the field it did not like, and the form sets the focus there. The refused
    // create is audited as well, with Error as its outcome.
    hosts.invalidField = 1;
    const Answer refused = request_page("cmd=vSwitch+tpHost&act=commitNew&rid=__NO_KEY__&fid=0&fv=h11&fid=1&fv=9");
    EXPECT_TRUE(has(refused.text, "setFocusIdValue('fid','1')")) << refused.text;
    EXPECT_TRUE(has(refused.text, "Required Fields"));
    EXPECT_EQ(inputs(refused.text, "act"), Strings{"commitNew"});
    EXPECT_EQ(audited(), Strings{"create :: vSwitchId 0 :: vSwitch tpHost name \"h11\" port \"9\" => Error"});
    hosts.failures.clear();

    hosts.confirmations["create_imp"] = "Add the host?";
    // The values are shown disabled while the question is open, so what is confirmed is what was
    // first sent.
    const Answer asked = request_page("cmd=vSwitch+tpHost&act=commitNew&rid=__NO_KEY__&fid=0&fv=h12&sid=S1");
    EXPECT_TRUE(has(asked.text, "Add the host?")) << asked.text;
    EXPECT_TRUE(has(asked.text, "name=\"fv\" value=\"h12\" size=\"20\" disabled")) << asked.text;
    EXPECT_TRUE(audited().empty());
    const Answer no = request_page(answered(asked.text, "no"));
    EXPECT_EQ(no.kind, kResponseRedirect) << no.text;
    EXPECT_TRUE(audited().empty());
    EXPECT_EQ(request_page(answered(asked.text, "yes")).kind, kResponseRedirect);
    // Looks at the last write, since the store still has the earlier creates in its list.
    EXPECT_EQ(hosts.writes.back(), "create_imp name=h12");
  });
}

TEST(TableCreatePage, AnActionRunsOnExecuteAndShowsItsOutcome) {
  in_audited_kernel([] {
    memory_store saves(smdb_table__tpSave);
    // An action has no rows to show, so act=show brings its form. This one has no fields: there is
    // nothing to reset, and the button is Execute.
    const Answer form = request_page("cmd=switchServices+tpSave&act=show&sid=S1");
    EXPECT_EQ(page_errors(form.text), Strings{});
    EXPECT_TRUE(inputs(form.text, "fid").empty());
    EXPECT_EQ(inputs(form.text, "act"), Strings{"commitNew"});
    EXPECT_TRUE(has(form.text, "value=\"Execute\""));
    EXPECT_FALSE(has(form.text, "type=\"reset\""));

    saves.confirmations["create_imp"] = "Save now?";
    // Sent without a rid. The page that asks the question adds __NO_KEY__ itself, so the answer
    // comes back in the same shape as from any other form.
    const Answer asked = request_page("cmd=switchServices+tpSave&act=commitNew&sid=S1");
    EXPECT_TRUE(has(asked.text, "Save now?")) << asked.text;
    EXPECT_EQ(inputs(asked.text, "rid"), Strings{"__NO_KEY__"});
    EXPECT_TRUE(audited().empty());
    const Answer no = request_page(answered(asked.text, "no"));
    EXPECT_EQ(no.kind, kResponseRedirect) << no.text;
    // The one call is the one that asked. The no adds none and leaves no record.
    EXPECT_EQ(saves.calls["create_imp"], 1);
    EXPECT_TRUE(audited().empty());
    // An action's outcome is shown on a page and not by a redirect, because there is no table in
    // which the user could see the effect.
    const Answer yes = request_page(answered(asked.text, "yes"));
    EXPECT_EQ(yes.kind, kResponsePage);
    EXPECT_TRUE(has(yes.text, "Success")) << yes.text;
    EXPECT_EQ(audited(), Strings{"create :: switchServices tpSave => Success"});

    memory_store pings(smdb_table__tpPing);
    // Stands in for the owner, which fills in the result while the row is created: field 1 is the
    // status, shown as Failure for 1, and field 2 is a text that has to be escaped.
    pings.onCreate = [](smdb_row& row) {
      row.fromString(1, "1");
      row.fromString(2, "host <unreachable>");
    };
    const Answer failed = request_page("cmd=switchServices+tpPing&act=commitNew&rid=__NO_KEY__&fid=0&fv=10.1.1.1");
    EXPECT_TRUE(has(failed.text, "Failure")) << failed.text;
    EXPECT_TRUE(has(failed.text, "host &lt;unreachable&gt;"));
    EXPECT_EQ(audited().size(), 1u);
  });
}

TEST(TableCreatePage, ACopyOfTwoRowsCreatesTwoRowsFromWhatDiffersFromTheDefaults) {
  in_audited_kernel([] {
    memory_store users(smdb_table__tpUser);
    users.put({"ann", "", "1"});
    users.put({"bob", "", "3"});
    // Two rows are copied at once, and each gets __KEY_NA__, since the new rows have no identity
    // yet and the old one must not be sent for them.
    const Answer form = request_page("cmd=vSwitch+tpUser&act=copy&rid=ann&rid=bob");
    EXPECT_EQ(page_errors(form.text), Strings{});
    EXPECT_TRUE(has(form.text, "Copy - Accounts")) << form.text;
    EXPECT_EQ(inputs(form.text, "rid"), (Strings{"__KEY_NA__", "__KEY_NA__"}));
    EXPECT_EQ(inputs(form.text, "fid"), (Strings{"0", "1", "2", "0", "1", "2"}));
    EXPECT_EQ(inputs(form.text, "ov"), (Strings{"1", "1"})) << "the defaults as the old values";
    EXPECT_EQ(inputs(form.text, "act"), Strings{"commitCopy"});
    // A single row uses __NO_KEY__ instead, the same word as a form for a new row.
    const Answer one = request_page("cmd=vSwitch+tpUser&act=copy&rid=bob");
    EXPECT_EQ(inputs(one.text, "rid"), Strings{"__NO_KEY__"});
    EXPECT_TRUE(has(request_page("cmd=vSwitch+tpUser&act=copy").text, "No rows were selected."));

    // The old value sent along is the default, not the copied row's value. Level 3 of bob2
    // therefore counts as a change, while level 1 of ann2 does not and is filled in by the owner,
    // and both rows end up with the level of their source.
    const Answer copied = request_page(
        "cmd=vSwitch+tpUser&act=commitCopy&rid=__KEY_NA__&fid=0&fv=ann2&fid=2&fv=1&ov=1"
        "&rid=__KEY_NA__&fid=0&fv=bob2&fid=2&fv=3&ov=1");
    EXPECT_EQ(copied.kind, kResponseRedirect) << copied.text;
    EXPECT_EQ(users.writes, (Strings{"create_imp name=ann2 level=1", "create_imp name=bob2 level=3"}))
        << "the level left at its default comes from the owner's default";
    EXPECT_EQ(audited().size(), 2u);

    // The name ann is taken, so the create fails on its key. The page comes back as the copy form
    // and keeps commitCopy, so another name can be tried at once.
    const Answer refused =
        request_page("cmd=vSwitch+tpUser&act=commitCopy&rid=__KEY_NA__&fid=0&fv=ann&fid=2&fv=1&ov=1");
    EXPECT_EQ(refused.kind, kResponsePage);
    EXPECT_TRUE(has(refused.text, "Copy - Accounts")) << refused.text;
    EXPECT_TRUE(has(refused.text, "Error:")) << "the duplicate refused";
    EXPECT_EQ(inputs(refused.text, "act"), Strings{"commitCopy"});
  });
}

}  // namespace
}  // namespace cairn
