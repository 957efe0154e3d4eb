// The generic table pages of "/cgi/action" (CairnApi): the table of page
// operations, and the building blocks every table page shares: the hidden
// inputs that carry a request's context, the frame of a table, the scripts
// its controls need, the rows of the down layout, the error box beside a
// refused control and the streams of a table with type-based views.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "cairn/webbroker/www_common.h"

namespace cairn {

class FormFocus;
class PageWriter;
class smdb_iterator;
class smdb_table;
struct RowData;
struct httpcmd_arg;
struct httpcmd_show;

// The stream keys of a page of a table with type-based views: the base
// table's rows, and those whose type has no view of its own.
inline constexpr const char* tvBASE_STREAM = "#_base";
inline constexpr const char* tvBASEDEF_STREAM = "#_baseDef";

class CairnApi {
 public:
  // A page operation: 0 when the page is complete, else the request's data
  // is shown again.
  using PageOperation = int (*)(wwwCommon* request, smdb_iterator* it, std::ostringstream& page,
                                const httpcmd_arg* command, const httpcmd_show* view, HttpResponse* response);
  // By index: 0 Show, 1 Create, 2 CommitCreate, 3 Copy, 4 CommitCopy,
  // 5 Modify, 6 CommitModify, 7 CommitRemove, 8 ShowXml, 9 Filter,
  // 10 CommitFilter, 11 Monitor, 12 CommitMonitor, 13 Clear, 14 CommitClear.
  static constexpr unsigned kOperations = 15;
  static PageOperation m_callback[kOperations];
  // Fills m_callback; run once before the first request.
  static void Init();

  // "/cgi/action": the request's query parsed and its vSwitch and vRouter
  // fixed ("Invalid vSwitch", "Invalid vRouter" past 255), its web command
  // (a system user's bare table) found and the user's rights checked
  // ("Command not found"; a commit that changes rows needs the right to
  // change them), the form's field numbers checked ("Invalid ID values";
  // at most 1,000 rows, one for an action), then the page operation of
  // "act" and, when a commit fails, its form again. The page on the module
  // heap; null (kind 5) for a query that does not parse.
  static char* ProcessRequest(wwwCommon* request, HttpResponse* response);
  // The show page's location for the request: its command, view, vSwitch,
  // vRouter, page and filter, and session; every text encoded as a form
  // value (so that none can end the location or add a parameter).
  static void RedirectToShow(std::ostringstream& out, const wwwCommon* request);

  // The page operations. Show (a row down the page, else pages of 50 rows
  // across with the tables of type-based views), ShowXml (the XML feed's
  // document, escaped), Filter (a form of one value per view column) and
  // CommitFilter (the show page's location with the filter, or 35 when a
  // value does not fit its field), Clear (a box per counter of the view
  // the session may clear) and CommitClear (the checked counters of every
  // selected row as the session's baselines; the show page's location),
  // Monitor (the alarm monitor's form: criteria, statistic, thresholds)
  // and CommitMonitor (a row of "monitor_mgmt_app", audited, and the
  // confirmation; 35 for the form again), CommitRemove (the selected rows
  // removed: the show page's location, or 37 for RemoveError; the no-rows
  // page without a row). Modify (the selected rows' changeable fields, keys
  // read-only; a table of type-based views one table per view) and
  // CommitModify (the changed fields of each row; the show page's location,
  // or 35 for ModifyError). Create (the required, then the optional fields
  // at their defaults; a table of type-based views first up to its type
  // field, then its view's fields; an action without fields "Execute"),
  // CommitCreate (the show page's location, or an action's result box; 35
  // for CreateError), Copy (the selected rows' values over the defaults)
  // and CommitCopy (35 for CopyError).
  static int Show(wwwCommon*, smdb_iterator*, std::ostringstream&, const httpcmd_arg*, const httpcmd_show*,
                  HttpResponse*);
  static int Create(wwwCommon*, smdb_iterator*, std::ostringstream&, const httpcmd_arg*, const httpcmd_show*,
                    HttpResponse*);
  static int CommitCreate(wwwCommon*, smdb_iterator*, std::ostringstream&, const httpcmd_arg*, const httpcmd_show*,
                          HttpResponse*);
  static int Copy(wwwCommon*, smdb_iterator*, std::ostringstream&, const httpcmd_arg*, const httpcmd_show*,
                  HttpResponse*);
  static int CommitCopy(wwwCommon*, smdb_iterator*, std::ostringstream&, const httpcmd_arg*, const httpcmd_show*,
                        HttpResponse*);
  static int Modify(wwwCommon*, smdb_iterator*, std::ostringstream&, const httpcmd_arg*, const httpcmd_show*,
                    HttpResponse*);
  static int CommitModify(wwwCommon*, smdb_iterator*, std::ostringstream&, const httpcmd_arg*, const httpcmd_show*,
                          HttpResponse*);
  static int CommitRemove(wwwCommon*, smdb_iterator*, std::ostringstream&, const httpcmd_arg*, const httpcmd_show*,
                          HttpResponse*);
  static int ShowXml(wwwCommon*, smdb_iterator*, std::ostringstream&, const httpcmd_arg*, const httpcmd_show*,
                     HttpResponse*);
  static int Filter(wwwCommon*, smdb_iterator*, std::ostringstream&, const httpcmd_arg*, const httpcmd_show*,
                    HttpResponse*);
  static int CommitFilter(wwwCommon*, smdb_iterator*, std::ostringstream&, const httpcmd_arg*, const httpcmd_show*,
                          HttpResponse*);
  static int Monitor(wwwCommon*, smdb_iterator*, std::ostringstream&, const httpcmd_arg*, const httpcmd_show*,
                     HttpResponse*);
  static int CommitMonitor(wwwCommon*, smdb_iterator*, std::ostringstream&, const httpcmd_arg*, const httpcmd_show*,
                           HttpResponse*);
  static int Clear(wwwCommon*, smdb_iterator*, std::ostringstream&, const httpcmd_arg*, const httpcmd_show*,
                   HttpResponse*);
  static int CommitClear(wwwCommon*, smdb_iterator*, std::ostringstream&, const httpcmd_arg*, const httpcmd_show*,
                         HttpResponse*);

  // The submitted rows modified (CommitModifyData) or created
  // (CommitCreateData) one by one: a value that does not convert keeps its
  // row back, a row whose confirmation was answered "no" is dropped, each
  // row sent is audited (but one that waits for confirmation) and keeps its
  // outcome (KeepOutcome). 35 when a row is to be shown again. `held`, a
  // row of the request whose keys and values the caller has converted
  // without a failure into `it` as the modify sets them, is sent as `it`
  // holds it.
  static int CommitModifyData(wwwCommon* request, smdb_iterator* it, smdb_table* table, const std::string& commandName,
                              const RowData* held = nullptr);
  static int CommitCreateData(wwwCommon* request, smdb_iterator* it, smdb_table* table, const std::string& commandName);
  // The create form again from its first row: the values entered, a
  // refused field in red, the owner's error, questions or message; Next
  // back to the type's choice when the type field was refused.
  static int CreateError(wwwCommon*, smdb_iterator*, std::ostringstream&, const httpcmd_arg*, const httpcmd_show*,
                         HttpResponse*);

  // A copy's, modify's or delete's form again after its commit (the
  // commits' redisplays): the rows that need the operator, those with a
  // refused field first, then those the owner refused, asked or told
  // something, each with its outcome, and Submit (act "commitCopy",
  // "commitModify", "delete" for questions only) or OK back to the show
  // page. A table with type-based views gets a section per view, its type
  // field carried unchanged.
  static int CopyError(wwwCommon*, smdb_iterator*, std::ostringstream&, const httpcmd_arg*, const httpcmd_show*,
                       HttpResponse*);
  static int CopyErrorTBV(wwwCommon*, smdb_iterator*, std::ostringstream&, const httpcmd_arg*, const httpcmd_show*,
                          HttpResponse*);
  static int ModifyError(wwwCommon*, smdb_iterator*, std::ostringstream&, const httpcmd_arg*, const httpcmd_show*,
                         HttpResponse*);
  static int ModifyErrorTBV(wwwCommon*, smdb_iterator*, std::ostringstream&, const httpcmd_arg*, const httpcmd_show*,
                            HttpResponse*);
  static int RemoveError(wwwCommon*, smdb_iterator*, std::ostringstream&, const httpcmd_arg*, const httpcmd_show*,
                         HttpResponse*);

  // How the across layout links a row of a table with type-based views to
  // its detail row: not, from each key column, or as the detail's anchor.
  enum tvLinkMode { TV_LINK_NONE = 0, TV_LINK_KEYS = 1, TV_LINK_ANCHOR = 2 };

  // Which section heading a down table shows.
  enum sectionFields { REQUIRED_FIELDS = 0, OPTIONAL_FIELDS = 1 };

  // The request's context as hidden inputs, each non-empty one on a line:
  // "sid", "vs" (and "vr" only after it), "cmd", "show"; with `paging`
  // "next" and "prev"; with `limits` a "lid"/"lv" pair per filter limit and
  // one line feed after the last.
  static void AddHiddenInputs(std::ostringstream& out, const wwwCommon* request, bool paging, bool limits);
  // The page of a request for selected rows without any: "No rows were
  // selected." and a Back button to the request's show page.
  static void NoRowsSelected(std::ostringstream& page, const wwwCommon* request);
  // A hidden input of the form (its value escaped).
  static void AddHiddenInput(std::ostringstream& out, const char* name, const char* value);
  // The opening of a table page's form `name`, posted to "/cgi/action".
  static void OpenForm(std::ostringstream& page, const char* name);
  // A form page up to its table: the head (the bar's, the table's control
  // scripts, setFocus.js), the body whose load script takes the focus
  // placeholder, the form "data", a bar of Help alone (its query
  // `helpQuery`; null: no button), the centred block and the request's hidden inputs (with
  // `pagingAndLimits` the paging values and the filter). The page's title
  // is the description of `formTable` (null: the command's table); the
  // logout table's form leaves the table pages ("/logoff" in the top
  // window).
  static void OpenFormPage(std::ostringstream& page, const wwwCommon* request, const httpcmd_arg* command,
                           const httpcmd_show* view, const char* helpQuery, bool pagingAndLimits,
                           const smdb_table* formTable = nullptr);
  // A form's end: the hidden "act", the submit button and, with `reset`,
  // two blanks and a reset button.
  static void AddFormButtons(std::ostringstream& page, const char* act, const char* submitLabel, bool reset);
  // A form page's end: its centred block, form and page closed, and the
  // focus placeholder of OpenFormPage replaced by the claim of `focus`.
  static void CloseFormPage(std::ostringstream& page, const FormFocus& focus);

  // --- A submitted row's outcome (the commits call them per row).
  // The environment's questions into the row's "qenv" text, the refused
  // answers emptied first; the row waits for answers. True.
  static bool BuildConfirm(smdb_iterator* it, RowData* row);
  // The iterator's error text into the row; a refused field (35) among the
  // row's with a one-line text flags that field, anything else the row.
  static bool BuildAppError(smdb_iterator* it, RowData* row);
  // The owner's message into the row; false (the row unchanged) for none.
  static bool BuildMessage(smdb_iterator* it, RowData* row);
  // A row's answer kept in it as the commits classify it: a success (`done`)
  // or a failure with 46 or 40 keeps a pushed message, 1 the questions, any
  // other failure the error. Whether the row is to be shown again.
  static bool KeepOutcome(smdb_iterator* it, RowData* row, bool done);
  // The delete's rows, each restored, cancelled or removed and audited;
  // 37 when a row is to be shown again (the frame writes RemoveError).
  static int CommitRemoveData(wwwCommon* request, smdb_iterator* it, smdb_table* table, const std::string& commandName);
  // Answers the owner did not accept are emptied, to be asked again.
  static void ClearRejectedQuestions(smdb_iterator* it);
  // Whether a confirmation was answered exactly "no".
  static bool ActionCanceled(smdb_iterator* it);
  // The row's questions as the form carries them: the "qenv" text, then
  // per unanswered question its prompt (escaped), "qid" and the answer
  // input (a radio pair of a name the page does not use yet, a text or a
  // password input); with `inTable` each a row across `columns` columns,
  // else a box of its own.
  static void DisplayQuestions(std::ostringstream& out, smdb_iterator* it, RowData* row, bool inTable,
                               unsigned columns);
  // "Error:" and the text in red (escaped; "No error text available." when
  // empty; a text of several lines as fixed-pitch lines).
  static void DisplayAppError(std::ostringstream& page, const char* text, bool inTable, unsigned columns);
  // The text (escaped; "No message text available." when empty).
  static void DisplayMessage(std::ostringstream& page, const char* text, bool inTable, unsigned columns);
  // The row of a row to modify or copy that is gone: its keys, "N/A" in the
  // other fields that page shows (keys alone for a table with type-based
  // views, `typeFieldIndex` not -1) and "Row not found" across them; the
  // heading row first into an empty stream.
  static void DisplayRowNotFoundModify(std::ostringstream& out, const httpcmd_arg* command, smdb_iterator* it,
                                       RowData* row, int typeFieldIndex);
  static void DisplayRowNotFoundCopy(std::ostringstream& out, const httpcmd_arg* command, smdb_iterator* it,
                                     RowData* row, int typeFieldIndex);
  // The numbers of the radio names and label ids of the questions (tests
  // replace it).
  static uint32_t (*questionRandom)();
  // The page "Monitor value": "Field '<heading>' will be monitored." in a
  // success box and an OK button back to the request's show page.
  static void MonitorSuccess(std::ostringstream& page, const wwwCommon* request, const std::string& heading);
  // The frame of a table: its title bar (prefix, " - " and the description;
  // an action's description alone) and, for a table with fields, the grid.
  static void OpenTable(std::ostringstream& out, const smdb_table* table, const char* prefix);
  static void CloseTable(std::ostringstream& out, const smdb_table* table);
  // The script elements the table's controls need, in the order
  // extendedEnum, orEditor, list; "" when none.
  static std::string MakeTableScripts(const smdb_table* table);
  // One down row: the field's heading cell, then the value cell.
  static void OpenDownRow(std::ostringstream& out, const smdb_table* table, int fx);
  static void CloseDownRow(std::ostringstream& out);
  // The heading row "Required Fields" or "Optional Fields".
  static void AddRowFieldsHelper(std::ostringstream& out, sectionFields section);
  // The key fields of a row from its identifier alone, read-only, with the
  // whole identifier as "rid" (unless `noRowId`).
  static void AddDownRowsForKeys(std::ostringstream& out, const smdb_table* table, const char* rowId, bool noRowId);
  // A key field shown read-only (field 0 with the row's "rid").
  static void AddDownRowKey(std::ostringstream& out, smdb_iterator* it, const smdb_table* table, int fx);
  // The type-based view's selector field, shown but fixed.
  static void AddDownRowTBVField(std::ostringstream& out, smdb_iterator* it, const smdb_table* table, int fx,
                                 const char* typeValue, const char* oldValue);
  // A field and its control: "rid" "__NO_KEY__" (field 0), "fid" and, for a
  // disabled control, the value as a hidden "fv" (unless `noHiddenInputs`);
  // with STYLE_DATA_ERROR the control in the error box.
  static void AddDownRowId(std::ostringstream& out, smdb_iterator* it, const smdb_table* table, bool rowIdOnEveryField,
                           int fx, const char* value, const char* oldValue, const char* style, bool noHiddenInputs,
                           const char* errorText);

  // The across layout: the heading row (the select-all box first with
  // `select`), a data row (the heading row first into an empty stream), and
  // their cells alone. Column i shows field i with `allFields` or without a
  // view, else the view's i-th field.
  static void ShowAcrossHeading(std::ostringstream& out, const smdb_table* table, const httpcmd_arg* command,
                                const httpcmd_show* view, bool select, unsigned first, unsigned end, bool allFields,
                                const char* typeValue);
  static void ShowAcrossHeadingNoRow(std::ostringstream& out, const smdb_table* table, const httpcmd_arg* command,
                                     const httpcmd_show* view, unsigned first, unsigned end, bool allFields);
  static void ShowAcrossRow(std::ostringstream& out, smdb_iterator* it, const smdb_table* table,
                            const httpcmd_arg* command, const httpcmd_show* view, bool select, unsigned first,
                            unsigned end, bool allFields, tvLinkMode mode, const char* typeValue);
  static void ShowAcrossRowNoRow(std::ostringstream& out, smdb_iterator* it, const smdb_table* table,
                                 const httpcmd_arg* command, const httpcmd_show* view, unsigned first, unsigned end,
                                 bool allFields, tvLinkMode mode);

  // Cells: a field's value; an input control with its "fid" and "ov"; the
  // fixed selector of a type-based view; a control in the error box.
  static void WriteFieldToTableRow(std::ostringstream& out, smdb_iterator* it, unsigned fx);
  static void WriteInputFieldToTableCell(std::ostringstream& out, smdb_iterator* it, unsigned fx, const char* oldValue);
  static void WriteInputFieldToTableRow(std::ostringstream& out, smdb_iterator* it, unsigned fx, const char* oldValue);
  static void WriteTBVFieldToTableCell(std::ostringstream& out, smdb_iterator* it, unsigned fx, const char* typeValue,
                                       const char* oldValue);
  static void WriteTBVFieldToTableRow(std::ostringstream& out, smdb_iterator* it, unsigned fx, const char* typeValue,
                                      const char* oldValue);
  static void WriteErrorFieldToTableCell(std::ostringstream& out, smdb_iterator* it, const smdb_table* table, int fx,
                                         const char* name, const char* value, const char* hiddenName,
                                         const char* hiddenValue, bool error, const char* errorText);

  // The "ov" input of a field (never for a password).
  static void AddFieldOldValue(std::ostringstream& out, const smdb_table* table, int fx, const char* oldValue);
  static void AddFieldOldValue(PageWriter& out, const smdb_table* table, int fx, const char* oldValue);
  // The box of a refused control: the control on the left, the error text
  // (escaped; "Invalid Value" when null) in red on the right.
  static void OpenErrorCell(std::ostringstream& out);
  static void CloseErrorCell(std::ostringstream& page, const char* errorText);

  // The streams of a page of a table with type-based views: the base's,
  // the default's and one per type value.
  using StreamMap = std::map<std::string, std::ostringstream*>;
  static void MakeStreams(StreamMap* streams, const smdb_table* table);
  // The stream of `key`, else of "(default)", else of tvBASEDEF_STREAM.
  static std::ostringstream* FindStreams(StreamMap* streams, const std::string& key);
  static void FreeStreams(StreamMap& streams);
};

}  // namespace cairn
