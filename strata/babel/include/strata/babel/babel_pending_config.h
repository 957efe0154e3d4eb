// The compiler's input that the virtual-services layer writes: every HTTP
// object definition of the vSwitch as statements of the compiler's
// configuration language, first as the pending configuration
// ("/ram/babel.<n>/pendingConfig.h") that lints are tried against, then,
// once every lint passed, as the compiler's current one ("config.h").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace strata {

// One definition per statement; names are scoped ("system:Host"), the
// references the definitions' resolved scoped names.
struct BabelHeaderDef {
  std::string scopedName, text;
};
struct BabelRegexDef {
  std::string scopedName, pattern, speHandle;
};
struct BabelParsedListDef {
  std::string scopedName, source, splitChar;
};
struct BabelParsedVariableDef {
  std::string scopedName, source, regularExpression;
  uint32_t field = 1;
  std::string type, keywords;
};
struct BabelDerivedDef {
  std::string scopedName, expression, type;
};

// The complete definition set, each kind in the order it is written. The
// parsed lists and variables come mixed, each after the definitions its
// source chain holds, since the compiler reads a name only once defined.
struct BabelConfig {
  std::vector<std::string> namespaces;
  std::vector<BabelHeaderDef> headers;
  std::vector<BabelRegexDef> regularExpressions;
  std::vector<std::variant<BabelParsedListDef, BabelParsedVariableDef>> parsed;
  std::vector<BabelDerivedDef> derived;
};

// What went wrong with one of the compiler's files.
enum class BabelFileFault { kNotFound, kStuck, kNotCopied };
struct BabelFileReport {
  BabelFileFault fault;
  std::string path;
};

// The statements and the checks their fields must pass; the files are
// written by `Babel::writePendingConfig` and dropped or kept by
// `Babel::deletePendingConfig` (babel.h).
class BabelPendingConfig {
 public:
  // The statements of `config`, as the compiler reads them: quoted texts
  // with '"' and '\' escaped; the other fields must keep to the checks
  // below.
  static std::string text(const BabelConfig& config);

  // A name or namespace the compiler reads as one word: 1 to 64 letters,
  // digits, "_", ".", "@", "/", "-".
  static bool nameValid(std::string_view name);
  // A text for a quoted field: no control character (the reader's string
  // would end at a line end and refuses the others).
  static bool quotedTextValid(std::string_view text);
  // Words separated by blanks, each a name of the reader's characters: the
  // compiler reads keywords and handles as words.
  static bool wordsValid(std::string_view words);
  // A derived expression that stays inside its braces: its braces balance
  // outside quoted texts, no ';' stands outside one, every quoted text ends
  // and holds no control character.
  static bool derivedExpressionValid(std::string_view expression);
};

}  // namespace strata
