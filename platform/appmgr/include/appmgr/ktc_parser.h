// The schema parser "ktcParserService" of the box.
//
// It publishes its name in the name service, so that every load module's
// control process finds it and announces its schema documents with the event
// amcpevt_ktc_available; the event manager relays that event to it. For each
// announcement the parser asks the module's control process for the list of
// its documents and reads each of them whole, in the pieces the control
// process sends. Each document goes to a hook as it was read; the metadata
// rows that the schema generator wrote beside a document ("<document>.rows",
// appmgr/metadata_rows.h) go into the broker's metadata tables
// (appmgr/metadata_writer.h), once the broker is there, and again after
// each of its restarts (a revision the broker holds is passed over).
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

// Creates and starts the parser in the caller's block, publishing its name
// with the namespace suffix of the system `system_name`. Returns its id.
ose::PROCESS start_ktc_parser(const std::string& system_name, KtcParserHooks hooks = {});

}  // namespace appmgr
