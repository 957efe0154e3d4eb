// What the client modules of the redundancy process's box tests share: a
// line appended to a log on the card's volume, and row requests through the
// broker in the system's context (where a vRouter's name is resolved).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cairn/broker/sig_iterator.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_row.h"
#include "ose/files.h"

namespace tandem_box {

inline void append_line(const char* path, const std::string& line) {
  const int fd = ose::open(path, ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  if (fd < 0) return;
  ose::write(fd, (line + "\n").data(), line.size() + 1);
  ose::close(fd);
}

// A row request of `table`, its keys and fields set by `fill`; its result
// as text, retried while the broker knows no owner yet. "refused" when a
// field's value type refuses its value.
inline std::string request(cairn::smdb_table& table, bool create, const std::function<bool(cairn::smdb_row&)>& fill) {
  cairn::cairn_err result = cairn::CAIRN_NO_TABLE;
  cairn::refp<cairn::cairn_env> system = new cairn::cairn_env(false, cairn::CAIRN_APP_INTERNAL);
  for (int tries = 0; tries < 600; ++tries, ose::delay(200)) {
    cairn::sig_iterator it(table, system.get());
    if (!fill(it.row())) return "refused";
    if (create)
      it.create();
    else
      it.modify();
    result = it.result();
    if (result != cairn::CAIRN_NO_TABLE && result != cairn::CAIRN_APP_UNAVAILABLE) break;
  }
  return std::to_string(result);
}

// A create of the row whose keys are `keys`.
inline std::string create(cairn::smdb_table& table, const std::vector<const char*>& keys) {
  return request(table, true, [&](cairn::smdb_row& row) {
    for (unsigned fx = 0; fx < keys.size(); ++fx)
      if (!row.fromString(fx, keys[fx])) return false;
    return true;
  });
}

// A create of the session row, tried again while the vRouter's name is
// unknown (35: provisioning has not made it yet).
inline std::string create_session(cairn::smdb_table& table, const std::vector<const char*>& keys) {
  std::string result;
  for (int tries = 0; tries < 300 && (result = create(table, keys)) == "35"; ++tries) ose::delay(200);
  return result;
}

}  // namespace tandem_box
