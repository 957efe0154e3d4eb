// Where a requested file lies: names resolve in the session's working
// directory and may not leave it.
#pragma once

#include <string>

namespace oselib::tftpd {

// The session's working directory, and the one taken when it is missing.
inline constexpr char kTftpdDirectory[] = "/ftl0/dist";
inline constexpr char kTftpdFallbackDirectory[] = "/ftl0";

// The path of the requested `name` in `directory` (absolute, without a
// trailing "/"): a relative name below it, an absolute one as it stands
// when it lies inside it. False, and nothing in *path, for an empty name,
// one with a ".." component, or an absolute one elsewhere.
bool tftpd_resolve(const char* name, const std::string& directory, std::string* path);

}  // namespace oselib::tftpd
