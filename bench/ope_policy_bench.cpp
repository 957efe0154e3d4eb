// A virtual service's request program (cookie persistence, a query-hash
// rule, policy ids) and its transform program (the client's address
// inserted, the Connection header rewritten, a fixed header) run per
// parsed request as the policy engine runs them, into a transform buffer;
// beside the same decisions and the same rewritten header block as a Tcl
// proc over the same extracted fields, in the same interpreter.
// Interleaved repetitions; "Tcl / ours" as time ratio per object.
#include <benchmark/benchmark.h>
#include <tcl.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_main.h"
#include "duza/fastpath/fldparse.h"
#include "duza/fastpath/ope_context.h"
#include "duza/fastpath/ope_handles.h"
#include "duza/fastpath/ope_object_parse.h"
#include "duza/fastpath/ope_policy_commands.h"
#include "duza/fastpath/ope_programs.h"
#include "duza/fastpath/ope_transforms.h"
#include "duza/fastpath/ope_values.h"
#include "duza/system/testing/c14_double.h"

namespace {

using ObjectProcessing::HandleKind;

// The chain is built from its end: each OPP takes the rule made before it as its last argument, so
// the SID rule, written last, stands in front and the unconditional one at the end. The proc
// `decide` tests in that same order. RQP comes last because its result is what World reads back.
const char kRequestPolicy[] =
    "set rp 0\n"
    "set rp [OPP [T] [fpID 3] $rp]\n"
    "set rp [OPP [matches /search* $::DR(URI)] [query q [fpID 2]] $rp]\n"
    "set rp [OPP [sHAS SID [matches ?*]] [cookie SID [cookiePersist [pSMC {Set-Cookie: SID=} {; path=/}] [fpID 1]]] "
    "$rp]\n"
    "RQP 16384 $rp";

// Chained like the request policy. The doubled backslashes leave \r\n in the Tcl text, and Tcl
// turns that into the line end inside its quotes.
const char kTransform[] =
    "set tp 0\n"
    "set tp [TP [T] [hiCH $::DR(EoH) \"X-Served-By: fastpath\\r\\n\"] $tp]\n"
    "set tp [TP [CI] [hiC $::DR(EoH)] $tp]\n"
    "set tp [TP [CD] [hd $::DR(Connection)] $tp]\n"
    "set tp [TP [T] [hiSIP $::DR(EoH) X-Client] $tp]\n"
    "TPgm $tp";

// A raw string, so the backslashes of the patterns reach Tcl unchanged. The cookie "theme=dark;
// SID=4711" gives id 1 and hash 4711; without a SID, /search with q=shoes gives id 2 and the CRC
// of "shoes", /search with lang=en gives id 2 and an empty hash, and other paths give id 3. A
// change to either program's rules has to be made here too, or the two sides no longer do the same
// work.
const char kProc[] = R"(proc decide {uri cookie query head client connection} {
  set id 3
  set hash ""
  if {[regexp {(?:^|;\s*)SID=([^;]+)} $cookie -> sid]} {
    set id 1
    set hash [expr {[string is integer -strict $sid] ? $sid : 0}]
  } elseif {[string match /search* $uri]} {
    set id 2
    if {[regexp {(?:^|&)q=([^&]*)} $query -> q]} {set hash [zlib crc32 $q]}
  }
  set out $head
  if {$connection ne ""} {
    regsub {Connection:[^\r]*\r\n} $out {} out
    append out "Connection: close\r\n"
  }
  append out "X-Client: $client\r\nX-Served-By: fastpath\r\n"
  return [list $id $hash $out]
})";

std::vector<std::string> heads() {
  const char* const paths[] = {"/search?q=shoes&page=2", "/search?lang=en", "/products/17.html", "/", "/cart"};
  // The fixed seed gives the same 1,000 heads in every run. The draws are reduced with % and not
  // with a library distribution, whose results may differ between standard libraries.
  std::mt19937 random(7);
  std::vector<std::string> out;
  for (int i = 0; i < 1000; ++i) {
    std::string head = std::string("GET ") + paths[random() % 5] + " HTTP/1.1\r\nHost: shop.example.com\r\n";
    head += "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0\r\n";
    head += "Accept: text/html,application/xhtml+xml;q=0.9,*/*;q=0.8\r\n";
    // About half the heads carry a SID, so about half take id 1, a fifth id 2 (two paths in five
    // begin with /search) and three tenths id 3. The number is drawn only when the cookie is
    // added, so editing this line changes all later heads.
    if (random() % 2) head += "Cookie: theme=dark; SID=" + std::to_string(random() % 100000) + "\r\n";
    if (random() % 2) head += "Connection: keep-alive\r\n";
    out.push_back(head + "\r\n\n\n");
  }
  return out;
}

// An absent field has a null start and becomes an empty string, which `decide` takes as "not
// there".
std::string text(const duza::Delineation& d) { return d.start != nullptr ? std::string(d.start, d.length) : ""; }

// Takes the written block and answers nothing: the run's cost, not the
// chip's.
class SinkVi : public duza::test::C14ViDouble {
 public:
  // Reads none of the bytes and never calls the callback; returning 0 is all the answer the caller
  // gets.
  int cmdSendGuts(const uint8_t*, uint32_t, duza::C14RespCallback, void*, const void*, uint32_t length, uint32_t,
                  void*) override {
    written += length;
    return 0;
  }
  uint64_t written = 0;
};

// Shared by both benchmarks, so that they work on the same heads in the same interpreter. If a
// script fails, the constructor returns early with `policy` or `transform` still null, which
// BM_PolicyAndTransform checks.
struct World {
  World() : tables(extraction, 0) {
    duza::fldparse_init();
    interp = Tcl_CreateInterp();
    // All four come before the scripts, which use commands and the ::DR array that plain Tcl does
    // not have.
    ObjectProcessing::Persistence::Initialize(interp, registry);
    ObjectParse::Initialize(interp, registry, extraction);
    ObjectPolicy::Initialize(interp, registry, extraction);
    ObjectTransform::Initialize(interp, registry, extraction);
    if (Tcl_Eval(interp, kProc) != TCL_OK || Tcl_Eval(interp, kRequestPolicy) != TCL_OK) {
      fail();
      return;
    }
    // The interpreter's result is the handle left by the last script evaluated, so it must be read
    // before the next Tcl_Eval replaces it.
    policy = registry.find<ObjectPolicy::Program>(std::stoll(Tcl_GetStringResult(interp)), HandleKind::PolicyProgram);
    if (Tcl_Eval(interp, kTransform) != TCL_OK) {
      fail();
      return;
    }
    transform =
        registry.find<ObjectTransform::Program>(std::stoll(Tcl_GetStringResult(interp)), HandleKind::TransformProgram);
    // From here on the strings must not be resized or moved: the parsed extractions point into
    // them.
    buffers = heads();
    Tcl_Obj* decide = Tcl_NewStringObj("decide", -1);
    for (std::string& h : buffers) {
      duza::parseFields(h.data(), uint32_t(h.size() - 2), extraction, tables.requestTable);
      parsed.push_back(extraction);
      const std::string head(extraction.RxData.start, extraction.headers.end);
      // The order must follow the parameters of `decide`: uri, cookie, query, head, client,
      // connection. The words are built here, before any timing, so converting the fields to Tcl
      // is not charged to the proc.
      Tcl_Obj* words[] = {decide,
                          Tcl_NewStringObj(text(extraction.URI).c_str(), -1),
                          Tcl_NewStringObj(text(extraction.COOKIE).c_str(), -1),
                          Tcl_NewStringObj(text(extraction.URI_QUERY).c_str(), -1),
                          Tcl_NewStringObj(head.c_str(), -1),
                          Tcl_NewStringObj("10.0.0.1", -1),
                          Tcl_NewStringObj(text(extraction.CONNECTION).c_str(), -1)};
      Tcl_Obj* call = Tcl_NewListObj(7, words);
      // Our own reference keeps the list alive through repeated evaluations; the destructor gives
      // it back.
      Tcl_IncrRefCount(call);
      calls.push_back(call);
    }
    // One byte more than the limit of 4096 that ours() passes to execute; change the two together.
    out.resize(4097);
  }
  ~World() {
    for (Tcl_Obj* call : calls) Tcl_DecrRefCount(call);
    Tcl_DeleteInterp(interp);
  }
  void fail() { std::fprintf(stderr, "%s\n", Tcl_GetStringResult(interp)); }

  // The request program and the transform on head i: the block's length.
  uint32_t ours(size_t i) {
    // Copies into the member instead of using parsed[i] directly, because the tables and the Tcl
    // commands were set up with this one object. The copy is part of the measured time.
    extraction = parsed[i];
    context.objectData = reinterpret_cast<uint8_t*>(buffers[i].data());
    context.clientAddress = 0x0A000001;
    context.forceConnection = true;
    context.forceKeepAlive = false;
    (*policy)(&context);
    context.vi = &vi;
    context.transformBuffer = out.data();
    // The transform runs only if its prologue succeeds; 0 stands for failure of either.
    if (!transform->prologue(&context) || !transform->execute(&context, 4096)) return 0;
    return context.transformedLength;
  }

  // The length is that of the whole result list as text, id and hash included, so it is not
  // comparable with what ours() returns. Asking for the string also makes Tcl build it.
  size_t theirs(size_t i) {
    Tcl_EvalObjEx(interp, calls[i], 0);
    int length = 0;
    Tcl_GetStringFromObj(Tcl_GetObjResult(interp), &length);
    return size_t(length);
  }

  duza::Extraction extraction{};
  // Must stay declared after `extraction`, which its constructor is given.
  ObjectParse::FieldsProgram tables;
  ObjectProcessing::HandleRegistry registry;
  Tcl_Interp* interp = nullptr;
  ObjectPolicy::Program* policy = nullptr;
  ObjectTransform::Program* transform = nullptr;
  ObjectProcessing::Context context;
  SinkVi vi;
  std::vector<uint8_t> out;
  std::vector<std::string> buffers;
  std::vector<duza::Extraction> parsed;
  std::vector<Tcl_Obj*> calls;
};

World& world() {
  // Built on first use, so neither program start nor the second benchmark pays for it.
  static World w;
  return w;
}

void BM_PolicyAndTransform(benchmark::State& state) {
  World& w = world();
  if (w.policy == nullptr || w.transform == nullptr) return state.SkipWithError("the programs did not build");
  // One untimed pass over every head, so that a failing transform ends the benchmark instead of
  // passing for a fast one.
  for (size_t i = 0; i < w.parsed.size(); ++i) {
    if (w.ours(i) == 0) return state.SkipWithError("a transform failed");
  }
  for (auto _ : state) {
    for (size_t i = 0; i < w.parsed.size(); ++i) benchmark::DoNotOptimize(w.ours(i));
  }
  state.SetItemsProcessed(int64_t(state.iterations() * w.parsed.size()));
}

void BM_TclProc(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    for (size_t i = 0; i < w.calls.size(); ++i) benchmark::DoNotOptimize(w.theirs(i));
  }
  state.SetItemsProcessed(int64_t(state.iterations() * w.calls.size()));
}

BENCHMARK(BM_PolicyAndTransform)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_TclProc)->Repetitions(9)->ReportAggregatesOnly(true);

// Tcl's time is the numerator: a ratio above 1 means that the compiled programs are faster.
const bool kRatios = [] {
  bench::report_ratio("the Tcl proc's time over the request program and transform's, 1,000 request heads", "BM_TclProc",
                      "BM_PolicyAndTransform");
  return true;
}();

}  // namespace
