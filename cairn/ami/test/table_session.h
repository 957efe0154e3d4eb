// Command lines run in one session of a load module over rows kept in
// memory (the tests' stand-in for the broker): what each line left and what
// the terminal showed.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ami_testing.h"
#include "cairn/ami/context.h"
#include "memory_store.h"

namespace cairn::test {

// What one line left: its state and the results of the table queries
// (key list, row list, row count, field value).
struct line_run {
  int state = 0;
  std::string keys, rows, count, field;
  std::string edited;  // the editor's line after a completion
};

struct session_run {
  std::vector<line_run> lines;
  std::string shown;                 // all that the terminal showed
  std::vector<std::string> writes;   // the store's writes ("modify_imp name=a ...")
  size_t stored = 0;                 // rows left in the store
  std::map<std::string, int> calls;  // the store's hooks run
};

struct store_setup {
  std::vector<std::vector<std::string>> rows;  // each the texts of its fields
  uint32_t accessMode = 7;
  std::function<void(memory_store&, ami&)> prepare;  // before the first line
  std::function<void(ami&)> after;                   // after the last line
  session_options options = {};
};

// What the session stood in after the last line.
struct standing_in {
  std::vector<std::string> contexts;  // each "name keys"
  std::string row;                    // the session's context data
  unsigned vSwitchNumber = 0;
  std::string mode;  // the session's directory

  // What records it, as a setup's `after`.
  std::function<void(ami&)> recorder() {
    return [this](ami& s) {
      for (const refp<context>& c : s.contexts) contexts.push_back(c->name + " " + c->getKeyText());
      row = s.contextRowId;
      vSwitchNumber = (s.env.subRealm >> 8) & 0xFF;
      mode = s.curDir;
    };
  }
};

// A line ending in '?' asks for help after the text before it, one ending
// in a tab for its completion.
inline rline::type request_of(const std::string& line) {
  if (line.ends_with('?')) return rline::helpRequest;
  return line.ends_with('\t') ? rline::completeRequest : rline::lineDone;
}

inline session_run run_lines(smdb_table& table, const store_setup& setup, const std::vector<std::string>& lines) {
  session_run run;
  run.lines.resize(lines.size());
  run.shown = in_session(
      [&](ami& s) {
        memory_store store(table);
        for (const std::vector<std::string>& row : setup.rows) store.put(row);
        s.accessMode = setup.accessMode;
        if (setup.prepare) setup.prepare(store, s);
        for (size_t n = 0; n < lines.size(); ++n) {
          line_run& r = run.lines[n];
          const rline::type request = request_of(lines[n]);
          const std::string text = request == rline::lineDone ? lines[n] : lines[n].substr(0, lines[n].size() - 1);
          if (request != rline::lineDone) {  // the session answers the text before the editor's cursor
            s.rl->erase();
            s.rl->insert(text);
          }
          s.process(text.c_str(), request, 0, &r.state);
          const bool completion = request == rline::completeRequest;
          r = {r.state, s.keyResult, s.rowResult, s.rowCountResult, s.fieldResult, completion ? s.rl->getLine() : ""};
        }
        if (setup.after) setup.after(s);
        run.writes = store.writes;
        run.calls = store.calls;
        run.stored = store.size();
      },
      setup.options);
  return run;
}

}  // namespace cairn::test
