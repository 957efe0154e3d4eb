// The names a TFTP session may open.

#include "oselib/tftpd/tftpd_names.h"

#include <string_view>

namespace oselib::tftpd {
namespace {

bool climbs(std::string_view name) {
  for (size_t at = 0; at <= name.size();) {
    const size_t slash = name.find('/', at);
    const size_t end = slash == std::string_view::npos ? name.size() : slash;
    if (name.substr(at, end - at) == "..") return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

bool tftpd_resolve(const char* name, const std::string& directory, std::string* path) {
  const std::string_view n(name);
  if (n.empty() || climbs(n)) return false;
  if (n.front() != '/') {
    *path = directory + "/" + std::string(n);
    return true;
  }
  const bool inside =
      n.size() > directory.size() + 1 && n.substr(0, directory.size()) == directory && n[directory.size()] == '/';
  if (!inside) return false;
  *path = std::string(n);
  return true;
}

}  // namespace oselib::tftpd
