// The policy compiler's stand-in: its process, its lint answers and the
// dependency files it leaves.

#include "strata/babel/fake_babel.h"

#include <cstdio>
#include <cstring>

#include "ose/bytes.h"
#include "ose/files.h"
#include "strata/babel/babel_handles.h"
#include "strata/babel/babel_signals.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace strata::babel::test {

namespace {

// The test's order to answer the held compile requests.
constexpr ose::SIGSELECT kAnswerHeld = 0x7E30;

// A handle that is unknown and one that stands for an object of another kind both give null, so
// the test's hook can cast what it gets to the type the request number implies.
void* resolved(uint32_t handle, BabelObject kind) {
  const std::optional<BabelHandleTarget> target = babel_resolveHandle(handle);
  return target && target->kind == kind ? target->object : nullptr;
}

// Truncating on open means that an empty text still leaves a file, an empty one, with nothing of
// the previous lint in it. A failed open is passed over in silence.
void write_file(const std::string& file, const std::string& text) {
  const int fd = ose::open(file.c_str(), ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC);
  if (fd < 0) return;
  if (!text.empty()) (void)ose::write(fd, text.data(), text.size());
  ose::close(fd);
}

// Each name ends with a newline, the last one too: "a" and "b" give "a\nb\n", and no names give an
// empty text.
std::string lines(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return text;
}

}  // namespace

void FakeBabel::start(ose::OSPRIORITY priority) {
  char name[32];
  std::snprintf(name, sizeof name, "%s.%d", kBabelName, int(vSwitch_));
  pid_ = ose::create_process(
      ose::OS_PRI_PROC, name, [this] { run(); }, 0, priority, 0, 0, nullptr, 0, 0);
  // The process begins only here, after pid_ has been stored, so answerHeld and kill have their
  // target from its first instruction on.
  ose::start(pid_);
}

void FakeBabel::serve() {
  pid_ = ose::current_process();
  run();
}

void FakeBabel::kill() {
  if (pid_ && ose::get_ptype(pid_) != ose::OS_ZOOMBIE) ose::kill_proc(pid_);
  pid_ = 0;
  // The kernel took back what the process held.
  held_.clear();
}

[[noreturn]] void FakeBabel::run() {
  char dir[32];
  std::snprintf(dir, sizeof dir, "/ram/%s.%d", kBabelName, int(vSwitch_));
  ose::mkdir(dir);
  // The layer finds the compiler by its name in the name service, where
  // the test's kernel runs one.
  utils::Dispatcher* dispatcher = nullptr;
  utils::EZNS* ezns = nullptr;
  ose::PROCESS nameServer = 0;
  // The hunt does not wait. Without a name server the dispatcher stays null, which the receive
  // loop tests before it offers a signal.
  if (ose::hunt("ose_ns", 0, &nameServer, nullptr)) {
    utils::dispatch_Init(&dispatcher);
    utils::ezns_Init(&ezns, dispatcher);
    // Skipping the "/ram/" prefix leaves the process name, so "/ram/babel.3" is registered as
    // "babel.3".
    utils::ezns_RegisterName(ezns, dir + std::strlen("/ram/"));
  }
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    // A signal the dispatcher takes is name service traffic. It must not reach `requests`, where
    // it would disturb the test's counts.
    if (dispatcher && utils::dispatch_Offer(dispatcher, &sig)) continue;
    const ose::SIGSELECT number = ose::get32(sig, 0);
    // Recorded before any decision, so silent, undersized and held requests are counted as well,
    // and so is the order to answer the held ones.
    requests.push_back(ose::test::SeenSignal::of(sig));
    if (number == endAt) ose::kill_proc(ose::current_process());
    // A silent stand-in answers nothing but the test's own order.
    const bool lint = !silent && number == kBabelLint && ose::sigsize(&sig) >= BabelLintRequest::kText;
    // The size is checked before any field is read. A request that is too short falls through to
    // the last branch and is freed without an answer.
    const bool compile = !silent && (number == kBabelCompileVs || number == kBabelCompileSg) &&
                         ose::sigsize(&sig) >= BabelCompile::kSize;
    if (number == kAnswerHeld) {
      ose::free_buf(&sig);
      std::vector<ose::SIGNAL*> held;
      // The list is emptied first because answerCompile gives each signal away, and held_ must not
      // keep pointers to signals already sent.
      held.swap(held_);
      for (ose::SIGNAL* request : held) answerCompile(request);
    } else if (lint) {
      answerLint(sig, ose::sender(&sig));
    } else if (compile) {
      if (holdCompiles)
        held_.push_back(sig);
      else
        answerCompile(sig);
    } else {
      ose::free_buf(&sig);
    }
  }
}

void FakeBabel::answerHeld() {
  ose::SIGNAL* order = ose::alloc(8, kAnswerHeld);
  ose::send(&order, pid_);
}

// The request's own buffer becomes the answer, its number raised by one: 0x3005 goes back as
// 0x3006. The hook sees the records before that, and `tamper` runs last, so it can change the
// number as well.
void FakeBabel::answerCompile(ose::SIGNAL* sig) {
  const ose::SIGSELECT number = ose::get32(sig, 0);
  const BabelObject kind = number == kBabelCompileVs ? BabelObject::kVirtualService : BabelObject::kServiceGroup;
  if (compile)
    compile(number, resolved(ose::get32(sig, BabelCompile::kObjectHandle), kind),
            resolved(ose::get32(sig, BabelCompile::kLayerHandle), BabelObject::kLayer));
  ose::put32(sig, 0, number + 1);
  if (tamper) tamper(sig);
  // The sender has to be read while the signal is still ours, since sending gives the buffer away.
  const ose::PROCESS from = ose::sender(&sig);
  ose::send(&sig, from);
}

// All three files are rewritten for each lint, so one without names clears what the lint before it
// left.
void FakeBabel::writeDependencies(const FakeLint& lint) {
  write_file(Babel::path(vSwitch_, "parsedVariable.dep"),
             lint.rawParsedVariables.empty() ? lines(lint.deps.parsedVariables) : lint.rawParsedVariables);
  write_file(Babel::path(vSwitch_, "parsedList.dep"), lines(lint.deps.parsedLists));
  write_file(Babel::path(vSwitch_, "derivedVariable.dep"), lines(lint.deps.derivedVariables));
}

FakeLint FakeBabel::againstPending(FakeLint lint) {
  lastPending.clear();
  // A file that cannot be opened reads as empty, and then every name that must be defined there
  // counts as missing.
  const int fd = ose::open(Babel::path(vSwitch_, "pendingConfig.h").c_str(), ose::EFS_O_RDONLY);
  char chunk[512];
  ssize_t got;
  while (fd >= 0 && (got = ose::read(fd, chunk, sizeof chunk)) > 0) lastPending.append(chunk, size_t(got));
  if (fd >= 0) ose::close(fd);
  // The space after the name keeps a prefix from matching: looking for "uri" finds "field :uri "
  // but not "field :uri2 ".
  const auto defined = [&](const std::string& name) {
    for (const char* statement : {"field :", "split :", "derived :"})
      if (lastPending.find(statement + name + " ") != std::string::npos) return true;
    return false;
  };
  // Every variable's expression must be defined too.
  for (size_t at = lastPending.find("field :"); requireDefinitions && lint.compiles && at != std::string::npos;
       at = lastPending.find("field :", at + 1)) {
    // The 7 is the length of " parse ", so `program` runs from there to the next space. A
    // definition differs from a use by the quote that follows the name, which is what the next
    // search asks for.
    const size_t parse = lastPending.find(" parse ", at) + 7;
    const std::string program = lastPending.substr(parse, lastPending.find(' ', parse) - parse);
    if (lastPending.find("parse " + program + " \"") == std::string::npos) {
      lint.compiles = false;
      lint.error = "undefined parse " + program + "\n";
    }
  }
  if (requireDefinitions && lint.compiles)
    for (const auto* names : {&lint.deps.parsedVariables, &lint.deps.parsedLists, &lint.deps.derivedVariables})
      for (const std::string& name : *names)
        if (!defined(name)) {
          lint.compiles = false;
          lint.error = "undefined name " + name + "\n";
        }
  // These refusals come last and replace an earlier error text. When several keys are present, the
  // last in map order supplies the text.
  for (const auto& [key, error] : refuseWhilePendingHolds)
    if (lastPending.find(key) != std::string::npos) {
      lint.compiles = false;
      lint.error = error;
    }
  return lint;
}

void FakeBabel::answerLint(ose::SIGNAL* sig, ose::PROCESS from) {
  const size_t length = ose::get16(sig, BabelLintRequest::kLength);
  const size_t room = ose::sigsize(&sig) - BabelLintRequest::kText;
  // The declared length is capped by the bytes the signal really holds: 10 declared with 4 present
  // reads 4. run() has already ensured that the subtraction for `room` cannot wrap.
  const std::string predicate(reinterpret_cast<const char*>(sig) + BabelLintRequest::kText, std::min(length, room));
  const uint32_t tag = ose::get32(sig, BabelLintRequest::kTag);
  const bool usePending = ose::get8(sig, BabelLintRequest::kUsePending) != 0;
  ose::free_buf(&sig);
  const auto found = lints.find(predicate);
  FakeLint lint = found == lints.end() ? FakeLint{} : found->second;
  if (usePending) lint = againstPending(lint);
  // The files are written before the answer goes out, so they are in place when the layer hears
  // the verdict.
  writeDependencies(lint);
  // The length field leaves out the terminating zero, which is sent all the same: "abc" has length
  // 3 and takes 4 bytes. A result of 0 means that the predicate compiles.
  const auto answer = [&](uint32_t withTag, bool compiles, const std::string& error) {
    ose::SIGNAL* out = ose::alloc(ose::OSBUFSIZE(BabelLintAnswer::kText + error.size() + 1), kBabelLintDone);
    ose::put16(out, BabelHeader::kWord, BabelHeader::kWordValue);
    ose::put16(out, BabelHeader::kVSwitch, vSwitch_);
    ose::put32(out, BabelLintAnswer::kTag, withTag);
    ose::put32(out, BabelLintAnswer::kResult, compiles ? 0 : 1);
    ose::put16(out, BabelLintAnswer::kLength, uint16_t(error.size()));
    std::memcpy(reinterpret_cast<char*>(out) + BabelLintAnswer::kText, error.c_str(), error.size() + 1);
    ose::send(&out, from);
  };
  // A stray answer says the opposite.
  if (strayFirst) answer(tag + 1000, !lint.compiles, "stray answer");
  answer(tag, lint.compiles, lint.error);
}

}  // namespace strata::babel::test
