// The entry functions of the health checker's processes (see
// shc_process_entries.h).
#include "fulcrum/shc_process_entries.h"

#include <map>
#include <utility>

namespace fulcrum {

namespace {

// Processes of one module never pre-empt each other: no lock.
std::map<uint32_t, ose::OSENTRYPOINT>& entries() {
  static std::map<uint32_t, ose::OSENTRYPOINT> registered;
  return registered;
}

}  // namespace

void shcRegisterProcessEntry(uint32_t type, ose::OSENTRYPOINT entry) { entries()[type] = std::move(entry); }

void shcForgetProcessEntries() { entries().clear(); }

const ose::OSENTRYPOINT* shcProcessEntry(uint32_t type) {
  auto found = entries().find(type);
  return found != entries().end() ? &found->second : nullptr;
}

}  // namespace fulcrum
