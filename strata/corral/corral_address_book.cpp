// The module's IP address database, shared by its virtual-services processes.

#include "strata/corral/corral_address_book.h"

#include <utility>

#include "loadmod/runtime.h"

namespace strata {
namespace {

// Whether `pid` is a process that runs (not killed, not unknown).
bool alive(ose::PROCESS pid) {
  const uint32_t type = pid ? ose::get_ptype(pid) : ose::OS_ILLEGAL;
  return type != ose::OS_ZOOMBIE && type != ose::OS_ILLEGAL;
}

}  // namespace

// The module's share: made by its first process and gone with its last. A
// killed process holds it on in what it left behind, so a module started
// again in the same Linux process (a test's next kernel) forgets it.
std::shared_ptr<CorralAddressBook::Shared> CorralAddressBook::moduleShare() {
  static std::weak_ptr<Shared> module;
  static const loadmod::ModuleStateForgetter forget([] { module.reset(); });
  std::shared_ptr<Shared> shared = module.lock();
  if (!shared) {
    shared = std::make_shared<Shared>();
    module = shared;
  }
  return shared;
}

CorralAddressBook::CorralAddressBook(uint8_t vSwitch) : vSwitch_(vSwitch), shared_(moduleShare()) {
  shared_->writers[uint8_t(vSwitch_)] = {this, ose::current_process()};
}

CorralAddressBook::CorralAddressBook(ForTheModule) : vSwitch_(kTheModule), shared_(moduleShare()) {}

// The vSwitch's records stay: its rows are still there, and the module's
// observers write them now.
CorralAddressBook::~CorralAddressBook() {
  if (vSwitch_ == kTheModule) return;
  auto writer = shared_->writers.find(uint8_t(vSwitch_));
  if (writer != shared_->writers.end() && writer->second.book == this) shared_->writers.erase(writer);
}

bool CorralAddressBook::writes(uint8_t subscriber) const {
  auto writer = shared_->writers.find(subscriber);
  const bool written = writer != shared_->writers.end() && alive(writer->second.process);
  return vSwitch_ == kTheModule ? !written : written && writer->second.book == this;
}

ose::PROCESS CorralAddressBook::observersHolder() const {
  return alive(shared_->observersHolder) ? shared_->observersHolder : 0;
}

void CorralAddressBook::holdObservers() { shared_->observersHolder = ose::current_process(); }

bool CorralAddressBook::addToIpAddressDatabase(uint8_t subscriber, uint8_t kind, uint16_t index, uint32_t address,
                                               uint16_t port, uint8_t protocol, const char* vrouter,
                                               std::vector<corralAddrRange> ranges, const char* hostName) {
  if (!writes(subscriber)) return true;
  return shared_->db.addToIpAddressDatabase(subscriber, kind, index, address, port, protocol, vrouter,
                                            std::move(ranges), hostName);
}

void CorralAddressBook::removeIpAddressDbEntry(uint8_t subscriber, uint8_t kind, uint16_t index) {
  if (writes(subscriber)) shared_->db.removeIpAddressDbEntry(subscriber, kind, index);
}

}  // namespace strata
