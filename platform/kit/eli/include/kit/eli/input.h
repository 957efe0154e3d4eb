// Input files of the scanner: a stack, the newest on top, so an included
// file is read to its end before the file that included it goes on.
#pragma once

#include <string>

namespace eli {

struct InputFile {
  std::string name;  // "" for standard input
  std::string text;  // the whole content, read when the file is opened
  std::size_t offset = 0;
};

// Opens the named file as the scanner's next input; false (and nothing
// pushed) when it cannot be read. A null name opens standard input, whose
// text is read when the scanner first asks for it (ReadInput).
bool NewInput(const char* name);
InputFile* CurrentInput();  // null when no input is open
// Reads standard input for an input opened on it; files are read already.
void ReadInput(InputFile* input);
// Closes the current input, uncovering the one below.
void PopInput();
int NumberOfInputs();
void ResetInputs();

}  // namespace eli
