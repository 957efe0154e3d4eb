// The schema parser "ktcParserService" of the box.
//
// It publishes its name in the name service, so that every load module's
// control process finds it and announces its schema documents with the event
// amcpevt_ktc_available; the event manager relays that event to it. For each
// announcement the parser asks the module's control process for the list of
// its documents and reads each of them whole, in the pieces the control
// process sends. Each document goes to a hook as it was read; the metadata
// rows that the schema generator wrote beside a document ("<document>.rows",
// appmgr/metadata_rows.h) go to another, read.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "appmgr/metadata_rows.h"
#include "ose/ose.h"

namespace appmgr {

struct KtcParserHooks {
  // A module's document, read whole: the module's ARGV text, the document's
  // name and its text.
  std::function<void(const std::string& module, const std::string& name, const std::string& text)> document;
  // A line for the box's log (default: standard error).
  std::function<void(const std::string& line)> log;
  // The metadata rows of a module's document, from its ".rows" file: the
  // module's ARGV text, the file's name and its rows. A file that is not
  // rows is logged and goes nowhere.
  std::function<void(const std::string& module, const std::string& name, const std::vector<metadata_row>& rows)> rows;
};

// Creates and starts the parser in the caller's block, publishing its name
// with the namespace suffix of the system `system_name`. Returns its id.
ose::PROCESS start_ktc_parser(const std::string& system_name, KtcParserHooks hooks = {});

}  // namespace appmgr
