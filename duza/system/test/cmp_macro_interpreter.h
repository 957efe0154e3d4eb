// Test support: the command processor's walk of a macro over its table, as
// far as the six programs use it: the saves into the flight words, the
// message each entry builds, the branch on each command's return, the
// return record that ends the macro. Returns come from a script. A walk
// that leaves the table, meets an entry it cannot run or goes on past its
// step limit stops with a failure, so a broken table never hangs a test.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace duza::test {

struct MacroCommand {
  uint32_t entry;               // the table entry that sent it
  std::vector<uint32_t> words;  // the message, Size bytes of it
  uint32_t returnNumber;        // 2 for a send with NoAck, else 0
  uint32_t code() const { return (words[0] >> 21) & 0x7F; }
  uint32_t dest() const { return words[0] >> 28; }
};

struct MacroRun {
  enum class End { Returned, NotValid, OutsideTable, BadEntry, NoEnd };
  End end = End::NoEnd;
  uint32_t entry = 0;            // where the walk stopped
  std::vector<uint32_t> record;  // the return record (Returned)
  std::vector<MacroCommand> commands;
  std::string why;  // what stopped a failed walk
  uint32_t status() const { return record.empty() ? 0xFFFFFFFF : (record[0] >> 16) & 0x1F; }
};

// The return of a command: its words from word 0, the status in word 0
// bits 20:16.
using MacroScript = std::function<std::vector<uint32_t>(const MacroCommand&)>;

// Walks macro `macro` of the 32768-byte `table` from the data record's
// words, for at most `maxSteps` entries.
MacroRun runMacro(const uint8_t* table, uint32_t macro, const std::vector<uint32_t>& record, const MacroScript& script,
                  uint32_t maxSteps = 64);

}  // namespace duza::test
