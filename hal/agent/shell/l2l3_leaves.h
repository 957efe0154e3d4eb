// What the request leaves of the layer-2 and layer-3 menus share: their
// request, their exchange and the lines each prints for too few words, a
// missing buffer, a time-out, a failure and a success. The menus word a
// few of these lines apart, each by its own style.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "hal/agent/hal_signals.h"
#include "hal/agent/shell/hal_shell.h"

namespace hal::l2l3 {

struct Style {
  const char* params;                                  // too few words, with their count
  const char* rc;                                      // after the operation text, with the status byte
  const char* noBuffer;                                // the pool had none
  const char* timeout = " failed: receive timeout\n";  // after the operation text
};
// The Ethernet menu's lines.
inline constexpr Style kEth{"hal: Invalid number of params %d.\n", " failed: rc = %u\n", "can't get buffer\n"};
// The link-aggregation menu's.
inline constexpr Style kLag{"hal: Invalid number of params %d.\n", " failed: rc = %d\n", "can't get buffer"};
// The other menus'.
inline constexpr Style kOthers{"hal: Invalid number of params %u.\n", " failed: rc = %u\n", "can't get buffer"};

// The client tags of the leaves.
inline constexpr uint32_t kQueryTag = 0, kRegisterTag = 123, kTag = 1234;

// True when `count` words reach `needed`; else the style's params line.
bool enough(const Style& style, int count, int needed);
// A zero-filled request under `tag`, or null after the style's line.
ose::SIGNAL* request(const Style& style, ose::SIGSELECT number, ose::OSBUFSIZE size, uint32_t tag);
// Sends `sig` (null: nothing, its line was printed) to the selected agent
// and returns its good reply holding at least `needed` bytes; else null
// after the line of operation `what`: the time-out, the failure with the
// status byte, or a reply too short for what the leaf prints.
ose::SIGNAL* exchange(const Style& style, const char* what, ose::SIGNAL* sig, ose::OSBUFSIZE needed = HalHeader::kSize);
// The exchange of a leaf that prints only its outcome: "<what> succeeded".
void exchange_only(const Style& style, const char* what, ose::SIGNAL* sig);

// A request described by its fields, each read from a word or fixed.
enum class Read : uint8_t { Dec, Hex, Ip, Mac, Fixed };
struct Field {
  size_t at;
  uint8_t width;  // bytes: 1, 2 or 4 (a MAC address: 6)
  Read read;
  int word = -1;       // the word read (beyond the words given: `value`)
  uint32_t value = 0;  // a fixed field's value, or an absent word's
};
struct Request {
  const char* what;  // the operation text of the leaf's lines
  ose::SIGSELECT number;
  ose::OSBUFSIZE size;
  int words;  // the least the leaf takes
  std::span<const Field> fields;
  uint32_t tag = kTag;
};
// The request of `count` words, filled; null after the line for too few
// words or no buffer.
ose::SIGNAL* build(const Style& style, const Request& request, int count, char** words);
// A leaf that prints only its outcome.
void run(const Style& style, const Request& request, int count, char** words);
// The good reply of a leaf that prints it, holding `needed` bytes; null
// after the leaf's line.
ose::SIGNAL* ask(const Style& style, const Request& request, int count, char** words, ose::OSBUFSIZE needed);
// Sends `sig` again as the next of a walk or a test: the reply of the last
// renumbered to the request.
void renumber(ose::SIGNAL* reply, ose::SIGSELECT request);

// A word typed in decimal or in hexadecimal (a 0x prefix allowed).
uint32_t dec(const char* word);
uint32_t hex(const char* word);
// A word read as `read` says (Dec, Hex or Ip).
uint32_t value_of(Read read, const char* word);

// The big-endian field of `width` bytes (1, 2 or 4) at `at` of `bytes`.
uint32_t get(const void* bytes, size_t at, uint8_t width);
void put(void* bytes, size_t at, uint8_t width, uint32_t value);

}  // namespace hal::l2l3
