// The lint of one predicate: the request to the vSwitch's compiler, the
// bounded wait for its answer in the caller's process, and the dependency
// files the compiler leaves.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "ose/bytes.h"
#include "ose/files.h"
#include "strata/babel/babel.h"
#include "strata/babel/babel_signals.h"
#include "utils/dbg.h"
#include "utils/receive_own.h"

namespace strata {

namespace {

using namespace babel;

// The lints of this process, told apart by their tags.
uint32_t g_nextTag = 1;

// The names of a dependency file, one a line; false when it is missing,
// too long, or holds a name longer than a name may be.
bool read_dependencies(const std::string& file, std::vector<std::string>& names) {
  const int fd = ose::open(file.c_str(), ose::EFS_O_RDONLY);
  if (fd < 0) return false;
  constexpr size_t kLimit = Babel::kMaxDependencies * (Babel::kMaxDependencyName + 1);
  std::string text;
  char chunk[512];
  ssize_t got = 0;
  while ((got = ose::read(fd, chunk, sizeof chunk)) > 0 && text.size() <= kLimit) text.append(chunk, size_t(got));
  ose::close(fd);
  if (got < 0 || text.size() > kLimit) return false;
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view name = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (name.empty()) continue;
    if (name.size() > Babel::kMaxDependencyName || names.size() == Babel::kMaxDependencies) return false;
    names.emplace_back(name);
  }
  return true;
}

bool read_all_dependencies(uint16_t vSwitch, BabelDependencies& deps, std::string& error) {
  const struct {
    const char* file;
    std::vector<std::string>* names;
  } files[] = {{"parsedVariable.dep", &deps.parsedVariables},
               {"parsedList.dep", &deps.parsedLists},
               {"derivedVariable.dep", &deps.derivedVariables}};
  for (const auto& [file, names] : files)
    if (!read_dependencies(Babel::path(vSwitch, file), *names)) {
      deps.clear();
      error = std::string("PolicyCompiler dependency file ") + file + " unreadable\n";
      return false;
    }
  return true;
}

ose::SIGNAL* lint_request(const std::string& predicate, bool usePending, uint16_t vSwitch, uint32_t tag) {
  ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(BabelLintRequest::kText + predicate.size() + 1), kBabelLint);
  ose::put16(sig, BabelHeader::kWord, BabelHeader::kWordValue);
  ose::put16(sig, BabelHeader::kVSwitch, vSwitch);
  ose::put32(sig, BabelLintRequest::kTag, tag);
  ose::put8(sig, BabelLintRequest::kUsePending, usePending);
  ose::put16(sig, BabelLintRequest::kLength, uint16_t(predicate.size()));
  std::memcpy(reinterpret_cast<char*>(sig) + BabelLintRequest::kText, predicate.data(), predicate.size());
  ose::put8(sig, BabelLintRequest::kText + predicate.size(), 0);
  return sig;
}

// The answer's verdict and error text, read only as far as it holds them.
bool read_answer(ose::SIGNAL* answer, std::string& error) {
  const size_t size = ose::sigsize(&answer);
  if (size < BabelLintAnswer::kText) {
    error = "PolicyCompiler answer too short\n";
    return false;
  }
  const size_t claimed = ose::get16(answer, BabelLintAnswer::kLength);
  const size_t length = std::min({claimed, size - BabelLintAnswer::kText, BabelLintAnswer::kMaxError});
  error.assign(reinterpret_cast<const char*>(answer) + BabelLintAnswer::kText, length);
  if (const size_t nul = error.find('\0'); nul != std::string::npos) error.resize(nul);
  return ose::get32(answer, BabelLintAnswer::kResult) == 0;
}

enum class Outcome { kAnswered, kGone, kTimedOut };

// Sends the request and waits for its answer or the compiler's end, until
// kLintTimeoutMs after `start` (the clock's ms, which wrap).
Outcome ask(ose::PROCESS compiler, ose::SIGNAL* request, uint32_t tag, ose::OSTICK start, ose::SIGNAL** answer) {
  ose::SIGNAL* gone = ose::alloc(4, kBabelGone);
  ose::OSATTREF ref = ose::attach(&gone, compiler);
  ose::send(&request, compiler);
  static constexpr ose::SIGSELECT kSelection[] = {2, kBabelLintDone, kBabelGone};
  for (;;) {
    const ose::OSTICK elapsed = ose::get_ticks() - start;
    const ose::OSTIME left = elapsed < Babel::kLintTimeoutMs ? Babel::kLintTimeoutMs - elapsed : 0;
    ose::SIGNAL* sig = utils::receive_own(kSelection, compiler, left, [](ose::SIGNAL*) { return true; });
    if (!sig) {
      ose::detach(&ref);
      return Outcome::kTimedOut;
    }
    if (ose::get32(sig, 0) == kBabelGone) {
      ose::free_buf(&sig);
      return Outcome::kGone;
    }
    if (ose::sigsize(&sig) >= BabelLintAnswer::kResult && ose::get32(sig, BabelLintAnswer::kTag) == tag) {
      ose::detach(&ref);
      *answer = sig;
      return Outcome::kAnswered;
    }
    utils::dbgprintf("babel: lint answer without tag %u freed\n", unsigned(tag));
    ose::free_buf(&sig);
  }
}

}  // namespace

std::string Babel::path(uint16_t vSwitch, const char* file) {
  char text[96];
  std::snprintf(text, sizeof text, "/ram/%s.%d/%s", kBabelName, int(vSwitch), file);
  return text;
}

ose::PROCESS Babel::find(uint16_t vSwitch) {
  char name[32];
  std::snprintf(name, sizeof name, "%s.%d", kBabelName, int(vSwitch));
  ose::PROCESS pid = 0;
  return ose::hunt(name, 0, &pid, nullptr) ? pid : 0;
}

bool Babel::lint(const std::string& predicate, bool usePending, std::string& error, BabelDependencies& deps,
                 uint16_t vSwitch) {
  deps.clear();
  error.clear();
  if (predicate.size() > BabelLintRequest::kMaxPredicate) {
    error = "Predicate too long\n";
    return false;
  }
  ose::Stat st{};
  if (usePending && ose::stat(path(vSwitch, "pendingConfig.h").c_str(), &st) != 0) {
    error = "PolicyCompiler pending configuration missing\n";
    return false;
  }
  const uint32_t tag = g_nextTag++;
  const ose::OSTICK start = ose::get_ticks();
  // A compiler that ends while it is asked is asked again once, when it
  // has come back.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ose::PROCESS compiler = find(vSwitch);
    if (!compiler) break;
    ose::SIGNAL* answer = nullptr;
    const Outcome outcome = ask(compiler, lint_request(predicate, usePending, vSwitch, tag), tag, start, &answer);
    if (outcome == Outcome::kTimedOut) break;
    if (outcome == Outcome::kGone) continue;
    const bool compiles = read_answer(answer, error);
    ose::free_buf(&answer);
    return compiles && read_all_dependencies(vSwitch, deps, error);
  }
  error = kNotRunning;
  return false;
}

}  // namespace strata
