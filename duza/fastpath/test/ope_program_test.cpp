// Installing program texts: each refusal with its text, the commands that
// reach out hidden while a text runs, and only a live program's handle of
// the kind asked for taken.
#include "duza/fastpath/ope_program.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <string>

namespace ObjectProcessing {
namespace {

// Checks how loadProgram runs a text and turns the result of its last command into a program
// handle. An empty Program is enough, since the registry is asked about handles and kinds and no
// program is run. The policyProgram command registers such an object and answers with its handle,
// which loadProgram then looks up in the same registry. A refusal comes back as a text and leaves
// the handle at 0.
struct Program {};

class OpeCore : public ::testing::Test {
 protected:
  void SetUp() override {
    interp_ = Tcl_CreateInterp();
    // The fixture travels as client data, because a Tcl callback is a plain function and has no
    // other way to this test's registry.
    Tcl_CreateObjCommand(interp_, "policyProgram", makeProgram, this, nullptr);
  }
  // Deleting the interpreter here, before the members are destroyed, ensures its command cannot
  // reach a registry that is gone.
  void TearDown() override { Tcl_DeleteInterp(interp_); }

  // policyProgram ?kind?: a new program in the registry, its handle.
  static int makeProgram(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    auto* self = static_cast<OpeCore*>(data);
    // objc counts the command's own name, so a value above 1 means an argument was given. Its text
    // is not read: "parse" is just one way to ask for the other kind.
    const HandleKind kind = objc > 1 ? HandleKind::ParseProgram : HandleKind::PolicyProgram;
    (void)objv;
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(self->registry_.add(kind, std::make_unique<Program>())));
    return TCL_OK;
  }

  // A null error means success and becomes an empty string, so one comparison covers both
  // outcomes.
  std::string load(const char* text, uint32_t* handle) {
    const char* error = loadProgram(interp_, registry_, HandleKind::PolicyProgram, text, handle);
    return error ? error : "";
  }

  Tcl_Interp* interp_ = nullptr;
  HandleRegistry registry_;
};

TEST_F(OpeCore, LoadProgramRefusals) {
  HandleRegistry other;
  // A live program of the right kind, but in a registry that loadProgram is not given.
  const uint32_t foreign = other.add(HandleKind::PolicyProgram, std::make_unique<Program>());
  const struct {
    const char* text;
    std::string error;
  } cases[] = {
      {nullptr, "NULL Policy program"},
      {"", "Policy program is 0 length, not installing"},
      {"error {no such predicate}", "no such predicate"},
      {"break", "invoked \"break\" outside of a loop"},
      {"set x abc", "Can't find program"},
      {"expr 0", "result is NULL"},
      {"expr 12345", "Can't find program"},
      {"policyProgram parse", "Can't find program"},
      {"set f [open /etc/passwd]", "invalid command name \"open\""},
      {"exec ls", "invalid command name \"exec\""},
      {"file exists /", "invalid command name \"file\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "null");
    // Starts at a value no refusal should leave, so the 0 checked below must have been written by
    // loadProgram.
    uint32_t handle = 99;
    EXPECT_EQ(load(c.text, &handle), c.error);
    EXPECT_EQ(handle, 0u);
  }
  uint32_t handle = 99;
  EXPECT_EQ(load(("expr " + std::to_string(foreign)).c_str(), &handle), "Can't find program")
      << "another interpreter's program";
  // An interpreter that lets exceptions through ends a text with any code.
  Tcl_AllowExceptions(interp_);
  // The same text gave Tcl's own message in the table above. With exceptions allowed, the break
  // code itself comes back and needs its own refusal.
  EXPECT_EQ(load("break", &handle), "TCL installation error");
}

TEST_F(OpeCore, LoadProgramTakesTheLastCommandsProgram) {
  uint32_t handle = 0;
  EXPECT_EQ(load("set a 1\npolicyProgram", &handle), "");
  EXPECT_NE(registry_.find<Program>(handle, HandleKind::PolicyProgram), nullptr);
  uint32_t again = 0;
  EXPECT_EQ(load("return [policyProgram]", &again), "") << "TCL_RETURN is a success";
  // Each run of policyProgram registers another object, so a repeated handle would mean the first
  // result was reused.
  EXPECT_NE(again, handle);
  // The loads above hid "open" while they ran. A count of 1 shows that it is visible again
  // afterwards.
  ASSERT_EQ(Tcl_Eval(interp_, "llength [info commands open]"), TCL_OK);
  EXPECT_STREQ(Tcl_GetStringResult(interp_), "1") << "exposed again for the shell";
}

}  // namespace
}  // namespace ObjectProcessing
