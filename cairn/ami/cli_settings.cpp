// The CLI settings of a session and their stored defaults.

#include "cairn/ami/cli_settings.h"

#include <cstdlib>
#include <new>
#include <string>

#include "cairn/ami/ami.h"
#include "cairn/ami/ami_registry.h"
#include "cairn/cairn/cairnaudit.h"
#include "cairn/platform/ppc/cli_event.h"
#include "cairn/smdb/smdb_row.h"
#include "cli_settings_tables.h"

namespace cairn {
namespace {

// The fields of "amicfg".
enum : unsigned { kRows, kLogout, kLogoutMessage, kEcho, kPrompt, kLineWrap, kHistory, kEventLevel };
// The fields of "amicfgdefault".
enum : unsigned { kDefRows, kDefEcho, kDefLogout, kDefLogoutMessage, kDefPrompt, kAudit, kDefHistory };

constexpr unsigned long kMinLineWrap = 79;
constexpr unsigned long kMaxLineWrap = 135;
constexpr int kEventsNone = 1;

const char* enabled(bool on) { return on ? "enabled" : "disabled"; }
bool is_on(const smdb_row& r, unsigned fx) {
  const std::string text = r.toString(fx);
  return text == "enabled" || text == "on";
}
unsigned long number(const smdb_row& r, unsigned fx) { return std::strtoul(r.toString(fx).c_str(), nullptr, 10); }

ami* calling_session() { return ami_registry::fromVariable(ami_registry::kSessionVariable); }

// The automatic log-out after `minutes` (0: none).
void set_logout(ami& s, unsigned long minutes) {
  s.idleTimeout = int32_t(minutes);
  if (s.rl) s.rl->setTimeout(minutes * 60);
}

// The session reads its defaults from the stored row.
bool read_defaults(ami& session, std::string& error) {
  refp<smdb_iterator> it = smdb_table__amicfgdefault.makeIterator(nullptr);
  if (!it || !it->get()) {
    error = it ? it->getErrorText(false) : "no iterator";
    return false;
  }
  setDefault_imp(session, it->row());
  return true;
}

const bool defaults_installed = (ami::readCliDefaults = read_defaults, true);

}  // namespace

amicfg_iterator::amicfg_iterator(cairn_env* env) : smdb_iterator(smdb_table__amicfg, env) {}

cairn_err amicfg_iterator::get_imp() {
  ami* s = calling_session();
  if (!s) return CAIRN_SUCCESS;
  smdb_row& r = row();
  r.fromString(kRows, std::to_string(s->out.screenRows < 0 ? 0 : s->out.screenRows));
  r.fromString(kLogout, std::to_string(s->idleTimeout));
  r.fromString(kEcho, enabled(s->cmdEcho));
  r.fromString(kPrompt, s->basePrompt);
  if (s->rl) {
    r.fromString(kLogoutMessage, enabled(s->rl->get_annoy()));
    r.fromString(kLineWrap, std::to_string(s->rl->getWidth()));
    r.fromString(kHistory, std::to_string(s->rl->getLimit()));
  }
  *static_cast<int32_t*>(r.value(kEventLevel)) = cli::cli_CliEvent_GetAdminFilterState();
  r.markField(kEventLevel);
  return CAIRN_SUCCESS;
}

cairn_err amicfg_iterator::modify_imp() {
  ami* s = calling_session();
  if (!s) return CAIRN_SUCCESS;
  const smdb_row& r = row();
  if (r.haveField(kPrompt)) s->setPrompt(r.toString(kPrompt));
  if (r.haveField(kLineWrap)) {
    const unsigned long width = number(r, kLineWrap);
    if (width < kMinLineWrap || width > kMaxLineWrap) {
      setInvalidField(kLineWrap);
      return CAIRN_INVALID_FIELD;
    }
    s->lineWidth = int32_t(width);
    if (s->rl) s->rl->setWidth(int(width));
  }
  if (r.haveField(kLogout)) set_logout(*s, number(r, kLogout));
  if (r.haveField(kLogoutMessage) && s->rl) s->rl->set_annoy(is_on(r, kLogoutMessage));
  if (r.haveField(kRows)) s->out.screenRows = int(number(r, kRows));
  if (r.haveField(kEcho)) s->cmdEcho = is_on(r, kEcho);
  if (r.haveField(kHistory) && s->rl) s->rl->setLimit(uint32_t(number(r, kHistory)));
  if (r.haveField(kEventLevel))
    cli::cli_CliEvent_SetAdminFilterState(*static_cast<const int32_t*>(r.value(kEventLevel)));
  return CAIRN_SUCCESS;
}

cairn_err setDefault_imp(ami& s, const smdb_row& d) {
  set_logout(s, number(d, kDefLogout));
  if (s.rl) s.rl->set_annoy(is_on(d, kDefLogoutMessage));
  s.out.screenRows = int(number(d, kDefRows));
  s.cmdEcho = is_on(d, kDefEcho);
  s.setPrompt(d.toString(kDefPrompt));
  if (s.rl) s.rl->setLimit(uint32_t(number(d, kDefHistory)));
  amiset_audit = is_on(d, kAudit);
  cli::cli_CliEvent_SetAdminFilterState(kEventsNone);
  return CAIRN_SUCCESS;
}

smdb_iterator* makeAmicfgIterator(cairn_env* env) { return new (std::nothrow) amicfg_iterator(env); }

}  // namespace cairn
