// Processes, blocks, scheduling and variables of the standalone kernel.

#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cfenv>
#include <chrono>
#include <deque>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest-spi.h>

#include "ose/test_kernel.h"

namespace ose::test {
namespace {

TEST(Processes, CreatedStoppedWithTheirType) {
  struct Case {
    uint32_t type;
    bool runs;
  };
  const Case cases[] = {
      {OS_PRI_PROC, true}, {OS_BG_PROC, true}, {OS_INT_PROC, true}, {OS_TI_PROC, true}, {OS_PHANTOM, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    in_kernel([&] {
      bool ran = false;
      PROCESS p = create_process(
          c.type, "p", [&] { ran = true; }, 0, 10, 0, 0, nullptr, 0, 0);
      EXPECT_EQ(get_ptype(p), c.type);
      delay(1);
      EXPECT_FALSE(ran) << "runs before it is started";
      start(p);
      delay(1);
      EXPECT_EQ(ran, c.runs);
    });
  }
}

TEST(Processes, TypesOfKilledAndUnknownIds) {
  in_kernel([] {
    PROCESS p = spawn("victim", 20, [] { receive(kAnySignal); });
    PROCESS b = create_block("blk", 0, false, 0, false);
    EXPECT_EQ(get_ptype(b), OS_BLOCK);
    kill_proc(p);
    kill_proc(b);
    EXPECT_EQ(get_ptype(p), OS_ZOOMBIE);
    EXPECT_EQ(get_ptype(b), OS_ZOOMBIE);
    EXPECT_EQ(get_ptype(0x7FFFFFF0), OS_ILLEGAL);
    PROCESS later = spawn("later", 20, [] {});
    EXPECT_GT(later, b) << "ids are never reused";
  });
}

// Ids in ranges of 16 in a space of 1,024 (the box's are 2^20 in 2^32): a
// module makes processes far past the space, a few alive at a time. Ranges
// whose ids all died come back after 10 minutes; no live id is handed out
// twice, id 0 never, and the kernel keeps records of live ranges only.
TEST(Processes, IdsOutlastTheirSpaceWithBoundedTables) {
  KernelConfig config = virtual_config();
  config.id_range_bits = 4;
  config.id_space_bits = 10;
  config.first_id = 0x25;
  in_kernel(
      [] {
        std::deque<PROCESS> live;
        std::set<PROCESS> seen;
        size_t again = 0, most_entries = 0;
        for (int i = 0; i < 5 * 1024; ++i) {
          PROCESS p = create_process(
              OS_PRI_PROC, "p", [] { receive(kAnySignal); }, 0, 20, 0, 0, nullptr, 0, 0);
          ASSERT_NE(p, 0u);
          ASSERT_LT(p, 1024u);
          ASSERT_EQ(std::count(live.begin(), live.end(), p), 0) << "a live id handed out again";
          again += !seen.insert(p).second;
          live.push_back(p);
          if (live.size() > 20) {
            kill_proc(live.front());
            live.pop_front();
          }
          if (i % 40 == 0) clock_advance(60 * 1000);
          most_entries = std::max(most_entries, id_records().entries);
        }
        EXPECT_GT(again, 0u) << "ids of dead ranges came back";
        EXPECT_LE(id_records().ranges, 4u) << "the ranges with a live id";
        EXPECT_LE(most_entries, 4u * 16) << "entries of live ranges only";
        for (PROCESS p : live) EXPECT_EQ(get_ptype(p), OS_PRI_PROC);
      },
      config);
}

// The box's modules by slot, as the appliance tells each module; a phantom
// placed on a slot is a process of that slot's module.
TEST(Processes, TheModulesOfTheBoxAreKnownBySlot) {
  KernelConfig config = virtual_config();
  config.module_names = {{1, "appMgr"}, {2, "cairn"}, {3, "bedrock"}, {4, "bedrock"}};
  in_kernel(
      [] {
        EXPECT_EQ(module_name(2), "cairn");
        EXPECT_EQ(module_name(4), "bedrock");
        EXPECT_EQ(module_name(0), "") << "the box's own kernel runs no module";
        EXPECT_EQ(module_name(9), "");
        EXPECT_TRUE(box_runs_module("bedrock"));
        EXPECT_FALSE(box_runs_module("kiosk"));
        PROCESS peer = create_process(OS_PHANTOM, "CAIRNBroker", nullptr, 0, 0, 0, 0, nullptr, 0, 0);
        set_phantom_slot(peer, 2);
        EXPECT_EQ(module_name(slot_of(peer)), "cairn");
      },
      config);
  in_kernel([] { EXPECT_FALSE(box_runs_module("bedrock")) << "a kernel alone runs none"; });
}

TEST(Processes, HighestPriorityRunsFirst) {
  in_kernel([] {
    std::vector<std::string> order;
    auto record = [&](const char* name) { return [&order, name] { order.push_back(name); }; };
    spawn("low", 20, record("low"));
    spawn("bg", 0, record("bg"), 0, OS_BG_PROC);
    spawn("mid", 18, record("mid"));
    spawn("urgent", 2, record("urgent"));  // more urgent than the test: runs at once
    EXPECT_EQ(order, (std::vector<std::string>{"urgent"}));
    delay(1);
    EXPECT_EQ(order, (std::vector<std::string>{"urgent", "mid", "low", "bg"}));
  });
}

TEST(Processes, StopAndStartOfProcessAndBlock) {
  in_kernel([] {
    int got = 0;
    PROCESS blk = create_block("blk", 0, false, 0, false);
    PROCESS p = create_process(
        OS_PRI_PROC, "worker",
        [&] {
          for (;;) {
            take(0x100);
            ++got;
          }
        },
        0, 10, 0, blk, nullptr, 0, 0);
    start(blk);
    send_new(0x100, p);
    EXPECT_EQ(got, 1);

    stop(p);
    send_new(0x100, p);  // arrives, but a stopped process does not run
    delay(5);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(get_pcb(p)->status, ProcStatus::stopped);
    start(p);
    EXPECT_EQ(got, 2);

    stop(blk);
    send_new(0x100, p);
    delay(5);
    EXPECT_EQ(got, 2);
    start(blk);
    EXPECT_EQ(got, 3);
  });
}

TEST(Processes, KillOfABlockKillsItsProcesses) {
  in_kernel([] {
    PROCESS blk = create_block("blk", 0, false, 0, false);
    PROCESS a = create_process(
        OS_PRI_PROC, "a", [] { receive(kAnySignal); }, 0, 20, 0, blk, nullptr, 0, 0);
    PROCESS b = create_process(
        OS_PRI_PROC, "b", [] { receive(kAnySignal); }, 0, 20, 0, blk, nullptr, 0, 0);
    start(blk);
    EXPECT_EQ(get_pid_list(blk), (std::vector<PROCESS>{a, b}));
    EXPECT_EQ(get_bid(a), blk);
    kill_proc(blk);
    EXPECT_EQ(get_ptype(a), OS_ZOOMBIE);
    EXPECT_EQ(get_ptype(b), OS_ZOOMBIE);
    EXPECT_TRUE(get_pid_list(blk).empty());
  });
}

TEST(Processes, AProcessKillingItsOwnBlockGoesLast) {
  in_kernel([] {
    PROCESS blk = create_block("blk", 0, false, 0, false);
    PROCESS other = create_process(
        OS_PRI_PROC, "other", [] { receive(kAnySignal); }, 0, 20, 0, blk, nullptr, 0, 0);
    PROCESS killer = create_process(
        OS_PRI_PROC, "killer", [&] { kill_proc(blk); }, 0, 20, 0, blk, nullptr, 0, 0);
    attach(nullptr, killer);
    start(blk);
    take(OS_ATTACH_SIG);
    EXPECT_EQ(get_ptype(other), OS_ZOOMBIE);
    EXPECT_EQ(get_ptype(killer), OS_ZOOMBIE);
    EXPECT_EQ(get_ptype(blk), OS_ZOOMBIE);
  });
}

TEST(Processes, ControlBlock) {
  in_kernel([] {
    PROCESS blk = create_block("blk", 0, false, 0, false);
    PROCESS p = create_process(
        OS_PRI_PROC, "pcb_of_me", [] { receive(kAnySignal); }, 3000, 12, 7, blk, nullptr, 5, 9);
    std::optional<Pcb> pcb = get_pcb(p);
    ASSERT_TRUE(pcb);
    EXPECT_EQ(pcb->name, "pcb_of_me");
    EXPECT_EQ(pcb->type, OS_PRI_PROC);
    EXPECT_EQ(pcb->priority, 12);
    EXPECT_EQ(pcb->block, blk);
    EXPECT_EQ(pcb->stack_size, 3000u);
    EXPECT_EQ(pcb->stack_top - pcb->stack_limit + 1, 3000u);
    EXPECT_LE(pcb->stack_bottom, pcb->stack_limit);  // the floor is larger than 3000 bytes
    EXPECT_EQ(pcb->timeslice, 7u);
    EXPECT_EQ(pcb->vector, 5);
    EXPECT_EQ(pcb->user, 9u);
    EXPECT_EQ(pcb->status, ProcStatus::stopped);
    send_new(0x100, p);
    EXPECT_EQ(get_pcb(p)->signals_in_queue, 1u);
    kill_proc(p);
    EXPECT_FALSE(get_pcb(p));
    int local = 0;
    std::optional<Pcb> mine = get_pcb(current_process());
    auto at = reinterpret_cast<OSADDRESS>(&local);
    EXPECT_TRUE(at >= mine->stack_bottom && at <= mine->stack_top);
    // The caller's own count, without the block.
    EXPECT_EQ(own_signals_in_queue(), 0u);
    send_new(0x100, current_process());
    send_new(0x101, current_process());
    EXPECT_EQ(own_signals_in_queue(), 2u);
    take(0x100);
    EXPECT_EQ(own_signals_in_queue(), 1u);
    EXPECT_EQ(own_signals_in_queue(), get_pcb(current_process())->signals_in_queue);
  });
}

TEST(Processes, AnEntryThatReturnsEndsItsProcess) {
  in_kernel([] {
    PROCESS p = spawn("short", 20, [] {});
    attach(nullptr, p);
    EXPECT_EQ(take(OS_ATTACH_SIG), p);
    EXPECT_EQ(get_ptype(p), OS_ZOOMBIE);
  });
}

TEST(Processes, ThePriorityOfOthersAndOneself) {
  in_kernel([] {
    std::vector<int> order;
    PROCESS a = spawn("a", 20, [&] { order.push_back(1); });
    EXPECT_EQ(get_pri(a), 20);
    EXPECT_EQ(set_pri_for(a, 3), 20);  // now more urgent than the test: runs at once
    EXPECT_EQ(order, (std::vector<int>{1}));
    EXPECT_EQ(set_pri(16), 16);
    EXPECT_EQ(get_pri(current_process()), 16);
  });
}

// ---------------------------------------------------------------------------

TEST(Scheduling, YieldGoesBehindPeersOfEqualPriority) {
  // set_pri of one's own priority, and yield, which is the same.
  const std::function<void()> yields[] = {[] { set_pri(get_pri(current_process())); }, [] { yield(); }};
  for (const std::function<void()>& yield_once : yields) {
    in_kernel([&] {
      std::string trace;
      auto peer = [&](char c) {
        return [&trace, &yield_once, c] {
          for (int i = 0; i < 3; ++i) {
            trace += c;
            yield_once();
          }
        };
      };
      spawn("a", 10, peer('a'));  // more urgent than the test: a and b run to their end first
      EXPECT_EQ(trace, "aaa");
      trace.clear();
      spawn("b", 20, peer('b'));
      spawn("c", 20, peer('c'));
      delay(1);
      EXPECT_EQ(trace, "bcbcbc");
    });
  }
}

TEST(Scheduling, ASendToAMoreUrgentWaiterHandsOverAtOnce) {
  in_kernel([] {
    std::vector<int> order;
    PROCESS urgent = spawn("urgent", 5, [&] {
      take(0x100);
      order.push_back(2);
    });
    order.push_back(1);
    send_new(0x100, urgent);
    order.push_back(3);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  });
}

// The processor passes at a send only to a waiter that the signal ends and
// that is more urgent than the sender; any other waits for its turn.
TEST(Scheduling, ASendHandsOverOnlyToAMoreUrgentWaiterThatTheSignalEnds) {
  struct Case {
    const char* what;
    int urgency;  // the waiter's priority less the sender's
    SIGSELECT awaited;
    std::vector<int> at_send, at_turn;
  };
  const Case cases[] = {
      {"more urgent, waiting for it", -5, 0x100, {1, 2, 3}, {1, 2, 3}},
      {"more urgent, waiting for another", -5, 0x101, {1, 3}, {1, 3}},
      {"as urgent", 0, 0x100, {1, 3}, {1, 3, 2}},
      {"less urgent", 5, 0x100, {1, 3}, {1, 3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in_kernel([&] {
      std::vector<int> order;
      auto priority = OSPRIORITY(int(get_pri(current_process())) + c.urgency);
      PROCESS waiter = spawn("waiter", priority, [&] {
        take(c.awaited);
        order.push_back(2);
      });
      delay(1);  // the waiter reaches its receive
      order.push_back(1);
      send_new(0x100, waiter);
      order.push_back(3);
      EXPECT_EQ(order, c.at_send);
      delay(1);
      EXPECT_EQ(order, c.at_turn);
      if (c.awaited != 0x100) kill_proc(waiter);  // it still waits
    });
  }
}

TEST(Scheduling, OneProcessorLosesNoUpdate) {
  in_kernel([] {
    long counter = 0;
    int done = 0;
    constexpr int kProcesses = 4, kRounds = 20000;
    for (int i = 0; i < kProcesses; ++i)
      spawn("adder", 20, [&] {
        for (int r = 0; r < kRounds; ++r) {
          long seen = counter;  // no kernel call between the read and the write
          counter = seen + 1;
          if (r % 100 == 0) set_pri(20);
        }
        ++done;
      });
    while (done < kProcesses) delay(1);
    EXPECT_EQ(counter, long{kProcesses} * kRounds);
  });
}

// The writer and the worker wait (at most 10 s of real time) until the ticker
// has run six times, so a loaded machine slows the test but cannot fail it.
TEST(Scheduling, AProcessParkedOnADescriptorOrAWorkerLetsOthersRun) {
  in_kernel(
      [] {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::atomic<int> ticks = 0;
        PROCESS ticker = spawn("ticker", 20, [&] {
          for (;;) {
            ++ticks;
            delay(1);
          }
        });
        auto until_ticks = [&](int count) {
          auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (ticks < count && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        // Nothing is written until the ticker ran: the test waits on the pipe.
        std::thread writer([&] {
          until_ticks(6);
          ASSERT_EQ(write(fds[1], "x", 1), 1);
        });
        EXPECT_EQ(wait_fd(fds[0], EPOLLIN) & EPOLLIN, uint32_t(EPOLLIN));
        writer.join();
        EXPECT_GT(ticks, 5);

        int before = ticks;
        int answer = blocking([&] {
          until_ticks(before + 6);
          return 42;
        });
        EXPECT_EQ(answer, 42);
        EXPECT_GT(ticks, before + 5);
        kill_proc(ticker);
        close(fds[0]);
        close(fds[1]);
      },
      [] {
        KernelConfig c = virtual_config();
        c.virtual_clock = false;
        return c;
      }());
}

TEST(Scheduling, WaitFdTimesOut) {
  in_kernel([] {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    OSTICK t0 = get_ticks();
    EXPECT_EQ(wait_fd(fds[0], EPOLLIN, 30), 0u);
    EXPECT_EQ(get_ticks() - t0, 30u);
    close(fds[0]);
    close(fds[1]);
  });
}

// A signal of the selection ends a wait on a descriptor, whether it comes
// during the wait or waits in the queue already; it stays there for the
// receive. Other signals and a selection that admits none leave the wait.
TEST(Scheduling, ASignalOfTheSelectionEndsAWaitOnADescriptor) {
  in_kernel([] {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const PROCESS me = current_process();
    const Sel deaths{0x100, OS_ATTACH_SIG};

    spawn("sender", 20, [me] {
      send_new(0x200, me);  // not in the selection
      delay(5);
      send_new(0x100, me);
    });
    OSTICK t0 = get_ticks();
    EXPECT_EQ(wait_fd(fds[0], EPOLLIN, deaths, OS_NO_TIMEOUT), OS_FD_SIGNAL);
    EXPECT_EQ(get_ticks() - t0, 5u);
    SIGNAL* sig = receive_w_tmo(0, deaths);
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(number_of(sig), 0x100u);
    free_buf(&sig);

    // The one that came first, outside the selection, still waits.
    EXPECT_EQ(wait_fd(fds[0], EPOLLIN, Sel{0x200}, 50), OS_FD_SIGNAL);
    EXPECT_EQ(get_ticks() - t0, 5u);  // at once
    take(0x200);
    // The descriptor still ends a wait, and a time-out too.
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(wait_fd(fds[0], EPOLLIN, deaths, OS_NO_TIMEOUT), uint32_t(EPOLLIN));
    char c;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    t0 = get_ticks();
    EXPECT_EQ(wait_fd(fds[0], EPOLLIN, deaths, 30), 0u);
    EXPECT_EQ(get_ticks() - t0, 30u);
    close(fds[0]);
    close(fds[1]);
  });
}

// A signal ends the wait, then the descriptor becomes ready before the
// waiter runs again: it is woken once, and a later wait works as before.
TEST(Scheduling, ADescriptorReadyAfterASignalEndedTheWaitWakesNoOne) {
  in_kernel([] {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const PROCESS me = current_process();
    // More urgent than the waiter, the sender runs on after its send, and
    // its yields make the busy kernel look at the descriptors.
    spawn("sender", 10, [&] {
      delay(1);
      send_new(0x100, me);
      ASSERT_EQ(write(fds[1], "x", 1), 1);
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
      while (std::chrono::steady_clock::now() < end) set_pri(10);
    });
    EXPECT_NE(wait_fd(fds[0], EPOLLIN, Sel{0x100}, OS_NO_TIMEOUT) & OS_FD_SIGNAL, 0u);
    take(0x100);
    EXPECT_EQ(wait_fd(fds[0], EPOLLIN) & EPOLLIN, uint32_t(EPOLLIN));
    close(fds[0]);
    close(fds[1]);
  });
}

// A kept descriptor's wait that a signal ended leaves epoll's watch armed
// for its keeper's next wait, which still ends with what comes: before it,
// after the watch's report came with nobody waiting, or during it. Another
// process's wait on the same number arms the watch for itself; the keeper's
// own wait on a new file under the number (what it must not do) shows that
// its wait asked nothing of Linux.
TEST(Scheduling, AKeptDescriptorsWatchStaysArmedForItsKeeperAlone) {
  in_kernel([] {
    const PROCESS me = current_process();
    const Sel request{0x100};
    // A kept wait on `fd` that a signal from another process ends.
    const auto ended_by_a_signal = [&](int fd) {
      spawn("sender", 20, [me] {
        delay(1);
        send_new(0x100, me);
      });
      EXPECT_EQ(wait_kept_fd(fd, EPOLLIN, request, 50), OS_FD_SIGNAL);
      take(0x100);
    };
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    char c;

    ended_by_a_signal(fds[0]);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    delay(1);  // the kernel looks at its descriptors: the report comes, to nobody
    EXPECT_EQ(wait_kept_fd(fds[0], EPOLLIN, request, 50), uint32_t(EPOLLIN)) << "written before the wait";
    ASSERT_EQ(read(fds[0], &c, 1), 1);

    ended_by_a_signal(fds[0]);
    const int writer = fds[1];
    spawn("writer", 20, [writer] {
      delay(1);
      EXPECT_EQ(write(writer, "y", 1), 1);
    });
    EXPECT_EQ(wait_kept_fd(fds[0], EPOLLIN, request, 50), uint32_t(EPOLLIN)) << "written during the wait";
    ASSERT_EQ(read(fds[0], &c, 1), 1);

    // The number again, a new pipe's, written: another process's wait, then
    // the keeper's.
    const auto kept_then_reopened = [&](int(&pipe_fds)[2], const char* byte) {
      ended_by_a_signal(pipe_fds[0]);
      const int number = pipe_fds[0];
      close(pipe_fds[0]);
      close(pipe_fds[1]);
      ASSERT_EQ(pipe(pipe_fds), 0);
      ASSERT_EQ(pipe_fds[0], number);
      ASSERT_EQ(write(pipe_fds[1], byte, 1), 1);
    };
    kept_then_reopened(fds, "z");
    uint32_t other_saw = 0;
    const int number = fds[0];
    spawn("other", 20, [&] { other_saw = wait_kept_fd(number, EPOLLIN, request, 50); });
    delay(60);
    EXPECT_EQ(other_saw, uint32_t(EPOLLIN)) << "another process's wait";

    int kept[2];
    ASSERT_EQ(pipe(kept), 0);
    kept_then_reopened(kept, "w");
    EXPECT_EQ(wait_kept_fd(kept[0], EPOLLIN, request, 30), 0u) << "the keeper's watch was asked again";
    EXPECT_EQ(wait_fd(kept[0], EPOLLIN, request, 30), uint32_t(EPOLLIN)) << "a plain wait arms it";
    for (int fd : {fds[0], fds[1], kept[0], kept[1]}) close(fd);
  });
}

// A pipe written once a process of priority 10 waits for its read end;
// `seen` once that wait ended.
struct WrittenPipe {
  int fds[2] = {-1, -1};
  bool seen = false;
  WrittenPipe() {
    EXPECT_EQ(pipe(fds), 0);
    spawn("waiter", 10, [this] {
      wait_fd(fds[0], EPOLLIN);
      seen = true;
    });
    delay(1);
    EXPECT_EQ(write(fds[1], "x", 1), 1);
  }
  ~WrittenPipe() {
    close(fds[0]);
    close(fds[1]);
  }
};

// Two processes that hand a signal back and forth never leave the processor
// idle: their receives still make it look at the descriptors now and then.
TEST(Scheduling, ProcessesBusyWithSignalsStillLetADescriptorWaitEnd) {
  in_kernel([] {
    const PROCESS echo = spawn("echo", 20, [] {
      for (;;) {
        SIGNAL* sig = receive(kAnySignal);
        send(&sig, sender(&sig));
      }
    });
    WrittenPipe written;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!written.seen && std::chrono::steady_clock::now() < end) {
      send_new(0x100, echo);
      take(0x100);
    }
    EXPECT_TRUE(written.seen);
    kill_proc(echo);
  });
}

// A process that never waits but yields every 10 ms (a long computation,
// a busy loop) still lets the outside in at each yield: a descriptor wait
// ends within a few of them, not after 64.
TEST(Scheduling, AProcessThatOnlyYieldsLetsADescriptorWaitEndAtItsNextYields) {
  in_kernel([] {
    WrittenPipe written;
    const auto at = std::chrono::steady_clock::now();
    int yields = 0;
    while (!written.seen && yields < 200) {
      const auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
      while (std::chrono::steady_clock::now() < slice) {
      }
      yield();
      ++yields;
    }
    EXPECT_TRUE(written.seen);
    EXPECT_LT(yields, 20)
        << "seen after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - at).count()
        << " ms";
  });
}

TEST(Scheduling, KillOfAProcessWhereverItWaits) {
  struct Case {
    const char* where;
    std::function<void()> body;
  };
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::atomic<bool> worker_done{false};
  const Case cases[] = {
      {"receive", [] { receive(kAnySignal); }},
      {"receive with time-out", [] { receive_w_tmo(100000, kAnySignal); }},
      {"delay", [] { delay(100000); }},
      {"wait_fd", [&] { wait_fd(fds[0], EPOLLIN); }},
      {"blocking",
       [&] {
         int on_its_stack = 0;
         blocking([&] {
           std::this_thread::sleep_for(std::chrono::milliseconds(30));
           on_its_stack = 1;  // the stack outlives the kill until the work ends
           worker_done = true;
         });
       }},
      {"semaphore", [] { wait_sem(create_sem(0)); }},
      {"fast semaphore", [] { wait_fsem(1); }},
  };
  KernelConfig real_clock = virtual_config();  // the worker's work takes real time
  real_clock.virtual_clock = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    int status = in_kernel(
        [&] {
          bool after_the_wait = false;
          PROCESS victim = spawn("victim", 20, [&] {
            c.body();
            after_the_wait = true;
          });
          delay(1);  // the victim waits now
          attach(nullptr, victim);
          kill_proc(victim);
          EXPECT_EQ(take(OS_ATTACH_SIG), victim);
          EXPECT_EQ(get_ptype(victim), OS_ZOOMBIE);
          EXPECT_FALSE(after_the_wait);
          SIGNAL* probe = alloc(8, 1);
          send(&probe, victim);  // freed silently
        },
        real_clock);
    EXPECT_EQ(status, 0);
  }
  EXPECT_TRUE(worker_done);
  close(fds[0]);
  close(fds[1]);
}

TEST(Scheduling, ErrnoAndACaughtExceptionSurviveASwitch) {
  in_kernel([] {
    PROCESS other = spawn("other", 20, [] {
      for (;;) {
        take(0x100);
        errno = 7;
        try {
          throw std::string("other's");
        } catch (const std::string&) {
        }
      }
    });
    errno = 42;
    int rethrown = 0;
    try {
      try {
        throw 5;
      } catch (int) {
        send_new(0x100, other);
        delay(1);  // the other process runs and catches its own exception meanwhile
        EXPECT_EQ(errno, 42);
        throw;
      }
    } catch (int v) {
      rethrown = v;
    }
    EXPECT_EQ(rethrown, 5);
    EXPECT_EQ(std::uncaught_exceptions(), 0);
  });
}

// One third in the floating-point units of both kinds: SSE's rounding is
// in MXCSR, the x87 unit's in its control word.
struct Thirds {
  double sse;
  long double x87;
  bool operator==(const Thirds&) const = default;
};

Thirds thirds() {
  volatile double one = 1, three = 3;
  volatile long double x87_one = 1, x87_three = 3;
  return {one / three, x87_one / x87_three};
}

Thirds thirds_rounding(int mode) {
  std::fesetround(mode);
  Thirds t = thirds();
  std::fesetround(FE_TONEAREST);
  return t;
}

// The rounding modes are a process's own, over a switch inside a receive
// (which ends with it) and inside a delay (which goes on after it).
TEST(Scheduling, EachProcessKeepsItsRoundingModes) {
  in_kernel([] {
    const Thirds up = thirds_rounding(FE_UPWARD);
    const Thirds down = thirds_rounding(FE_DOWNWARD);
    ASSERT_NE(up.sse, down.sse);
    ASSERT_NE(up.x87, down.x87);
    auto rounds = [&](int mode) { return thirds() == (mode == FE_UPWARD ? up : down); };
    PROCESS other = spawn("other", 16, [&] {
      std::fesetround(FE_DOWNWARD);
      for (;;) {
        PROCESS from = take(0x100);
        EXPECT_TRUE(rounds(FE_DOWNWARD));
        send_new(0x101, from);
      }
    });
    std::fesetround(FE_UPWARD);
    for (int i = 0; i < 3; ++i) {
      send_new(0x100, other);
      take(0x101);
      EXPECT_TRUE(rounds(FE_UPWARD)) << "after a receive, round " << i;
      delay(1);
      EXPECT_TRUE(rounds(FE_UPWARD)) << "after a delay, round " << i;
    }
    kill_proc(other);
  });
  Thirds after = thirds();  // the scheduler's thread kept its own
  EXPECT_EQ(after, thirds_rounding(FE_TONEAREST));
}

TEST(Scheduling, AnExceptionLeavingAnEntryEndsOnlyItsProcess) {
  in_kernel([] {
    PROCESS p = spawn("thrower", 20, [] { throw std::runtime_error("out"); });
    attach(nullptr, p);
    EXPECT_EQ(take(OS_ATTACH_SIG), p);
  });
}

TEST(Scheduling, EndsOfARun) {
  EXPECT_EQ(in_kernel([] {}), 0);
  EXPECT_EQ(in_kernel([] {
              spawn("stopper", 20, [] { shutdown(7); });
              receive(kAnySignal);
            }),
            7);
  EXPECT_EQ(in_kernel([] { receive(kAnySignal); }), kDeadlock);
}

TEST(Scheduling, ARunTellsAFirstProcessEndedByAFault) {
  const std::function<void()> faults[] = {
      [] { assertion_failed("x == 1", "file.cpp", 42); },
      [] { throw std::runtime_error("out"); },
      [] { error(OSE_FATAL | 1); },
  };
  for (const auto& fault : faults) EXPECT_EQ(run(virtual_config(), "test", fault), kFirstFaulted);
  // Killed by another process: an end the test chose.
  EXPECT_EQ(run(virtual_config(), "test",
                [] {
                  const PROCESS me = current_process();
                  spawn("killer", 20, [me] { kill_proc(me); });
                  receive(kAnySignal);
                }),
            0);
}

TEST(Scheduling, ATestBodyCutShortByAFaultFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(in_kernel([] { assertion_failed("x == 1", "file.cpp", 42); }), "fatal assertion");
  EXPECT_NONFATAL_FAILURE(in_kernel([] { throw std::runtime_error("out"); }), "fatal assertion");
}

// ---------------------------------------------------------------------------

TEST(Semaphores, CountAndWakeTheMostUrgentFirst) {
  in_kernel([] {
    SEMAPHORE* sem = create_sem(1);
    std::vector<std::string> order;
    wait_sem(sem);  // takes the one unit
    EXPECT_EQ(get_sem(sem), 0);
    auto waiter = [&](const char* name) {
      return [&, name] {
        wait_sem(sem);
        order.push_back(name);
      };
    };
    spawn("late", 20, waiter("late"));
    spawn("urgent", 18, waiter("urgent"));
    spawn("later", 20, waiter("later"));
    delay(1);
    EXPECT_EQ(get_sem(sem), -3);
    for (int i = 0; i < 3; ++i) signal_sem(sem);
    delay(1);
    EXPECT_EQ(order, (std::vector<std::string>{"urgent", "late", "later"}));
    EXPECT_EQ(get_sem(sem), 0);
    kill_sem(sem);
  });
}

TEST(Semaphores, FastSemaphore) {
  in_kernel([] {
    int woke = 0;
    PROCESS p = spawn("fsem", 10, [&] {
      wait_fsem(2);
      ++woke;
    });
    EXPECT_EQ(get_fsem(p), -2);
    signal_fsem(p);
    EXPECT_EQ(woke, 0);
    signal_fsem(p);
    EXPECT_EQ(woke, 1);
    PROCESS q = spawn("fsem2", 10, [&] {
      wait_fsem(1);
      ++woke;
    });
    set_fsem(0, q);
    EXPECT_EQ(woke, 2);
  });
}

// ---------------------------------------------------------------------------

TEST(Variables, TextAndPointerVariables) {
  in_kernel([] {
    PROCESS blk = create_block("blk", 0, false, 0, false);
    PROCESS p = create_process(
        OS_PRI_PROC, "p", [] { receive(kAnySignal); }, 0, 20, 0, blk, nullptr, 0, 0);
    struct Case {
      PROCESS set_on;
      PROCESS read_from;
      const char* value;  // expected, null for unset
    };
    EXPECT_TRUE(set_env(blk, "BLOCKWIDE", "b"));
    EXPECT_TRUE(set_env(p, "OWN", "p"));
    EXPECT_TRUE(set_env(blk, "BOTH", "block"));
    EXPECT_TRUE(set_env(p, "BOTH", "process"));
    const std::pair<const char*, const char*> of_process[] = {
        {"BLOCKWIDE", "b"}, {"OWN", "p"}, {"BOTH", "process"}, {"NONE", nullptr}};
    for (auto [name, expected] : of_process) {
      char* text = get_env(p, name);
      if (!expected) {
        EXPECT_EQ(text, nullptr) << name;
        continue;
      }
      ASSERT_NE(text, nullptr) << name;
      EXPECT_STREQ(text, expected);
      free_buf(&text);
      EXPECT_EQ(text, nullptr);
    }
    char* of_block = get_env(blk, "OWN");
    EXPECT_EQ(of_block, nullptr) << "a block does not see its processes' variables";

    EXPECT_TRUE(set_env(p, "OWN", nullptr));
    EXPECT_EQ(get_env(p, "OWN"), nullptr);

    int anchor;
    EXPECT_TRUE(set_envp(blk, "H", reinterpret_cast<OSADDRESS>(&anchor)));
    EXPECT_EQ(get_envp(p, "H"), reinterpret_cast<OSADDRESS>(&anchor));
    EXPECT_EQ(get_envp(p, "MISSING"), 0u);

    kill_proc(p);
    EXPECT_FALSE(set_env(p, "X", "1"));
    EXPECT_EQ(get_env(p, "BLOCKWIDE"), nullptr);
  });
}

TEST(Variables, FixedSetsAreNeverProcesses) {
  in_kernel([] {
    for (PROCESS fixed : {PROCESS{0}, PROCESS{0x10001}, PROCESS{0x10008}}) {
      EXPECT_TRUE(set_env(fixed, "STOP_ON_ERROR", "1"));
      char* text = get_env(fixed, "STOP_ON_ERROR");
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, "1");
      free_buf(&text);
      EXPECT_TRUE(set_envp(fixed, "IMMUNITY", 1));
      EXPECT_EQ(get_envp(fixed, "IMMUNITY"), 1u);
      EXPECT_EQ(get_ptype(fixed), OS_ILLEGAL);
    }
    set_env(0, "ONLY_IN_ZERO", "z");
    EXPECT_EQ(get_env(0x10001, "ONLY_IN_ZERO"), nullptr);
  });
}

TEST(Variables, CloneEnvCopiesIntoANewProcess) {
  in_kernel([] {
    set_env(current_process(), "ARGV", "a b");
    set_envp(current_process(), "A", 77);
    PROCESS child = create_process(
        OS_PRI_PROC, "child", [] {}, 0, 20, 0, 0, nullptr, 0, 0);
    clone_env(child);
    char* argv = get_env(child, "ARGV");
    ASSERT_NE(argv, nullptr);
    EXPECT_STREQ(argv, "a b");
    free_buf(&argv);
    EXPECT_EQ(get_envp(child, "A"), 77u);
    std::vector<std::string> names = get_env_list(child);
    EXPECT_EQ(names, (std::vector<std::string>{"ARGV", "A"}));
  });
}

TEST(Variables, TheCountOfANameMovesWithEveryChangeOfItsVariables) {
  in_kernel([] {
    PROCESS blk = create_block("blk", 0, false, 0, false);
    PROCESS p = spawn(
        "p", 20, [] { receive(kAnySignal); }, blk);
    PROCESS q = spawn("q", 20, [] { receive(kAnySignal); });
    const uint32_t* switch_count = var_changes("SWITCH");
    ASSERT_NE(switch_count, nullptr);
    EXPECT_EQ(var_changes("SWITCH"), switch_count) << "one count per name";
    struct Case {
      const char* what;
      std::function<void()> change;
      bool moves;
    };
    const Case cases[] = {
        {"a process's text set", [&] { set_env(p, "SWITCH", "1"); }, true},
        {"another name", [&] { set_env(p, "OTHER", "1"); }, false},
        {"a block's pointer set", [&] { set_envp(blk, "SWITCH", 5); }, true},
        {"a fixed set's text set", [&] { set_env(0x10001, "SWITCH", "1"); }, true},
        {"a text removed", [&] { set_env(0x10001, "SWITCH", nullptr); }, true},
        {"an unknown id", [&] { set_env(0x7777, "SWITCH", "1"); }, false},
        {"copied by clone_env",
         [&] {
           set_env(current_process(), "SWITCH", "2");
           clone_env(q);
         },
         true},
        {"the process that got the copy dies", [&] { kill_proc(q); }, true},
        {"its holder dies", [&] { kill_proc(p); }, true},
        {"its block goes", [&] { kill_proc(blk); }, true},
    };
    for (const Case& c : cases) {
      uint32_t before = *switch_count;
      c.change();
      EXPECT_EQ(*switch_count != before, c.moves) << c.what;
    }
    for (int i = 1; i < 8; ++i) EXPECT_NE(var_changes(("NAME" + std::to_string(i)).c_str()), nullptr);
    EXPECT_EQ(var_changes("NINTH"), nullptr) << "eight names at most";
    EXPECT_EQ(var_changes("SWITCH"), switch_count);
  });
}

}  // namespace
}  // namespace ose::test
