// The agent's hunt and attach signals that carry a process path.

#include "hal/agent/hunt_path.h"

#include <cstring>
#include <string>

#include "hal/agent/hal_signals.h"
#include "ose/bytes.h"
#include "utils/kalloc.h"

namespace hal {

const char* hunt_path_of(ose::SIGNAL** sig) {
  const ose::OSBUFSIZE size = ose::sigsize(sig);
  if (size < AgentNetHuntSig::kPath + 1) return nullptr;
  const uint32_t length = ose::get32(*sig, AgentNetHuntSig::kPathLength);
  const char* path = reinterpret_cast<const char*>(*sig) + AgentNetHuntSig::kPath;
  if (length > size - AgentNetHuntSig::kPath - 1 || path[length] != '\0' || std::strlen(path) != length) return nullptr;
  return path;
}

ose::SIGNAL* hunt_path_signal(ose::SIGSELECT number, const char* path) {
  const uint32_t length = uint32_t(std::strlen(path));
  ose::SIGNAL* sig = utils::kalloc(AgentNetHuntSig::size(length), number);
  if (!sig) return nullptr;
  ose::put32(sig, AgentNetHuntSig::kPathLength, length);
  std::memcpy(reinterpret_cast<char*>(sig) + AgentNetHuntSig::kPath, path, length + 1);
  return sig;
}

bool holds_hunted_name(ose::PROCESS pid, const char* path) {
  std::string name;
  uint32_t card = 0;
  if (!ose::get_name_and_card(pid, &name, &card)) return false;
  const char* slash = std::strrchr(path, '/');
  return name == (slash ? slash + 1 : path);
}

}  // namespace hal
