// The messages of the configuration database.

#include "cairn/cdb/cdb_messages.h"

#include <cstring>

#include "cairn/util/message.h"

namespace cairn {

namespace {

// Turns a message code into a severity level and fixed text, and adds details or a system error's
// text before handing it to the log. Error numbers arrive in BSD numbering, so they are translated
// before the host's strerror sees them.
struct message_entry {
  int level;
  const char* text;
};

// Indexed by cdb_message, so the order must follow that enum. The number in the text is no index:
// CDB003 sits at index 2.
constexpr message_entry kMessages[] = {
    {4, "(CDB000) Unrecognized table name"},
    {2, "(CDB001) Failed to replay record"},
    {3, "(CDB003) Invalid field value"},
    {3, "(CDB004) Unable to read CDB"},
    {3, "(CDB005) Unable to create CDB"},
    {3, "(CDB006) Error writing CDB"},
    {3, "(CDB008) Corrupted transaction ignored"},
    {3, "(CDB009) Dump failed"},
    {3, "(CDB010) Rename failed"},
    {4, "(CDB011) Table is not persistent"},
    {3, "(CDB012) Bad checksum on CDB file"},
    {3, "(CDB013) Error reading the CDB"},
    {3, "(CDB015) Error restoring the CDB"},
    {3, "(CDB016) Failed to rename a CDB file"},
    {3, "(CDB020) Unrecognized CDB format version"},
};

// BSD and Linux share the numbers below 35 but 11.
constexpr int kLastCommonErrno = 34;
// Linux gives EAGAIN the number 11 and uses 35 for a deadlock.
constexpr int kBsdEagain = 35;

}  // namespace

const char* cdb_text(cdb_message m) { return kMessages[m].text; }

void cdb_log(cdb_message m, const std::string& details) {
  std::string text = kMessages[m].text;
  if (!details.empty()) text += ": " + details;
  message::log(kMessages[m].level, text);
}

void cdb_log_errno(cdb_message m, int error) { cdb_log(m, cdb_strerror(error)); }

std::string cdb_strerror(int error) {
  if (error == kBsdEagain) return std::strerror(EAGAIN);
  if (error >= 1 && error <= kLastCommonErrno && error != 11) return std::strerror(error);
  // Numbers without a shared meaning stay numeric: 11 gives "error 11".
  return "error " + std::to_string(error);
}

}  // namespace cairn
