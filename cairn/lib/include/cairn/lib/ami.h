// ami_base: the command interpreter's session, as the query parser and the
// field and value choices see it.
//
// The parser and the choices are driven by the session of a command-line
// user: they report through its command_handler operations, and they read
// and write a few items of its state (the contexts the user has entered,
// the command it runs, its debug and FTP modes, its command level, the
// target field of the getfield, monitor and clear commands, the candidates
// of the current completion). The interpreter's session, `ami`
// (cairn/ami/ami.h), implements this interface; other front ends (web,
// SNMP) hand the parser a plain command_handler, and then none of these
// items applies.
#pragma once

#include <string>
#include <vector>

#include "cairn/util/choice.h"
#include "cairn/util/refp.h"

namespace cairn {

class smdb_iterator;

// One entry of the session's context stack.
class ami_context : public refcount {
 public:
  // The kind of a context that holds the row the user has entered.
  static constexpr unsigned row = 5;

  virtual ~ami_context() = default;
  virtual unsigned kind() const = 0;
  // The iterator of the entered row (row contexts); null when the context
  // holds none.
  virtual smdb_iterator* iterator() const = 0;
};

class ami_base : public command_handler {
 public:
  // The commands whose parse the parser treats apart.
  enum class command { other, getfield, monitor, clear };

  // The context stack, outermost first.
  virtual std::vector<refp<ami_context>> openContexts() const = 0;
  // The command being run.
  virtual command runningCommand() const = 0;
  // An inner command runs inside a context (a show given in a row context).
  virtual bool inContextShow() const = 0;
  // Set by the debug command: hidden fields named "debug" may be used.
  virtual bool isDebugMode() const = 0;
  // In FTP mode "*" and ".." are plain characters of a value.
  virtual bool isFtpMode() const = 0;
  // The current command level, compared with a table's command level.
  virtual unsigned currentLevel() const = 0;
  // The field that the getfield, monitor and clear commands act on, named
  // by the parse ("" for none), and the index of its token (-1 for none).
  virtual void setTargetField(const std::string& name) = 0;
  virtual void setTargetToken(int index) = 0;
  // The candidates handed to choice() during the current completion.
  virtual std::vector<std::string> completionCandidates() const = 0;
  // One entry of the session's own listing (the inner commands of a
  // context and their fields).
  virtual void help(const std::string& text, const std::string& description, bool flag) = 0;
  using command_handler::help;

  // The iterators of the row contexts, outermost first.
  std::vector<smdb_iterator*> rowContexts() const;
};

}  // namespace cairn
