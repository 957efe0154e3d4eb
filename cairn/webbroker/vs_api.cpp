// The load-balancing pages of "/cgi/vs".

#include "cairn/webbroker/vs_api.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>

#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/smdb_bytes.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/button_bar.h"
#include "cairn/webbroker/cairn_api.h"
#include "cairn/webbroker/web_common.h"

namespace cairn {

namespace {

// Answers load-balancing page requests: the query is parsed into the request, `cmd` picks a page,
// and the page writes its HTML into one stream that becomes the returned body. The summary shows a
// row for each vSwitch the user may read and links its counts to the list, which pages through one
// vSwitch's services. A page returns 0 to have its partial output replaced by an error page, and 1
// when its output or redirect stands.
constexpr char kSummaryCommand[] = "vSwitch loadBalance debug www lbSummary";
constexpr char kListCommand[] = "vSwitch loadBalance debug www vsOverview";
constexpr unsigned kNoAccess = 1;
// vsStatus values shown as errors.
constexpr uint32_t kMisConfigured = 0, kUnavailable = 4;

// Lets callers test for null and empty at once by looking at the first character.
const char* text_or_empty(const char* text) { return text ? text : ""; }

// The match is exact, case included, and `profile` must not be null.
bool is_vswitch_profile(const char* profile) {
  return std::string_view(profile) == "vSwitchAdmin" || std::string_view(profile) == "vSwitchOperator";
}

// The sid as a link carries it: "&sid=" and the sid percent-encoded, so that
// no octet of it can end the attribute or a header line; "" without one.
std::string sid_part(const wwwCommon* request) {
  return *text_or_empty(request->sid) ? "&sid=" + urlEncoded(request->sid) : "";
}

// The bar of both pages: Refresh and Help (its topic the command's show).
ButtonBar page_bar(const httpcmd_arg* command, const httpcmd_show* view) {
  ButtonBar bar(command, view);
  bar.buttons = ButtonBar::BUTTON_REFRESH | ButtonBar::BUTTON_HELP;
  bar.params[ButtonBar::BUTTON_HELP] = "act=show";
  return bar;
}

// The page up to and including the DIV its table stands in: head, form,
// hidden cmd (and vs, for the list), sid, the bar.
void open_frame(std::ostringstream& out, const wwwCommon* request, ButtonBar& bar, const char* title, const char* cmd,
                bool withVs) {
  HtmlFormat::OpenPage(out, title, ButtonBar::htmlHead().c_str(), "loadImages();", COLOR_MAIN_PAGE_BG, true, true);
  out << "<FORM name=\"data\" action=\"/cgi/vs\" method=\"" << HTML_FORM_POST << "\" onSubmit=\"submitOnce();\">\n";
  CairnApi::AddHiddenInput(out, "cmd", cmd);
  // Carried in the form so that submitting the list again stays on the same vSwitch.
  if (withVs) CairnApi::AddHiddenInput(out, "vs", text_or_empty(request->vs));
  if (*text_or_empty(request->sid)) CairnApi::AddHiddenInput(out, "sid", request->sid);
  out << bar.htmlBody();
  HtmlFormat::OpenDiv(out, HTML_ALIGN_CENTER, DEFAULT);
}

// Closes what open_frame left open, innermost first, so any table inside must already be closed.
void close_frame(std::ostringstream& out) { out << "</DIV>\n</FORM>\n</BODY>\n</HTML>\n"; }

void open_cell(std::ostringstream& out, const char* align) {
  HtmlTable::OpenTableData(out, DEFAULT, align, DEFAULT, DEFAULT, COLOR_TABLE_DATA_BG, false, DEFAULT, DEFAULT);
}

// Takes ownership of the iterator that makeIterator returns; a null one stays null, and callers
// check for that.
std::unique_ptr<smdb_iterator> iterator_over(smdb_table* table, const refp<cairn_env>& env) {
  return std::unique_ptr<smdb_iterator>(table->makeIterator(env.get()));
}

// The three count cells of one vSwitch (its number `id`): each count above
// 0 linked to the vSwitch's list, the active and inactive ones limited on
// the list's status; "N/A" in grey when the counts cannot be read.
void write_count_cells(std::ostringstream& out, smdb_iterator* counts, const httpcmd_show* view, const std::string& id,
                       const wwwCommon* request) {
  if (!counts->get()) {
    // One grey cell for each view field, so the row stays as wide as the heading row.
    for (unsigned p = 0; p < view->nfields; ++p) {
      open_cell(out, DEFAULT);
      out << "<FONT color=\"" << COLOR_TABLE_NA_FG << "\">N/A</FONT>";
      HtmlTable::CloseTableData(out);
    }
    return;
  }
  // Indexed by the count's column. For id "3", column 1 links to
  // "/cgi/vs?cmd=list&vs=3&lid=1&lv=active", followed by the sid if there is one.
  static const char* const kLimits[] = {"", "&lid=1&lv=active", "&lid=1&lv=!active"};
  for (unsigned fx = 0; fx < std::size(kLimits); ++fx) {
    // Judged on the count's text: "12" gets a link, while "0" or text without a leading number
    // reads as 0 and stays plain.
    const bool linked = std::atoi(counts->row().toString(fx).c_str()) != 0;
    open_cell(out, HTML_ALIGN_RIGHT);
    if (linked) {
      const std::string href = "/cgi/vs?cmd=list&vs=" + urlEncoded(id) + kLimits[fx] + sid_part(request);
      HtmlFormat::OpenAnchor(out, href.c_str(), DEFAULT, DEFAULT, DEFAULT, DEFAULT);
    }
    WebCommon::WriteFieldToTableCell(out, counts, fx);
    if (linked) out << "</A>";
    HtmlTable::CloseTableData(out);
  }
}

}  // namespace

int VsApi::redirectIntro(std::ostringstream& out, wwwCommon* request, HttpResponse* response) {
  // The stream carries the redirect target here instead of a page, so it must be empty on entry.
  // Returning 1 keeps ProcessRequest from replacing the target with the error page.
  out << "/intro.htm";
  if (*text_or_empty(request->sid)) out << "?sid=" << urlEncoded(request->sid);
  *response = kResponseRedirect;
  return 1;
}

int VsApi::vsDetail(std::ostringstream& /*out*/, wwwCommon* /*request*/, HttpResponse* /*response*/) { return 1; }

int VsApi::vsSummary(std::ostringstream& out, wwwCommon* request, HttpResponse* response) {
  const httpcmd_arg* command = nullptr;
  const httpcmd_show* view = nullptr;
  smdb_table *vSwitches = nullptr, *summaries = nullptr;
  // All lookups come before any output; a failed one returns 0 and ends in the error page.
  if (!WebCommon::LookupHttpCommand(kSummaryCommand, "", &command, &view) ||
      !WebCommon::LookupSmdbTable("subscriberConfig", &vSwitches) ||
      !WebCommon::LookupSmdbTable("www_web_lbSummary", &summaries))
    return 0;
  // The vSwitches are read as the system sees them; each one's counts in
  // its own context, under the user's profile, once the user may read them.
  const uint32_t own = (request->sessionVSwitch & 0xFF) << 24;
  const refp<cairn_env> vSwitchEnv = WebCommon::RequestEnvironment(request, "systemAdmin", 0);
  // countIt is built once over this environment, and the loop moves it from vSwitch to vSwitch by
  // changing the environment's subRealm.
  const refp<cairn_env> countEnv = WebCommon::RequestEnvironment(request, request->profile, own);
  const auto vSwitchIt = iterator_over(vSwitches, vSwitchEnv);
  const auto countIt = iterator_over(summaries, countEnv);
  if (!vSwitchIt || !countIt) return 0;
  const bool tenant = is_vswitch_profile(request->profile);
  if (tenant) {
    char number[10];
    std::snprintf(number, sizeof number, "%u", request->vSwitchNumber);
    // Column 1 holds the vSwitch number, the same column the loop reads into `id`.
    if (!vSwitchIt->addQuery(1, number)) return 0;
  }
  ButtonBar bar = page_bar(command, view);
  // Written before it is known whether any row will follow; if none does, the whole frame is
  // thrown away below.
  open_frame(out, request, bar, "LoadBalance Overview", "summary", false);
  unsigned shown = 0;
  while (vSwitchIt->next()) {
    const std::string id = vSwitchIt->row().toString(1);
    const auto number = uint32_t(std::atoi(id.c_str()));
    // The query keeps a vSwitch user to its vSwitch; a row that slipped
    // past it is still not this user's.
    if (tenant && number != request->vSwitchNumber) continue;
    // The session's vSwitch goes in the top byte and the row's in the third: session 0 and row 5
    // give 0x00000500. This must precede both the access check and the reading of the counts,
    // since both work on countEnv.
    countEnv->subRealm = own | (number & 0xFF) << 8;
    if (WebCommon::getCommandAccessRights(countEnv, kSummaryCommand) == kNoAccess) continue;
    // The table and its headings wait for the first readable row. `shown` counts only rows that
    // are written, so skipped vSwitches neither open the table nor prevent the redirect.
    if (shown++ == 0) {
      WebCommon::OpenBoxedTable(out, "LoadBalance Overview");
      out << "<TR>";
      if (!tenant) WebCommon::TableHeadingTooltip(out, vSwitches, 0, false);
      for (unsigned p = 0; p < view->nfields; ++p)
        WebCommon::TableHeadingTooltip(out, summaries, view->fields[p], false);
      out << "</TR>\n";
    }
    out << "<TR>";
    // Must match the condition on the heading above, or the cells would shift against their
    // headings.
    if (!tenant) {
      open_cell(out, DEFAULT);
      WebCommon::WriteFieldToTableCell(out, vSwitchIt.get(), 0);
      HtmlTable::CloseTableData(out);
    }
    write_count_cells(out, countIt.get(), view, id, request);
    out << "</TR>\n";
  }
  // The boxed table was opened only if a row was shown.
  if (shown > 0) WebCommon::CloseBoxedTable(out);
  close_frame(out);
  if (shown == 0) {
    // The frame has to go first, because the redirect target must stand alone in the stream.
    out.str("");
    return redirectIntro(out, request, response);
  }
  return 1;
}

// Headings follow the view's field order, the same order in which WriteSingleVSRow writes its
// cells.
void VsApi::WriteVSHeadingRow(std::ostringstream& out, smdb_iterator* it, const httpcmd_arg* /*command*/,
                              const httpcmd_show* view) {
  out << "<TR>";
  for (unsigned p = 0; p < view->nfields; ++p)
    WebCommon::TableHeadingTooltip(out, &it->table(), view->fields[p], false);
  out << "</TR>\n";
}

void VsApi::WriteSingleVSRow(std::ostringstream& out, smdb_iterator* it, const httpcmd_arg* command,
                             const httpcmd_show* view) {
  // The starting value equals neither error status, so a row without field 1 is shown in the
  // normal colour.
  uint32_t status = ~0u;
  if (it->row().haveField(1)) it->row().toBytes(1).convert(status);
  const bool error = status == kMisConfigured || status == kUnavailable;
  out << "<TR>";
  for (unsigned p = 0; p < view->nfields; ++p) {
    const unsigned fx = view->fields[p];
    // `p` is the position in the view and `fx` the field's number in the table; the error colour
    // goes by position and covers the first three columns. The FONT tag is opened in either case,
    // so the closing tag always has its partner.
    if (p < 3) {
      open_cell(out, DEFAULT);
      out << (error ? std::string("<FONT color=\"") + COLOR_VSINFO_ERROR + "\">" : std::string("<FONT>"));
      WebCommon::WriteFieldToTableCell(out, it, fx);
      out << "</FONT>";
    } else {
      open_cell(out, WebCommon::fieldIsNumeric(*command->table, int(fx)) ? HTML_ALIGN_RIGHT : DEFAULT);
      WebCommon::WriteFieldToTableCell(out, it, fx);
    }
    HtmlTable::CloseTableData(out);
  }
  out << "</TR>\n";
}

int VsApi::vsList(std::ostringstream& out, wwwCommon* request, HttpResponse* /*response*/) {
  const httpcmd_arg* command = nullptr;
  const httpcmd_show* view = nullptr;
  smdb_table* services = nullptr;
  if (!WebCommon::LookupHttpCommand(kListCommand, "", &command, &view) ||
      !WebCommon::LookupSmdbTable("www_web_virtSvcOverview", &services))
    return 0;
  const unsigned fields = services->nFields();
  // Field numbers from the query are checked against the table's field count before the limits are
  // applied to the iterator below.
  if (!WebCommon::CheckFieldIds(request->rows, fields) || !WebCommon::CheckLimitIds(request->limits, fields)) return 0;
  // Same layout as in the summary, but with the vSwitch taken from the request: session 3 and
  // vSwitch 3 give 0x03000300.
  const refp<cairn_env> env = WebCommon::RequestEnvironment(
      request, request->profile, (request->sessionVSwitch & 0xFF) << 24 | (request->vSwitchNumber & 0xFF) << 8);
  // vSwitch 0 has no load balancing: never a list.
  if (WebCommon::getCommandAccessRights(env, kListCommand) == kNoAccess) return 0;
  const auto it = iterator_over(services, env);
  if (!it) return 0;
  ButtonBar bar = page_bar(command, view);
  open_frame(out, request, bar, "LoadBalance List", "list", true);
  WebCommon::PagingInfo paging = WebCommon::PAGING_NONE;
  bool row = WebCommon::BeginPaging(request, it.get(), paging);
  // The limits have to be set before next() fetches a row.
  WebCommon::setItrFromLimitData(it.get(), request->limits, command, view);
  // When BeginPaging returned true the iterator already stands on a row, and calling next() would
  // skip it.
  if (!row) row = it->next();
  WebCommon::OpenBoxedTable(out, "LoadBalance List");
  WriteVSHeadingRow(out, it.get(), command, view);
  unsigned count = 0;
  // The next row is fetched after each one written, so when a full page ends the loop, `row` tells
  // whether more follow. EndPaging receives that along with the count.
  for (; row && count < WebCommon::kPageRows; row = it->next(), ++count) WriteSingleVSRow(out, it.get(), command, view);
  // An empty list still gets a message row under its headings, and no paging.
  if (count == 0) WebCommon::WriteEmptyMessageRow(out, request, it.get(), command, view, false, false);
  WebCommon::CloseBoxedTable(out);
  if (count > 0) WebCommon::EndPaging(out, request, it.get(), bar, paging, row, count);
  close_frame(out);
  return 1;
}

char* VsApi::ProcessRequest(wwwCommon* request, HttpResponse* response) {
  *response = kResponsePage;
  std::ostringstream out;
  RowList rows;
  LimitList limits;
  // Ties each query name to the request member that receives its value. Free is given the same
  // list, so a name added here is also released.
  const AttrRequestList wanted = {{"vs", &request->vs},    {"vr", &request->vr},   {"act", &request->act},
                                  {"cmd", &request->cmd},  {"sid", &request->sid}, {"next", &request->next},
                                  {"prev", &request->prev}};
  if (!AttrValParser::Parse(request->query, wanted, rows, limits)) {
    // Values parsed before the failure are released too, since this path skips the cleanup at the
    // end.
    AttrValParser::Free(wanted, &rows, &limits);
    *response = kResponseNoPage;
    return nullptr;
  }
  // Both lists are locals, lent to the request only while a page runs.
  request->rows = &rows;
  request->limits = &limits;
  // When this returns false no page runs, and the body is whatever the stream then holds.
  if (WebCommon::ConfineToVSwitch(out, request)) {
    using Page = int (*)(std::ostringstream&, wwwCommon*, HttpResponse*);
    const std::pair<const char*, Page> pages[] = {{"summary", vsSummary}, {"list", vsList}, {"detail", vsDetail}};
    // Case does not matter, so "LIST" selects the list as well.
    const auto* chosen = std::find_if(std::begin(pages), std::end(pages),
                                      [&](const auto& page) { return Strcasecmp(request->cmd, page.first) == 0; });
    int result = 0;
    if (chosen == std::end(pages))
      *response = kResponseNoPage;
    else
      result = chosen->second(out, request, response);
    // An unknown command keeps the result at 0 and arrives here with kResponseNoPage. A known page
    // that failed also lands here, but its response kind is left alone.
    if (result == 0) {
      // Drops any half-written page so that the error page does not follow its fragments.
      out.str("");
      WebCommon::simpleHtmlErrorPage(out, request, "Command not found");
    }
  }
  // The request outlives this call, so it must not keep pointers to the local lists. Freeing waits
  // until the page is written because pages read the parsed values; the stream has its own text,
  // so the body can be made afterwards.
  request->rows = nullptr;
  request->limits = nullptr;
  AttrValParser::Free(wanted, &rows, &limits);
  return pageOnModuleHeap(out.view());
}

}  // namespace cairn
