// The agent's in-process events: observers, texts, system events, and the
// exception that ends the process.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "anvil_fixture.h"
#include "hal/agent/agent_event.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_evt.h"

namespace hal::test {
namespace {

// Triggers the agent's event objects inside a test agent and checks what each trigger leaves
// behind: observer calls, the text kept in the event, a line in the trace ring and a system event.
// Test bodies run inside runAgents, and system events are read from the fixture's seen list, so
// the tests call settle() before they count them. A small observer writes to a log owned by the
// test, which makes the order of notification visible. A fatal exception is tossed inside
// returns(), so that the test outlives the process it ends.
class AgentEvents : public AnvilTest {
 protected:
  // The text argument of the last system event `number` (0x74 in the
  // agent-event records).
  std::string eventText(uint32_t number) const {
    // The payload is a 4-byte event id, a name field of kHalEvtNameBytes and then the text, so the
    // offset skips the first two. A number that was never raised gives "(none)" instead of a null
    // dereference.
    const strata::test::SeenEvent* e = last(hal_event_id(number));
    return e ? e->text(loadmod::EVT_HEADER_BYTES + 4 + kHalEvtNameBytes) : "(none)";
  }
};

// Keeps only a pointer to the log, so the log has to outlive the observer. Several observers may
// share one log, and its entries then show who was called first.
struct Named : AgentEventObserver {
  Named(std::string name, std::vector<std::string>* log) : name(std::move(name)), log(log) {}
  void observeEvent(AgentEvent* event, void*) override { log->push_back(name + ":" + event->getName()); }
  std::string name;
  std::vector<std::string>* log;
};

TEST_F(AgentEvents, ObserversAreNotifiedOnceTheLatestFirst) {
  runAgents([&] {
    std::vector<std::string> log;
    Named a("A", &log), b("B", &log);
    Event_FabricPortState event;
    event.addObserver(&a);
    event.addObserver(&b);
    // Adding A again neither counts twice nor moves it to the front: the count stays 2 and B is
    // still notified before A.
    event.addObserver(&a);
    EXPECT_EQ(event.observerCount(), 2u);
    FabricPortStateData up{fabric_port_state_t::Up};
    event.trigger(&up);
    EXPECT_EQ(log, (std::vector<std::string>{"B:FABRIC_PORT_STATE", "A:FABRIC_PORT_STATE"}));
    event.remObserver(&b);
    // Removing an observer that is already gone has to leave the remaining one in place.
    event.remObserver(&b);
    log.clear();
    event.trigger(&up);
    EXPECT_EQ(log, std::vector<std::string>{"A:FABRIC_PORT_STATE"});
  });
}

TEST_F(AgentEvents, EachEventHasItsTextTraceAndSystemEvent) {
  runAgents([&] {
    set_str_anvil_rc_imp_func(str_anvil_rc_np4gsx);
    AgentStateData upAgent{agent_state_t::Initialized, agent_state_t::Enabled};
    AgentStateData downAgent{agent_state_t::Enabled, agent_state_t::Genesis};
    SvcModStateData module{svcmod_state_t::Genesis, svcmod_state_t::Up, svcmod_id_t::VLAN};
    // The value 9 has no name, so the text falls back to "Unknown"; the port state 2 below tests
    // the same fallback.
    DeviceStateData device{device_state_t::Reset, device_state_t(9)};
    FabricDriverStateData driver{fabric_driver_state_t::Up};
    FabricPortStateData port{fabric_port_state_t(2)};
    AgentNetAdvertData advert{1, 3, agent_hw_type_t::NP4GS3, agent_plat_type_t::Vorn, 0x1234};
    // Only an availability of 1 prints as T: the 2 here prints as F.
    AgentNetAdvertData notOne{2, 5, agent_hw_type_t(1), agent_plat_type_t(0), 0x99};
    NpDmuStateData dmuDown{npdmu_id_t::DMU_C, npdmu_state_t::Up, npdmu_state_t::Down};
    NpDmuStateData dmuNew{npdmu_id_t::DMU_A, npdmu_state_t::Genesis, npdmu_state_t::Down};
    struct Case {
      std::shared_ptr<AgentEvent> event;
      // Untyped, because trigger() takes the data that way; each row must pair an event with the
      // data struct belonging to it.
      void* data;
      uint32_t id;
      const char* text;
      uint32_t raises;  // the system event's number
    };
    // For two event types the transition picks the number: reaching Enabled raises 9 and leaving
    // it 8, while a DMU going down raises 6 from Up but 5 from Genesis.
    const Case cases[] = {
        {std::make_shared<Event_AgentState>(), &upAgent, 0, "Initialized >> Enabled", 9},
        {std::make_shared<Event_AgentState>(), &downAgent, 0, "Enabled >> Genesis", 8},
        {std::make_shared<Event_SvcModState>(), &module, 1, "[VLAN] Genesis >> Up", 13},
        {std::make_shared<Event_DeviceState>(), &device, 2, "Reset >> Unknown", 10},
        {std::make_shared<Event_FabricDriverState>(), &driver, 3, "Up", 11},
        {std::make_shared<Event_FabricPortState>(), &port, 4, "Unknown", 12},
        {std::make_shared<Event_AgentNetAdvert>(), &advert, 6, "Avail: T, Addr: 3, HW: NP4GS3, Plat: Vorn, Pid: 0x1234",
         7},
        {std::make_shared<Event_AgentNetAdvert>(), &notOne, 6,
         "Avail: F, Addr: 5, HW: Unknown, Plat: Unknown, Pid: 0x99", 7},
        {std::make_shared<Event_NPDMUState>(), &dmuDown, 0x10000, "[DMU_C] Up >> Down", 6},
        {std::make_shared<Event_NPDMUState>(), &dmuNew, 0x10000, "[DMU_A] Genesis >> Down", 5},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      const size_t before = seen.size();
      c.event->trigger(c.data);
      EXPECT_EQ(c.event->id(), c.id);
      EXPECT_STREQ(c.event->text(), c.text);
      char id[16];
      std::snprintf(id, sizeof id, "0x%08X", c.id);
      // The id is traced as eight hex digits, so 0x10000 appears as 0x00010000. A count of exactly
      // 1 works because no two rows share id, name and text.
      EXPECT_EQ(ringCount(std::string("\"Event: ") + id + " (" + c.event->getName() + "): " + c.text + "\"\n"), 1);
      settle();
      // This must stop the body on failure, since seen.back() below needs an element.
      ASSERT_EQ(seen.size(), before + 1) << "one system event";
      EXPECT_EQ(seen.back().id, hal_event_id(c.raises));
      if (c.raises != 9) {
        EXPECT_EQ(seen.back().word(loadmod::EVT_HEADER_BYTES), c.id);
        EXPECT_EQ(seen.back().text(loadmod::EVT_HEADER_BYTES + 4), c.event->getName());
        EXPECT_EQ(eventText(c.raises), c.text);
      }
    }
    // Only the second row may raise 8, so a total of 1 shows that the first row did not raise it
    // as well.
    EXPECT_EQ(events(hal_event_id(8)), 1) << "Initialized >> Enabled raised the operational event only";
    set_str_anvil_rc_imp_func(nullptr);
  });
}

TEST_F(AgentEvents, AnExceptionIsTracedAndAFatalOneEndsTheProcess) {
  runAgents([&] {
    Event_Exception warn;
    const size_t before = seen.size();
    warn.toss(exception_level_t::Warn, 3, "bad version");
    EXPECT_STREQ(warn.text(), "level: Warn, rc: [0x00000003] (SIG_VERSION_MISMATCH), bad version");
    // 99 is 0x63 and has no name, hence UNKNOWN. A null message also drops the comma that would
    // precede it.
    warn.toss(exception_level_t::Warn, 99, nullptr);
    EXPECT_STREQ(warn.text(), "level: Warn, rc: [0x00000063] (UNKNOWN)");
    // Texts are cut at 99 characters.
    const std::string longest(150, 'z');
    // The prefix takes 51 characters, so 48 of the 150 z's fit within the 99.
    warn.toss(exception_level_t::Warn, 1, longest.c_str());
    EXPECT_EQ(std::string(warn.text()),
              ("level: Warn, rc: [0x00000001] (DISPATCH_REG_FAIL), " + longest).substr(0, 99));
    settle();
    EXPECT_EQ(seen.size(), before) << "an exception raises no system event";

    std::vector<std::string> log;
    // The observer and its log live outside the lambda so that they can still be read once the
    // process that tossed the exception has ended.
    Named observer("O", &log);
    EXPECT_FALSE(returns([&] {
      Event_Exception fatal;
      fatal.addObserver(&observer);
      fatal.toss(exception_level_t::Fatal, 4, nullptr);
    })) << "a Fatal exception ends the calling process";
    EXPECT_EQ(log, std::vector<std::string>{"O:EVENT_EXCEPTION"}) << "after its observers";
    // The fatal event was local to the ended process, so its text is looked up in the trace ring.
    EXPECT_NE(ring().find("level: Fatal, rc: [0x00000004] (INVALID_ARG)"), std::string::npos);
  });
}

}  // namespace
}  // namespace hal::test
