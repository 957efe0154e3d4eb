// A VI's life through the process's provider binding: open checks what the
// provider hands over, close drains first, events are set through it.
#include <string>
#include <type_traits>
#include <vector>

#include "duza/system/testing/c14vi_fixture.h"
#include "loadmod/heap/heap.h"

namespace duza::test {
namespace {

// A provider that records its calls and answers from what the test set.
struct Recorded {
  // One line for each provider call in the order made, name first and then the arguments, so a
  // test can compare a whole exchange at once.
  std::vector<std::string> calls;
  // What viNew hands over; null plays a provider that has no VI to give. viCloseFinal writes
  // through it, so it must point to a record whenever a VI is closed.
  C14ViRecord* handOut = nullptr;
  // The answer to viCloseDrain: 0 when nothing is left, anything else for traffic still
  // outstanding.
  uint8_t drained = 0;
};
// The provider's functions capture nothing and reach the running test through this pointer, so it
// must be set before the first provider call.
Recorded* g_recorded = nullptr;

void record(const std::string& call) { g_recorded->calls.push_back(call); }

const C14ViProvider kProvider{
    .providerOpen = [] { record("providerOpen"); },
    .viNew =
        [](uint32_t vinum, C14ChipNum chip, Subscr subscriber, bool flag, C14ViRecord** handed) {
          // The chip and the flag are written as numbers: opening DLE for subscriber 5 with true
          // gives "viNew 0 2 5 1".
          record("viNew " + std::to_string(vinum) + " " + std::to_string(uint32_t(chip)) + " " +
                 std::to_string(subscriber) + " " + std::to_string(flag));
          *handed = g_recorded->handOut;
        },
    .viCloseDrain =
        [](uint32_t vinum, uint8_t* drained) {
          record("viCloseDrain " + std::to_string(vinum));
          *drained = g_recorded->drained;
        },
    .viCloseFinal =
        [](uint32_t vinum) {
          record("viCloseFinal " + std::to_string(vinum));
          *g_recorded->handOut = {};  // the provider clears the record at final close
        },
    .registerMem = nullptr,
    .eventSetCallback =
        [](uint32_t vinum, uint32_t code, C14RespCallback callback, void* user) {
          // Notes only whether a callback and a user pointer were given, not their addresses,
          // which would differ from run to run.
          record("event " + std::to_string(vinum) + " " + std::to_string(code) + (callback ? " cb" : " none") +
                 (user ? " user" : ""));
        },
};

// Puts the recording provider between the VI and the model's fixture, so that a test sees which
// provider calls a VI method makes and decides what they answer.
class C14ViOpen : public ViOnModel {
 protected:
  // Runs `body` with the recording provider installed and the loaded VI as
  // the one it hands out.
  void withProvider(const std::function<void()>& body) {
    // Tests that loop call this once per case, so the calls and answers of the previous case are
    // dropped first.
    recorded_ = {};
    g_recorded = &recorded_;
    // The provider is a setting of the whole process: the previous one is kept and put back once
    // the run is over.
    const C14ViProvider* previous = c14ViSetProvider(&kProvider);
    run([&] {
      recorded_.handOut = vi_->record();
      body();
    });
    c14ViSetProvider(previous);
  }

  Recorded recorded_;
};

// A callback that is registered but has nothing to do; the tests need only an address that is not
// null.
void anyEvent(C14Vi*, void*, C14RespWrap*, void*) {}

TEST_F(C14ViOpen, OpenWorksOnTheRecordTheProviderHandsOver) {
  withProvider([&] {
    C14Vi* vi = C14Vi::open(C14ChipNum::DLE, kSubscr, true);
    ASSERT_NE(vi, nullptr);
    // open asks with VI number 0. The number the VI ends up with, kVinum, is read from what the
    // provider handed over.
    EXPECT_EQ(recorded_.calls, (std::vector<std::string>{"providerOpen", "viNew 0 2 5 1"}));
    EXPECT_EQ(printed_.errors, "");
    // Two C14Vi objects now stand over one record, so what one of them changes there the other
    // sees.
    EXPECT_EQ(vi->record(), vi_->record()) << "the owner's object over the shared record";
    EXPECT_NE(static_cast<void*>(vi), static_cast<void*>(vi->record())) << "held beside it, not in it";
    EXPECT_TRUE(vi->isOpen);
    EXPECT_EQ(vi->viIndex, kVinum);
    // A command and its return through the opened VI: the model writes the
    // producer index into the shared record.
    static bool called;
    // The callback captures nothing, so the flag must be static. A static keeps its value when the
    // test is repeated in one process, hence the reset.
    called = false;
    auto zero = words({w0(67, 0, 4), 0, kSubscr << 24 | 0x20, 0x100});
    ASSERT_EQ(vi->cmdSendGuts(
                  zero.data(), 0,
                  [](C14Vi* v, void*, C14RespWrap* r, void*) {
                    called = true;
                    // The callback is handed the response and has to destroy it itself.
                    v->respDestroy(r);
                  },
                  nullptr, nullptr, 0, 0, nullptr),
              0);
    EXPECT_TRUE(vi->respCall());
    EXPECT_TRUE(called);
    EXPECT_EQ(vi_->respConsumed, vi->respConsumed) << "one consumer index, in the record";
  });
}

// The owner closes a VI; destroying one does not compile.
static_assert(!std::is_destructible_v<C14Vi>);
static_assert(std::is_standard_layout_v<C14ViRecord> && std::is_trivially_copyable_v<C14ViRecord>,
              "the shared record holds no code address");

TEST_F(C14ViOpen, OpenRefusesWhatIsNoLoadedVi) {
  struct Case {
    const char* name;
    bool handNone;
    const char* error;
  };
  for (const Case& c :
       {Case{"no VI", true, "viNew didn't set vip.  Probably OSE processes are miscommunicating.\n"},
        Case{"bad magic", false, "Magic number mismatch, probably C14M build mismatch with subscr code\n"}}) {
    SCOPED_TRACE(c.name);
    withProvider([&] {
      if (c.handNone) {
        recorded_.handOut = nullptr;
      } else {
        // Flipping one bit is sure to give a value other than the expected one, whatever that is.
        vi_->magic = C14Vi::kMagic ^ 1;
      }
      EXPECT_EQ(C14Vi::open(C14ChipNum::DUZA, kSubscr, false), nullptr);
      EXPECT_NE(printed_.errors.find(c.error), std::string::npos) << printed_.errors;
      EXPECT_NE(printed_.errors.find("%Error: "), std::string::npos);
      // Restored before the run ends, because a close after this point would make viCloseFinal
      // write through a null pointer.
      recorded_.handOut = vi_->record();
    });
  }
}

TEST_F(C14ViOpen, HeapSwitchesFollowTheKeys) {
  struct Case {
    const char* keys;
    Subscr subscriber;
    bool announced;
    int trace;
  };
  // The trace key takes effect for subscriber 0 and is ignored for subscriber 5, while the heap
  // return key is announced for subscriber 5.
  for (const Case& c : {Case{"", 0, false, 0}, Case{"viVaziSetHeapReturn \"1\"\n", 5, true, 0},
                        Case{"viVaziHeapTrace \"1\"\n", 5, false, 0}, Case{"viVaziHeapTrace \"1\"\n", 0, false, 1}}) {
    SCOPED_TRACE(std::string(c.keys) + " subscriber " + std::to_string(c.subscriber));
    keys_ = c.keys;
    // The trace level is a global that open may set. It is zeroed before each case, so that a 1
    // can only come from this open, and again afterwards for the tests that follow.
    loadmod::vazi_heap_trace = 0;
    withProvider([&] {
      EXPECT_NE(C14Vi::open(C14ChipNum::DUZA, c.subscriber, false), nullptr);
      EXPECT_EQ(printed_.out.find("viVaziSetHeapReturn\n") != std::string::npos, c.announced) << printed_.out;
      EXPECT_EQ(loadmod::vazi_heap_trace, c.trace);
    });
    loadmod::vazi_heap_trace = 0;
  }
}

TEST_F(C14ViOpen, CloseDrainsThenClosesFinally) {
  withProvider([&] {
    EXPECT_FALSE(vi_->closeDrain());
    recorded_.drained = 1;
    EXPECT_TRUE(vi_->closeDrain()) << "traffic outstanding";
    recorded_.drained = 0;
    vi_->close();
    // The third drain is close's own: it asks once more before the final close, whatever earlier
    // drains answered.
    EXPECT_EQ(recorded_.calls,
              (std::vector<std::string>{"viCloseDrain 1", "viCloseDrain 1", "viCloseDrain 1", "viCloseFinal 1"}));
    EXPECT_EQ(printed_.errors, "");
    recorded_.calls.clear();
    EXPECT_FALSE(vi_->closeDrain()) << "a closed VI drains nothing";
    // A second close is allowed and makes no provider call at all.
    vi_->close();
    EXPECT_TRUE(recorded_.calls.empty());
  });
}

TEST_F(C14ViOpen, CloseWithTrafficOutstandingIsASliceError) {
  withProvider([&] {
    recorded_.drained = 1;
    vi_->close();
    EXPECT_NE(
        printed_.errors.find("Closing VI with traffic outstanding.  Traffic cleanup only on fatal error recovery.\n"),
        std::string::npos)
        << printed_.errors;
    // The error does not stop the close: after a single drain, with no retry, the final close
    // still follows.
    EXPECT_EQ(recorded_.calls, (std::vector<std::string>{"viCloseDrain 1", "viCloseFinal 1"}));
  });
}

TEST_F(C14ViOpen, EventCallbacksGoToTheProvider) {
  withProvider([&] {
    int user = 0;
    vi_->eventSetCallback(17, anyEvent, &user);
    ASSERT_EQ(recorded_.calls, (std::vector<std::string>{"event 1 17 cb user"}));
    // Cleared so that the count of 128 covers the next call alone.
    recorded_.calls.clear();
    // Sets codes 0 to 127 in rising order, one provider call each; the null user shows as lines
    // without " user".
    vi_->eventSetAllCallbacks(anyEvent, nullptr);
    ASSERT_EQ(recorded_.calls.size(), 128u);
    for (uint32_t code = 0; code < 128; ++code)
      EXPECT_EQ(recorded_.calls[code], "event 1 " + std::to_string(code) + " cb");
  });
}

TEST_F(C14ViOpen, WithoutABindingNothingPretends) {
  // Uses run directly, so the recording provider is not installed. open then fails with the same
  // message as for a provider that hands over nothing.
  run([&] {
    EXPECT_EQ(C14Vi::open(C14ChipNum::DUZA, kSubscr, false), nullptr);
    EXPECT_NE(printed_.errors.find("viNew didn't set vip."), std::string::npos);
    // Emptied so that the two texts looked for below can only come from the drain and the event
    // call.
    printed_.errors.clear();
    EXPECT_FALSE(vi_->closeDrain());
    vi_->eventSetCallback(3, anyEvent, nullptr);
    EXPECT_NE(printed_.errors.find("No VI provider to drain the VI with\n"), std::string::npos) << printed_.errors;
    EXPECT_NE(printed_.errors.find("No VI provider to set the event callback with\n"), std::string::npos);
  });
}

}  // namespace
}  // namespace duza::test
