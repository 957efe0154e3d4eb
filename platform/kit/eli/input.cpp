/*
 * Keeps the open inputs as a stack whose last element is current. A named file is read whole
 * before it is pushed, while standard input is pushed empty and filled by ReadInput.
 */
#include "kit/eli/input.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

namespace eli {
namespace {

struct Stack {
  // Held by pointer, so an InputFile stays in place when a nested input makes the vector grow.
  std::vector<std::unique_ptr<InputFile>> files;
};

Stack& stack() {
  static Stack s;
  return s;
}

}  // namespace

bool NewInput(const char* name) {
  auto input = std::make_unique<InputFile>();
  if (name) {
    std::ifstream file(name, std::ios::binary);
    if (!file) return false;
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) return false;
    input->name = name;
    input->text = text.str();
  }
  stack().files.push_back(std::move(input));
  return true;
}

InputFile* CurrentInput() { return stack().files.empty() ? nullptr : stack().files.back().get(); }

void ReadInput(InputFile* input) {
  // Text already read is kept, so a repeated call does not replace it.
  if (!input || !input->name.empty() || !input->text.empty()) return;
  input->text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

void PopInput() {
  if (!stack().files.empty()) stack().files.pop_back();
}

int NumberOfInputs() { return static_cast<int>(stack().files.size()); }

void ResetInputs() { stack().files.clear(); }

}  // namespace eli
