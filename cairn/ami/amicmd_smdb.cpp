// The generic table commands: the shared part and the show command.

#include "cairn/ami/amicmd_smdb.h"

#include <algorithm>
#include <string>

#include "cairn/ami/ami.h"
#include "cairn/ami/amidir.h"
#include "table_commands.h"
#include "cairn/ami/table_formatter.h"
#include "cairn/lib/fchoice.h"
#include "cairn/lib/query.h"
#include "cairn/lib/query_parser.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

namespace {

using namespace table_commands;

// A result text (key list, row list, field value) is refused beyond this.
constexpr size_t kResultLimit = 8191;

// The option keywords of a show command: its formats 1 and up.
class amicmd_smdbshow_flags final : public fchoice::flagclass {
 public:
  explicit amicmd_smdbshow_flags(const amicmd_smdb_arg_show& arg) : arg_(arg) {}
  bool reset() override { return (index_ = 1) < arg_.formatCount; }
  bool next() override { return ++index_ < arg_.formatCount; }
  void save() override { saved_ = index_; }
  void restore() override { index_ = saved_; }
  std::string getKey() const override {
    const char* key = index_ < arg_.formatCount ? arg_.formats[index_].keyword : nullptr;
    return key ? key : "";
  }
  unsigned getIndex() const override { return index_ < arg_.formatCount ? index_ : 0; }

 private:
  const amicmd_smdb_arg_show& arg_;
  unsigned index_ = 1;
  unsigned saved_ = 1;
};

// The tables the session's own process serves: the views of its settings,
// and the view of the access lists, which writes them through the broker.
bool served_here(const smdb_table& table) {
  return cmp_nocase(table.getName(), "amicfgview") == 0 || cmp_nocase(table.getName(), "vswitchCfgView") == 0 ||
         cmp_nocase(table.getName(), "aclview") == 0;
}

}  // namespace

// --- amicmd_smdb

amicmd_smdb::amicmd_smdb(const amicmd_smdb_arg* arg) : amicmd_smdb(arg->path, arg->help, arg->flags, arg->table) {}

amicmd_smdb::amicmd_smdb(const char* path, const char* help, uint32_t flags, smdb_table* table)
    : amicmd(path, help, (flags & amicmd_visible) != 0, false), table_(table) {}

refp<smdb_iterator> amicmd_smdb::makeIterator(ami* session) const { return makeIterator(*table_, session); }

refp<smdb_iterator> amicmd_smdb::makeIterator(smdb_table& table, ami* session) {
  if (served_here(table)) return refp<smdb_iterator>(table.makeIterator(&session->env));
  return refp<smdb_iterator>(smdb_table::defaultMakeIterator ? smdb_table::defaultMakeIterator(&session->env, table)
                                                             : nullptr);
}

bool amicmd_smdb::parseExquery(ami_words& words, ami* session, query_parser& parser, bool report, cmdState& state,
                               bool checking) const {
  ami_words selection;
  if (!words[0]->split(selection, ' ')) {
    state = queryOnCreate;
    return false;
  }
  const query_parser::whichfields every = query_parser::everyField;
  if (!parser.parseQuery(selection, every, every, 0, &session->env, report && !checking, -1, false, checking)) {
    state = failed;
    return false;
  }
  const bool modifies = type() == smdbmodify || type() == smdbmodifyshow;
  if (modifies && words.size() == 1) {
    if (report && !checking) session->error("You must provide at least one value on a modify query", kNoPosition, 3);
    state = usagePrinted;
    return false;
  }
  return true;
}

bool amicmd_smdb::findTvView(refp<smdb_iterator>& it, ami* session, token::action action) {
  const smdb_table& table = it->table();
  if (!table.props->tbviews) return false;
  const unsigned trigger = table.props->props & TABLE_TRIGGER_MASK;
  std::string value;
  if (it->row().haveField(trigger)) {
    value = it->row().toString(trigger);
  } else {
    const char* const* defaults = table.getDefaults(trigger);
    if (action == token::help || !defaults || !defaults[0]) return false;
    value = defaults[0];
  }
  smdb_table* view = table.getTvView(value.c_str());
  if (!view || view == &table || !smdb_table::defaultMakeIterator) return false;
  refp<smdb_iterator> viewed(smdb_table::defaultMakeIterator(&session->env, *view));
  if (!viewed) return false;
  viewed->copySameNamedFields(it->row());
  it = viewed;
  return true;
}

bool amicmd_smdb::accessible(ami* session) const {
  unsigned level = (table_->props->props >> TABLE_CLI_LEVEL_SHIFT) & 7;
  if (session->accessMode >= level) return true;
  session->error("Insufficient access privileges; cannot execute this command.", kNoPosition, 3);
  return false;
}

// --- amidir_smdb

amidir_smdb::amidir_smdb(const amidir_smdb_arg* arg) {
  amicmd::maketable();
  amidir::addHelpDirectory(arg->path, arg->help, (arg->flags & amicmd_visible) == 0);
}

// --- The show command

struct amicmd_smdbshow::show_run {
  ami* session;
  refp<smdb_iterator> it;
  const amicmd_format_properties* format;
  bool withWords;
};

amicmd_smdbshow::amicmd_smdbshow(const amicmd_smdb_arg_show* arg)
    : amicmd_smdb(arg->path, arg->help, arg->flags, arg->table), arg_(arg) {}

namespace {

// The results a prefix built-in asked the show for.
struct requests {
  bool keys, rows, count, field, clear;
  bool any() const { return keys || rows || count || field || clear; }
};

requests asked(const ami& s) {
  return {s.getKeyArmed, s.getRowArmed, s.getRowCountArmed, s.getFieldArmed, s.clearRequest.armed};
}

// The field the session's request names (its display name, any letter
// case), or -1.
int named_field(const ami* session, const smdb_table& table) {
  for (unsigned fx = 0; fx < table.nFields(); ++fx)
    if (cmp_nocase(table.getFieldDisplayName(fx), session->monitorFieldName) == 0) return int(fx);
  return -1;
}

// Clears the counters of the row: the one the request names (it must be a
// counter), else all of them.
amicmd::cmdState exec_clearTable(ami* session, smdb_iterator& it) {
  session->lineResults[3] = false;
  const smdb_table& table = it.table();
  smdb_field_set fields;
  int named = named_field(session, table);
  if (named >= 0) {
    if (!table.fieldIsManglable(unsigned(named))) {
      session->error("If a field is selected it must be of type counter64 or counter32", kNoPosition, 3);
      return amicmd::failed;
    }
    fields.set(unsigned(named));
  } else {
    for (unsigned fx = 0; fx < table.nFields(); ++fx)
      if (table.fieldIsManglable(fx)) fields.set(fx);
  }
  it.clearCounters(fields);
  return amicmd::done;
}

// The results of the requests are ready (lineResults: key list, row list,
// row count, field value).
void set_ready(ami* session, const requests& r) {
  session->lineResults[0] = r.keys;
  session->lineResults[1] = r.rows;
  session->lineResults[2] = r.count;
  session->lineResults[3] = r.field && !r.clear;
}

// Reports an owner's failure other than a missing row.
bool owner_failed(ami* session, smdb_iterator& it) {
  if (it.result() == 0) return false;
  session->error("show failed: " + it.getErrorText(false), kNoPosition, 3);
  return true;
}

// Appends a piece to a result text; false (the text emptied, the message
// reported) when the text already holds more than the limit.
bool append_result(ami* session, std::string& result, const std::string& piece) {
  if (result.size() > kResultLimit) {
    result.clear();
    session->error("String too big, limited to 8Kb", kNoPosition, 3);
    return false;
  }
  result += piece;
  return true;
}

// The key list group of a row: "{" then "name {value} " per key, "}".
std::string key_group(const smdb_iterator& it) {
  std::string group = "{";
  const smdb_table& table = it.table();
  for (unsigned fx = 0; fx < table.nKeys(); ++fx)
    group += std::string(table.getFieldDisplayName(fx)) + " {" + it.row().toString(fx) + "} ";
  return group + "}";
}

// The row list group: "{" then "{name {value}} " per field, "}".
std::string row_group(const smdb_iterator& it) {
  std::string group = "{";
  const smdb_table& table = it.table();
  for (unsigned fx = 0; fx < table.nFields(); ++fx)
    if (it.row().haveField(fx))
      group += "{" + std::string(table.getFieldDisplayName(fx)) + " {" + it.row().toString(fx) + "}} ";
  return group + "}";
}

// The value of the field the session names, with a blank; false (reported)
// when no field has that display name.
bool field_value(ami* session, const smdb_iterator& it, std::string& value) {
  int fx = named_field(session, it.table());
  if (fx < 0) {
    session->error("You must provide a field name to get its value", kNoPosition, 3);
    return false;
  }
  value = (it.row().haveField(unsigned(fx)) ? it.row().toString(unsigned(fx)) : "") + " ";
  return true;
}

amicmd::cmdState interrupted(ami* session) {
  say(session, "The command was aborted before completing.\n");
  return session->ctrlCSeen ? amicmd::ctrlC : amicmd::aborted;
}

// A show whose line gives no value takes its keys from the entered modes:
// the parser has them as exact values, so that the row of a mode is read
// alone and a table inside a mode lists that mode's rows. (A value on the
// line has the parser count the modes' keys itself.)
void take_keys_of_modes(query_parser& parser, smdb_table& table, ami* session) {
  if (!table.nKeys() || !parser.useContextKeys) return;
  smdb_iterator keys(table, nullptr);
  if (!session->contexts.copyKeysFromContext(keys, false)) return;
  parser.useContextKeys = false;  // each key counts once, as the value it is
  for (unsigned fx = 0; fx < table.nKeys(); ++fx) {
    unsigned field = fx;
    if (keys.row().haveField(fx))
      parser.parseValue(field, token(keys.row().toString(fx), 0, token::none, token::dquote, true), false);
  }
}

}  // namespace

amicmd::cmdState amicmd_smdbshow::execute(ami_words& words, ami* session) const {
  if (session->noTerminal && !session->scriptOutAttached) return noOutput;
  session->keyResult.clear();
  session->rowResult.clear();
  session->rowCountResult.clear();
  session->fieldResult.clear();

  amicmd_smdbshow_flags options(*arg_);
  refp<query_parser> parser = query_parser::create(*table_, session, &options, 0, false, false);
  const bool monitor = session->monitorRequest.armed;
  parser->alarmAllowed = monitor;
  query_parser::whichfields fields = table_->nKeys() ? query_parser::everyField : 0;
  if (isBracedQuery(words)) {
    cmdState state = done;
    if (!parseExquery(words, session, *parser, true, state, false)) return state;
  } else if (!parser->parseQuery(words, fields, fields, 0, &session->env, true, -1, false, false)) {
    // The criteria after a monitored field are the alarm's, not the show's.
    const bool criteria = monitor && session->monitorFieldIndex >= 0;
    if (!criteria) return monitor && !asks_help_or_completion(words) ? failed : done;
  } else if (asks_help_or_completion(words)) {
    return done;
  }

  refp<smdb_iterator> it = makeIterator(session);
  if (!it) {
    session->error("show failed: no way to reach the table's owner", kNoPosition, 3);
    return failed;
  }
  take_keys_of_modes(*parser, *table_, session);
  const bool several = !parser->isSimpleQuery() || parser->numDefaultValueKeys(*table_);
  if (monitor) {  // the rows are the alarm's to watch: none is read here
    several ? parser->addQuery(*it) : parser->storeKeys(*it);
    return exec_monitor(words, session, it);
  }
  unsigned format = parser->flagValue < arg_->formatCount ? parser->flagValue : 0;
  show_run run{session, it, arg_->formatCount ? &arg_->formats[format] : nullptr, !words.empty()};
  if (several) {
    parser->addQuery(*it);
    it->next();
    if (interrupt_pending(session)) return interrupted(session);
    return showRows(run);
  }
  parser->storeKeys(*it);
  it->get();
  return showOneRow(run);
}

namespace {

// What a show of no rows gives: the requests' empty results, or the text
// that says so.
amicmd::cmdState nothing_to_show(ami* session, const amicmd_smdb_arg_show& arg, bool withWords) {
  requests r = asked(*session);
  if (r.count) {
    session->rowCountResult = "0";
    session->lineResults[2] = true;
    return amicmd::noMatch;
  }
  if (r.any()) {
    set_ready(session, r);
    return amicmd::done;
  }
  if (withWords) {
    say(session, "There are no entries matching your query.\n");
    return amicmd::noMatch;
  }
  say(session, std::string(arg.emptyText ? arg.emptyText : "This table is currently empty.") + "\n");
  return amicmd::tableEmpty;
}

void print_format_text(ami* session, const char* text) {
  if (text) say(session, text);
}

// One row in the format, with the format's header and trailer.
void print_framed_row(ami* session, smdb_iterator& it, const amicmd_format_properties& format) {
  print_format_text(session, format.header);
  tableFormatter formatter(it.table().nFields());
  say(session, formatter.displayRow(it, format));
  print_format_text(session, format.trailer);
}

// Row number `row` of a show of several: added to the results asked for,
// or printed in the format.
amicmd::cmdState show_row(ami* session, const requests& r, smdb_iterator& it, const amicmd_format_properties* format,
                          tableFormatter& formatter, unsigned row) {
  if (r.clear) {
    session->clearRequest.iterator = &it;
    return exec_clearTable(session, it);
  }
  if (r.keys && !append_result(session, session->keyResult, " " + key_group(it))) return amicmd::resultTooBig;
  if (r.rows && !append_result(session, session->rowResult, " " + row_group(it))) return amicmd::resultTooBig;
  if (r.field) {
    std::string value;
    if (!field_value(session, it, value)) return amicmd::incomplete;
    if (!append_result(session, session->fieldResult, value)) return amicmd::resultTooBig;
  }
  if (r.any() || !format) return amicmd::done;
  if (row > 1) print_format_text(session, format->separator);
  say(session, formatter.displayRow(it, *format));
  return amicmd::done;
}

}  // namespace

amicmd::cmdState amicmd_smdbshow::showRows(show_run& run) const {
  ami* session = run.session;
  smdb_iterator& it = *run.it;
  if (it.result() == CAIRN_NO_ENTRY) return nothing_to_show(session, *arg_, run.withWords);
  if (owner_failed(session, it)) return failed;
  requests r = asked(*session);
  if (!r.any() && run.format) print_format_text(session, run.format->header);
  if (r.field) session->fieldResult = " {";
  tableFormatter formatter(table_->nFields());
  unsigned rows = 0;
  for (; it.result() == 0; it.next()) {
    if (interrupt_pending(session)) return interrupted(session);
    cmdState state = show_row(session, r, it, run.format, formatter, ++rows);
    if (state != done) return state;
  }
  if (it.result() != CAIRN_NO_ENTRY && owner_failed(session, it)) return failed;
  if (r.field) session->fieldResult += "}";
  session->rowCountResult = std::to_string(rows);
  set_ready(session, r);
  if (!r.any() && run.format) print_format_text(session, run.format->trailer);
  return done;
}

amicmd::cmdState amicmd_smdbshow::showOneRow(show_run& run) const {
  ami* session = run.session;
  smdb_iterator& it = *run.it;
  if (it.result() == CAIRN_NO_ENTRY) return nothing_to_show(session, *arg_, run.withWords);
  if (owner_failed(session, it)) return failed;
  requests r = asked(*session);
  session->rowCountResult = "1";
  if (r.keys) session->keyResult = key_group(it) + " ";
  if (r.rows) session->rowResult = row_group(it) + " ";
  if (r.field && !field_value(session, it, session->fieldResult)) return incomplete;
  set_ready(session, r);
  if (r.clear) {
    session->clearRequest.iterator = &it;
    return exec_clearTable(session, it);
  }
  if (!r.any() && run.format) print_framed_row(session, it, *run.format);
  return done;
}

namespace {

// The show command's path without its "disp" word: the command the
// monitored rows are named by ("switchServices disp user" gives
// "switchServices user").
std::string without_disp_word(const std::string& path) {
  std::string base = path;
  const std::string::size_type at = base.find("disp");
  if (at != std::string::npos) base.erase(at, std::min<size_t>(5, base.size() - at));
  if (base.starts_with(' ')) base.erase(0, 1);
  return base;
}

}  // namespace

amicmd::cmdState amicmd_smdbshow::exec_monitor(ami_words& words, ami* session, const refp<smdb_iterator>& it) const {
  session->lineResults[3] = false;
  session->monitorRequest.iterator = it;
  if (named_field(session, *table_) < 0) {
    session->error("You must provide the field name to be monitored", kNoPosition, 3);
    return incomplete;
  }
  if (session->monitorFieldIndex < 0) {
    if (asks_help_or_completion(words)) return done;
    session->error("You must provide the alarm criteria values", kNoPosition, 3);
    return incomplete;
  }
  ami::PrefixRequest& request = session->monitorRequest;
  request.baseCommand = without_disp_word(path);
  request.tableName = table_->getDisplayName();
  request.filter = it->getSimpleQueryString(true);
  if (it->query()) request.filter += query::queryIdAndValues(it->query().get());
  const size_t first = std::min(words.size(), size_t(session->monitorFieldIndex) + 1);
  ami_words criteria(words.begin() + std::ptrdiff_t(first), words.end());
  return request.alarmCmd ? request.alarmCmd->execute(criteria, session) : done;
}

// --- The mod-or-show command

amicmd_smdbmod_or_show::amicmd_smdbmod_or_show(const amicmd_smdb_arg_show* arg)
    : amicmd_smdb(arg->path, arg->help, arg->flags, arg->table), arg_(arg) {}

amicmd::cmdState amicmd_smdbmod_or_show::execute(ami_words& words, ami* session) const {
  if (!words.empty()) {
    // A row the owner does not have is reported as the failed modify, and
    // then as missing; another failure stands as it is.
    unsigned changed = 0;
    bool missing = false;
    const cmdState state = modify_value(words, session, changed, nullptr, &missing);
    if (asks_help_or_completion(words) || (!missing && (state != done || changed))) return state;
    session->error("entry doesn't exist.", kNoPosition, 3);
    return noSuchEntry;
  }
  refp<smdb_iterator> it = makeIterator(session);
  if (!it) return failed;
  if (!it->get()) {
    if (it->result() != CAIRN_NO_ENTRY) return owner_failed(session, *it) ? failed : done;
    say(session, "entry doesn't exist.\n");
    return tableEmpty;
  }
  if (arg_->formatCount) print_framed_row(session, *it, arg_->formats[0]);
  return done;
}

}  // namespace cairn
