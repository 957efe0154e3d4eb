// The built-in commands and their attributes.

#include "cairn/ami/builtins.h"

#include "cairn/ami/ami.h"

namespace cairn {

const char* const importRunningConfigHelp = "Import running configuration from a file";
const char* const importRedundantConfigHelp = "Import redundant configuration from a file";

// Referred to by the library's link (cairn/ami/CMakeLists.txt), so that a
// program that links the interpreter has its built-ins.
extern "C" const bool cairn_ami_builtins_registered = true;

namespace {

// One built-in: its name, its help text, where it is offered and what it
// needs of the session.
struct attributes {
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

const attributes k_enable{.name = "enable",
                          .help = "Turn on privileged commands",
                          .inModes = true,
                          .minMode = 1,
                          .adminOnly = 1,
                          .minProfile = "vSwitchOperator"};
const attributes k_allowCtxEntry{
    .name = "commandModeEntry",
    .help = "Allow/Disallow the entry of a contextual command mode on creation or modification",
    .inModes = false,
    .minMode = 1,
    .adminOnly = 1,
    .minProfile = "vSwitchOperator"};
const attributes k_end{.name = "end",
                       .help = "Go to the top-level directory",
                       .inModes = true,
                       .minMode = 1,
                       .adminOnly = 1,
                       .minProfile = "vSwitchOperator",
                       .makeRoot = false};
const attributes k_quit{.name = "quit",
                        .help = "Quit the session or terminate a mode",
                        .inModes = true,
                        .minMode = 1,
                        .adminOnly = 1,
                        .minProfile = "vSwitchOperator",
                        .makeRoot = false};
const attributes k_exit{.name = "exit",
                        .help = "Exit the session or terminate a mode",
                        .inModes = true,
                        .minMode = 1,
                        .adminOnly = 1,
                        .minProfile = "vSwitchOperator",
                        .makeRoot = false};
const attributes k_history{.name = "history",
                           .help = "Show the history of commands for this CLI session",
                           .inModes = false,
                           .minMode = 1,
                           .adminOnly = 1,
                           .minProfile = "vSwitchOperator"};
const attributes k_redo{.name = "redo",
                        .help = "Execute a previous command",
                        .inModes = false,
                        .minMode = 1,
                        .adminOnly = 1,
                        .minProfile = "vSwitchOperator"};
const attributes k_rows{.name = "rows",
                        .help = "Show/Set the rows for this CLI session",
                        .inModes = false,
                        .minMode = 1,
                        .adminOnly = 1,
                        .minProfile = "vSwitchOperator"};
const attributes k_interactive{.name = "interactive",
                               .help = "Show/Set the interactive mode for this CLI session",
                               .inModes = false,
                               .minMode = 1,
                               .adminOnly = 1,
                               .minProfile = "vSwitchOperator"};
const attributes k_externalize{.name = "runningConfig",
                               .help = "Show running configuration",
                               .inModes = false,
                               .minMode = 1,
                               .adminOnly = 1,
                               .minProfile = "vSwitchOperator",
                               .listFlag = true};
const attributes k_redconfig{.name = "redundantConfig",
                             .help = "Show redundant configuration",
                             .inModes = false,
                             .minMode = 1,
                             .adminOnly = 1,
                             .minProfile = "vSwitchOperator",
                             .listFlag = true};
const attributes k_internalize{.name = "import",
                               .help = "Import running/redundant configuration from a file",
                               .inModes = false,
                               .minMode = 1,
                               .adminOnly = 1,
                               .minProfile = "vSwitchAdmin",
                               .scoped = false};
const attributes k_savecfg{.name = "saveCfg",
                           .help = "Save configuration to flash",
                           .inModes = false,
                           .minMode = 1,
                           .adminOnly = 1,
                           .minProfile = "vSwitchAdmin"};
const attributes k_show{.name = "show",
                        .help = "Show running system information",
                        .inModes = true,
                        .minMode = 1,
                        .adminOnly = 1,
                        .minProfile = "vSwitchOperator"};
const attributes k_mode{.name = "mode",
                        .help = "Return the current session user mode",
                        .inModes = false,
                        .minMode = 1,
                        .adminOnly = 1,
                        .minProfile = "vSwitchOperator"};
const attributes k_no{.name = "no",
                      .help = "Negate a command or set its defaults",
                      .inModes = true,
                      .minMode = 3,
                      .adminOnly = 1,
                      .minProfile = "vSwitchOperator"};
const attributes k_config{.name = "configure",
                          .help = "Enter configuration mode",
                          .inModes = true,
                          .minMode = 1,
                          .adminOnly = 1,
                          .minProfile = "vSwitchOperator"};
const attributes k_getkey{.name = "getKey",
                          .help = "Return a TCL list of keys",
                          .inModes = false,
                          .minMode = 3,
                          .adminOnly = 1,
                          .minProfile = "vSwitchOperator"};
const attributes k_getrow{.name = "getRow",
                          .help = "Return a TCL list of values",
                          .inModes = true,
                          .minMode = 3,
                          .adminOnly = 1,
                          .minProfile = "vSwitchOperator"};
const attributes k_getrowcount{.name = "getRowCount",
                               .help = "Return the number of rows for a given query",
                               .inModes = true,
                               .minMode = 3,
                               .adminOnly = 1,
                               .minProfile = "vSwitchOperator"};
const attributes k_getfield{.name = "getField",
                            .help = "Return the field values of rows for a given query",
                            .inModes = true,
                            .minMode = 3,
                            .adminOnly = 1,
                            .minProfile = "vSwitchOperator"};
const attributes k_monitor{.name = "monitor",
                           .help = "Set the monitoring on a given field",
                           .inModes = true,
                           .minMode = 3,
                           .adminOnly = 3,
                           .minProfile = "systemAdmin"};
const attributes k_clear{.name = "clear",
                         .help = "Clear the counters for a specific statistic",
                         .inModes = true,
                         .minMode = 3,
                         .adminOnly = 1,
                         .minProfile = "vSwitchOperator"};
const attributes k_debug{.name = "dbg",
                         .help = "Turn internal debug commands on/off",
                         .inModes = false,
                         .minMode = 3,
                         .adminOnly = 1,
                         .minProfile = "vSwitchOperator",
                         .visible = false};
const attributes k_getvsname{.name = "vn",
                             .help = "Get the vSwitch name for this CLI session",
                             .inModes = false,
                             .minMode = 1,
                             .adminOnly = 1,
                             .minProfile = "vSwitchOperator",
                             .visible = false};
const attributes k_install{.name = "install",
                           .help = "Update software",
                           .inModes = false,
                           .minMode = 7,
                           .adminOnly = 3,
                           .minProfile = "systemAdmin"};
const attributes k_clilog{.name = "cliLog",
                          .help = "Turn on|off the log for CLI output",
                          .inModes = false,
                          .minMode = 3,
                          .adminOnly = 1,
                          .minProfile = "vSwitchOperator"};

// Registers the built-in described by `a`.
void set_up(amicmd_internal& cmd, const attributes& a) {
  cmd.inModes = a.inModes;
  cmd.minMode = a.minMode;
  cmd.adminOnly = a.adminOnly;
  cmd.minProfile = a.minProfile;
  cmd.listFlag = a.listFlag;
  cmd.scope = a.scoped ? "ALLOVER" : "";
}

// What a built-in does when it runs is not built yet.
amicmd::cmdState not_built(const amicmd_internal& cmd, ami* session) {
  session->error("\"" + cmd.name + "\" is not available yet", 0xFFFFFFFF, 3);
  return amicmd::failed;
}

}  // namespace

amicmd_enable::amicmd_enable() : amicmd_internal(k_enable.name, k_enable.visible, k_enable.help, k_enable.makeRoot) {
  set_up(*this, k_enable);
}
amicmd::cmdState amicmd_enable::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_allowCtxEntry::amicmd_allowCtxEntry()
    : amicmd_internal(k_allowCtxEntry.name, k_allowCtxEntry.visible, k_allowCtxEntry.help, k_allowCtxEntry.makeRoot) {
  set_up(*this, k_allowCtxEntry);
}
amicmd::cmdState amicmd_allowCtxEntry::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_end::amicmd_end() : amicmd_internal(k_end.name, k_end.visible, k_end.help, k_end.makeRoot) {
  set_up(*this, k_end);
}
amicmd::cmdState amicmd_end::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_quit::amicmd_quit() : amicmd_internal(k_quit.name, k_quit.visible, k_quit.help, k_quit.makeRoot) {
  set_up(*this, k_quit);
}
amicmd::cmdState amicmd_quit::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_exit::amicmd_exit() : amicmd_internal(k_exit.name, k_exit.visible, k_exit.help, k_exit.makeRoot) {
  set_up(*this, k_exit);
}
amicmd::cmdState amicmd_exit::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_history::amicmd_history()
    : amicmd_internal(k_history.name, k_history.visible, k_history.help, k_history.makeRoot) {
  set_up(*this, k_history);
}
amicmd::cmdState amicmd_history::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_redo::amicmd_redo() : amicmd_internal(k_redo.name, k_redo.visible, k_redo.help, k_redo.makeRoot) {
  set_up(*this, k_redo);
}
amicmd::cmdState amicmd_redo::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_rows::amicmd_rows() : amicmd_internal(k_rows.name, k_rows.visible, k_rows.help, k_rows.makeRoot) {
  set_up(*this, k_rows);
}
amicmd::cmdState amicmd_rows::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_interactive::amicmd_interactive()
    : amicmd_internal(k_interactive.name, k_interactive.visible, k_interactive.help, k_interactive.makeRoot) {
  set_up(*this, k_interactive);
}
amicmd::cmdState amicmd_interactive::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_externalize::amicmd_externalize()
    : amicmd_internal(k_externalize.name, k_externalize.visible, k_externalize.help, k_externalize.makeRoot) {
  set_up(*this, k_externalize);
}
amicmd::cmdState amicmd_externalize::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_redconfig::amicmd_redconfig()
    : amicmd_internal(k_redconfig.name, k_redconfig.visible, k_redconfig.help, k_redconfig.makeRoot) {
  set_up(*this, k_redconfig);
}
amicmd::cmdState amicmd_redconfig::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_internalize::amicmd_internalize()
    : amicmd_internal(k_internalize.name, k_internalize.visible, k_internalize.help, k_internalize.makeRoot) {
  set_up(*this, k_internalize);
}
amicmd::cmdState amicmd_internalize::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_savecfg::amicmd_savecfg()
    : amicmd_internal(k_savecfg.name, k_savecfg.visible, k_savecfg.help, k_savecfg.makeRoot) {
  set_up(*this, k_savecfg);
}
amicmd::cmdState amicmd_savecfg::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_show::amicmd_show() : amicmd_internal(k_show.name, k_show.visible, k_show.help, k_show.makeRoot) {
  set_up(*this, k_show);
}
amicmd::cmdState amicmd_show::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_mode::amicmd_mode() : amicmd_internal(k_mode.name, k_mode.visible, k_mode.help, k_mode.makeRoot) {
  set_up(*this, k_mode);
}
amicmd::cmdState amicmd_mode::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_no::amicmd_no() : amicmd_internal(k_no.name, k_no.visible, k_no.help, k_no.makeRoot) { set_up(*this, k_no); }
amicmd::cmdState amicmd_no::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_config::amicmd_config() : amicmd_internal(k_config.name, k_config.visible, k_config.help, k_config.makeRoot) {
  set_up(*this, k_config);
}
amicmd::cmdState amicmd_config::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_getkey::amicmd_getkey() : amicmd_internal(k_getkey.name, k_getkey.visible, k_getkey.help, k_getkey.makeRoot) {
  set_up(*this, k_getkey);
}
amicmd::cmdState amicmd_getkey::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_getrow::amicmd_getrow() : amicmd_internal(k_getrow.name, k_getrow.visible, k_getrow.help, k_getrow.makeRoot) {
  set_up(*this, k_getrow);
}
amicmd::cmdState amicmd_getrow::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_getrowcount::amicmd_getrowcount()
    : amicmd_internal(k_getrowcount.name, k_getrowcount.visible, k_getrowcount.help, k_getrowcount.makeRoot) {
  set_up(*this, k_getrowcount);
}
amicmd::cmdState amicmd_getrowcount::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_getfield::amicmd_getfield()
    : amicmd_internal(k_getfield.name, k_getfield.visible, k_getfield.help, k_getfield.makeRoot) {
  set_up(*this, k_getfield);
}
amicmd::cmdState amicmd_getfield::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_monitor::amicmd_monitor()
    : amicmd_internal(k_monitor.name, k_monitor.visible, k_monitor.help, k_monitor.makeRoot) {
  set_up(*this, k_monitor);
}
amicmd::cmdState amicmd_monitor::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_clear::amicmd_clear() : amicmd_internal(k_clear.name, k_clear.visible, k_clear.help, k_clear.makeRoot) {
  set_up(*this, k_clear);
}
amicmd::cmdState amicmd_clear::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_debug::amicmd_debug() : amicmd_internal(k_debug.name, k_debug.visible, k_debug.help, k_debug.makeRoot) {
  set_up(*this, k_debug);
}
amicmd::cmdState amicmd_debug::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_getvsname::amicmd_getvsname()
    : amicmd_internal(k_getvsname.name, k_getvsname.visible, k_getvsname.help, k_getvsname.makeRoot) {
  set_up(*this, k_getvsname);
}
amicmd::cmdState amicmd_getvsname::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_install::amicmd_install()
    : amicmd_internal(k_install.name, k_install.visible, k_install.help, k_install.makeRoot) {
  set_up(*this, k_install);
}
amicmd::cmdState amicmd_install::execute(ami_words&, ami* session) const { return not_built(*this, session); }

amicmd_clilog::amicmd_clilog() : amicmd_internal(k_clilog.name, k_clilog.visible, k_clilog.help, k_clilog.makeRoot) {
  set_up(*this, k_clilog);
}
amicmd::cmdState amicmd_clilog::execute(ami_words&, ami* session) const { return not_built(*this, session); }

// The objects, in the order of their registration.
namespace {
const amicmd_enable enable_command;
const amicmd_allowCtxEntry allowCtxEntry_command;
const amicmd_end end_command;
const amicmd_quit quit_command;
const amicmd_exit exit_command;
const amicmd_history history_command;
const amicmd_redo redo_command;
const amicmd_rows rows_command;
const amicmd_interactive interactive_command;
const amicmd_externalize externalize_command;
const amicmd_redconfig redconfig_command;
const amicmd_internalize internalize_command;
const amicmd_savecfg savecfg_command;
const amicmd_show show_command;
const amicmd_mode mode_command;
const amicmd_no no_command;
const amicmd_config config_command;
const amicmd_getkey getkey_command;
const amicmd_getrow getrow_command;
const amicmd_getrowcount getrowcount_command;
const amicmd_getfield getfield_command;
const amicmd_monitor monitor_command;
const amicmd_clear clear_command;
const amicmd_debug debug_command;
const amicmd_getvsname getvsname_command;
const amicmd_install install_command;
const amicmd_clilog clilog_command;
}  // namespace

}  // namespace cairn
