// The module's IP address database, shared by its virtual-services processes.

#include "strata/corral/corral_address_book.h"

#include <utility>

#include "loadmod/runtime.h"

namespace strata {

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
  shared_->writers[vSwitch_] = this;
}

// The vSwitch's records stay: its rows are still there, and every process's
// observers write them now.
CorralAddressBook::~CorralAddressBook() {
  auto writer = shared_->writers.find(vSwitch_);
  if (writer != shared_->writers.end() && writer->second == this) shared_->writers.erase(writer);
}

bool CorralAddressBook::writes(uint8_t subscriber) const {
  auto writer = shared_->writers.find(subscriber);
  return writer == shared_->writers.end() || writer->second == this;
}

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
