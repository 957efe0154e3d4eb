// The generic contexts of table rows and the session's stack of them: what
// the prompt shows, the keys they give, and the command text that enters
// them again.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ami_test_tables.h"
#include "ami_testing.h"
#include "cairn/ami/context.h"
#include "cairn/smdb/smdb_row.h"
#include "ose/test_kernel.h"

namespace cairn::test {
namespace {

// Runs the body inside the test kernel; a status other than 0 fails the test that called it.
void run(const std::function<void()>& body) { EXPECT_EQ(ose::test::in_kernel(body), 0); }

// Members are initialised in the order declared, so tree has to stay ahead of the two references
// that tree.add() fills. The references are good for as long as the struct lives.
struct vswitch_tree {
  test_tree tree;
  test_command& vSwitch = tree.add("vSwitch", "vSwitches", true, amicmd::smdbmodify, &smdb_table__amiTestVSwitch);
  test_command& vRouter =
      tree.add("vSwitch vRouter", "vRouters", true, amicmd::smdbmodify, &smdb_table__amiTestVRouter);
};

TEST(SessionContexts, AnEmptyStack) {
  run([] {
    SessionContextsVector stack;
    EXPECT_FALSE(stack.haveVSwitchContext());
    EXPECT_FALSE(stack.haveVRouterContext());
    EXPECT_EQ(stack.getCommandPathOfLastContext(), "");
    refp<smdb_iterator> it = row_of(smdb_table__amiTestVRouter, {});
    EXPECT_EQ(stack.copyKeysFromContext(*it, false), 0u);
    std::string text;
    stack.getContextCommandString(text, true);
    EXPECT_EQ(text, "");
  });
}

TEST(SessionContexts, RowsOfAVSwitchAndAVRouter) {
  run([] {
    // Declared before the stack, so it is destroyed after it: the contexts are given pointers to
    // the tree's commands.
    vswitch_tree t;
    SessionContextsVector stack;
    stack.emplace_back(
        new genericContext(row_of(smdb_table__amiTestVSwitch, {"sw1", "3"}), nullptr, "vSwitch", &t.vSwitch, 2, false));
    stack.emplace_back(new genericContext(row_of(smdb_table__amiTestVRouter, {"sw1", "vr1", "4"}), nullptr, "vRouter",
                                          &t.vRouter, 2, false));
    // The prompt form joins the context's name and key with a dash; the key text lists the keys
    // alone. The last field, 3 or 4, is not a key and appears in neither.
    EXPECT_EQ(stack[0]->getContextData(), "vSwitch-sw1");
    EXPECT_EQ(stack[1]->getKeyText(), "sw1 vr1");
    EXPECT_EQ(stack.getCommandPathOfLastContext(), "vSwitch vRouter");
    EXPECT_TRUE(stack.haveVRouterContext());
    // The vRouter row's vSwitch key comes from the vSwitch context.
    std::string full, shortText;
    stack.getContextCommandString(full, true);
    stack.getContextCommandString(shortText, false);
    EXPECT_EQ(full, "vSwitch sw1 vRouter vr1");
    EXPECT_EQ(shortText, "vRouter vr1");
    refp<smdb_iterator> it = row_of(smdb_table__amiTestVRouter, {});
    EXPECT_EQ(stack.copyKeysFromContext(*it, false), 3u);  // vSwitch twice, vRouter once
    EXPECT_EQ(it->row().toString(1), "vr1");
  });
}

TEST(SessionContexts, NamesAreComparedExactlyOrNot) {
  run([] {
    vswitch_tree t;
    SessionContextsVector stack;
    stack.emplace_back(
        new genericContext(row_of(smdb_table__amiTestVSwitch, {"sw1", "3"}), nullptr, "vSwitch", &t.vSwitch, 2, false));
    // The name given here, vrouter, differs from the command's own in case only.
    // haveVRouterContext() compares exactly and misses it, haveThisContext() ignores case and
    // finds it.
    stack.emplace_back(new genericContext(row_of(smdb_table__amiTestVRouter, {"sw1", "vr1", "4"}), nullptr, "vrouter",
                                          &t.vRouter, 2, false));
    EXPECT_FALSE(stack.haveVRouterContext());
    EXPECT_TRUE(stack.haveThisContext("vrouter"));
    EXPECT_TRUE(stack.haveThisContext("VROUTER"));
    EXPECT_FALSE(stack.haveThisContext("realService"));
  });
}

TEST(SessionContexts, OverAQueryTheKeyTextIsTheQuery) {
  run([] {
    vswitch_tree t;
    // Only the first key is given and the last argument makes it a context over a query, so the
    // key text names its field, vSwitch sw1, with a blank after it, where a row's context gives
    // the bare values.
    genericContext c(row_of(smdb_table__amiTestVRouter, {"sw1"}), nullptr, "vRouter", &t.vRouter, 2, true);
    EXPECT_EQ(c.getKeyText(), "vSwitch sw1 ");
    EXPECT_TRUE(c.overQuery);
    // The copy keeps the path but not the query flag.
    refp<genericContext> twin = c.copy();
    EXPECT_FALSE(twin->overQuery);
    EXPECT_EQ(twin->getPath(), "vSwitch vRouter");
  });
}

}  // namespace
}  // namespace cairn::test
