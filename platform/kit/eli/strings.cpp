/*
 * Keeps texts in a growing table addressed by index, where index 0 is the empty text, and maps
 * identifier spellings to their index and code. stostr appends without a lookup; mkidn looks first
 * and appends on a miss, and MakeName and GenerateName enter their names through it. Everything
 * sits in one static record, and ResetStringTables replaces it, which ends the life of the
 * pointers StringTable gave out.
 */
#include "kit/eli/strings.h"

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace eli {
namespace {

struct Identifier {
  int index;
  int syncode;
};

// Stable storage: a deque keeps its elements in place as it grows, so the
// views of the identifier map and the texts handed out stay valid.
struct Tables {
  std::deque<std::string> texts{std::string()};
  std::unordered_map<std::string_view, Identifier> identifiers;
  int generated = 0;
};

Tables& tables() {
  static Tables t;
  return t;
}

}  // namespace

int stostr(const char* text, int length) {
  Tables& t = tables();
  t.texts.emplace_back(text, length < 0 ? 0 : static_cast<std::size_t>(length));
  return static_cast<int>(t.texts.size() - 1);
}

const char* StringTable(int index) {
  const Tables& t = tables();
  if (index <= 0 || static_cast<std::size_t>(index) >= t.texts.size()) return "";
  return t.texts[index].c_str();
}

int NumberOfStrings() { return static_cast<int>(tables().texts.size()); }

void mkidn(const char* text, int length, int* syncode, int* idn) {
  Tables& t = tables();
  std::string_view spelling(text, length < 0 ? 0 : static_cast<std::size_t>(length));
  auto found = t.identifiers.find(spelling);
  if (found != t.identifiers.end()) {
    *syncode = found->second.syncode;
    *idn = found->second.index;
    return;
  }
  int index = stostr(text, length);
  // The key views the stored copy, since the caller's buffer may not outlive the call.
  t.identifiers.emplace(std::string_view(t.texts[index]), Identifier{index, *syncode});
  *idn = index;
}

int MakeName(const char* text) {
  int code = 0;
  int idn = 0;
  mkidn(text, static_cast<int>(std::string_view(text).size()), &code, &idn);
  return idn;
}

int GenerateName(const char* prefix) {
  Tables& t = tables();
  std::string name;
  do {
    // One counter serves all prefixes and never steps back, even over a skipped name.
    name = std::string(prefix) + std::to_string(++t.generated);
  } while (t.identifiers.count(name));
  return MakeName(name.c_str());
}

const char* CatStrStr(const char* a, const char* b) {
  std::string joined = std::string(a) + b;
  return StringTable(stostr(joined.data(), static_cast<int>(joined.size())));
}

const char* CatStrInd(const char* a, int index) {
  const char* text = StringTable(index);
  // An empty text stored at its own index gets the placeholder too.
  return CatStrStr(a, *text != '\0' ? text : "<<NoSymbol>>");
}

void ResetStringTables() { tables() = Tables(); }

}  // namespace eli
