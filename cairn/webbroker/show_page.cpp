// The pages that read a table: the show page (one row down the page, or a
// list of rows by pages of 50 with a filter, selection boxes and the
// tables of type-based views), the XML preview of the same rows, and the
// filter form and its commit.

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "cairn/embmgt/signals/cairn_err.h"
#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/util/token.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/button_bar.h"
#include "cairn/webbroker/cairn_api.h"
#include "cairn/webbroker/web_common.h"
#include "cairn/webbroker/xml_api.h"

namespace cairn {

namespace {

// Reads a table's rows for display and takes in the filter that narrows them. Show first gathers
// rows into streams, the base table's apart from those of its type-based views, then picks buttons
// from what was found, and last writes the page, so the reading has to come before choose_buttons
// and write_streams. ShowResult carries the row count and paging state between those steps. Filter
// writes its inputs by view position, CommitFilter checks the limits before it redirects, and
// show_list applies limits to the iterator as it reads. ShowXml leaves the iterator aside and
// hands the request to XmlApi.
const char* text_or_empty(const char* text) { return text ? text : ""; }

const char* kVersionCommand = "switchServices httpd debug version";

// A null list and an empty one both count as no filter.
bool has_limits(const wwwCommon* request) { return request->limits && !request->limits->empty(); }

// A request that names one row: one form row whose identity names one.
bool single_row_request(const wwwCommon* request) {
  // Several selected rows, no row, an empty identity and "__ALL_KEYS__" all lead to the list
  // instead, unless the table has no keys.
  if (!request->rows || request->rows->size() != 1) return false;
  const char* id = text_or_empty(request->rows->front()->rowId);
  return *id && std::strcmp(id, "__ALL_KEYS__") != 0;
}

// A view position the single-row page shows while the row lacks its field:
// one the view does not mark to be left out.
bool always_shown(const httpcmd_show* view, unsigned position) { return view->suppress && !view->suppress[position]; }

void close_page(std::ostringstream& page) { page << "</BODY>\n</HTML>\n"; }

// What the show page found, which decides its buttons and paging.
struct ShowResult {
  unsigned rowsShown = 0;
  // Set by show_list alone; after show_single_row this and the paging kind keep their defaults, so
  // EndPaging is told of no further row.
  bool furtherRow = false;
  WebCommon::PagingInfo paging = WebCommon::PAGING_NONE;
};

// One line per view field: heading and value.
void show_single_row(const wwwCommon* request, smdb_iterator* it, std::ostringstream& base, const httpcmd_arg* command,
                     const httpcmd_show* view, ShowResult& result) {
  // A table without keys can arrive here with no row named; the get below then runs without keys
  // being set.
  if (single_row_request(request)) it->setKeysUsingRowId(request->rows->front()->rowId, ";");
  if (!it->get()) {
    // rowsShown stays 0 on this path, which later withholds the graph and clear buttons.
    WebCommon::WriteErrorMessageRow(base, request, it, command, view, true, false);
    return;
  }
  result.rowsShown = 1;
  const smdb_table& table = *command->table;
  bool numeric = false;
  for (unsigned fx = 0; fx < view->nfields && fx < table.nFields(); ++fx)
    numeric = numeric || WebCommon::fieldIsNumeric(table, int(fx));
  for (unsigned position = 0; position < view->nfields; ++position) {
    const unsigned fx = view->fields[position];
    // A field the row lacks is skipped, heading included, unless the view has a suppress array
    // whose entry for this position is false. Without that array, absent fields are left out.
    if (!(fx < table.nFields() && it->row().haveField(fx)) && !always_shown(view, position)) continue;
    base << "<TR>";
    WebCommon::TableHeadingTooltip(base, command, view, int(position), true);
    HtmlTable::OpenTableData(base, DEFAULT, numeric ? HTML_ALIGN_RIGHT : HTML_ALIGN_LEFT, DEFAULT, DEFAULT,
                             COLOR_TABLE_DATA_BG, false, DEFAULT, DEFAULT);
    WebCommon::WriteFieldToTableCell(base, it, fx);
    base << "</TD>\n</TR>\n";
  }
}

// The row of a type-based view that belongs to the base row the iterator
// holds, into the stream of its type value.
void show_view_row(smdb_iterator* it, CairnApi::StreamMap& streams, const httpcmd_arg* command,
                   const httpcmd_show* view, bool select, unsigned typeField) {
  // A row without the type field is looked up under the empty string, and the same value then
  // names the stream and the anchor.
  const std::string value = it->row().haveField(typeField) ? it->row().toString(typeField) : "";
  smdb_table* viewTable = WebCommon::findTvView(command->table, value);
  // The view gets an iterator of its own, in the same environment, so reading its row does not
  // move the base iterator that show_list is still stepping through.
  const std::unique_ptr<smdb_iterator> viewItr(viewTable->makeIterator(it->env()));
  CAIRN_ASSERT(viewItr);
  // The base row's keys make the get below find the matching view row; they are copied only when
  // the base row has an identifier.
  if (!it->row_identifier(";").empty()) viewItr->copyKeyFields(it->row());
  // A view row that cannot be read is left out without a message; its base row has already been
  // written by show_list.
  if (!viewItr->get()) return;
  CairnApi::ShowAcrossRow(*CairnApi::FindStreams(&streams, value), viewItr.get(), viewTable, command, view, select, 0,
                          viewTable->nFields(), true, CairnApi::TV_LINK_ANCHOR, value.c_str());
}

// A page of at most 50 rows across, from the paging start, through the
// filter.
void show_list(const wwwCommon* request, smdb_iterator* it, CairnApi::StreamMap& streams, const httpcmd_arg* command,
               const httpcmd_show* view, ShowResult& result) {
  const uint32_t typeField = WebCommon::getTvIndex(command->table);
  const uint32_t typePosition =
      typeField == WebCommon::kNoField ? WebCommon::kNoField : WebCommon::FieldIDX2ShowFieldIDX(view, typeField);
  // Type-based views are used only if the view also shows the type field; a table that has one the
  // view omits is listed as a plain table.
  const bool typeViews = typePosition != WebCommon::kNoField;
  // With type views the base table stops after the type column: if that field is at view position
  // 2, columns is 3 and positions 0 to 2 are written. The type's own fields go to the view's
  // table.
  const unsigned columns = typeViews ? typePosition + 1 : view->nfields;
  std::ostringstream& base = *streams[tvBASE_STREAM];

  bool got = WebCommon::BeginPaging(request, it, result.paging);
  WebCommon::setItrFromLimitData(it, request->limits, command, view);
  // The limits are set before this call so that the first row fetched here already passes the
  // filter. When BeginPaging has already found a row, stepping again would skip it.
  if (!got) got = it->next();

  const unsigned level = WebCommon::getCommandAccessRights(refp<cairn_env>(it->env()), command->name);
  const bool select = WebCommon::showIsClearable(command, view) ||
                      ((command->allowCreate || command->allowModify || command->allowDelete) && level >= 3);
  // Each pass fetches the next row before the count is tested, so the loop ends knowing whether
  // more remain. With 51 rows, 50 are written and got is true for the last one; with exactly 50 it
  // is false. The iterator is left on that unwritten row when Show passes it to EndPaging.
  while (got && result.rowsShown < WebCommon::kPageRows) {
    if (typeViews) {
      CairnApi::ShowAcrossRow(base, it, command->table, command, view, select, 0, columns, false,
                              CairnApi::TV_LINK_KEYS, "__tbv__");
      show_view_row(it, streams, command, view, select, typeField);
    } else {
      CairnApi::ShowAcrossRow(base, it, command->table, command, view, select, 0, columns, false,
                              CairnApi::TV_LINK_NONE, nullptr);
    }
    ++result.rowsShown;
    got = it->next();
  }
  result.furtherRow = got;
  if (result.rowsShown > 0) return;
  CairnApi::ShowAcrossHeading(base, command->table, command, view, false, 0, columns, false, nullptr);
  // With no rows, the iterator's result tells an empty table or filter from a failed read, and
  // each gets its own message.
  if (it->result() == CAIRN_NO_ENTRY)
    WebCommon::WriteEmptyMessageRow(base, request, it, command, view, false, false);
  else
    WebCommon::WriteErrorMessageRow(base, request, it, command, view, false, false);
}

// The query of the XML and graph pages: the vSwitch and vRouter, the
// page's start (XML only) and the session.
std::string feed_query(const wwwCommon* request, bool withNext) {
  std::string query;
  auto add = [&query](const std::string& part) { query += (query.empty() ? "" : "&") + part; };
  if (request->vSwitchNumber || request->vRouterNumber) {
    // The vRouter is sent along with a vSwitch number even when that is 0: vSwitch 0 and vRouter 3
    // give "vs=0&vr=3". As vs comes first, vr can be appended with its "&" directly.
    add("vs=" + std::to_string(request->vSwitchNumber));
    if (request->vRouterNumber) query += "&vr=" + std::to_string(request->vRouterNumber);
  }
  if (withNext && *text_or_empty(request->next)) add(std::string("next=") + request->next);
  if (*text_or_empty(request->sid)) add(std::string("sid=") + request->sid);
  return query;
}

// Editing buttons follow the access level: 4 gives add, copy, modify and delete, though just add
// when no row is shown; 3 gives modify, and that only with rows. A single-row page gets none of
// these, nor the filter or XML button.
void choose_buttons(const wwwCommon* request, smdb_iterator* it, const httpcmd_arg* command, const httpcmd_show* view,
                    const ShowResult& result, ButtonBar& bar) {
  const bool singleRow = single_row_request(request);
  const bool shown = result.rowsShown > 0;
  if (!singleRow) {
    const unsigned level = WebCommon::getCommandAccessRights(refp<cairn_env>(it->env()), command->name);
    if (level == 4)
      bar.buttons |=
          shown ? ButtonBar::BUTTON_ADD | ButtonBar::BUTTON_COPY | ButtonBar::BUTTON_MODIFY | ButtonBar::BUTTON_DELETE
                : ButtonBar::BUTTON_ADD;
    if (level == 3 && shown) bar.buttons |= ButtonBar::BUTTON_MODIFY;
    if ((bar.buttons & ButtonBar::BUTTON_MODIFY) && *text_or_empty(request->show) && command->table->nKeys() == 0)
      bar.buttons &= ~ButtonBar::BUTTON_MODIFY;
    // An active filter keeps this button even when it matches nothing, so that the operator can
    // still change or clear it.
    if (shown || has_limits(request)) bar.buttons |= ButtonBar::BUTTON_FILTER;
  }
  bar.buttons |= ButtonBar::BUTTON_REFRESH | ButtonBar::BUTTON_HELP;
  bar.params[ButtonBar::BUTTON_HELP] = "act=show";
  if (!singleRow && std::strcmp(command->name, kVersionCommand) != 0) {
    bar.buttons |= ButtonBar::BUTTON_XML;
    bar.params[ButtonBar::BUTTON_XML] = feed_query(request, true);
  }
  if (shown && WebCommon::showIsGraphable(command, view)) {
    bar.buttons |= ButtonBar::BUTTON_GRAPH;
    // The graph's query leaves out the page start that the XML query carries.
    bar.params[ButtonBar::BUTTON_GRAPH] = feed_query(request, false);
    if (std::strcmp(text_or_empty(request->profile), "systemAdmin") == 0) bar.buttons |= ButtonBar::BUTTON_MONITOR;
  }
  if (shown && WebCommon::showIsClearable(command, view)) bar.buttons |= ButtonBar::BUTTON_CLEAR;
}

void write_streams(std::ostringstream& page, const wwwCommon* request, const httpcmd_arg* command,
                   CairnApi::StreamMap& streams) {
  for (const auto& [name, stream] : streams) {
    const std::string_view rows = stream->view();
    // The streams hold rows without their enclosing table, so a type with no rows is passed over
    // here and leaves no empty table on the page.
    if (rows.empty()) continue;
    const bool base = name == tvBASE_STREAM;
    // A view's stream is named by its type value, the same value show_view_row used to find the
    // view.
    const smdb_table* table = base ? command->table : WebCommon::findTvView(command->table, name);
    CairnApi::OpenTable(page, table, has_limits(request) ? "Filtered" : DEFAULT);
    page << rows;
    CairnApi::CloseTable(page, table);
    page << (base ? "<BR><BR>" : "<BR>");
  }
}

// The head text of a show page: the bar's script, and the Flash menu
// refresh's.
std::string show_head(bool menuRefresh) {
  std::string head = ButtonBar::htmlHead();
  if (!menuRefresh) return head;
  return head + WebCommon::SwfPageHead();
}

// The XML document's text as the page's preformatted content.
std::string escaped_document(std::string text) {
  // The ampersand has to be replaced first; done later, it would escape again the ampersands that
  // the other three replacements put in.
  text = searchReplace(text, "&", "&amp;");
  text = searchReplace(text, "\"", "&quot;");
  text = searchReplace(text, ">", "&gt;");
  return searchReplace(text, "<", "&lt;");
}

}  // namespace

int CairnApi::Show(wwwCommon* request, smdb_iterator* it, std::ostringstream& page, const httpcmd_arg* command,
                   const httpcmd_show* view, HttpResponse* /*response*/) {
  StreamMap streams;
  MakeStreams(&streams, command->table);
  ShowResult result;
  // A table without keys goes down the page whatever rows the request names.
  if (command->table->nKeys() == 0 || single_row_request(request))
    show_single_row(request, it, *streams[tvBASE_STREAM], command, view, result);
  else
    show_list(request, it, streams, command, view, result);

  ButtonBar bar(command, view);
  // Has to run before htmlBody below, which draws the bar from the buttons set here.
  choose_buttons(request, it, command, view, result, bar);
  const bool menuRefresh = std::strstr(text_or_empty(request->query), "&mr=yes") != nullptr;
  const std::string head = show_head(menuRefresh);
  HtmlFormat::OpenPage(page, text_or_empty(command->table->props->description), head.c_str(), "loadImages();",
                       COLOR_MAIN_PAGE_BG, true, true);
  OpenForm(page, "data");
  page << bar.htmlBody();
  HtmlFormat::OpenDiv(page, HTML_ALIGN_CENTER, DEFAULT);
  AddHiddenInputs(page, request, false, true);
  write_streams(page, request, command, streams);
  // Comes after write_streams, which reads the rows straight from the streams' own buffers.
  FreeStreams(streams);
  WebCommon::EndPaging(page, request, it, bar, result.paging, result.furtherRow, result.rowsShown);
  page << "</DIV>\n</FORM>\n";
  // The same flag added the script to the head, so the movie and its script appear together or not
  // at all.
  if (menuRefresh) {
    const std::string parameters = *text_or_empty(request->sid) ? std::string("session_id=") + request->sid : "";
    page << '\n'
         << WebCommon::MakeSwf(request, "/flash/menu_refresh.swf", "menu_refresh", parameters.c_str(), false,
                               COLOR_MAIN_PAGE_BG)
         << '\n';
  }
  close_page(page);
  return 0;
}

int CairnApi::ShowXml(wwwCommon* request, smdb_iterator* /*it*/, std::ostringstream& page, const httpcmd_arg* command,
                      const httpcmd_show* /*view*/, HttpResponse* /*response*/) {
  HtmlFormat::OpenPage(page, text_or_empty(command->table->props->description), DEFAULT, DEFAULT, COLOR_MAIN_PAGE_BG,
                       false, true);
  // The document is built in its own stream so that its whole text can be escaped before it enters
  // the page. The failure document takes the same path, and the return value is 0 either way.
  std::ostringstream document;
  if (!XmlApi::DumpXML(document, request, false)) document << XmlApi::kFailureDocument;
  page << "<PRE>" << escaped_document(document.str()) << "</PRE></BODY>\n</HTML>\n";
  return 0;
}

int CairnApi::Filter(wwwCommon* request, smdb_iterator* it, std::ostringstream& page, const httpcmd_arg* command,
                     const httpcmd_show* view, HttpResponse* /*response*/) {
  const smdb_table* table = command->table;
  // The form is built apart from the page because a refused field found while writing it decides
  // the focus, which is then put into the finished text by fixOnloadPlaceholder.
  std::ostringstream form;
  OpenFormPage(form, request, command, view, "act=filter", false);
  OpenTable(form, table, "Filter");
  FormFocus focus;
  for (unsigned position = 0; position < view->nfields; ++position) {
    const unsigned fx = view->fields[position];
    // Limits are matched by position in the view, not by table field: in a view of fields 4 and 1,
    // position 0 stands for field 4. The hidden "lid" input sends that position back.
    const LimitData* limit =
        request->limits ? AttrValParser::getLimitDataFromList(*request->limits, position) : nullptr;
    const bool rejected = limit && limit->invalid;
    if (rejected) focus.setFocus("lid", int(position));
    OpenDownRow(form, table, int(fx));
    HtmlForm::AddInput(form, "hidden", "lid", std::to_string(position).c_str(), DEFAULT, DEFAULT, false, false,
                       DEFAULT);
    // An earlier limit's text is put back in the input, refused or not, so the operator can
    // correct it instead of typing it again.
    WriteErrorFieldToTableCell(form, it, table, int(fx), "lv", limit ? limit->limitValue : DEFAULT, DEFAULT, DEFAULT,
                               rejected, DEFAULT);
    CloseDownRow(form);
  }
  CloseTable(form, table);
  form << "<BR>\n";
  // A null name finishes the form that is already open, with the limit inputs written above. A
  // given name opens a separate form, which receives none of those inputs. Both post commitFilter.
  auto submit = [&form, request](const char* name, const char* label) {
    if (name) OpenForm(form, name);
    if (name) HtmlFormat::OpenDiv(form, HTML_ALIGN_CENTER, DEFAULT);
    if (name) AddHiddenInputs(form, request, false, false);
    HtmlForm::AddInput(form, "hidden", "act", "commitFilter", DEFAULT, DEFAULT, false, false, DEFAULT);
    HtmlForm::AddInput(form, "submit", DEFAULT, label, DEFAULT, DEFAULT, false, false, DEFAULT);
    form << "</DIV>\n</FORM>\n";
  };
  submit(nullptr, "Submit");
  if (has_limits(request)) submit("clear", "Clear Filter");
  close_page(form);
  page << focus.fixOnloadPlaceholder(std::move(form).str());
  return 0;
}

int CairnApi::CommitFilter(wwwCommon* request, smdb_iterator* it, std::ostringstream& page, const httpcmd_arg* command,
                           const httpcmd_show* view, HttpResponse* response) {
  // Nothing is read through the iterator here; the loop below looks at the limits' invalid flags
  // after this call.
  WebCommon::setItrFromLimitData(it, request->limits, command, view);
  if (request->limits)
    for (const LimitData* limit : *request->limits)
      if (limit->invalid) return CAIRN_INVALID_FIELD;
  *response = kResponseRedirect;
  RedirectToShow(page, request);
  return 0;
}

}  // namespace cairn
