/*
 * Supplies the box tests with one fake agent and one fake broker, each built on first use, and
 * with helpers for processes, logging and card profiles. runAgent fills the agent and runs it;
 * linkUp then sends it a signal that the handler installed by addSimPorts turns into a link
 * notice. The counting functions go over the requests recorded by that same agent, so they must be
 * called in the module that runs it. The profile functions only build text.
 */
#include "sim_box.h"

#include <cstring>

#include "hal/agent/hal_signals.h"
#include "ose/bytes.h"
#include "ose/files.h"

namespace strata::box_test {
namespace {

constexpr ose::SIGSELECT kFound = 0x7E41;
// To the agent, a request of its own kind (36 bytes, version 0): +28 the
// port's ifIndex, whose link goes up; +32 the port's module.
constexpr ose::SIGSELECT kLinkUp = 0x7E44;

}  // namespace

hal::test::FakeHalAgent& agent() {
  static hal::test::FakeHalAgent agent;
  return agent;
}

void addSimPorts(hal::test::FakeHalAgent& a, const std::string& service) {
  a.services.push_back(service);
  for (uint32_t id = 1; id <= 21; ++id) a.addPort(id);
  // The handler holds the agent by reference, so the agent must outlive it; the static one of
  // agent() does.
  a.handlers[kLinkUp] = {36, [&a](ose::SIGNAL** sig, ose::PROCESS) {
                           a.sendLinkNotice(ose::get32(*sig, 32), ose::get32(*sig, 28), 1, 1, 1);
                           return hal::test::Outcome::none();
                         }};
}

void runAgent() {
  hal::test::FakeHalAgent& a = agent();
  // Assigning replaces the whole list, so it must come before addSimPorts, which appends the
  // ports' service to it.
  a.services = {hal::kHalL2L3Service};
  addSimPorts(a);
  a.run();
}

int vlanAdds(uint32_t id) {
  int adds = 0;
  for (const hal::test::FakeRequest& r : agent().requests)
    adds += r.number == hal::HalVlanAddReq::kNumber && r.u32(hal::HalVlanAddReq::kVlanId) == id;
  return adds;
}

int memberAdds(uint32_t port) {
  int adds = 0;
  for (const hal::test::FakeRequest& r : agent().requests)
    adds += r.number == hal::HalVlanAddIfReq::kNumber && r.u32(hal::HalVlanAddIfReq::kPortIfIndex) == port;
  return adds;
}

void linkUp(ose::PROCESS agent, uint32_t port, ose::PROCESS eth) {
  ose::SIGNAL* up = ose::alloc(36, kLinkUp);
  // Clears the 32 bytes after the 4-byte signal number, which leaves the version 0 and no stale
  // bytes between the two fields set next.
  std::memset(reinterpret_cast<uint8_t*>(up) + 4, 0, 32);
  ose::put32(up, 28, port);
  ose::put32(up, 32, eth);
  ose::send(&up, agent);
}

cairn::test::FakeBroker& broker() {
  static cairn::test::FakeBroker broker;
  return broker;
}

void declarePortTables(cairn::test::FakeBroker& broker) {
  broker.declare("if_cfg", 1, true, 3);
  broker.declare("if_stack_cfg", 2, true, 3);
  broker.declare("dot3PortConfig", 1, true);
  broker.declare("PortRtrMACConfig", 1, true);
  broker.declare("portBandwidthResource", 1, true, 1);
}

void log(const std::string& line, const char* file) {
  // Append mode puts each text at the file's end, creating the file if needed. No line break is
  // added, so `line` must bring its own.
  int fd = ose::open(file, ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  ose::write(fd, line.data(), line.size());
  ose::close(fd);
}

ose::PROCESS find(const char* name, ose::OSTIME timeout) {
  ose::SIGNAL* hunt = ose::alloc(4, kFound);
  ose::hunt(name, 0, nullptr, &hunt);
  // The first element counts the signal numbers that follow, so other signals stay queued while
  // this waits.
  const ose::SIGSELECT found[] = {1, kFound};
  ose::SIGNAL* back = ose::receive_w_tmo(timeout, found);
  if (!back) return 0;
  // The found process is the sender of the returned hunt signal, which must be asked for before
  // the buffer is freed.
  const ose::PROCESS pid = ose::sender(&back);
  ose::free_buf(&back);
  return pid;
}

void awaitEnd(ose::PROCESS pid) {
  constexpr ose::SIGSELECT kEnded = 0x7E52;
  ose::SIGNAL* ended = ose::alloc(4, kEnded);
  // The system sends the attached signal back when the process ends, so the receive below waits
  // without a time limit.
  ose::attach(&ended, pid);
  const ose::SIGSELECT endedSel[] = {1, kEnded};
  ose::SIGNAL* back = ose::receive(endedSel);
  ose::free_buf(&back);
}

void idle() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::free_buf(&sig);
  }
}

// The text ends with a line break, so further profile lines can be appended directly.
std::string simCardProfile(const std::string& peer, const std::string& program, const std::string& start) {
  return "system.name = box\n"
         "system.platform = 3\n"
         "card.0.kind = management\n"
         "card.0.nps = 0\n"
         "card.0.mac = 02:00:5e:00:00:10\n"
         "module.appMgr.cards = 0\n"
         "module.appMgr.arena = 32M\n"
         "module." +
         peer + ".cards = 0\nmodule." + peer + ".arena = 32M\nmodule." + peer + ".program = " + program +
         "\n"
         "module.strata.cards = 0\n"
         "module.strata.arena = 64M\n"
         "module.strata.start = " +
         start + "\n";
}

std::string brokerModules() {
  return "module.bedrock.cards = 0\n"
         "module.bedrock.arena = 64M\n"
         "module.bedrock.start = evtMgr; sysLogger; CDBJournal\n"
         "module.cairn.cards = 0\n"
         "module.cairn.arena = 64M\n"
         "module.cairn.start = CAIRNBroker\n";
}

}  // namespace strata::box_test
