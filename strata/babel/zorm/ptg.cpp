#include "strata/babel/zorm/ptg.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "kit/eli/obstack.h"
#include "kit/eli/strings.h"
#include "strata/babel/zorm/report.h"

namespace zorm {

namespace {

// One piece of a pattern: its fixed text, an argument text, an integer, a
// string from the configuration (braced or bare) or an identifier.
enum class PartKind : unsigned char { fixed, node, integer, braced, bare, symbol };

struct Part {
  PartKind kind;
  int value;
  const char* text;
  PTGNode node;
};

Part fixed(const char* text) { return {PartKind::fixed, 0, text, nullptr}; }
Part sub(PTGNode node) { return {PartKind::node, 0, nullptr, node}; }
Part num(int value) { return {PartKind::integer, value, nullptr, nullptr}; }
Part braced(const char* text) { return {PartKind::braced, 0, text, nullptr}; }
Part bare(const char* text) { return {PartKind::bare, 0, text, nullptr}; }
Part symbol(int index) { return {PartKind::symbol, index, nullptr, nullptr}; }

}  // namespace

struct PtgRecord {
  const Part* parts;
  int count;
};

namespace {

eli::Obstack& space() {
  static eli::Obstack s;
  return s;
}

PTGNode make(std::initializer_list<Part> parts) {
  auto* stored = static_cast<Part*>(space().alloc(parts.size() * sizeof(Part)));
  std::copy(parts.begin(), parts.end(), stored);
  auto* n = static_cast<PtgRecord*>(space().alloc(sizeof(PtgRecord)));
  *n = {stored, static_cast<int>(parts.size())};
  return n;
}

bool printable(unsigned char c) { return c >= 0x20 && c < 0x7f; }

bool stays_braced(const char* s) {
  for (; *s; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c == '{' || c == '}' || c == '\\' || !printable(c)) return false;
  }
  return true;
}

// Every character that could end a bare word, start a substitution or a
// comment, or open a quoted word is escaped; the others as octal escapes,
// three digits so that no following digit joins them.
void write_quoted_word(std::FILE* file, const char* s) {
  if (!*s) {
    std::fputs("{}", file);
    return;
  }
  for (; *s; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (!printable(c)) {
      std::fprintf(file, "\\%03o", c);
    } else {
      if (std::strchr(" ;$[]\\\"{}#", c)) std::fputc('\\', file);
      std::fputc(c, file);
    }
  }
}

void write_braced(std::FILE* file, const char* s) {
  if (!stays_braced(s)) return write_quoted_word(file, s);
  std::fputc('{', file);
  std::fputs(s, file);
  std::fputc('}', file);
}

void write_part(std::FILE* file, const Part& p) {
  switch (p.kind) {
    case PartKind::fixed: std::fputs(p.text, file); break;
    case PartKind::integer: std::fprintf(file, "%d", p.value); break;
    case PartKind::braced: write_braced(file, p.text); break;
    case PartKind::bare: write_quoted_word(file, p.text); break;
    case PartKind::symbol: PtgOutSym(file, p.value); break;
    case PartKind::node: break;  // expanded by PTGOut
  }
}

}  // namespace

PTGNode PTGText(const char* text) { return make({fixed(text)}); }
PTGNode PTGString(const char* text) { return make({bare(text)}); }
PTGNode PTGBracedString(const char* text) { return make({braced(text)}); }

PTGNode PTGConcat(PTGNode a, PTGNode b) {
  if (!a) return b;
  if (!b) return a;
  return make({sub(a), sub(b)});
}

PTGNode PTGspaceConcat(PTGNode a, PTGNode b) { return make({sub(a), fixed(" "), sub(b)}); }
PTGNode PTGPair(PTGNode a, PTGNode b) { return make({sub(a), fixed("\n"), sub(b)}); }
PTGNode PTGConstant(int value) { return make({num(value)}); }
PTGNode PTGfieldReference(int n) { return make({fixed("$dr("), num(n), fixed(")")}); }
PTGNode PTGFieldName(int identifier) { return make({fixed("$::DR("), symbol(identifier), fixed(")")}); }
PTGNode PTGL4(int value, int length) { return make({num(value), fixed(" "), num(length)}); }

PTGNode PTGbinopSPE(PTGNode a, PTGNode b, PTGNode c) { return make({sub(a), fixed(" "), sub(b), fixed(" "), sub(c)}); }
PTGNode PTGquotedUnop(PTGNode a, PTGNode b) { return make({sub(a), fixed(" ["), sub(b), fixed("]")}); }
PTGNode PTGand(PTGNode a, PTGNode b) { return make({fixed("AND ["), sub(a), fixed("] ["), sub(b), fixed("]")}); }
PTGNode PTGor(PTGNode a, PTGNode b) { return make({fixed("OR ["), sub(a), fixed("] ["), sub(b), fixed("]")}); }
PTGNode PTGStrExtraction(PTGNode a, PTGNode b, PTGNode c) {
  return make({fixed("sHAS "), sub(b), fixed(" ["), sub(a), fixed(" "), sub(c), fixed("]")});
}
PTGNode PTGIntExtraction(PTGNode a, PTGNode b, PTGNode c) {
  return make({fixed("iHAS "), sub(b), fixed(" ["), sub(a), fixed(" "), sub(c), fixed("]")});
}
PTGNode PTGallPorts(PTGNode a) { return make({fixed("APR "), sub(a)}); }
PTGNode PTGonePort(PTGNode a) { return make({fixed("OPR "), sub(a)}); }

PTGNode PTGpolicy(PTGNode a, PTGNode b) { return make({fixed("OPP ["), sub(a), fixed("] "), sub(b)}); }
PTGNode PTGtransformPolicy(PTGNode a, PTGNode b) { return make({fixed("TP ["), sub(a), fixed("] "), sub(b)}); }
PTGNode PTGpolicySingle(PTGNode a) { return make({fixed("set rp ["), sub(a)}); }
PTGNode PTGpolicyPair(PTGNode a, PTGNode b) { return make({sub(b), fixed("\n"), sub(a), fixed(" $rp]")}); }
PTGNode PTGverbPair(PTGNode a, PTGNode b) { return make({fixed("["), sub(a), fixed(" "), sub(b), fixed("]")}); }

PTGNode PTGfpid(int n) { return make({fixed("fpID "), num(n)}); }
PTGNode PTGloc(const char* text) {
  return make({fixed("loc  $::DR(LOCATION) "), braced(text), fixed(" $::DR(RxData)")});
}
PTGNode PTGlocP(const char* text) {
  return make({fixed("locP $::DR(LOCATION) "), braced(text), fixed(" $::DR(RxData)")});
}
PTGNode PTGcookie(const char* text) { return make({fixed("cookie "), bare(text)}); }
PTGNode PTGquery(const char* text) { return make({fixed("query "), bare(text)}); }
PTGNode PTGcookiePersist(const char* a, const char* b) {
  return make({fixed("cookiePersist [pSMC "), braced(a), fixed(" "), braced(b), fixed("]")});
}
PTGNode PTGdynamicCookiePersist(const char* a, const char* b, int n) {
  return make({fixed("cookiePersist [pDSMC "), braced(a), fixed(" "), braced(b), fixed(" "), num(n), fixed("]")});
}
PTGNode PTGdeleteHeader(PTGNode a) { return make({fixed("hd "), sub(a)}); }
PTGNode PTGlocationHeader(PTGNode a) { return make({fixed("tLM "), sub(a)}); }
PTGNode PTGinsertHeader(const char* text) { return make({fixed("hiCH $::DR(EoH) "), braced(text)}); }
PTGNode PTGsourceipHeader(const char* text) { return make({fixed("hiSIP $::DR(EoH) "), bare(text)}); }
PTGNode PTGsslcipherHeader(const char* text) { return make({fixed("hiSSL $::DR(EoH) "), bare(text)}); }
PTGNode PTGstickyHeader(const char* a, const char* b) {
  return make({fixed("hiSH  $::DR(EoH) "), braced(a), fixed(" "), braced(b)});
}
PTGNode PTGdstickyHeader() { return make({fixed("hiSHWD  $::DR(EoH)")}); }

PTGNode PTGrequestProgram(const char* program, int receive_limit, const char* host, int port, PTGNode body) {
  return make({fixed("set rp 0"), sub(body), fixed("\nset qp [QP "), bare(program), fixed(" $rp]\n"), bare(program),
               fixed(" rcvLimit "), num(receive_limit), fixed("\n"), bare(program), fixed(" host "), braced(host),
               fixed("\n"), bare(program), fixed(" port "), num(port), fixed("\nreturn $qp\n")});
}
PTGNode PTGresponseProgram(PTGNode body) { return make({fixed("set rp 0"), sub(body), fixed("\nreturn [RSP $rp]\n")}); }
PTGNode PTGtransformProgram(PTGNode body) {
  return make({fixed("set rp 0"), sub(body), fixed("\nreturn [TPgm $rp]\n")});
}

void PTGOut(std::FILE* file, PTGNode node) {
  // A text of many parts nests deeply: an explicit stack instead of recursion.
  std::vector<const Part*> pending;
  auto expand = [&pending](PTGNode n) {
    if (!n) return;
    for (int i = n->count - 1; i >= 0; --i) pending.push_back(&n->parts[i]);
  };
  expand(node);
  while (!pending.empty()) {
    const Part* p = pending.back();
    pending.pop_back();
    if (p->kind == PartKind::node) {
      expand(p->node);
    } else {
      write_part(file, *p);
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

namespace {

void report_file(const char* format, const char* name) {
  std::string text(std::strlen(format) + std::strlen(name), '\0');
  int length = std::snprintf(text.data(), text.size() + 1, format, name);
  message(DEADLY, eli::StringTable(eli::stostr(text.data(), length)), 0, nullptr);
}

}  // namespace

bool FileHolds(const char* name, const std::string& text) {
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(name, ignored)) return false;  // a device or directory holds no text
  std::FILE* file = std::fopen(name, "rb");
  if (!file) return false;
  std::string held(text.size() + 1, '\0');  // a byte more: a longer file is not the text
  const size_t got = std::fread(held.data(), 1, held.size(), file);
  std::fclose(file);
  return got == text.size() && held.compare(0, got, text) == 0;
}

bool PTGOutText(const char* name, const std::string& text) {
  if (FileHolds(name, text)) return true;
  std::FILE* file = std::fopen(name, "w");
  if (!file) {
    report_file("ERROR: PTGOutFile: output file '%s' can't be opened.\n", name);
    return false;
  }
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && !std::ferror(file);
  if (std::fclose(file) != 0) written = false;
  if (!written) {
    // A half-written program must not pass for a good one; a device is not ours to remove.
    std::error_code ignored;
    if (std::filesystem::is_regular_file(name, ignored)) std::filesystem::remove(name, ignored);
    report_file("ERROR: PTGOutFile: output file '%s' can't be written.\n", name);
  }
  return written;
}

bool PTGOutFile(const char* name, PTGNode node) { return PTGOutText(name, PTGToString(node)); }

void PtgOutSym(std::FILE* file, int index) {
  std::fputs(index == 0 ? "[error {No symbol defined}]" : eli::StringTable(index), file);
}

void ResetPtg() { space().release(); }

}  // namespace zorm
