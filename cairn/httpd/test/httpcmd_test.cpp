// The web command registry: the first registration of a name stays, exact
// lookups, the walk in name order and the listing.
#include <string>

#include "cairn/httpd/httpcmd.h"
#include "ksl_fixture.h"

namespace cairn {
namespace {

using namespace kosInetApi::test;

using WebCommands = SocketTest;

TEST_F(WebCommands, RegisteredByNameAndWalkedInOrder) {
  run(
      [&] {
        // These calls must stay ahead of the first add, which makes the map; they show that
        // lookup, next and print cope without one.
        EXPECT_EQ(httpcmd::lookup("a"), nullptr) << "no map yet";
        EXPECT_EQ(httpcmd::next(""), nullptr);
        httpcmd::print();
        // The four bytes only supply distinct addresses to tell descriptors apart; nothing reads
        // through them.
        static const char storage[4] = {};
        auto arg = [](int i) { return reinterpret_cast<const httpcmd_arg*>(&storage[i]); };
        httpcmd::add("system", arg(0));
        httpcmd::add("login", arg(1));
        httpcmd::add("logout", arg(2));
        httpcmd::add("login", arg(3));  // the first stays
        struct Case {
          const char* name;
          const httpcmd_arg* lookup;
          const httpcmd_arg* next;
        };
        // next() accepts names that are not registered: "log" sorts before "login" and "logouts"
        // after "logout". Capitals sort before small letters, so "LOGIN" is followed by "login".
        const Case cases[] = {
            {"", nullptr, arg(1)},      {"login", arg(1), arg(2)},    {"log", nullptr, arg(1)},
            {"logout", arg(2), arg(0)}, {"logouts", nullptr, arg(0)}, {"system", arg(0), nullptr},
            {"LOGIN", nullptr, arg(1)},
        };
        for (const Case& c : cases) {
          EXPECT_EQ(httpcmd::lookup(c.name), c.lookup) << c.name;
          EXPECT_EQ(httpcmd::next(c.name), c.next) << c.name;
        }
        httpcmd::print();
        // One listing only, so the print before the first add wrote nothing.
        EXPECT_EQ(ring_text(), "login\nlogout\nsystem\n");
      },
      false);
}

}  // namespace
}  // namespace cairn
