// The namespace suffix.

#include "utils/ns_suffix.h"

#include <cstring>

#include "loadmod/heap/heap.h"
#include "ose/ose.h"
#include "utils/fmt.h"
#include "utils/platinfo.h"

namespace utils {

const char* kos_get_namespace_suffix() {
  ose::PROCESS me = ose::current_process();
  if (ose::OSADDRESS kept = ose::get_envp(me, "NS_SUFFIX")) return reinterpret_cast<const char*>(kept);
  const char* system = platGetLocalSystemName();
  size_t bytes = std::strlen(system) + 2;
  auto* suffix = static_cast<char*>(loadmod::malloc(bytes));
  if (!suffix) return "<no-system-name>";
  utils::snprintf(suffix, bytes, "-%s", system);
  ose::set_envp(me, "NS_SUFFIX", reinterpret_cast<ose::OSADDRESS>(suffix));
  return suffix;
}

int kos_add_namespace(char* buffer, size_t size, const char* name) {
  if (!buffer || !name) return -1;
  const char* suffix = kos_get_namespace_suffix();
  if (std::strlen(suffix) + std::strlen(name) + 1 > size) return -1;
  return utils::snprintf(buffer, size, "%s%s", name, suffix);
}

char* kos_strip_namespace(char* name) {
  if (!name) return name;
  const char* suffix = kos_get_namespace_suffix();
  size_t length = std::strlen(name), suffix_length = std::strlen(suffix);
  if (length > suffix_length && std::strcmp(name + length - suffix_length, suffix) == 0)
    name[length - suffix_length] = '\0';
  return name;
}

}  // namespace utils
