// A safe Tcl 8.6 interpreter holding the model of the policy engine's
// commands (test/policy_model.tcl) and the programs loaded beside it: what
// the tests load compiled programs into.
#pragma once

#include <string>
#include <vector>

struct Tcl_Interp;

namespace zorm::test {

class ModelInterpreter {
 public:
  // The model from `modelFile`; a model that does not load is a failure of
  // the test.
  explicit ModelInterpreter(const std::string& modelFile);
  ModelInterpreter(const ModelInterpreter&) = delete;
  ModelInterpreter& operator=(const ModelInterpreter&) = delete;
  ~ModelInterpreter();

  // The program's handle; a top-level return is a success, anything else
  // sets *error.
  std::string load(const std::string& text, std::string* error);
  // The command's result, or "error: " and its message.
  std::string eval(const std::string& command);

 private:
  Tcl_Interp* interp_;
};

// The decisions of the program `program` over `messages` (each the fields
// of one message, as `decide` takes them), in a fresh interpreter with the
// model of `modelFile`; a program that does not load is a failure of the
// test.
std::vector<std::string> decisions(const std::string& modelFile, const std::string& program,
                                   const std::vector<std::string>& messages);

// A whole file's text, empty when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace zorm::test
