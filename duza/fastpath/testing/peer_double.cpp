// Test support: the configuration peers as processes.
#include "duza/fastpath/testing/peer_double.h"

#include <utility>

#include "ose/bytes.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace duza::test {
namespace {

// Runs a simulated peer as an OSE process whose loop answers a private publish signal, passes
// other signals to the dispatcher and records those without a handler. publish() and the loop talk
// by a request and a reply, so the caller waits, for a limited time, until registration was asked
// for.
constexpr ose::SIGSELECT kPublish = 0x7F10, kPublished = 0x7F11;

}  // namespace

PeerDouble::PeerDouble(std::string name, ose::PROCESS block, const std::string& process) : name_(std::move(name)) {
  pid_ = ose::create_process(
      ose::OS_PRI_PROC, process.empty() ? name_.c_str() : process.c_str(), [this] { serve(); }, 0, 16, 0, block,
      nullptr, 0, 0);
  ose::start(pid_);
}

PeerDouble::~PeerDouble() { die(); }

void PeerDouble::die() {
  // The destructor comes here too, so after an explicit die() the flag keeps the pid from being
  // killed twice.
  if (!alive_) return;
  alive_ = false;
  ose::kill_proc(pid_);
}

void PeerDouble::publish() {
  ose::SIGNAL* ask = ose::alloc(8, kPublish);
  ose::send(&ask, pid_);
  const ose::SIGSELECT done[] = {1, kPublished};
  ose::SIGNAL* answer = ose::receive_from(5000, done, pid_);
  if (answer != nullptr) ose::free_buf(&answer);
}

void PeerDouble::serve() {
  utils::Dispatcher* dispatcher = nullptr;
  utils::dispatch_Init(&dispatcher);
  utils::EZNS* names = nullptr;
  utils::ezns_Init(&names, dispatcher);
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    if (ose::get32(sig, 0) == kPublish) {
      utils::ezns_RegisterName(names, name_.c_str());
      // The sender is read from the signal, so this must come before the buffer is freed.
      const ose::PROCESS from = ose::sender(&sig);
      ose::free_buf(&sig);
      ose::SIGNAL* done = ose::alloc(8, kPublished);
      ose::send(&done, from);
      continue;
    }
    uint8_t consumed = 0;
    if (utils::dispatch_DispatchSignal(dispatcher, sig, &consumed) == utils::DISPATCH_NO_HANDLER) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(sig);
      // Copied, as the signal buffer itself may be freed below.
      received.emplace_back(bytes, bytes + ose::sigsize(&sig));
    }
    if (consumed == 0) ose::free_buf(&sig);
  }
}

}  // namespace duza::test
