// The messages of the configuration database: each begins with its code in
// parentheses and goes to the message log at its level.
#pragma once

#include <string>

namespace cairn {

enum cdb_message {
  CDB_TABLE_UNKNOWN,            // 4 "(CDB000) Unrecognized table name"
  CDB_RESTORE_ERROR,            // 2 "(CDB001) Failed to replay record"
  CDB_UNSUPPORTED_FIELD_VALUE,  // 3 "(CDB003) Invalid field value"
  CDB_OPEN_FAILURE,             // 3 "(CDB004) Unable to read CDB"
  CDB_CREATE_FAILURE,           // 3 "(CDB005) Unable to create CDB"
  CDB_WRITE_FAILURE,            // 3 "(CDB006) Error writing CDB"
  CDB_BAD_TRANSACTION,          // 3 "(CDB008) Corrupted transaction ignored"
  CDB_DUMP_FAILED,              // 3 "(CDB009) Dump failed"
  CDB_DUMP_RENAME_FAILED,       // 3 "(CDB010) Rename failed"
  CDB_TABLE_NOT_PERSISTENT,     // 4 "(CDB011) Table is not persistent"
  CDB_BAD_CHECKSUM,             // 3 "(CDB012) Bad checksum on CDB file"
  CDB_READ_FAILURE,             // 3 "(CDB013) Error reading the CDB"
  CDB_RESTORE_FAILURE,          // 3 "(CDB015) Error restoring the CDB"
  CDB_RENAME_FAILED,            // 3 "(CDB016) Failed to rename a CDB file"
  CDB_BADVSN,                   // 3 "(CDB020) Unrecognized CDB format version"
};

// The message's text.
const char* cdb_text(cdb_message m);

// Logs the message, followed by ": " and `details` when there are any.
void cdb_log(cdb_message m, const std::string& details = "");

// Logs the message with the system's text for the BSD error number.
void cdb_log_errno(cdb_message m, int error);

// The system's text for a BSD error number.
std::string cdb_strerror(int error);

}  // namespace cairn
