/*
 * Runs one compilation over state that is global to the process. RunCompilation waits for the
 * semaphore, lets compile read the command line and run the parser, and takes the result, programs
 * and listing before finish clears the globals. The exceptions that abandon a compilation are
 * caught there, so the listing and the cleanup still follow. The semaphore is signalled last, when
 * the state is clear for the next caller.
 */
#include "strata/babel/zorm/driver.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kit/eli/clp.h"
#include "kit/eli/envmod.h"
#include "kit/eli/input.h"
#include "kit/eli/obstack.h"
#include "kit/eli/oil.h"
#include "kit/eli/strings.h"
#include "ose/ose.h"
#include "strata/babel/zorm/analysis.h"
#include "strata/babel/zorm/code_select.h"
#include "strata/babel/zorm/command_line.h"
#include "strata/babel/zorm/field_lists.h"
#include "strata/babel/zorm/matcher.h"
#include "strata/babel/zorm/names.h"
#include "strata/babel/zorm/output.h"
#include "strata/babel/zorm/parser.h"
#include "strata/babel/zorm/ptg.h"
#include "strata/babel/zorm/report.h"
#include "strata/babel/zorm/tree.h"

namespace zorm {
namespace {

SourceParser g_parser = ParseSource;
ose::SEMAPHORE* g_semaphore = nullptr;
std::string g_last_listing;

// The text goes through "%s" so that a percent sign in it is not read as a format.
[[noreturn]] void out_of_memory(const char* what) { OSEpanic("%s", what); }

// Keeps its own pointer, so the semaphore that was waited for is the one signalled, even if
// SetCompilationSemaphore installs another meanwhile. With a null pointer both steps do nothing.
class HeldSemaphore {
 public:
  explicit HeldSemaphore(ose::SEMAPHORE* sem) : sem_(sem) {
    if (sem_) ose::wait_sem(sem_);
  }
  HeldSemaphore(const HeldSemaphore&) = delete;
  HeldSemaphore& operator=(const HeldSemaphore&) = delete;
  ~HeldSemaphore() {
    if (sem_) ose::signal_sem(sem_);
  }

 private:
  ose::SEMAPHORE* sem_;
};

void compile(int argc, char* argv[]) {
  if (!eli::RunCommandLine(argc, argv, clp_init, SourceFileName)) {
    message(ERROR, eli::CatStrStr("can not open the source file ", SourceFileName()), 0, nullptr);
    return;
  }
  InitPreDef();
  InitTree();
  TP_init();
  if (!g_parser) OSEpanic("no parser for zorm sources is installed");
  g_parser();
}

void write_listing() {
  // Stored before the early returns, so LastListing has the text even with no source name or when
  // the file cannot be opened.
  g_last_listing = ListingText();
  const char* source = SourceFileName();
  if (!source) return;
  const char* name = ListingName(source);
  if (FileHolds(name, g_last_listing)) return;
  std::FILE* file = std::fopen(name, "w");
  if (!file) {
    evtprintf("the listing %s can not be written", name);
    return;
  }
  std::fwrite(g_last_listing.data(), 1, g_last_listing.size(), file);
  std::fclose(file);
}

// Every global of a compilation back to its start.
void finish() {
  FreeTree();
  TP_finalize();
  ResetCodeSelection();
  ResetAnalysis();
  ResetSourceStatements();
  extlist_finalize();
  ClearCommandLine();
  eli::ResetEnvironments();
  eli::ResetDefTable();
  eli::ResetOil();
  eli::ResetInputs();
  eli::ResetStringTables();
  eli::curpos = eli::NoCoord;
  Predef = PredefinedKeys{};
  ResetPtg();
  ResetOutput();
  ResetReports();
  eli::SetAllocFailureHandler(nullptr);
}

}  // namespace

void SetSourceParser(SourceParser parser) { g_parser = parser; }

void SetCompilationSemaphore(ose::SEMAPHORE* sem) { g_semaphore = sem; }

ose::SEMAPHORE* CompilationSemaphore() { return g_semaphore; }

const std::string& LastListing() { return g_last_listing; }

const char* ListingName(const char* source) {
  std::string name = source;
  std::size_t base = name.rfind('/');
  // Dots in directories are kept: lib.d/a.b.c is cut at the first dot after the slash and gives
  // lib.d/a.err.
  base = base == std::string::npos ? 0 : base + 1;
  std::size_t dot = name.find('.', base);
  if (dot != std::string::npos) name.erase(dot);
  name += ".err";
  return eli::StringTable(eli::stostr(name.data(), static_cast<int>(name.size())));
}

Compilation RunCompilation(int argc, char* argv[]) {
  HeldSemaphore held(g_semaphore);
  Compilation done;
  eli::SetAllocFailureHandler(out_of_memory);
  try {
    compile(argc, argv);
    // Two ERROR reports and one output failure give 3.
    done.result = static_cast<std::uint32_t>(ErrorCount[ERROR] + OutputFailures());
  } catch (const CompilationAbandoned&) {
    done.result = kCompilationAbandoned;
  } catch (const std::bad_alloc&) {
    evtprintf("out of memory");
    done.result = kCompilationAbandoned;
  }
  done.programs = TakeWrittenPrograms();
  try {
    // Needs the source name from the string table, so it must run before finish.
    write_listing();
  } catch (const CompilationAbandoned&) {
    done.result = kCompilationAbandoned;
  } catch (const std::bad_alloc&) {
    evtprintf("out of memory writing the listing");
    done.result = kCompilationAbandoned;
  }
  done.listing = g_last_listing;
  // The results are in done by now, so clearing the globals leaves them whole.
  finish();
  return done;
}

std::uint32_t zorm_main(int argc, char* argv[]) { return RunCompilation(argc, argv).result; }

}  // namespace zorm
