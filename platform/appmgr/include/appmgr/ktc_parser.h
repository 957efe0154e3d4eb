// The schema parser "ktcParserService" of the box.
//
// It observes the event amcpevt_ktc_available at the event manager
// ("evtMgr:255.0", again at each new one), and once it does, publishes its
// name in the name service, so that every load module's control process
// finds it and announces its schema documents with that event, which the
// event manager relays to it. For each
// announcement the parser asks the module's control process for the list of
// its documents and reads each of them whole, in the pieces the control
// process sends. Each document goes to a hook as it was read; the metadata
// rows that the schema generator wrote beside a document ("<document>.rows",
// appmgr/metadata_rows.h) go into the broker's metadata tables
// (appmgr/metadata_writer.h), once the broker is there, and again after
// each of its restarts (a revision the broker holds is passed over). The
// application manager asks it to say when a module's rows are all in
// (appmgr/signals/parser_signals.h).
#pragma once

#include <functional>
#include <string>

#include "ose/ose.h"

namespace appmgr {

struct KtcParserHooks {
  // A module's document, read whole: the module's ARGV text, the document's
  // name and its text.
  std::function<void(const std::string& module, const std::string& name, const std::string& text)> document;
  // A line for the box's log (default: standard error): among others a
  // ".rows" file that holds no rows, and rows the broker refused.
  std::function<void(const std::string& line)> log;
};

// The announcements are debug events, which every default filter profile
// drops before they leave their module, so the parser has a profile of its
// own: configured on the application manager's flash ("/ftl0/cfgUtil",
// which the box writes when that card has none), created by the application
// manager at each replay of the filter tables, and learned by every module
// before its events leave. It passes the announcement alone.
inline constexpr char kKtcParserFilterKeys[] =
    "FILTER_PROFILE_0 \"ktcParser 63\"\n"
    "FILTER_RULE_0 \"ktcParser 100 1 0 8 20011\"\n";

// Creates and starts the parser in the caller's block, publishing its name
// with the namespace suffix of the system `system_name`. Returns its id.
ose::PROCESS start_ktc_parser(const std::string& system_name, KtcParserHooks hooks = {});

}  // namespace appmgr
