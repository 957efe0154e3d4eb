/*
 * Runs the processor before asking input for the name it found.
 */
#include "kit/eli/clp.h"

#include "kit/eli/input.h"

namespace eli {

bool RunCommandLine(int argc, char* argv[], CommandLineProcessor processor, InputFileName input) {
  processor(argc, argv);
  return NewInput(input());
}

}  // namespace eli
