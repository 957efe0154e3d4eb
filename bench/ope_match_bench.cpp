// A request program of 20 rules (globs, relations, keyword and cookie
// tests) as the policy engine evaluates it, over 1,000 request heads,
// beside the same decisions written as a Tcl proc with "string match" and
// "regexp" in the same interpreter over the same extracted fields. Both
// sides start from a parsed head (ours restores its Extraction, the proc
// gets the fields as words). Interleaved repetitions; "Tcl / ours" as time
// ratio per object. Speed only: a glob that does not backtrack may answer
// otherwise than "string match" does (the agreement is printed).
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
#include "duza/fastpath/ope_values.h"

namespace {

using ObjectProcessing::HandleKind;

// Built from the last rule to the first, as the compiler writes them.
const char* const kRules[] = {
    "[T] [fpID 20]",
    "[matches *.example.org $::DR(Host)] [fpID 19]",
    "[iEQ 8080 $::DR(HOST_HEADER_PORT)] [fpID 18]",
    "[matches /img/?/* $::DR(URI)] [fpID 17]",
    "[sEQ /health $::DR(URI)] [fpID 16]",
    "[OR [kC DELETE $::DR(METHOD)] [kC PUT $::DR(METHOD)]] [fpID 15]",
    "[matches *Mobile* $::DR(UserAgent)] [fpID 14]",
    "[AND [present $::DR(Referer)] [matches https://partner.* $::DR(Referer)]] [fpID 13]",
    "[matches *.php $::DR(URI)] [fpID 12]",
    "[lGT 100 $::DR(URI)] [fpID 11]",
    "[kC HEAD $::DR(METHOD)] [fpID 10]",
    "[matches */cgi-bin/* $::DR(URI)] [fpID 9]",
    "[sHAS region [sEQ eu]] [fpID 8]",
    "[iHAS uid [iGT 5000]] [fpID 7]",
    "[sEQ admin.example.com $::DR(Host)] [fpID 6]",
    "[AND [kC POST $::DR(METHOD)] [matches /api/* $::DR(URI)]] [fpID 5]",
    "[matches *.png $::DR(URI)] [fpID 4]",
    "[matches *.gif $::DR(URI)] [fpID 3]",
    "[matches /static/*.css $::DR(URI)] [fpID 2]",
    "[matches /static/*.js $::DR(URI)] [fpID 1]",
};

// The ids and their order mirror kRules read from its last line to its first, so a rule changed in
// one must be changed in the other. The order decides ties: a cookie with uid=7421 and region=eu
// gives 7, while uid=5000 fails the strict comparison and falls through to 8. The integer test
// comes before the comparison because Tcl's > compares as strings when an operand is not a number.
const char kProc[] = R"(proc decide {method uri host port ua referer cookie} {
  if {[string match /static/*.js $uri]} {return 1}
  if {[string match /static/*.css $uri]} {return 2}
  if {[string match *.gif $uri]} {return 3}
  if {[string match *.png $uri]} {return 4}
  if {$method eq "POST" && [string match /api/* $uri]} {return 5}
  if {$host eq "admin.example.com"} {return 6}
  if {[regexp {(?:^|;\s*)uid=([^;]*)} $cookie -> v] && [string is integer -strict $v] && $v > 5000} {return 7}
  if {[regexp {(?:^|;\s*)region=([^;]*)} $cookie -> v] && $v eq "eu"} {return 8}
  if {[string match */cgi-bin/* $uri]} {return 9}
  if {$method eq "HEAD"} {return 10}
  if {[string length $uri] > 100} {return 11}
  if {[string match *.php $uri]} {return 12}
  if {$referer ne "" && [string match https://partner.* $referer]} {return 13}
  if {[string match *Mobile* $ua]} {return 14}
  if {[regexp {^(DELETE|PUT)$} $method]} {return 15}
  if {$uri eq "/health"} {return 16}
  if {[string match /img/?/* $uri]} {return 17}
  if {$port == 8080} {return 18}
  if {[string match *.example.org $host]} {return 19}
  return 20
})";

// Longer than the length rule's 100 bytes.
const char kLongPath[] =
    "/a/very/long/path/that/goes/on/and/on/for/quite/a/while/before/it/ends/with/a/page/"
    "index.html?from=home&ref=banner";

// 1,000 request heads of a shop's traffic, each with the parser's two
// bytes of room.
std::vector<std::string> heads() {
  // Repetition is the weighting: GET fills four of the eight slots, so about half the heads are
  // GETs.
  const char* const methods[] = {"GET", "GET", "GET", "POST", "HEAD", "PUT", "DELETE", "GET"};
  const char* const paths[] = {"/static/js/app.3f9c2a.min.js",
                               "/static/css/site.css",
                               "/img/a/logo.png",
                               "/products/list.html?category=shoes&sort=price&page=2",
                               "/api/cart/17",
                               "/cgi/cgi-bin/run.cgi",
                               "/index.php?x=1",
                               "/health",
                               "/img/banner.gif",
                               kLongPath};
  const char* const hosts[] = {"shop.example.com", "admin.example.com", "cdn.example.org", "shop.example.com:8080"};
  const char* const agents[] = {"Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0",
                                "Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) Mobile/15E148"};
  // The fixed seed keeps the traffic the same from run to run. One more or one fewer draw in the
  // loop changes the heads that follow it.
  std::mt19937 random(5);
  std::vector<std::string> out;
  for (int i = 0; i < 1000; ++i) {
    std::string head = std::string(methods[random() % 8]) + " " + paths[random() % 10] + " HTTP/1.1\r\n";
    head += std::string("Host: ") + hosts[random() % 4] + "\r\nUser-Agent: " + agents[random() % 2] + "\r\n";
    head += "Accept: text/html,application/xhtml+xml;q=0.9,*/*;q=0.8\r\nAccept-Language: en-US,en;q=0.9\r\n";
    if (random() % 3 == 0) head += "Referer: https://partner.example.net/p\r\n";
    // uid runs from 0 to 9999, so about half the cookies pass the "over 5000" rule, and the region
    // rule decides among the rest.
    head += "Cookie: JSESSIONID=8F2A6C1B0E9D; uid=" + std::to_string(random() % 10000) +
            (random() % 2 ? "; region=eu" : "; region=us") + "\r\n";
    head += "Connection: keep-alive\r\n\r\n";
    out.push_back(head + "\n\n");
  }
  return out;
}

// A field the head lacks has a null start and becomes an empty word, which is why the proc tests
// the referer against "" first.
std::string text(const duza::Delineation& d) { return d.start != nullptr ? std::string(d.start, d.length) : ""; }

// The engine's interpreter with the program, and every head parsed once.
struct World {
  // If either script fails, the constructor prints Tcl's message and returns early, leaving
  // program null and the head and call lists empty.
  World() : tables(extraction, 0) {
    duza::fldparse_init();
    interp = Tcl_CreateInterp();
    ObjectParse::Initialize(interp, registry, extraction);
    ObjectPolicy::Initialize(interp, registry, extraction);
    std::string script = "set rp 0\n";
    // Each OPP takes the handle left by the one before, starting from 0. The catch-all with id 20
    // is therefore innermost, and the *.js rule with id 1 ends up at the front of the chain that
    // RQP receives.
    for (const char* rule : kRules) script += std::string("set rp [OPP ") + rule + " $rp]\n";
    script += "RQP 16384 $rp";
    if (Tcl_Eval(interp, kProc) != TCL_OK || Tcl_Eval(interp, script.c_str()) != TCL_OK) {
      std::fprintf(stderr, "%s\n", Tcl_GetStringResult(interp));
      return;
    }
    // The interpreter's result is still that of the script's last command, RQP, whose handle
    // number is looked up here. Another evaluation in between would overwrite it.
    program = registry.find<ObjectPolicy::Program>(std::stoll(Tcl_GetStringResult(interp)), HandleKind::PolicyProgram);
    // The saved extractions hold pointers and lengths, not text, so these strings must not be
    // changed or moved once they are parsed.
    buffers = heads();
    Tcl_Obj* decide = Tcl_NewStringObj("decide", -1);
    for (std::string& h : buffers) {
      // The length leaves out the two bytes appended after the head's own blank line.
      duza::parseFields(h.data(), uint32_t(h.size() - 2), extraction, tables.requestTable);
      parsed.push_back(extraction);
      // The words must follow the proc's parameter order: method, uri, host, port, ua, referer,
      // cookie. The decide object is shared, with each list holding its own reference.
      std::vector<Tcl_Obj*> words = {decide};
      for (const duza::Delineation* d : {&extraction.METHOD, &extraction.URI, &extraction.HOST_HEADER}) {
        words.push_back(Tcl_NewStringObj(text(*d).c_str(), -1));
      }
      // A Host header without a port gives 0, which cannot equal the 8080 of rule 18.
      words.push_back(Tcl_NewLongObj(extraction.HOST_HEADER_PORT.start ? extraction.HOST_HEADER_PORT.value : 0));
      for (const duza::Delineation* d : {&extraction.USER_AGENT, &extraction.REFERER, &extraction.COOKIE}) {
        words.push_back(Tcl_NewStringObj(text(*d).c_str(), -1));
      }
      // A pure list is run word by word without being parsed again, so a semicolon or dollar sign
      // in a header stays plain data.
      Tcl_Obj* call = Tcl_NewListObj(int(words.size()), words.data());
      // A new object has no references, and evaluating it would free it. This reference keeps the
      // call for reuse until the destructor drops it.
      Tcl_IncrRefCount(call);
      calls.push_back(call);
    }
  }
  // The interpreter goes while the registry and extraction its commands were given still exist,
  // since members are destroyed after this body.
  ~World() {
    for (Tcl_Obj* call : calls) Tcl_DecrRefCount(call);
    Tcl_DeleteInterp(interp);
  }

  // The policy id ours chooses for head i.
  uint16_t ours(size_t i) {
    // The commands were bound to this one object, so the saved head is copied into it. That copy
    // is part of the measured time.
    extraction = parsed[i];
    // Cleared so that an id chosen for the previous head cannot carry over.
    context.policyId = 0;
    (*program)(&context);
    return context.policyId;
  }

  long theirs(size_t i) {
    Tcl_EvalObjEx(interp, calls[i], 0);
    // Stays 0, an id the proc never returns, if the result is not a number.
    long id = 0;
    Tcl_GetLongFromObj(nullptr, Tcl_GetObjResult(interp), &id);
    return id;
  }

  // Must be declared before tables, whose constructor takes a reference to it or its value.
  duza::Extraction extraction{};
  ObjectParse::FieldsProgram tables;
  ObjectProcessing::HandleRegistry registry;
  Tcl_Interp* interp = nullptr;
  ObjectPolicy::Program* program = nullptr;
  ObjectProcessing::Context context;
  std::vector<std::string> buffers;
  std::vector<duza::Extraction> parsed;
  std::vector<Tcl_Obj*> calls;
};

// Built on the first call, which kRatios makes during static initialization, so no benchmark's
// timing includes the setup.
World& world() {
  static World w;
  return w;
}

void BM_PolicyTree(benchmark::State& state) {
  World& w = world();
  if (w.program == nullptr) return state.SkipWithError("the program did not build");
  for (auto _ : state) {
    // One iteration decides all the heads, so the reported time is per pass and the item rate is
    // per decision.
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

BENCHMARK(BM_PolicyTree)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_TclProc)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  World& w = world();
  size_t agree = 0;
  // After a failed script parsed is empty, so the null program is not called and the line reads 0
  // of 0.
  for (size_t i = 0; i < w.parsed.size(); ++i) agree += w.ours(i) == w.theirs(i);
  std::printf("decisions equal to the Tcl proc's: %zu of %zu heads\n", agree, w.parsed.size());
  bench::report_ratio("the Tcl proc's time over the policy tree's, 20 rules, 1,000 request heads", "BM_TclProc",
                      "BM_PolicyTree");
  return true;
}();

}  // namespace
