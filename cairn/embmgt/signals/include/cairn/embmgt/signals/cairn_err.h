// The result codes of management requests.
//
// Every row request, registration and client call of the management protocol
// ends with one of these codes; owners return them in answers, the broker
// relays them and the front ends print their texts. They travel as the 32-bit
// result word of the management header.
#pragma once

#include <cstdint>

namespace cairn {

using cairn_err = uint32_t;

enum : cairn_err {
  CAIRN_SUCCESS = 0,
  CAIRN_CONFIRM_NEEDED = 1,          // "confirmation needed"
  CAIRN_PUSHING_MESSAGE = 2,         // "pushing message"
  CAIRN_PENDING_RESPONSE = 3,        // "Pending Response": the owner answers later
  CAIRN_APP_MESSAGES = 4,            // "Application will send messages"
  CAIRN_APP_MESSAGES_RESPONSE = 5,   // "Application will send messages, followed by a response"
  CAIRN_APP_BUSY = 6,                // "Application is busy, try again"
  CAIRN_INVALID_SIGVERS = 32,        // "invalid signal version"
  CAIRN_NO_TABLE = 33,               // "table doesn't exist"
  CAIRN_INVALID_TABLE_VERSION = 34,  // "invalid table version"
  CAIRN_INVALID_FIELD = 35,          // "invalid field"
  CAIRN_CMD_FAILED = 36,             // "command failed"
  CAIRN_NO_ENTRY = 37,               // "entry doesn't exist"
  CAIRN_DUPLICATE_ENTRY = 38,        // "duplicate entry"
  CAIRN_NO_MATCHING_ENTRIES = 39,    // "entries matching query don't exist"
  CAIRN_NOT_AUTHORIZED = 40,         // "not authorized for that command"
  CAIRN_RESOURCE_LIMIT = 41,         // "resource limit exceeded"
  CAIRN_RESOURCE_IN_USE = 42,        // "resource in use"
  CAIRN_WRITES_DISABLED = 43,        // "writes are disabled"
  CAIRN_NOT_RESPONDING = 44,         // "application not responding"
  CAIRN_NOT_INITIALIZED = 45,        // "application not initialized"
  CAIRN_CONTINUE_QUERY = 46,         // "Error, but continue processing query"
  CAIRN_CONTROL_C = 47,              // "Control C Pressed"
  CAIRN_APP_UNAVAILABLE = 48,        // "application is currently unavailable"
  CAIRN_BROKER_EXITED = 49,          // "CAIRN Broker exited"
};

}  // namespace cairn
