// How the bring-up's lines look: each begins with the line header of its
// unit (the source path, e.g. "hw/api/C14Boot") and goes out through the
// process's output handler; banners are 40 characters of stars, or a title
// padded with stars to 40.
#pragma once

#include <cstring>

#include "duza/system/util/util_line.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "ose/arena.h"

namespace duza {

inline constexpr const char* kBootStars = "****************************************";
inline constexpr const char* kBootUnit = "hw/api/C14Boot";
inline constexpr const char* kBootC14Unit = "hw/api/C14BootC14";

// The line header of `unit` at source line `at`, on oOut.
inline duzaOstringstream& bootLine(int at, const char* unit) { return utilLine(__FILE__, at, unit, 0); }

// A subscriber as the bring-up's lines name it: "s" and two hex digits.
inline const char* subscrText(uint32_t s) { return sform("s%02x", s); }

// A slice warning "%Warning: " + `text` after a line end of its own, so
// that it never runs on from a line still open.
inline void bootWarn(int at, const char* unit, const char* text) {
  c14HandleOut(bootLine(at, unit) << "\n");
  c14HandleSliceWarn(bootLine(at, unit) << "%Warning: " << text);
}

// An IPv4 address as four decimal bytes joined by ".", the most
// significant first.
inline const char* ipv4Text(uint32_t address) {
  return sform("%u.%u.%u.%u", address >> 24, address >> 16 & 0xFF, address >> 8 & 0xFF, address & 0xFF);
}

// A configuration key's number, `fallback` when it is not set; a one-bit
// key: 1 when its number is nonzero.
inline uint32_t bootKey(const char* name, uint32_t fallback) { return C14Sys::varLong(name, fallback); }
inline uint32_t bootFlag(const char* name, uint32_t fallback) { return bootKey(name, fallback) != 0 ? 1 : 0; }

// The star line, and `title` padded with stars to 40 characters.
inline void bootStars(int at, const char* unit) { c14HandleOut(bootLine(at, unit) << kBootStars << "\n"); }
inline void bootBanner(int at, const char* unit, const char* title) {
  const size_t used = std::strlen(title);
  c14HandleOut(bootLine(at, unit) << title << (used < 40 ? kBootStars + used : "") << "\n");
}

// Bytes in the arena for the length of a scope: what a chip reads or
// writes by DMA.
class ArenaBytes {
 public:
  explicit ArenaBytes(uint32_t bytes) : bytes_(static_cast<uint8_t*>(ose::arena::alloc(bytes))) {}
  ~ArenaBytes() { ose::arena::free(bytes_); }
  ArenaBytes(const ArenaBytes&) = delete;
  ArenaBytes& operator=(const ArenaBytes&) = delete;
  uint8_t* data() const { return bytes_; }

 private:
  uint8_t* bytes_;
};

}  // namespace duza
