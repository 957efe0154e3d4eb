// The CLI's running-configuration writer: a create of the action table
// "runningconfig" writes the text of CLI commands that rebuilds the
// configuration, to the session's terminal or to a file on flash.
//
// The walk over the tables and the text of each row are the externalize
// walk's (cairn/external/externalize.h); this adds the header, the context
// levels with their indentation and "exit;" lines, the table headers, and
// where the text goes. The walk's requests run with the caller's request
// environment, so a profile sees only what it may see.
//
// The session that asks is field 4 of the row: a handle of the session
// registry (cairn/ami/ami_registry.h), which names a session only for a
// request of the process that holds it; any other value means none.
#pragma once

#include <cstdint>
#include <string>

#include "cairn/ami/context.h"
#include "cairn/external/externalize.h"
#include "cairn/smdb/smdb_iterator.h"
#include "ose/files.h"

namespace cairn {

class ami;

// The arguments of one writing pass: the walk's and what the CLI adds.
struct rc_output_args : rc_args_t {
  int output = 1;                      // where the text goes: 1 the session's paged output, else a file's descriptor
  ami* session = nullptr;              // null: no session
  bool interrupted = false;            // the operator pressed Ctrl-C, or the terminal stopped reading
  std::string basePath;                // the session's mode path, "" without a session
  SessionContextsVector contextStack;  // a copy of the session's, growing and shrinking with the walk
  std::string redundantProfile;        // the walk's profile name points here
  std::string password;                // the walk's export password points here
};

class runningconfig_iterator final : public smdb_iterator {
 public:
  enum field : unsigned {
    saveToFile_fx = 0,
    password_fx = 1,
    defaultValues_fx = 2,
    showHeaders_fx = 3,
    amiptr_fx = 4,
    redundantProfileName_fx = 5,
    nameValuePairs_fx = 6,
    fullCommandPath_fx = 7,
  };
  // The table's messages (numbered from 1).
  enum message : unsigned {
    kNoPassword = 2,
    kNoFileName = 3,
    kNotRegularFile = 4,
    kNotWriteable = 5,
    kAlreadyExists = 6,
    kCannotOpen = 7,
  };
  // Where a relative file name is placed.
  static constexpr const char* kHomeDirectory = "/ftl0/usr/home";

  using smdb_iterator::smdb_iterator;

  // The serial number of the slot for the header; null or "" leaves the
  // line out. Installed by the platform information, none here.
  static std::string (*serialNumber)();

 protected:
  // Writes the running configuration: 0, 1 while a question waits for its
  // confirmation, 35 with a message, 41 when the text could not be written
  // completely.
  cairn_err create_imp() override;
};

// Resolves and opens the output file of field 0 (storing a relative name's
// full path back into it): 0 and the file, 1 while the overwrite question
// waits, else 35 with the table's message. A secret store or a file of the
// configuration database is never replaced ("not writeable").
cairn_err openFileForWrite(runningconfig_iterator& it, ami* session, ose::FILE*& file);

// Writes the header: the system's name, the date and the serial number
// between two lines of number signs, then the mode lines; true when all of
// it was written.
bool writeHeader(rc_output_args& args);

// Writes the commands of one context level (the walk of `parent`
// continued, or the top level), entering every context command's row: 0,
// or 41 when a line could not be written completely.
cairn_err output_context(rc_output_args& args, const externalize* parent);

// Writes a text to the output; the number of bytes written.
unsigned write_chunks(rc_output_args& args, const char* text, unsigned length);

// Writes a table's comment header ("#", "# " title, "#").
void ami_show_header(rc_output_args& args, const char* title);

// Adds one " exit;" per path level of `commandPath` beyond the level after
// `contextPath`.
void appendExits(const std::string& contextPath, const char* commandPath, std::string& exits);

// Whether the output was interrupted: read from the session until it is.
bool gotControlCed(rc_output_args& args);

}  // namespace cairn
