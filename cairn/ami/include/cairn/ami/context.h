// The command modes a CLI session has entered: context, one entered mode,
// and SessionContextsVector, the session's stack of them.
//
// Entering a vSwitch, a vRouter or a row of a table whose command is also a
// mode pushes a context: the prompt shows it, the commands typed inside
// take their keys from its row, and the running-configuration writer
// re-enters it. The kinds of context (the generic row context the table
// commands create, the vSwitch and vRouter contexts) derive from context.
// A stack belongs to one session and is used only by its process.
#pragma once

#include <string>
#include <vector>

#include "cairn/external/externalize.h"
#include "cairn/lib/ami.h"
#include "cairn/util/refp.h"

namespace cairn {

class ami;
class amicmd;
class genericContext;

class context : public ami_context {
 public:
  enum ctxType : unsigned { SUBSCRIBER = 1, REALM = 2, GENERIC = ami_context::row };

  context(std::string name, ami* session, ctxType kind) : name(std::move(name)), session(session), kind_(kind) {}

  ctxType getCtxType() const { return kind_; }
  unsigned kind() const override { return kind_; }
  // The row the context stands on; none here.
  smdb_iterator* iterator() const override { return nullptr; }

  // What stands for the context in the prompt (the vSwitch name, ...).
  virtual std::string getContextData() const = 0;
  // The command path at which the context was opened.
  virtual std::string getPath() const = 0;
  // A generic context's: the command that entered the mode, and the key
  // values of its row; null and "" for the others.
  virtual const amicmd* getCommand() const { return nullptr; }
  virtual std::string getKeyText() const { return ""; }

  const std::string name;  // the command word that entered the mode
  ami* const session;

 private:
  const ctxType kind_;
};

// The mode of a table row, entered by a table command (the only kind the
// command engine pushes): its row, or the query of the rows it was entered
// for.
class genericContext : public context {
 public:
  // `op` is the row operation it was entered under (0 create, 2 modify).
  // Entering "vSwitch" or "vRouter" makes field 1 of the row the session's
  // vSwitch or vRouter number.
  genericContext(refp<smdb_iterator> it, ami* session, const std::string& name, const amicmd* cmd, unsigned op,
                 bool overQuery);

  std::string getContextData() const override { return data_; }
  std::string getPath() const override;
  const amicmd* getCommand() const override { return cmd_; }
  std::string getKeyText() const override { return keys_; }
  smdb_iterator* iterator() const override { return it_.get(); }

  // A context on the same row for the same command, not over a query.
  refp<genericContext> copy() const;
  // Shows the row with the show command the interpreter set, if any.
  void showCtx() const;

  const amicmd* showCmd = nullptr;
  const unsigned op;
  const bool overQuery;

 private:
  const amicmd* cmd_;
  refp<smdb_iterator> it_;
  std::string keys_;  // the row's key values, or the query's text
  std::string data_;  // what the prompt shows
};

// The stack, outermost first. The running-configuration writer re-enters
// it through externalize_contexts.
class SessionContextsVector : public std::vector<refp<context>>, public externalize_contexts {
 public:
  // The first context is named "vSwitch" (any letter case).
  bool haveVSwitchContext() const;
  // The first two are named exactly "vSwitch" and "vRouter".
  bool haveVRouterContext() const;
  // A context of that name (any letter case).
  bool haveThisContext(const std::string& name) const;
  // Takes the session's vSwitch and vRouter numbers from the first two
  // contexts when they are those modes, else from `candidate` (may be null)
  // when it is one; otherwise they stay.
  void resetSubRealmID(ami& session, const genericContext* candidate) const;

  std::string getCommandPathOfLastContext() const override;
  bool keyComesFromContext(const char* displayName, int depth) const override;
  unsigned copyKeysFromContext(smdb_iterator& it, bool asQueries) const override;
  void getContextCommandString(std::string& out, bool full) const override;
};

}  // namespace cairn
