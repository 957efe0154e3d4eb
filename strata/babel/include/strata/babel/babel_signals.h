// The signals between the virtual-services layer of a vSwitch and its
// policy compiler "babel.<vSwitch>". Every signal carries the word 1 at 4
// and the vSwitch's 16-bit number at 6.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace strata::babel {

// The compiler's process name: "babel" joined with the vSwitch number.
inline constexpr const char* kBabelName = "babel";

// The compile requests of a virtual service (0x3005) and of a service
// group (0x3009), 20 bytes, come back renumbered as their answers.
inline constexpr ose::SIGSELECT kBabelCompileVs = 0x3005, kBabelCompileVsDone = 0x3006;
inline constexpr ose::SIGSELECT kBabelCompileSg = 0x3009, kBabelCompileSgDone = 0x300a;
// The lint of one predicate and its answer.
inline constexpr ose::SIGSELECT kBabelLint = 0x3007, kBabelLintDone = 0x3008;
// The installed notices of a virtual service and a service group, 12 bytes.
inline constexpr ose::SIGSELECT kBabelVsInstalled = 0x300c, kBabelSgInstalled = 0x300d;
// The attach signal a waiting lint asks for: the compiler ended.
inline constexpr ose::SIGSELECT kBabelGone = 0x3011;

struct BabelHeader {
  static constexpr size_t kWord = 4, kVSwitch = 6;
  static constexpr uint16_t kWordValue = 1;
};

// 0x3005 and 0x3009: the object's handle at 8 and the layer's at 16 (the
// compiler resolves both through the layer's handle table).
struct BabelCompile {
  static constexpr ose::OSBUFSIZE kSize = 20;
  static constexpr size_t kObjectHandle = 8, kLayerHandle = 16;
};

// 0x300c and 0x300d: the object's 16-bit index at 6.
struct BabelInstalled {
  static constexpr ose::OSBUFSIZE kSize = 12;
  static constexpr size_t kIndex = 6;
};

// 0x3007: a tag at 8 that the answer echoes, the use-pending flag at 12,
// the predicate's length at 14 and its text from 16.
struct BabelLintRequest {
  static constexpr size_t kTag = 8, kUsePending = 12, kLength = 14, kText = 16;
  static constexpr size_t kMaxPredicate = 512;
};

// 0x3008: the tag at 8, the result at 12 (0: the predicate compiles), the
// error text's length at 16 and the text from 20 (at most 512 bytes). The
// dependencies are in the compiler's files, one name a line.
struct BabelLintAnswer {
  static constexpr size_t kTag = 8, kResult = 12, kLength = 16, kText = 20;
  static constexpr size_t kMaxError = 512;
};

// The program chunks a forwarding slice fetches: 0x3001 of a request
// program's space, 0x3003 of a response program's, 544 bytes, answered in
// the request buffer as 0x3002 and 0x3004. Fields big-endian.
inline constexpr ose::SIGSELECT kBabelChunkRequest = 0x3001, kBabelChunkRequestDone = 0x3002;
inline constexpr ose::SIGSELECT kBabelChunkResponse = 0x3003, kBabelChunkResponseDone = 0x3004;
struct BabelChunk {
  static constexpr ose::OSBUFSIZE kSize = 544;
  static constexpr size_t kStatus = 8, kSubscriber = 12, kHandle = 16, kOffset = 20, kLength = 24, kAddress = 28,
                          kData = 32;
  static constexpr size_t kMaxData = 512;
  // The answer's status: the bytes asked for, a handle of no program, fewer
  // bytes than asked, a length the data area cannot hold.
  static constexpr uint32_t kRead = 0, kUnknownHandle = 1, kShort = 2, kTooLong = 3;
};

// A forwarding slice announces itself (words 2 and 3: its slot and engine
// index) before it asks for chunks.
inline constexpr ose::SIGSELECT kBabelSlicePresent = 0x1901;
struct BabelSlicePresent {
  static constexpr ose::OSBUFSIZE kSize = 16;
  static constexpr size_t kSlot = 8, kEngine = 12;
};

// Where a service's or a group's compiled programs lie, nine words in the
// platform's byte order: two control bytes and two spare, then a {handle,
// length} per address space 4 to 7. A space without a program has the
// handle kNoProgram.
struct BabelPolicyAddrSpace {
  static constexpr size_t kSize = 36, kSpaces = 4;
  static constexpr uint32_t kNoProgram = 0xFFFFFFFF;
  uint8_t bytes[kSize] = {};

  BabelPolicyAddrSpace() { init(); }
  uint32_t handle(size_t space) const { return word(4 + 8 * space); }
  uint32_t length(size_t space) const { return word(8 + 8 * space); }
  void set(size_t space, uint32_t handle, uint32_t length) {
    setWord(4 + 8 * space, handle);
    setWord(8 + 8 * space, length);
  }
  // Empty: no space holds a program.
  void init() {
    __builtin_memset(bytes, 0, kSize);
    for (size_t space = 0; space < kSpaces; ++space) set(space, kNoProgram, 0);
  }

 private:
  uint32_t word(size_t at) const {
    uint32_t value;
    __builtin_memcpy(&value, bytes + at, sizeof value);
    return value;
  }
  void setWord(size_t at, uint32_t value) { __builtin_memcpy(bytes + at, &value, sizeof value); }
};

// initPolicyAddr: the record emptied before a new compile or push.
inline void initPolicyAddr(BabelPolicyAddrSpace& record) { record.init(); }

}  // namespace strata::babel
