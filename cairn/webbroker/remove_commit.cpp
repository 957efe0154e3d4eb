// The delete of the selected rows: each row's questions and answers put
// back, a row whose confirmation was answered "no" dropped, the others
// removed and audited; the show page again when nothing is left to show,
// else the rows' outcomes (the delete's form again).

#include <cstring>

#include "cairn/cairn/cairnaudit.h"
#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/cairn_api.h"
#include "cairn/webbroker/web_common.h"

namespace cairn {

namespace {

bool carries_keys(const RowData* row) {
  return row->rowId && *row->rowId && std::strcmp(row->rowId, "__NO_KEY__") != 0;
}

}  // namespace

bool CairnApi::KeepOutcome(smdb_iterator* it, RowData* row, bool done) {
  const cairn_err code = it->result();
  if (done || code == CAIRN_CONTINUE_QUERY || code == CAIRN_NOT_AUTHORIZED) return BuildMessage(it, row);
  if (code == CAIRN_CONFIRM_NEEDED) return BuildConfirm(it, row);
  return BuildAppError(it, row);
}

int CairnApi::CommitRemove(wwwCommon* request, smdb_iterator* it, std::ostringstream& page, const httpcmd_arg* command,
                           const httpcmd_show* /*view*/, HttpResponse* response) {
  if (!request->rows || request->rows->empty()) {
    NoRowsSelected(page, request);
    return 0;
  }
  const int result = CommitRemoveData(request, it, command->table, command->name);
  if (result == 0) {
    RedirectToShow(page, request);
    *response = kResponseRedirect;
  }
  return result;
}

int CairnApi::CommitRemoveData(wwwCommon* request, smdb_iterator* it, smdb_table* /*table*/,
                               const std::string& commandName) {
  if (!request->rows) return 0;
  RowList& rows = *request->rows;
  unsigned toShow = 0;
  for (auto at = rows.begin(); at != rows.end();) {
    RowData* row = *at;
    WebCommon::RestoreQuestionsAndAnswers(it, row);
    if (ActionCanceled(it)) {
      AttrValParser::Free(row);
      at = rows.erase(at);
      continue;
    }
    it->clearPositioned();
    it->row().clearAllFields();
    if (carries_keys(row)) it->setKeysUsingRowId(row->rowId, ";");
    const bool removed = it->remove();
    if (it->result() != CAIRN_CONFIRM_NEEDED)
      cairnsetaudit(CAIRN_OPER_REMOVE, *it, commandName, removed ? AUDIT_SUCCESS : AUDIT_ERROR);
    if (KeepOutcome(it, row, removed)) ++toShow;
    ++at;
  }
  return toShow ? int(CAIRN_NO_ENTRY) : 0;
}

}  // namespace cairn
