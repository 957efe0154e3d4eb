// The commits of the modify, create, copy and delete forms. Each posted
// form is the whole state of the operation: every row's fields with the
// values the form was written with, and the questions the owner asked with
// their answers. A row is sent with its keys and the fields the operator
// changed; its answer is kept in its form record, and the frame writes the
// form again while any row has something to show.

#include <cstring>
#include <memory>

#include "cairn/cairn/cairnaudit.h"
#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/cairn_api.h"
#include "cairn/webbroker/web_common.h"

namespace cairn {

namespace {

constexpr int kShowAgain = CAIRN_INVALID_FIELD;

// The row operation of a commit, as its audit record names it.
using RowOperation = CairnOperType;
bool carries_keys(const RowData* row) {
  return row->rowId && *row->rowId && std::strcmp(row->rowId, "__NO_KEY__") != 0;
}

// The iterator a row is applied to and sent through: its own over the view
// of its type for a table with type-based views (none given: a delete,
// whose rows are named by their keys alone), else the request's.
class WorkingIterator {
 public:
  WorkingIterator(smdb_iterator* it, smdb_table* table, const RowData* row) : it_(it) {
    const uint32_t typeField = table ? WebCommon::getTvIndex(table) : WebCommon::kNoField;
    if (typeField == WebCommon::kNoField) return;
    smdb_table* view = WebCommon::findTvView(table, AttrValParser::getFieldValueFromRow(row, typeField));
    own_.reset(view->makeIterator(it->env()));
    CAIRN_ASSERT(own_ != nullptr && "commitItr");
    it_ = own_.get();
  }
  smdb_iterator* operator->() const { return it_; }
  smdb_iterator* get() const { return it_; }

 private:
  smdb_iterator* it_;
  std::unique_ptr<smdb_iterator> own_;
};

// The row as its operation sends it, in a cleared iterator: its keys (but
// for a create, which takes them from its fields) and its fields (but for
// a remove); the number of values that did not convert.
unsigned prepare_row(smdb_iterator* it, RowData* row, RowOperation op) {
  it->clearPositioned();
  it->row().clearAllFields();
  if (op != CAIRN_OPER_CREATE && carries_keys(row)) it->setKeysUsingRowId(row->rowId, ";");
  return op == CAIRN_OPER_REMOVE ? 0 : WebCommon::setItrFromRowData(it, row);
}

// One row sent: its questions and answers back in the environment, its
// keys and changed fields (unless the iterator holds them already), the
// request, the audit record and its outcome. False, with nothing sent,
// when its confirmation was answered "no".
bool send_row(RowData* row, smdb_iterator* it, bool prepared, const std::string& commandName, RowOperation op,
              unsigned& toShow) {
  WebCommon::RestoreQuestionsAndAnswers(it, row);
  if (CairnApi::ActionCanceled(it)) return false;
  if (!prepared) prepare_row(it, row, op);
  if (op == CAIRN_OPER_MODIFY && it->row().haveNoValues()) return true;  // nothing changed
  const bool done = op == CAIRN_OPER_CREATE ? it->create() : op == CAIRN_OPER_MODIFY ? it->modify() : it->remove();
  if (it->result() != CAIRN_CONFIRM_NEEDED) cairnsetaudit(op, *it, commandName, done ? AUDIT_SUCCESS : AUDIT_ERROR);
  if (CairnApi::KeepOutcome(it, row, done)) ++toShow;
  return true;
}

// Each row not kept back by a refused value sent in form order, a
// cancelled one dropped from the list; how many have an outcome to show.
// `held` is the row whose keys and values the request's iterator holds as
// they are sent (or none); any other row sent through it replaces them.
unsigned send_rows(RowList& rows, smdb_iterator* it, smdb_table* table, const std::string& commandName, RowOperation op,
                   const RowData* held) {
  unsigned toShow = 0;
  for (auto at = rows.begin(); at != rows.end();) {
    RowData* row = *at;
    const WorkingIterator working(it, op == CAIRN_OPER_REMOVE ? nullptr : table, row);
    const bool shared = working.get() == it;
    const bool prepared = shared && row == held;
    if (shared && !prepared) held = nullptr;
    if (!row->fieldError && !send_row(row, working.get(), prepared, commandName, op, toShow)) {
      AttrValParser::Free(row);
      at = rows.erase(at);
    } else {
      ++at;
    }
  }
  return toShow;
}

// The two passes of a form of values: every row's values converted (a row
// with one that does not is kept back, flagged), then the others sent. The
// last row converted in the request's iterator is sent as it stands there,
// as is `held`, a row the caller converted in it as this operation sends it.
int commit_rows(wwwCommon* request, smdb_iterator* it, smdb_table* table, const std::string& commandName,
                RowOperation op, const RowData* held) {
  if (!request->rows) return 0;
  RowList& rows = *request->rows;
  AttrValParser::CheckRows(rows);
  unsigned refused = 0;
  for (RowData* row : rows) {
    const WorkingIterator working(it, table, row);
    const bool shared = working.get() == it;
    if (shared && row == held) continue;
    refused += prepare_row(working.get(), row, op);
    if (shared) held = row;
  }
  const unsigned toShow = send_rows(rows, it, table, commandName, op, held);
  return refused || toShow ? kShowAgain : 0;
}

bool parameterless_action(const smdb_table* table) { return table->isAction() && table->nFields() == 0; }

// An action without fields: one create; its question's answer comes back
// in the form's one row.
int commit_action(wwwCommon* request, smdb_iterator* it, const std::string& commandName) {
  RowList* rows = request->rows;
  RowData* answered = rows && !rows->empty() && !rows->front()->questions.empty() ? rows->front() : nullptr;
  if (answered) {
    WebCommon::RestoreQuestionsAndAnswers(it, answered);
    if (CairnApi::ActionCanceled(it)) {
      AttrValParser::Free(*rows);
      return 0;
    }
  }
  const bool done = it->create();
  if (it->result() != CAIRN_CONFIRM_NEEDED)
    cairnsetaudit(CAIRN_OPER_CREATE, *it, commandName, done ? AUDIT_SUCCESS : AUDIT_ERROR);
  if ((done && it->message().empty()) || !rows) return 0;
  RowData* row = answered;
  if (!row) {
    row = new RowData;
    rows->push_back(row);
  }
  return CairnApi::KeepOutcome(it, row, done) ? kShowAgain : 0;
}

void redirect(std::ostringstream& page, const wwwCommon* request, HttpResponse* response) {
  CairnApi::RedirectToShow(page, request);
  *response = kResponseRedirect;
}

// The page of an action's answer: the box of its success or failure, with
// the text the owner answered.
void action_result(std::ostringstream& page, smdb_iterator* it, const smdb_table* table) {
  const char* description = table->props->description ? table->props->description : "";
  HtmlFormat::OpenPage(page, description, DEFAULT, DEFAULT, COLOR_MAIN_PAGE_BG, true, true);
  const int info = WebCommon::GetInfoField(it);
  const std::string text = info >= 0 && it->row().haveField(unsigned(info)) ? it->row().toString(unsigned(info)) : "";
  const int kind = WebCommon::GetOkExtendedValue(it) != 0 ? WebCommon::FB_FAILURE : WebCommon::FB_SUCCESS;
  page << WebCommon::makeFeedbackHelper(kind, description, text);
  page << "</BODY>\n</HTML>\n";
}

}  // namespace

int CairnApi::CommitModify(wwwCommon* request, smdb_iterator* it, std::ostringstream& page, const httpcmd_arg* command,
                           const httpcmd_show* /*view*/, HttpResponse* response) {
  const int result =
      request->rows && !request->rows->empty() ? CommitModifyData(request, it, command->table, command->name) : 0;
  if (result == 0) redirect(page, request, response);
  return result;
}

int CairnApi::CommitModifyData(wwwCommon* request, smdb_iterator* it, smdb_table* table, const std::string& commandName,
                               const RowData* held) {
  return commit_rows(request, it, table, commandName, CAIRN_OPER_MODIFY, held);
}

int CairnApi::CommitCreateData(wwwCommon* request, smdb_iterator* it, smdb_table* table,
                               const std::string& commandName) {
  if (parameterless_action(table)) {
    if (request->rows) AttrValParser::CheckRows(*request->rows);
    return commit_action(request, it, commandName);
  }
  return commit_rows(request, it, table, commandName, CAIRN_OPER_CREATE, nullptr);
}

int CairnApi::CommitCreate(wwwCommon* request, smdb_iterator* it, std::ostringstream& page, const httpcmd_arg* command,
                           const httpcmd_show* view, HttpResponse* response) {
  const bool hadRows = request->rows && !request->rows->empty();
  const int result = CommitCreateData(request, it, command->table, command->name);
  if (result != 0) return result;
  const bool cancelled = command->table->isAction() && hadRows && request->rows->empty();
  if (view || cancelled)
    redirect(page, request, response);
  else
    action_result(page, it, command->table);
  return 0;
}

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
  if (result == 0) redirect(page, request, response);
  return result;
}

int CairnApi::CommitRemoveData(wwwCommon* request, smdb_iterator* it, smdb_table* table,
                               const std::string& commandName) {
  if (!request->rows) return 0;
  return send_rows(*request->rows, it, table, commandName, CAIRN_OPER_REMOVE, nullptr) ? int(CAIRN_NO_ENTRY) : 0;
}

int CairnApi::CommitCopy(wwwCommon* request, smdb_iterator* it, std::ostringstream& page, const httpcmd_arg* command,
                         const httpcmd_show* /*view*/, HttpResponse* response) {
  const int result = CommitCreateData(request, it, command->table, command->name);
  if (result == 0) redirect(page, request, response);
  return result;
}

}  // namespace cairn
