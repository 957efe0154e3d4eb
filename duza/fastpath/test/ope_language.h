// An interpreter with the policy language's commands over an Extraction of
// the test's own, as the engine builds its own: program texts run through
// it and the objects they build are evaluated on parsed objects.
#pragma once

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include "duza/fastpath/fldparse.h"
#include "duza/fastpath/ope_context.h"
#include "duza/fastpath/ope_handles.h"
#include "duza/fastpath/ope_object_parse.h"
#include "duza/fastpath/ope_policy.h"
#include "duza/fastpath/ope_policy_commands.h"
#include "duza/fastpath/ope_verbs.h"

namespace ObjectPolicy::test {

using ObjectProcessing::HandleKind;

class Language : public ::testing::Test {
 protected:
  void SetUp() override {
    duza::fldparse_init();
    interp_ = Tcl_CreateInterp();
    ASSERT_TRUE(ObjectProcessing::Persistence::Initialize(interp_, registry_));
    ASSERT_TRUE(ObjectParse::Initialize(interp_, registry_, extraction_));
    ASSERT_TRUE(ObjectPolicy::Initialize(interp_, registry_, extraction_, print));
    printed().clear();
  }
  void TearDown() override { Tcl_DeleteInterp(interp_); }

  // The script's result, or "ERROR: " and the message.
  std::string run(const std::string& script) {
    const int code = Tcl_Eval(interp_, script.c_str());
    const std::string result = Tcl_GetStringResult(interp_);
    return code == TCL_OK ? result : "ERROR: " + result;
  }

  // The predicate a script builds (failing the test when it builds none).
  Predicate* predicate(const std::string& script) {
    const std::string handle = run(script);
    auto* built =
        registry_.find<Predicate>(handle.rfind("ERROR", 0) == 0 ? 0 : std::stoll(handle), HandleKind::PolicyPredicate);
    EXPECT_NE(built, nullptr) << script << ": " << handle;
    return built;
  }

  // Whether the predicate a script builds holds for the current object.
  bool holds(const std::string& script) {
    Predicate* built = predicate(script);
    return built != nullptr && (*built)(&context_);
  }

  // The verb a script builds, or null.
  Verb* verb(const std::string& script) {
    const std::string handle = run(script);
    auto* built = registry_.find<Verb>(handle.rfind("ERROR", 0) == 0 ? 0 : std::stoll(handle), HandleKind::PolicyVerb);
    EXPECT_NE(built, nullptr) << script << ": " << handle;
    return built;
  }

  // Runs the verb chain a script builds on the context.
  void act(const std::string& script) {
    if (Verb* built = verb(script)) (*built)(context_);
  }

  // The program a script builds, or null.
  Program* program(const std::string& script) {
    const std::string handle = run(script);
    auto* built =
        registry_.find<Program>(handle.rfind("ERROR", 0) == 0 ? 0 : std::stoll(handle), HandleKind::PolicyProgram);
    EXPECT_NE(built, nullptr) << script << ": " << handle;
    return built;
  }

  // Parses `object` and runs the program on it with a fresh context.
  void evaluate(Program* built, const std::string& object, bool request = true) {
    parse(object, request);
    ASSERT_EQ(extraction_.badHeaderMsg, nullptr) << object;
    context_ = {};
    context_.localPort = 8443;
    if (built != nullptr) (*built)(&context_);
  }

  // Parses `object` (a request when `request`) into the Extraction, from a
  // buffer with the parser's two bytes of room.
  void parse(const std::string& object, bool request = true) {
    buffer_ = std::make_unique<char[]>(object.size() + 2);
    object.copy(buffer_.get(), object.size());
    // With the engine's own choice of parsers.
    duza::parseFields(buffer_.get(), static_cast<uint32_t>(object.size()), extraction_,
                      request ? tables_.requestTable : tables_.responseTable);
  }

  // A field of the test's own with the handle a "::DR" element would hold.
  uint32_t field(duza::Delineation& entry) {
    return registry_.add<ObjectParse::ExtractionEntry>(
        HandleKind::ExtractionEntry,
        std::make_unique<ObjectParse::ExtractionEntry>(ObjectParse::ExtractionEntry{&entry}));
  }

  // Registers a predicate of the test's own, as a command would.
  uint32_t add(std::unique_ptr<Predicate> built) {
    return registry_.add<Predicate>(HandleKind::PolicyPredicate, std::move(built));
  }

  static std::string& printed() {
    static std::string lines;
    return lines;
  }
  static int print(const char* format, ...) __attribute__((format(printf, 1, 2)));

  Tcl_Interp* interp_ = nullptr;
  ObjectProcessing::HandleRegistry registry_;
  duza::Extraction extraction_{};
  ObjectParse::FieldsProgram tables_{extraction_, 0};
  ObjectProcessing::Context context_;
  std::unique_ptr<char[]> buffer_;
};

inline int Language::print(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  printed() += line;
  return n;
}

// A text held as a field: present, and its bytes.
struct TextField {
  explicit TextField(const std::string& value) : text(value) {
    entry.start = entry.line = text.data();
    entry.end = text.data() + text.size();
    entry.length = static_cast<uint32_t>(text.size());
  }
  std::string text;
  duza::Delineation entry{};
};

// Counts its evaluations: a short cut or a missing cookie leaves it
// untouched.
struct Counting final : FieldTest {
  explicit Counting(bool answer, int* calls) : answer(answer), calls(calls) {}
  bool operator()(Context*) override { return ++*calls, answer; }
  bool operator()(Context*, const duza::Delineation*) override { return ++*calls, answer; }
  bool answer;
  int* calls;
};

}  // namespace ObjectPolicy::test
