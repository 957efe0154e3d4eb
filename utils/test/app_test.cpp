// Process families: restarts, a parent's death through its family, death
// callbacks, clones and the refused arguments.
#include "utils/app.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dispatch_loop.h"
#include "loadmod/heap/heap.h"
#include "ose/files.h"
#include "ose/test_kernel.h"

namespace utils::test {

using namespace ose::test;
using loadmod::test::serve;
namespace {

// Runs `body` with a fresh dispatcher and Application, then serves them.
ose::OSENTRYPOINT family_member(std::function<void(Application*)> body) {
  return [body = std::move(body)] {
    Dispatcher* d = nullptr;
    Application* app = nullptr;
    dispatch_Init(&d);
    EXPECT_EQ(app_Init(d, &app), 0u);
    if (body) body(app);
    serve(d);
  };
}

bool alive(ose::PROCESS pid) { return ose::get_ptype(pid) != ose::OS_ZOOMBIE; }

ose::PROCESS child(Application* app, const char* name, DeathActionType action, app_DeathCallback callback = nullptr,
                   std::function<void(Application*)> body = {}) {
  ose::PROCESS pid = app_SpawnChild(app, ose::OS_PRI_PROC, name, family_member(std::move(body)), 12288, 18, 0, 0,
                                    nullptr, 3, 77, action, callback);
  ose::start(pid);
  return pid;
}

TEST(ProcessFamily, AParentsDeathKillsItsChildrenAndTheirChildren) {
  in_kernel([] {
    ose::PROCESS kid = 0, grandchild = 0;
    ose::PROCESS parent = spawn("parent", 17, family_member([&](Application* app) {
                                  kid = child(app, "kid", APP_RESTART, nullptr, [&](Application* mine) {
                                    grandchild = child(mine, "grandchild", APP_RESTART);
                                  });
                                }));
    ose::delay(1);
    ASSERT_TRUE(alive(kid) && alive(grandchild));
    ose::kill_proc(parent);
    ose::delay(1);
    EXPECT_FALSE(alive(kid));
    EXPECT_FALSE(alive(grandchild)) << "the family unwinds from the top";
  });
}

TEST(ProcessFamily, ARestartingChildComesBackUnderItsName) {
  in_kernel([] {
    ose::PROCESS kid = 0, parent = 0;
    std::vector<ose::PROCESS> parents_seen;
    parent = spawn("parent", 17, family_member([&](Application* app) {
                     kid = child(app, "worker", APP_RESTART, nullptr,
                                 [&](Application*) { parents_seen.push_back(app_GetParent()); });
                   }));
    ose::delay(1);
    ose::PROCESS first = kid;
    for (int death = 1; death <= 2; ++death) {
      ose::kill_proc(kid);
      ose::delay(1);
      auto found = ose::get_pid_list(ose::get_bid(parent));
      ASSERT_EQ(found.size(), 3u) << "test, parent and the worker";
      kid = found.back();
      auto pcb = ose::get_pcb(kid);
      ASSERT_TRUE(pcb) << death;
      EXPECT_NE(kid, first);
      EXPECT_EQ(pcb->name, "worker");
      EXPECT_EQ(pcb->priority, 18);
      EXPECT_EQ(pcb->stack_size, 12288u);
      EXPECT_EQ(pcb->vector, 3);
      EXPECT_EQ(pcb->user, 77u);
      EXPECT_NE(pcb->status, ose::ProcStatus::stopped) << "started again";
    }
    EXPECT_EQ(parents_seen, (std::vector<ose::PROCESS>(3, parent))) << "each restart supervised under its new id";
  });
}

std::vector<uint32_t> g_buried;
uint32_t bury(uint32_t pid) {
  g_buried.push_back(pid);
  return 99;
}

TEST(ProcessFamily, DeathActionsOtherThanRestart) {
  in_kernel([] {
    g_buried.clear();
    struct Case {
      DeathActionType action;
      app_DeathCallback callback;
      bool parent_survives;
      bool buried;
    };
    const Case cases[] = {
        {APP_KILL_SELF, nullptr, false, false},  {APP_CALLBACK, bury, true, true},
        {APP_CALLBACK, nullptr, true, false},     // only forgotten
        {DeathActionType(7), bury, true, false},  // an unknown action
        {APP_KILL_SELF, bury, false, false},      // a callback is kept only for APP_CALLBACK
    };
    for (const Case& c : cases) {
      g_buried.clear();
      ose::PROCESS kid = 0;
      ose::PROCESS parent =
          spawn("parent", 17, family_member([&](Application* app) { kid = child(app, "kid", c.action, c.callback); }));
      ose::delay(1);
      size_t before = ose::get_pid_list(ose::get_bid(parent)).size();
      ose::kill_proc(kid);
      ose::delay(1);
      EXPECT_EQ(alive(parent), c.parent_survives) << c.action;
      EXPECT_EQ(g_buried, c.buried ? std::vector<uint32_t>{kid} : std::vector<uint32_t>{}) << c.action;
      if (c.parent_survives) {
        EXPECT_EQ(ose::get_pid_list(ose::get_bid(parent)).size(), before - 1) << "no restart for " << c.action;
        ose::kill_proc(parent);
      }
    }
  });
}

TEST(ProcessFamily, ANoticeInTheNameOfALiveParentIsNoDeath) {
  in_kernel([] {
    ose::PROCESS kid = 0;
    ose::PROCESS parent =
        spawn("parent", 17, family_member([&](Application* app) { kid = child(app, "kid", APP_RESTART); }));
    ose::delay(1);
    ose::SIGNAL* forged = ose::alloc(4, APP_PARENT_DIED);
    ose::send_w_s(&forged, parent, kid);
    forged = ose::alloc(4, APP_CHILD_DIED);
    ose::send_w_s(&forged, kid, parent);
    ose::delay(1);
    EXPECT_TRUE(alive(kid));
    EXPECT_EQ(ose::get_pid_list(ose::get_bid(parent)).size(), 3u) << "no second worker";
  });
}

TEST(ProcessFamily, AClonesTheCallersTypePriorityAndStack) {
  in_kernel([] {
    ose::PROCESS clone = 0, parent = 0;
    parent = ose::create_process(ose::OS_PRI_PROC, "parent", family_member([&](Application* app) {
                                   clone = app_SpawnClone(
                                       app, "clone", [] { ose::receive(ose::kAnySignal); }, APP_RESTART, nullptr);
                                 }),
                                 20480, 17, 0, 0, nullptr, 0, 0);
    ose::start(parent);
    ose::delay(1);
    auto pcb = ose::get_pcb(clone);
    ASSERT_TRUE(pcb);
    EXPECT_EQ(pcb->name, "clone");
    EXPECT_EQ(pcb->stack_size, 20480u);
    EXPECT_EQ(pcb->priority, 17);
    EXPECT_EQ(pcb->type, ose::OS_PRI_PROC);
    EXPECT_EQ(pcb->block, ose::get_bid(parent));
    EXPECT_EQ(pcb->status, ose::ProcStatus::stopped) << "the caller starts it";
  });
}

// The device of the caller's descriptor `fd`; "none" when it is not open.
std::string device_of(int fd) {
  ose::FdInfo info;
  return ose::efs_examine_fd(fd, &info) == 0 ? info.device : "none";
}

// A child prints where its parent does, and so does each restart of it:
// the fast path's dumps, run by its shell commands, print so.
TEST(ProcessFamily, AChildAndItsRestartsPrintWhereTheirParentDoes) {
  in_kernel([] {
    ose::PROCESS kid = 0;
    std::vector<std::string> outputs;
    const ose::PROCESS parent =
        spawn("parent", 17, family_member([&](Application* app) {
                for (int fd = 0; fd < 3; ++fd) ose::open("/null", ose::EFS_O_RDWR);
                kid = child(app, "kid", APP_RESTART, nullptr, [&](Application*) { outputs.push_back(device_of(1)); });
              }));
    ose::delay(1);
    ose::kill_proc(kid);
    ose::delay(1);
    EXPECT_EQ(outputs, (std::vector<std::string>{"/null", "/null"})) << "the child, then its restart";
    ose::kill_proc(parent);
  });
}

TEST(ProcessFamily, InitAndSpawnRefuseWhatTheyCannotUse) {
  in_kernel([] {
    Dispatcher* d = nullptr;
    Application* app = nullptr;
    dispatch_Init(&d);
    EXPECT_EQ(app_Init(nullptr, &app), 1u);
    EXPECT_EQ(app_Init(d, nullptr), 1u);
    loadmod::heap_inject_exhaustion(1);
    EXPECT_EQ(app_Init(d, &app), 2u);
    loadmod::heap_inject_exhaustion(100, 1);  // the object, but not the dispatcher's rows
    EXPECT_EQ(app_Init(d, &app), 3u);
    loadmod::heap_inject_exhaustion(0);
    EXPECT_EQ(app, nullptr);

    size_t before = ose::get_pid_list(ose::get_bid(ose::current_process())).size();
    EXPECT_EQ(app_SpawnChild(
                  nullptr, ose::OS_PRI_PROC, "x", [] {}, 4096, 20, 0, 0, nullptr, 0, 0, APP_RESTART, nullptr),
              0u);
    EXPECT_EQ(ose::get_pid_list(ose::get_bid(ose::current_process())).size(), before) << "nothing created";

    // However far the registration got, a refused Application leaves no
    // handler behind that would reach its freed object.
    for (uint32_t after = 1; after < 8; ++after) {
      Dispatcher* fresh = nullptr;
      dispatch_Init(&fresh);
      Application* refused = nullptr;
      loadmod::heap_inject_exhaustion(100, after);
      uint32_t result = app_Init(fresh, &refused);
      loadmod::heap_inject_exhaustion(0);
      if (result == 0) break;
      EXPECT_EQ(result, 3u) << after;
      for (ose::SIGSELECT number : {APP_CHILD_DIED, APP_PARENT_DIED}) {
        ose::SIGNAL* notice = ose::alloc(4, number);
        uint8_t consumed = 0;
        EXPECT_NE(dispatch_DispatchSignal(fresh, notice, &consumed), DISPATCH_DONE) << after;
        ose::free_buf(&notice);
      }
    }

    EXPECT_EQ(app_GetParent(), 0u) << "not created through a family";
    ASSERT_EQ(app_Init(d, &app), 0u);
  });
}

}  // namespace
}  // namespace utils::test
