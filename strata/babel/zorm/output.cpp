/*
 * Assembles the transform, policy and parse programs as text, writes them beside the source file
 * and keeps a record of each attempt. WritePrograms drives the work from the text stored on the
 * program-name keys, and writes only when an output base key exists. Records and the failure count
 * build up across calls until ResetOutput clears both; TakeWrittenPrograms hands over the records
 * and leaves the count.
 */
#include "strata/babel/zorm/output.h"

#include <unistd.h>

#include <string>
#include <utility>

#include "kit/eli/deftbl.h"
#include "kit/eli/strings.h"
#include "strata/babel/zorm/analysis.h"
#include "strata/babel/zorm/command_line.h"
#include "strata/babel/zorm/names.h"
#include "strata/babel/zorm/properties.h"
#include "strata/babel/zorm/report.h"

namespace zorm {
namespace {

int g_output_failures = 0;
std::vector<WrittenProgram> g_written;

// The receive limit when the program defines no constant rcvLimit.
constexpr int kDefaultReceiveLimit = 20000;

// Output kinds, added to the output base for the file name.
constexpr int kParseFile = 4;
constexpr int kPolicyFile = 5;
constexpr int kTransformFile = 6;

const char* sym_text(eli::DefTableKey key) { return eli::StringTable(eli::Getint(prop::Sym, key, 0)); }

// Gives PTGNULL when the function has no text; the wrappers below turn that into "0" for a
// transform and an error program for a request policy.
PTGNode program_text(eli::DefTableKey function) { return GetPTGNode(prop::ProgramText, function, PTGNULL); }

// The programs lie beside the source, in the compiler's working directory:
// the compiler process names its source there, and the Linux process's own
// directory is shared by every kernel process.
std::string beside_source(const char* name) {
  // A source "dir/p" and a name "00000015.tcl" give "dir/00000015.tcl"; a source without a slash
  // gives the bare name.
  const std::string source = SourceFileName() ? SourceFileName() : "";
  const size_t slash = source.rfind('/');
  return slash == std::string::npos ? name : source.substr(0, slash + 1) + name;
}

bool write_program(int kind, PTGNode node) {
  WrittenProgram program;
  program.handle = static_cast<std::uint32_t>(eli::Getint(prop::OptionValue, OutputBaseKey, 0) + kind);
  program.text = PTGToString(node);
  program.whole = PTGOutText(beside_source(TargetFilename(kind)).c_str(), program.text);
  // A failed write still leaves a record with its handle, but without text, so whole tells the two
  // cases apart.
  if (!program.whole) program.text.clear();
  g_written.push_back(std::move(program));
  return g_written.back().whole;
}

}  // namespace

PTGNode PolicyProgram(PTGNode policy_text) {
  if (ResponsePolicy) return PTGresponseProgram(policy_text);
  if (!policy_text) return PTGText("error {No Policy program}\n");
  const ProgramNameKeys& p = ProgramNames;
  return PTGrequestProgram(sym_text(p.PROGRAM), eli::Getint(prop::Value, p.rcvLimit, kDefaultReceiveLimit),
                           sym_text(p.HOSTNAME), eli::Getint(prop::Value, p.PORTNO, 0), policy_text);
}

PTGNode TransformProgram(PTGNode transform_text) {
  return PTGtransformProgram(transform_text ? transform_text : PTGText("0"));
}

PTGNode ParseProgram() { return PTGText("return [GPP 0]\n"); }

void WritePrograms() {
  PTGNode transform = TransformProgram(program_text(ProgramNames.transform));
  PTGNode policy = PolicyProgram(program_text(ProgramNames.policy));
  PTGNode parse = ParseProgram();
  if (OutputBaseKey != eli::NoKey) {
    // The chain stops at the first failure: if the policy cannot be written, the parse file is
    // neither tried nor recorded. However many files are left out, the run counts as one failure.
    bool written = write_program(kTransformFile, transform) && write_program(kPolicyFile, policy) &&
                   write_program(kParseFile, parse);
    if (!written) ++g_output_failures;
  }
  evtprintf("pid is %d", static_cast<int>(::getpid()));
}

int OutputFailures() { return g_output_failures; }

void ResetOutput() {
  g_output_failures = 0;
  g_written.clear();
}

std::vector<WrittenProgram> TakeWrittenPrograms() { return std::exchange(g_written, {}); }

}  // namespace zorm
