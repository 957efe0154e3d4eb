// The frame of the table pages of "/cgi/action": the request parsed, its
// vSwitch and vRouter fixed, the web command (or a system user's bare
// table) found, the environment built and the access checked, the
// iterator made, the form's field numbers checked, one page operation run
// (and its redisplay after a failed commit); and the show page's location
// that the commits redirect to.

#include <cstring>
#include <memory>
#include <string>

#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/util/token.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/cairn_api.h"
#include "cairn/webbroker/web_common.h"

namespace cairn {

namespace {

const char* text_or_empty(const char* text) { return text ? text : ""; }

bool is_profile(const wwwCommon* request, const char* profile) {
  return std::strcmp(text_or_empty(request->profile), profile) == 0;
}

bool is_system_user(const wwwCommon* request) {
  return is_profile(request, "systemAdmin") || is_profile(request, "systemOperator");
}

bool is_vswitch_user(const wwwCommon* request) {
  return is_profile(request, "vSwitchAdmin") || is_profile(request, "vSwitchOperator");
}

// The operations by number and the act that asks for each; the monitor
// pages are the system administrator's alone (anyone else gets the show).
struct OperationAct {
  const char* act;
  bool systemAdminOnly;
};
constexpr OperationAct kActs[CairnApi::kOperations] = {{"", false},
                                                       {"new", false},
                                                       {"commitNew", false},
                                                       {"copy", false},
                                                       {"commitCopy", false},
                                                       {"modify", false},
                                                       {"commitModify", false},
                                                       {"delete", false},
                                                       {"xml", false},
                                                       {"filter", false},
                                                       {"commitFilter", false},
                                                       {"monitor", true},
                                                       {"commitMonitor", true},
                                                       {"clear", false},
                                                       {"commitClear", false}};

constexpr unsigned kShow = 0, kCreate = 1, kCommitCreate = 2, kCommitFilter = 10, kFilter = 9, kMonitor = 11,
                   kCommitMonitor = 12, kCommitCopy = 4, kCommitModify = 6, kCommitRemove = 7;

// A command without a view for the request only creates.
unsigned operation_of(const wwwCommon* request, const httpcmd_show* view) {
  const char* act = text_or_empty(request->act);
  if (!view) return Strcasecmp(act, kActs[kCommitCreate].act) == 0 ? kCommitCreate : kCreate;
  for (unsigned op = 1; op < CairnApi::kOperations; ++op)
    if (Strcasecmp(act, kActs[op].act) == 0 && (!kActs[op].systemAdminOnly || is_profile(request, "systemAdmin")))
      return op;
  return kShow;
}

// The commits that change rows (or the alarm monitor's): only a user who
// may change the command's rows runs them.
bool changes_rows(unsigned op) { return op == 2 || op == 4 || op == 6 || op == 7 || op == kCommitMonitor; }

// The page written again when a commit failed; null where none is.
CairnApi::PageOperation redisplay_of(unsigned op) {
  if (op == kCommitFilter) return CairnApi::m_callback[kFilter];
  if (op == kCommitMonitor) return CairnApi::m_callback[kMonitor];
  if (op == kCreate || op == kCommitCreate) return CairnApi::CreateError;
  if (op == kCommitCopy) return CairnApi::CopyError;
  if (op == kCommitModify) return CairnApi::ModifyError;
  if (op == kCommitRemove) return CairnApi::RemoveError;
  return nullptr;
}

// More form rows than any page writes: refused before a row is looked at.
constexpr size_t kMaxFormRows = 1000;

unsigned table_count(const smdb_table* table) { return table->nFields(); }

// The numbers a view's form may send: its positions, or the table's
// fields for an action table or a command without views.
unsigned view_count(const httpcmd_arg* command, const httpcmd_show* view) {
  return view && !command->table->isAction() ? view->nfields : table_count(command->table);
}

bool field_ids_fit(unsigned op, const wwwCommon* request, const httpcmd_arg* command, const httpcmd_show* view) {
  const RowList* rows = request->rows;
  const size_t rowCount = rows ? rows->size() : 0;
  if (rowCount > kMaxFormRows || (command->table->isAction() && rowCount > 1)) return false;
  if (op == kCommitMonitor) {
    smdb_table* alarms = nullptr;
    const unsigned count = view_count(command, view);
    return WebCommon::LookupSmdbTable("monitor_mgmt_app", &alarms) &&
           WebCommon::CheckFieldIds(rows, table_count(alarms)) && WebCommon::CheckLimitIds(request->limits, count) &&
           (!request->monitor || WebCommon::CheckLimitIds(&request->monitor->limits, count));
  }
  const bool viewPage = op == kShow || op >= 8;
  const unsigned count = viewPage ? view_count(command, view) : table_count(command->table);
  return WebCommon::CheckFieldIds(rows, count) && WebCommon::CheckLimitIds(request->limits, count);
}

// The word of the request's vSwitch and vRouter: the session's vSwitch on
// top, then the request's vSwitch and vRouter.
uint32_t sub_realm_word(const wwwCommon* request) {
  return (request->sessionVSwitch & 0xFF) << 24 | (request->vSwitchNumber & 0xFF) << 8 |
         (request->vRouterNumber & 0xFF);
}

refp<cairn_env> request_env(const wwwCommon* request) {
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_HTTP);
  env->interactive = true;
  env->set_profile(text_or_empty(request->user), "http", "password", text_or_empty(request->clientAddress),
                   text_or_empty(request->profile));
  env->subRealm = sub_realm_word(request);
  // The session's cleared-counter baselines are found by its request order.
  if (request->session && *text_or_empty(request->sid)) env->originProcess = request->session->id;
  return env;
}

// A vSwitch or vRouter number: a whole decimal number the environment's
// 8 bits hold ("" is 0). A larger one (or a sign, "-1" reading as
// 4294967295) would silently select another vSwitch.
bool read_context_number(const char* text, uint32_t* number) {
  unsigned value = 0;
  if (!WebCommon::string2Uint32(text, &value, 10) || value > 0xFF) return false;
  *number = value;
  return true;
}

// What the frame owns for one request: the parsed values and lists, and a
// transient command made for a bare table.
class FrameRequest {
 public:
  explicit FrameRequest(wwwCommon* request) : request_(request) {
    attrs_ = {{"vs", &request->vs},       {"vr", &request->vr},       {"act", &request->act},
              {"cmd", &request->cmd},     {"show", &request->show},   {"next", &request->next},
              {"prev", &request->prev},   {"sid", &request->sid},     {"mvs", &monitor_.vSwitch},
              {"mvr", &monitor_.vRouter}, {"mw", &monitor_.condition}};
  }
  ~FrameRequest() {
    if (transient_) WebCommon::FreeHttpCommand(&command, &view);
    AttrValParser::Free(attrs_, &rows_, &limits_, &monitor_.limits);
    request_->rows = nullptr;
    request_->limits = nullptr;
    request_->monitor = nullptr;
  }
  FrameRequest(const FrameRequest&) = delete;
  FrameRequest& operator=(const FrameRequest&) = delete;

  bool parse() {
    const bool parsed =
        AttrValParser::Parse(text_or_empty(request_->query), attrs_, rows_, limits_, monitor_.limits) != 0;
    request_->rows = &rows_;
    request_->limits = &limits_;
    request_->monitor = &monitor_;
    return parsed;
  }

  // The web command and view of the request; a system user's bare table
  // (for "raw", or a "cmd" that names no command) as a transient command.
  bool lookup() {
    const bool raw = is_system_user(request_) && Strcasecmp(text_or_empty(request_->act), "raw") == 0;
    if (!raw && WebCommon::LookupHttpCommand(request_->cmd, request_->show, &command, &view)) return true;
    command = nullptr;
    view = nullptr;
    if (!is_system_user(request_) || !WebCommon::LookupSmdbTable(request_->cmd, nullptr)) return false;
    transient_ = WebCommon::MakeHttpCommand(&command, &view, request_->cmd);
    return transient_;
  }

  const httpcmd_arg* command = nullptr;
  const httpcmd_show* view = nullptr;

 private:
  wwwCommon* request_;
  AttrRequestList attrs_;
  RowList rows_;
  LimitList limits_;
  MonitorData monitor_;
  bool transient_ = false;
};

// The error page of a request no page operation runs for.
char* error_page(const wwwCommon* request, const char* message) {
  std::ostringstream page;
  WebCommon::simpleHtmlErrorPage(page, request, message);
  return pageOnModuleHeap(page.view());
}

// The show page's texts in its location: "%", "+", "&", blanks and line
// feeds as a form encodes them; so that no text can end the location
// (a carriage return), cut it short ("#") or leave the attribute or script
// string it is written into, every other control, quote, angle bracket,
// backslash and non-ASCII octet as "%XX".
std::string location_text(const char* text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char* c = text; c && *c; ++c) {
    const auto octet = static_cast<unsigned char>(*c);
    if (octet == ' ') {
      out += '+';
    } else if (octet < 0x20 || octet >= 0x7F || std::strchr("%+&#\"'<>\\", octet)) {
      out += '%';
      out += kHex[octet >> 4];
      out += kHex[octet & 0xF];
    } else {
      out += *c;
    }
  }
  return out;
}

// Whether the navigation menu must learn of a vSwitch or vRouter added or
// removed.
bool refreshes_menu(const wwwCommon* request) {
  const char* cmd = text_or_empty(request->cmd);
  if (std::strcmp(cmd, "vSwitch") != 0 && std::strcmp(cmd, "vSwitch vRouter") != 0) return false;
  const char* act = text_or_empty(request->act);
  return Strcasecmp(act, "commitNew") == 0 || Strcasecmp(act, "commitCopy") == 0 || Strcasecmp(act, "delete") == 0;
}

}  // namespace

char* CairnApi::ProcessRequest(wwwCommon* request, HttpResponse* response) {
  *response = kResponsePage;
  FrameRequest frame(request);
  if (!frame.parse()) {
    *response = kResponseNoPage;
    return nullptr;
  }
  if (!read_context_number(request->vs, &request->vSwitchNumber)) return error_page(request, "Invalid vSwitch");
  if (!read_context_number(request->vr, &request->vRouterNumber)) return error_page(request, "Invalid vRouter");
  if (is_vswitch_user(request)) {
    request->vSwitchNumber = request->sessionVSwitch;
    AttrValParser::Replace(&request->vs, request->vSwitchNumber);
  }
  if (!frame.lookup()) return error_page(request, "Command not found");
  const unsigned op = operation_of(request, frame.view);

  const refp<cairn_env> env = request_env(request);
  const std::string commandName = text_or_empty(frame.command->name);
  const unsigned level = WebCommon::getCommandAccessRights(env, commandName);
  bool allowed = level > 1 && (!changes_rows(op) || level >= 3);
  if (allowed && frame.command->table->isAction()) {
    const unsigned again = WebCommon::getCommandAccessRights(env, commandName);
    allowed = again == 3 || again == 4;
  }
  if (!allowed) return error_page(request, "Command not found");

  const std::unique_ptr<smdb_iterator> it(frame.command->table->makeIterator(env.get()));
  if (!it) return error_page(request, "Command not found");
  if (!field_ids_fit(op, request, frame.command, frame.view)) return error_page(request, "Invalid ID values");

  std::ostringstream page;
  if (m_callback[op](request, it.get(), page, frame.command, frame.view, response) != 0) {
    if (const PageOperation redisplay = redisplay_of(op)) {
      it->clearPositioned();
      it->row().clearAllFields();
      redisplay(request, it.get(), page, frame.command, frame.view, response);
    }
  }
  return pageOnModuleHeap(page.view());
}

void CairnApi::RedirectToShow(std::ostringstream& out, const wwwCommon* request) {
  out << "/cgi/action?cmd=" << location_text(request->cmd);
  if (request->show && *request->show) out << "&show=" << location_text(request->show);
  if (request->vSwitchNumber || request->vRouterNumber) out << "&vs=" << request->vSwitchNumber;
  if (request->vRouterNumber) out << "&vr=" << request->vRouterNumber;
  // The history up to its last page is the show page's "prev", that page
  // its "next"; an empty part is left out.
  const std::string history = text_or_empty(request->prev);
  if (const size_t bar = history.rfind('|'); bar != std::string::npos) {
    if (bar > 0) out << "&prev=" << location_text(history.substr(0, bar).c_str());
    if (bar + 1 < history.size()) out << "&next=" << location_text(history.substr(bar + 1).c_str());
  }
  if (request->limits)
    for (const LimitData* limit : *request->limits)
      out << "&lid=" << limit->limitId << "&lv=" << location_text(limit->limitValue);
  // An empty "sid=" would refuse the show page's query.
  if (request->sid && *request->sid) out << "&sid=" << location_text(request->sid);
  if (refreshes_menu(request)) out << "&mr=yes";
}

}  // namespace cairn
