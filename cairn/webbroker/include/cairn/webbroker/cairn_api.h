// The generic table pages of "/cgi/action" (CairnApi): the table of page
// operations, and the building blocks every table page shares: the hidden
// inputs that carry a request's context, the frame of a table, the scripts
// its controls need, the rows of the down layout, the error box beside a
// refused control and the streams of a table with type-based views.
#pragma once

#include <map>
#include <sstream>
#include <string>

#include "cairn/webbroker/www_common.h"

namespace cairn {

class smdb_iterator;
class smdb_table;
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

  // The page operations. Until the table pages are built each answers the
  // page "Command not found".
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

  // Which section heading a down table shows.
  enum sectionFields { REQUIRED_FIELDS = 0, OPTIONAL_FIELDS = 1 };

  // The request's context as hidden inputs, each non-empty one on a line:
  // "sid", "vs" (and "vr" only after it), "cmd", "show"; with `paging`
  // "next" and "prev"; with `limits` a "lid"/"lv" pair per filter limit and
  // one line feed after the last.
  static void AddHiddenInputs(std::ostringstream& out, const wwwCommon* request, bool paging, bool limits);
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
  // The "ov" input of a field (never for a password).
  static void AddFieldOldValue(std::ostringstream& out, const smdb_table* table, int fx, const char* oldValue);
  // The box of a refused control: the control on the left, the error text
  // (escaped; "Invalid Value" when null) in red on the right.
  static void OpenErrorCell(std::ostringstream& out);
  static void CloseErrorCell(std::ostringstream& out, const char* errorText);

  // The streams of a page of a table with type-based views: the base's,
  // the default's and one per type value.
  using StreamMap = std::map<std::string, std::ostringstream*>;
  static void MakeStreams(StreamMap* streams, const smdb_table* table);
  // The stream of `key`, else of "(default)", else of tvBASEDEF_STREAM.
  static std::ostringstream* FindStreams(StreamMap* streams, const std::string& key);
  static void FreeStreams(StreamMap& streams);
};

}  // namespace cairn
