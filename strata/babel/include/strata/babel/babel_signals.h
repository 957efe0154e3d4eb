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

}  // namespace strata::babel
