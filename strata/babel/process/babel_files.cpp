// The compiler's directory and the compilations run in it.

#include "babel_files.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "ose/files.h"
#include "strata/babel/babel.h"
#include "strata/babel/babel_signals.h"
#include "strata/babel/process/babel_source.h"
#include "strata/babel/zorm/driver.h"
#include "strata/babel/zorm/ptg.h"

namespace strata::babel {

namespace {

// The compiler's own sources: "%" never stands in a name a source is
// named after, so they never meet an operator's.
constexpr const char* kAloneSource = "%alone.zs";
constexpr const char* kLintSource = "%lint.zs";
// The lint's source holds the predicate from this line on.
constexpr size_t kLintPredicateLine = 5;
// The predicates whose reading alone is kept, at most.
constexpr size_t kKeptPredicates = 4096;

// Eight hex digits with leading zeros: 0x1a gives "0000001a.tcl", 12 characters and the
// terminator.
std::string program_file(uint32_t handle) {
  char name[16];
  std::snprintf(name, sizeof name, "%08x.tcl", unsigned(handle));
  return name;
}

// The handle a program file is named after.
std::optional<uint32_t> program_handle(const std::string& file) {
  uint32_t handle = 0;
  const char* end = file.data() + file.size();
  const auto [at, fault] = std::from_chars(file.data(), end, handle, 16);
  // The number must end exactly after eight characters with ".tcl" behind it: "0000001a.tcl" gives
  // 0x1a, while "1a.tcl" stops after two digits and gives none.
  if (fault != std::errc() || at != file.data() + 8 || std::string(at, end) != ".tcl") return std::nullopt;
  return handle;
}

std::string listing_of(const std::string& source) { return source.substr(0, source.find('.')) + ".err"; }

// The error as the operator wrote the predicate: a position on the lint
// source's predicate lines counted from the predicate's first.
std::string predicate_position(const std::string& error, size_t lines) {
  size_t line = 0;
  const auto [end, fault] = std::from_chars(error.data(), error.data() + error.size(), line);
  if (fault != std::errc() || line < kLintPredicateLine || line >= kLintPredicateLine + lines) return error;
  return std::to_string(line - kLintPredicateLine + 1) + error.substr(size_t(end - error.data()));
}

std::string error_text(const std::string& error) {
  std::string text = error.empty() ? "PolicyCompiler refused the predicate" : error;
  text += "\n";
  // The limit counts the line end, so a text of 512 characters or more loses it.
  if (text.size() > BabelLintAnswer::kMaxError) text.resize(BabelLintAnswer::kMaxError);
  return text;
}

std::string lines_of(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return text;
}

}  // namespace

BabelFiles::BabelFiles(uint16_t vSwitch) {
  name_ = std::string(kBabelName) + "." + std::to_string(vSwitch);
  dir_ = "/ram/" + name_;
}

// Has to run before any compilation: while linuxDir_ is empty, compile and both lint paths refuse.
// Program files already in the directory are entered in unkept_, so that programLength and
// removePrograms know them.
void BabelFiles::prepare() {
  ose::mkdir(dir_.c_str());
  linuxDir_ = ose::linux_directory(dir_.c_str());
  if (ose::DIR* walk = ose::opendir(dir_.c_str())) {
    while (const ose::dirent* entry = ose::readdir(walk))
      if (const std::optional<uint32_t> handle = program_handle(entry->d_name)) unkept_.insert(*handle);
    ose::closedir(walk);
  }
}

bool BabelFiles::write(const std::string& file, const std::string& text) const {
  // An unchanged file is not written again (see zorm::FileHolds).
  if (!linuxDir_.empty() && zorm::FileHolds((linuxDir_ + "/" + file).c_str(), text)) return true;
  const int fd = ose::open(path(file).c_str(), ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC);
  if (fd < 0) return false;
  // The text goes out in one call, and a short write counts as a failure; an empty text needs only
  // the truncating open.
  const bool written = text.empty() || ose::write(fd, text.data(), text.size()) == ssize_t(text.size());
  return ose::close(fd) == 0 && written;
}

// A missing file reads like an empty one, and a read error ends the text early without a sign to
// the caller.
std::string BabelFiles::read(const std::string& file) const {
  std::string text;
  const int fd = ose::open(path(file).c_str(), ose::EFS_O_RDONLY);
  if (fd < 0) return text;
  char chunk[4096];
  ssize_t got;
  while ((got = ose::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, size_t(got));
  ose::close(fd);
  return text;
}

uint32_t BabelFiles::run(const std::string& source, std::initializer_list<std::string> options) {
  std::vector<std::string> words{"zorm"};
  words.insert(words.end(), options);
  words.push_back(linuxDir_ + "/" + source);
  std::vector<char*> argv;
  // argv points into the strings of `words`, so `words` must be complete before this loop and stay
  // unchanged until the compilation returns.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  zorm::Compilation done = zorm::RunCompilation(int(words.size()), argv.data());
  // Remembered so that `listing` can answer for the latest source from memory; the next run
  // replaces it.
  lastSource_ = source;
  lastListing_ = std::move(done.listing);
  keepPrograms(done.programs);
  return done.result;
}

uint32_t BabelFiles::compile(const std::string& source, const std::string& text, const char* mode, uint32_t base) {
  // Answers 1 without running the compiler when there is no directory or the source cannot be
  // written.
  if (linuxDir_.empty() || !write(source, text)) return 1;
  return run(source, {mode, "-o", std::to_string(base)});
}

// Moves each handle to one side: a whole program's text is kept in memory, any other is only noted
// as a file. Erasing from the other side keeps an older text from being served after a
// recompilation. The texts are moved out of `programs`.
void BabelFiles::keepPrograms(std::vector<zorm::WrittenProgram>& programs) {
  for (zorm::WrittenProgram& program : programs) {
    if (program.whole) {
      kept_[program.handle] = std::move(program.text);
      unkept_.erase(program.handle);
    } else {
      kept_.erase(program.handle);
      unkept_.insert(program.handle);
    }
  }
}

std::string BabelFiles::listing(const std::string& source) const {
  return source == lastSource_ ? lastListing_ : read(listing_of(source));
}

std::string BabelFiles::lintAlone(const std::string& predicate) {
  if (linuxDir_.empty() || !write(kAloneSource, predicate)) return "syntax error: the predicate cannot be written";
  run(kAloneSource, {});
  return listing(kAloneSource);
}

bool BabelFiles::parsesAlone(const std::string& predicate) {
  if (const auto known = parsedAlone_.find(predicate); known != parsedAlone_.end()) return known->second;
  // A predicate that could not be written or read through is asked again
  // next time: only the compiler's own answer is kept.
  if (linuxDir_.empty() || !write(kAloneSource, predicate)) return false;
  const bool finished = run(kAloneSource, {}) != zorm::kCompilationAbandoned;
  const bool parses = BabelSource::parsesAlone(listing(kAloneSource));
  // An abandoned run still gives this caller an answer, but it is not remembered.
  if (!finished) return parses;
  // The whole memory is dropped at the limit rather than single entries; predicates seen before
  // are then simply compiled again.
  if (parsedAlone_.size() >= kKeptPredicates) parsedAlone_.clear();
  parsedAlone_.emplace(predicate, parses);
  return parses;
}

// Tries the predicate alone first, then inside the lint source against the chosen configuration.
// Errors of the first step need no shift of position, since that source is the predicate itself;
// those of the second do.
BabelLintResult BabelFiles::lint(const std::string& predicate, bool usePending) {
  BabelLintResult result;
  BabelDependencies deps;
  const std::string alone = lintAlone(predicate);
  if (!BabelSource::parsesAlone(alone)) {
    result.error = error_text(BabelSource::firstError(alone));
  } else if (!write(kLintSource, BabelSource::lintText(predicate, usePending)) || run(kLintSource, {"-c"}) != 0) {
    const size_t lines = size_t(std::count(predicate.begin(), predicate.end(), '\n')) + 1;
    result.error = error_text(predicate_position(BabelSource::firstError(listing(kLintSource)), lines));
  } else {
    result.compiles = true;
    deps = BabelSource::dependencies(read(usePending ? BabelSource::kPendingConfig : BabelSource::kConfig), predicate);
  }
  // Written for a refused predicate too, with empty lists, so that names from an earlier lint do
  // not stay behind.
  const bool written = write("parsedVariable.dep", lines_of(deps.parsedVariables)) &&
                       write("parsedList.dep", lines_of(deps.parsedLists)) &&
                       write("derivedVariable.dep", lines_of(deps.derivedVariables));
  // A predicate already refused keeps its own error; only a success is turned into a refusal here.
  if (!written && result.compiles) {
    result.compiles = false;
    result.error = error_text("PolicyCompiler dependency files not written");
  }
  return result;
}

uint32_t BabelFiles::readProgram(uint32_t handle, uint32_t offset, uint8_t* data, uint32_t length) const {
  uint32_t got = 0;
  if (const auto kept = kept_.find(handle); kept != kept_.end()) {
    const std::string& text = kept->second;
    // Testing the offset first keeps the subtraction from wrapping. For a program of 1000 bytes,
    // offset 512 and length 512 give 488 bytes and kShort.
    got = offset < text.size() ? std::min(length, uint32_t(text.size() - offset)) : 0;
    std::copy_n(text.data() + std::min<size_t>(offset, text.size()), got, data);
  } else {
    const int fd = ose::open(path(program_file(handle)).c_str(), ose::EFS_O_RDONLY);
    if (fd < 0) return BabelChunk::kUnknownHandle;
    // If the seek fails nothing is read, and any length but 0 is answered with kShort.
    if (ose::lseek(fd, off_t(offset), SEEK_SET) == off_t(offset))
      for (ssize_t part; got < length && (part = ose::read(fd, data + got, length - got)) > 0;) got += uint32_t(part);
    ose::close(fd);
  }
  return got == length ? BabelChunk::kRead : BabelChunk::kShort;
}

uint32_t BabelFiles::programLength(uint32_t handle) const {
  if (const auto kept = kept_.find(handle); kept != kept_.end()) return uint32_t(kept->second.size());
  ose::Stat st{};
  // 0 stands for an unknown handle as well as for an empty file; a file whose handle is not in
  // unkept_ is not looked at.
  return unkept_.count(handle) && ose::stat(path(program_file(handle)).c_str(), &st) == 0 ? uint32_t(st.size) : 0;
}

void BabelFiles::removePrograms(uint32_t base) {
  for (uint32_t kind = 4; kind <= 6; ++kind) {
    const uint32_t handle = base + kind;
    // The sum makes both erasures run, where || would skip the second. Only known handles have
    // their file removed: base 0x100 covers 0x104 to 0x106.
    if (kept_.erase(handle) + unkept_.erase(handle) > 0) ose::unlink(path(program_file(handle)).c_str());
  }
}

}  // namespace strata::babel
