// The owner of the interpreter's own tables: the debug level of the command
// tree ("amidebug"), the switches of batch script runs ("batch_config"),
// the counts of the last run ("batch_stats") and its failed command lines
// ("batch_commands"). Their state lives in the owning process for its whole
// life; only the batch_config row is kept in the stored configuration, and
// its changes reach the owner before the broker stores them.
//
// The module that runs the CLI shell service owns the tables; every other
// module reaches them through the broker.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

#include "amitables_schema.h"

namespace cairn {

class amidebug_iterator final : public amidebugBaseTable {
 public:
  using amidebugBaseTable::amidebugBaseTable;

 protected:
  cairn_err get_imp() override;     // the level; never the method
  cairn_err modify_imp() override;  // the level when given; the method is ignored
};

class batch_config_iterator final : public batch_configBaseTable {
 public:
  using batch_configBaseTable::batch_configBaseTable;

  static bool abort;      // "abort" is on
  static bool recording;  // "recording" is on

 protected:
  // The row with the current switches for the fields it lacks.
  cairn_err get_imp() override;
  // A change of the stored row, about to be stored: takes the switches it
  // gives; turning recording off forgets the recorded commands. Never
  // refused.
  cairn_err modify_imp() override;
  cairn_err create_imp() override { return modify_imp(); }
};

class batch_stats_iterator final : public batch_statsBaseTable {
 public:
  using batch_statsBaseTable::batch_statsBaseTable;

  static uint32_t success;
  static uint32_t fail;
  static std::tm lasttime;

 protected:
  cairn_err get_imp() override;  // 37 while both counts are 0
  cairn_err next_imp() override;
};

class batch_commands_iterator final : public batch_commandsBaseTable {
 public:
  using batch_commandsBaseTable::batch_commandsBaseTable;

  // Records one failed command; a line already recorded keeps its text.
  // Nothing while recording is stopped for lack of memory.
  static void add(unsigned line, const std::string& command);
  // Forgets every recorded command and resumes recording.
  static void reset();

  static std::map<unsigned, std::string> commandlist;
  static bool outOfMemory;

  // The free-memory probe of add: true when a block of `bytes` could be
  // had. The module heap's by default; tests put a limit in its place.
  static bool (*memoryAvailable)(size_t bytes);

 protected:
  cairn_err get_imp() override;   // the line's command, or 37
  cairn_err next_imp() override;  // the first line after the row's, or 37
};

}  // namespace cairn
