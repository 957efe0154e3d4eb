#include "strata/babel/zorm/ptg.h"

#include <cstdlib>
#include <vector>

#include "kit/eli/obstack.h"
#include "kit/eli/strings.h"

namespace zorm {

enum class PtgKind { text, concat, constant, field_reference };

struct PtgRecord {
  PtgKind kind;
  int value;
  const char* text;
  PTGNode a;
  PTGNode b;
};

namespace {

eli::Obstack& space() {
  static eli::Obstack s;
  return s;
}

PTGNode make(PtgRecord r) {
  auto* n = static_cast<PtgRecord*>(space().alloc(sizeof(PtgRecord)));
  *n = r;
  return n;
}

}  // namespace

PTGNode PTGText(const char* text) { return make({PtgKind::text, 0, text, nullptr, nullptr}); }

PTGNode PTGConcat(PTGNode a, PTGNode b) {
  if (!a) return b;
  if (!b) return a;
  return make({PtgKind::concat, 0, nullptr, a, b});
}

PTGNode PTGConstant(int value) { return make({PtgKind::constant, value, nullptr, nullptr, nullptr}); }

PTGNode PTGfieldReference(int n) { return make({PtgKind::field_reference, n, nullptr, nullptr, nullptr}); }

void PTGOut(std::FILE* file, PTGNode node) {
  // A text of many parts nests deeply: an explicit stack instead of recursion.
  std::vector<PTGNode> pending{node};
  while (!pending.empty()) {
    PTGNode n = pending.back();
    pending.pop_back();
    if (!n) continue;
    switch (n->kind) {
      case PtgKind::text: std::fputs(n->text, file); break;
      case PtgKind::concat:
        pending.push_back(n->b);
        pending.push_back(n->a);
        break;
      case PtgKind::constant: std::fprintf(file, "%d", n->value); break;
      case PtgKind::field_reference: std::fprintf(file, "$dr(%d)", n->value); break;
    }
  }
}

std::string PTGToString(PTGNode node) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* file = open_memstream(&buffer, &size);
  if (!file) eli::AllocFailed("out of memory");
  PTGOut(file, node);
  std::fclose(file);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

void PtgOutSym(std::FILE* file, int index) {
  std::fputs(index == 0 ? "[error {No symbol defined}]" : eli::StringTable(index), file);
}

void ResetPtg() { space().release(); }

}  // namespace zorm
