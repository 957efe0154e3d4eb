// Configuration keys: the card's key file "/ftl0/cfgUtil", read through a
// cache that all processes of the load module share.
//
// A line that holds a key starts in its first column with the key, one
// space, and the value in double quotes (what stands between the space and
// the first quote is ignored). Keys are compared exactly, over their whole
// length; other lines are skipped whatever they hold; the first match wins.
// Only the module's control process reads the file: any other process asks it
// to fill the cache (signal 0x1824) and waits. Before the control process runs
// the caller reads the file itself.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace utils {

inline constexpr int CFG_UTIL_SUCCESS = 0;
inline constexpr int CFG_UTIL_BAD_PARAM = 1;          // a null argument, or a file other than the key file
inline constexpr int CFG_UTIL_FILE_NOT_PRES = 2;      // the volume is there but the file does not open
inline constexpr int CFG_UTIL_KEY_NOT_PRES = 3;       // (not returned)
inline constexpr int CFG_UTIL_VAL_NOT_PRES = 4;       // the key is not in the file
inline constexpr int CFG_UTIL_BAD_VAL_FORMAT = 5;     // (not returned)
inline constexpr int CFG_UTIL_FILE_STAT_FAILURE = 6;  // the file's size could not be read
inline constexpr int CFG_UTIL_FILE_OPEN_FAILURE = 7;  // the second open, for reading, failed
inline constexpr int CFG_UTIL_OUT_OF_MEMORY = 8;

// The key file, the only one supported.
inline constexpr char kCfgUtilFile[] = "/ftl0/cfgUtil";

// Empties the cache and enables it (the control process, as the module
// starts).
void cfgUtilInit();

// When the cache is empty, loads `file` into it: waits, announcing it once a
// second on the debug channel, until the volume "/ftl0" exists. The result
// (kept as the cache's status, and returned by every later lookup until
// cfgUtilInit) is one of the codes above.
int cfgUtilFillCache(const char* file);

// With the cache disabled, every lookup reads the file anew. Only sound while
// no other process of the module looks keys up.
void cfgUtilSetCachable(int flag);

// Looks `key` up in `file` (null: the key file). `value` receives at most
// *length - 1 characters of the value and a NUL; *length becomes the number
// of characters. Results: CFG_UTIL_SUCCESS, CFG_UTIL_BAD_PARAM,
// CFG_UTIL_VAL_NOT_PRES, or the status of a failed load.
int cfgUtilGetField(const char* file, const char* key, char* value, uint32_t* length);

// The key's value as a number (strtoul base 0: "0x" hexadecimal, a leading 0
// octal, else decimal), or `fallback` when the lookup fails.
uint32_t cfgUtilGetFieldLong(const char* file, const char* key, uint32_t fallback);

// The whole cached text (loading it first), or the text of the load's
// failure.
const char* cfgUtilGetContents();

// The text of a result code ("CFG_UTIL_SUCCESS" ... "UNKNOWN CFGUTIL ERROR").
const char* cfgUtilPrintErr(int code);

// For the control process: answers a cache fill request (0x1824), which it
// takes over, by filling the cache when the request names the key file and
// returning the buffer to its sender as 0x1825.
void cfgUtilServeFill(ose::SIGNAL** request);

}  // namespace utils
