/*
 * Runs compiled policy programs in a Tcl interpreter so that tests can compare decisions as plain
 * strings. The constructor evaluates the model first, load() evaluates a program on top of it and
 * returns its result as the handle, and eval() runs commands that name that handle. Failures come
 * back as gtest failures or as text, not as exceptions.
 */
#include "strata/babel/zorm/model_interpreter.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <fstream>
#include <sstream>

namespace zorm::test {

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

ModelInterpreter::ModelInterpreter(const std::string& modelFile) {
  Tcl_FindExecutable(nullptr);
  interp_ = Tcl_CreateInterp();
  Tcl_MakeSafe(interp_);
  if (Tcl_Eval(interp_, read_file(modelFile).c_str()) != TCL_OK)
    ADD_FAILURE() << "the model does not load: " << Tcl_GetStringResult(interp_);
}

ModelInterpreter::~ModelInterpreter() { Tcl_DeleteInterp(interp_); }

std::string ModelInterpreter::load(const std::string& text, std::string* error) {
  int rc = Tcl_Eval(interp_, text.c_str());
  std::string result = Tcl_GetStringResult(interp_);
  if (rc != TCL_OK && rc != TCL_RETURN) *error = result;
  return result;
}

std::string ModelInterpreter::eval(const std::string& command) {
  if (Tcl_Eval(interp_, command.c_str()) != TCL_OK) return "error: " + std::string(Tcl_GetStringResult(interp_));
  return Tcl_GetStringResult(interp_);
}

std::vector<std::string> decisions(const std::string& modelFile, const std::string& program,
                                   const std::vector<std::string>& messages) {
  ModelInterpreter model(modelFile);
  std::string error;
  const std::string handle = model.load(program, &error);
  EXPECT_EQ(error, "") << program;
  std::vector<std::string> out;
  // The braces make the message a single Tcl argument without substitution: fields "a b" become
  // "decide <handle> {a b}". Braces inside a message must therefore balance.
  for (const std::string& m : messages) out.push_back(model.eval("decide " + handle + " {" + m + "}"));
  return out;
}

}  // namespace zorm::test
