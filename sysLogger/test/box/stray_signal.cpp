// The box log test's source of a broker error: its process sends the
// broker a signal that the broker does not take, once the IP layer of the
// management vRouter runs, so that the error comes after the box's start.

#include "loadmod/lmdef.h"
#include "ose/ose.h"

namespace sysLogger::test {
namespace {

constexpr ose::SIGSELECT kStray = 0x7E5701;
constexpr char kBroker[] = "CAIRNBroker:255.0";

void hunted(const char* name) {
  while (!ose::hunt(name, 0, nullptr, nullptr)) ose::delay(100);
}

void stray_main(int, char**) {
  hunted("ip.0");
  ose::PROCESS broker = 0;
  while (!ose::hunt(kBroker, 0, &broker, nullptr)) ose::delay(100);
  ose::SIGNAL* stray = ose::alloc(4, kStray);
  ose::send(&stray, broker);
  for (;;) {  // the process stays
    ose::SIGNAL* any = ose::receive(ose::kAnySignal);
    ose::free_buf(&any);
  }
}

}  // namespace

VAZI_POCDEF(stray_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "stray", "1.0", 0, stray_main, 4096, 20, 0, 16384,
            loadmod::vazi_default_sigsizes, 16384, 0, "%p");

}  // namespace sysLogger::test
