// The built-in commands and their attributes.

#include "cairn/ami/builtins.h"

#include "cairn/ami/ami.h"

namespace cairn {

const char* const importRunningConfigHelp = "Import running configuration from a file";
const char* const importRedundantConfigHelp = "Import redundant configuration from a file";

// Referred to by the library's link (cairn/ami/CMakeLists.txt), so that a
// program that links the interpreter has its built-ins.
extern "C" const bool cairn_ami_builtins_registered = true;

// One built-in: its name, its help text, where it is offered and what it
// needs of the session.
struct builtin_attributes {
  const char* name;
  const char* help;
  bool inModes;        // offered in every directory, not only at the root
  uint32_t minMode;    // 1 exec, 3 enable, 7 configure
  uint32_t adminOnly;  // 3: "systemAdmin" only
  const char* minProfile;
  bool visible = true;
  bool makeRoot = true;
  bool listFlag = false;  // not listed as a first word
  bool scoped = true;     // false: considered only from the root
};

namespace {

const builtin_attributes k_enable{.name = "enable",
                          .help = "Turn on privileged commands",
                          .inModes = true,
                          .minMode = 1,
                          .adminOnly = 1,
                          .minProfile = "vSwitchOperator"};
const builtin_attributes k_allowCtxEntry{
    .name = "commandModeEntry",
    .help = "Allow/Disallow the entry of a contextual command mode on creation or modification",
    .inModes = false,
    .minMode = 1,
    .adminOnly = 1,
    .minProfile = "vSwitchOperator"};
const builtin_attributes k_end{.name = "end",
                       .help = "Go to the top-level directory",
                       .inModes = true,
                       .minMode = 1,
                       .adminOnly = 1,
                       .minProfile = "vSwitchOperator",
                       .makeRoot = false};
const builtin_attributes k_quit{.name = "quit",
                        .help = "Quit the session or terminate a mode",
                        .inModes = true,
                        .minMode = 1,
                        .adminOnly = 1,
                        .minProfile = "vSwitchOperator",
                        .makeRoot = false};
const builtin_attributes k_exit{.name = "exit",
                        .help = "Exit the session or terminate a mode",
                        .inModes = true,
                        .minMode = 1,
                        .adminOnly = 1,
                        .minProfile = "vSwitchOperator",
                        .makeRoot = false};
const builtin_attributes k_history{.name = "history",
                           .help = "Show the history of commands for this CLI session",
                           .inModes = false,
                           .minMode = 1,
                           .adminOnly = 1,
                           .minProfile = "vSwitchOperator"};
const builtin_attributes k_redo{.name = "redo",
                        .help = "Execute a previous command",
                        .inModes = false,
                        .minMode = 1,
                        .adminOnly = 1,
                        .minProfile = "vSwitchOperator"};
const builtin_attributes k_rows{.name = "rows",
                        .help = "Show/Set the rows for this CLI session",
                        .inModes = false,
                        .minMode = 1,
                        .adminOnly = 1,
                        .minProfile = "vSwitchOperator"};
const builtin_attributes k_interactive{.name = "interactive",
                               .help = "Show/Set the interactive mode for this CLI session",
                               .inModes = false,
                               .minMode = 1,
                               .adminOnly = 1,
                               .minProfile = "vSwitchOperator"};
const builtin_attributes k_externalize{.name = "runningConfig",
                               .help = "Show running configuration",
                               .inModes = false,
                               .minMode = 1,
                               .adminOnly = 1,
                               .minProfile = "vSwitchOperator",
                               .listFlag = true};
const builtin_attributes k_redconfig{.name = "redundantConfig",
                             .help = "Show redundant configuration",
                             .inModes = false,
                             .minMode = 1,
                             .adminOnly = 1,
                             .minProfile = "vSwitchOperator",
                             .listFlag = true};
const builtin_attributes k_internalize{.name = "import",
                               .help = "Import running/redundant configuration from a file",
                               .inModes = false,
                               .minMode = 1,
                               .adminOnly = 1,
                               .minProfile = "vSwitchAdmin",
                               .scoped = false};
const builtin_attributes k_savecfg{.name = "saveCfg",
                           .help = "Save configuration to flash",
                           .inModes = false,
                           .minMode = 1,
                           .adminOnly = 1,
                           .minProfile = "vSwitchAdmin"};
const builtin_attributes k_show{.name = "show",
                        .help = "Show running system information",
                        .inModes = true,
                        .minMode = 1,
                        .adminOnly = 1,
                        .minProfile = "vSwitchOperator"};
const builtin_attributes k_mode{.name = "mode",
                        .help = "Return the current session user mode",
                        .inModes = false,
                        .minMode = 1,
                        .adminOnly = 1,
                        .minProfile = "vSwitchOperator"};
const builtin_attributes k_no{.name = "no",
                      .help = "Negate a command or set its defaults",
                      .inModes = true,
                      .minMode = 3,
                      .adminOnly = 1,
                      .minProfile = "vSwitchOperator"};
const builtin_attributes k_config{.name = "configure",
                          .help = "Enter configuration mode",
                          .inModes = true,
                          .minMode = 1,
                          .adminOnly = 1,
                          .minProfile = "vSwitchOperator"};
const builtin_attributes k_getkey{.name = "getKey",
                          .help = "Return a TCL list of keys",
                          .inModes = false,
                          .minMode = 3,
                          .adminOnly = 1,
                          .minProfile = "vSwitchOperator"};
const builtin_attributes k_getrow{.name = "getRow",
                          .help = "Return a TCL list of values",
                          .inModes = true,
                          .minMode = 3,
                          .adminOnly = 1,
                          .minProfile = "vSwitchOperator"};
const builtin_attributes k_getrowcount{.name = "getRowCount",
                               .help = "Return the number of rows for a given query",
                               .inModes = true,
                               .minMode = 3,
                               .adminOnly = 1,
                               .minProfile = "vSwitchOperator"};
const builtin_attributes k_getfield{.name = "getField",
                            .help = "Return the field values of rows for a given query",
                            .inModes = true,
                            .minMode = 3,
                            .adminOnly = 1,
                            .minProfile = "vSwitchOperator"};
const builtin_attributes k_monitor{.name = "monitor",
                           .help = "Set the monitoring on a given field",
                           .inModes = true,
                           .minMode = 3,
                           .adminOnly = 3,
                           .minProfile = "systemAdmin"};
const builtin_attributes k_clear{.name = "clear",
                         .help = "Clear the counters for a specific statistic",
                         .inModes = true,
                         .minMode = 3,
                         .adminOnly = 1,
                         .minProfile = "vSwitchOperator"};
const builtin_attributes k_debug{.name = "dbg",
                         .help = "Turn internal debug commands on/off",
                         .inModes = false,
                         .minMode = 3,
                         .adminOnly = 1,
                         .minProfile = "vSwitchOperator",
                         .visible = false};
const builtin_attributes k_getvsname{.name = "vn",
                             .help = "Get the vSwitch name for this CLI session",
                             .inModes = false,
                             .minMode = 1,
                             .adminOnly = 1,
                             .minProfile = "vSwitchOperator",
                             .visible = false};
const builtin_attributes k_install{.name = "install",
                           .help = "Update software",
                           .inModes = false,
                           .minMode = 7,
                           .adminOnly = 3,
                           .minProfile = "systemAdmin"};
const builtin_attributes k_clilog{.name = "cliLog",
                          .help = "Turn on|off the log for CLI output",
                          .inModes = false,
                          .minMode = 3,
                          .adminOnly = 1,
                          .minProfile = "vSwitchOperator"};

// What a built-in does when it runs is not built yet.
amicmd::cmdState not_built(const amicmd_internal& cmd, ami* session) {
  session->error("\"" + cmd.name + "\" is not available yet", 0xFFFFFFFF, 3);
  return amicmd::failed;
}

}  // namespace

builtin_command::builtin_command(const builtin_attributes& a)
    : amicmd_internal(a.name, a.visible, a.help, a.makeRoot) {
  inModes = a.inModes;
  minMode = a.minMode;
  adminOnly = a.adminOnly;
  minProfile = a.minProfile;
  listFlag = a.listFlag;
  scope = a.scoped ? "ALLOVER" : "";
}

amicmd::cmdState amicmd_enable::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_allowCtxEntry::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_end::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_quit::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_exit::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_history::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_redo::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_rows::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_interactive::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_externalize::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_redconfig::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_internalize::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_savecfg::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_show::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_mode::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_no::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_config::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_getkey::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_getrow::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_getrowcount::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_getfield::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_monitor::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_clear::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_debug::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_getvsname::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_install::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd::cmdState amicmd_clilog::execute(ami_words&, ami* session) const { return not_built(*this, session); }

// The objects, in the order of their registration.
namespace {
const amicmd_enable enable_command{k_enable};
const amicmd_allowCtxEntry allowCtxEntry_command{k_allowCtxEntry};
const amicmd_end end_command{k_end};
const amicmd_quit quit_command{k_quit};
const amicmd_exit exit_command{k_exit};
const amicmd_history history_command{k_history};
const amicmd_redo redo_command{k_redo};
const amicmd_rows rows_command{k_rows};
const amicmd_interactive interactive_command{k_interactive};
const amicmd_externalize externalize_command{k_externalize};
const amicmd_redconfig redconfig_command{k_redconfig};
const amicmd_internalize internalize_command{k_internalize};
const amicmd_savecfg savecfg_command{k_savecfg};
const amicmd_show show_command{k_show};
const amicmd_mode mode_command{k_mode};
const amicmd_no no_command{k_no};
const amicmd_config config_command{k_config};
const amicmd_getkey getkey_command{k_getkey};
const amicmd_getrow getrow_command{k_getrow};
const amicmd_getrowcount getrowcount_command{k_getrowcount};
const amicmd_getfield getfield_command{k_getfield};
const amicmd_monitor monitor_command{k_monitor};
const amicmd_clear clear_command{k_clear};
const amicmd_debug debug_command{k_debug};
const amicmd_getvsname getvsname_command{k_getvsname};
const amicmd_install install_command{k_install};
const amicmd_clilog clilog_command{k_clilog};
}  // namespace

}  // namespace cairn
