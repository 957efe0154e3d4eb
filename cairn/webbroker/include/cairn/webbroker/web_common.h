// How far the logged-in user may use a web command (its blank-separated
// command path, as on the command line).
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cairn/smdb/cairn_env.h"
#include "cairn/util/refp.h"
#include "cairn/webbroker/www_common.h"

namespace cairn {

class smdb_table;
struct httpcmd_arg;
struct httpcmd_show;

class WebCommon {
 public:
  // The access level (1 none, 2 read only, up to 4 all) of `command` for the
  // environment's profile: the web logout 4 for everyone; the software
  // version page 4 for "systemAdmin", else 2, and a vSwitch profile's
  // environment moved to "systemAdmin" in vSwitch 0 for the rest of the
  // request (marked systemContextLifted: it reads, never changes a row); a
  // vSwitch profile gets 1 for the command "vSwitch" itself and for system
  // commands other than the web's saveCfg; else the framework's level. Paths
  // are compared exactly.
  static unsigned getCommandAccessRights(const refp<cairn_env>& env, const std::string& command);
  // Whether the profile is "vSwitchAdmin" or "vSwitchOperator".
  static bool profileIsVSwitchContext(const refp<cairn_env>& env);
  // Whether the path does not begin with "vSwitch".
  static bool commandIsSystemContext(const std::string& command);

  // --- Web commands and their views
  // The command registered as `cmd` and its view named `show` ("" the
  // default one). False when the command is unknown (*command null, *view
  // untouched) or has no such view (*command set); a command without views
  // is found, with a null view, only when its table is an action table.
  static bool LookupHttpCommand(const char* cmd, const char* show, const httpcmd_arg** command,
                                const httpcmd_show** view);
  // A "cmd" value that may end in a view name: the whole text as a command
  // when it is one, else the text before its last blank (under 128
  // characters) with the view after it (cut to 31 characters).
  static bool SearchHttpCommand(const char* text, const httpcmd_arg** command, const httpcmd_show** view);
  // A transient command in "raw" mode for the table `tableName`: one view
  // "show" of every field in order (none, a null entry, for an action
  // table). False with both outputs null when no table has that name. The
  // caller frees both with FreeHttpCommand.
  static bool MakeHttpCommand(const httpcmd_arg** command, const httpcmd_show** view, const char* tableName);
  // Frees a command made by MakeHttpCommand (never a registered one) and
  // its view (which may be null); nulls both.
  static void FreeHttpCommand(const httpcmd_arg** command, const httpcmd_show** view);
  // The registered table of that name or id into *table (when not null).
  static bool LookupSmdbTable(const char* name, smdb_table** table);
  static bool LookupSmdbTable(unsigned tableId, smdb_table** table);
  // The first position of `view` that shows table field fx, or kNoField.
  static uint32_t FieldIDX2ShowFieldIDX(const httpcmd_show* view, unsigned fx);
  static constexpr uint32_t kNoField = 0xFFFFFFFF;

  // --- Type-based views
  // The field whose value selects a row's view table, or kNoField when the
  // table has no type-based views.
  static uint32_t getTvIndex(const smdb_table* table);
  // The same, also for a view: its first field that is such a field of its
  // base; kNoField for an action table.
  static uint32_t getTvIndexView(const smdb_table* table);
  // The view table of the rows whose selector holds `value`: the listed
  // one, else the "(default)" entry's when the list begins with one, else
  // `table` itself.
  static smdb_table* findTvView(smdb_table* table, const std::string& value);
  // Appends, per field of `tv`, the field of `base` with the same display
  // name (0 when none); nothing when `base` has no type-based views.
  static void makeTvFieldMapping(const smdb_table* base, const smdb_table* tv, std::vector<int>& map);
  // Whether the view shows a non-key field the graph pages may plot (never
  // for a table with type-based views).
  static bool showIsGraphable(const httpcmd_arg* command, const httpcmd_show* view);
  // Whether the view shows a non-key counter cleared per session (never for
  // a table with type-based views).
  static bool showIsClearable(const httpcmd_arg* command, const httpcmd_show* view);

  // `text` as a whole unsigned 32-bit number of `base` into *value (as
  // strtoul reads it: leading blanks and a sign taken, "" is 0); false with
  // 0 for null, trailing characters or a number past 32 bits.
  static bool string2Uint32(const char* text, unsigned* value, int base);
  // A whole HTML page "Error: <message>" with the request's query below it,
  // both escaped.
  static void simpleHtmlErrorPage(std::ostringstream& page, const wwwCommon* request, const std::string& message);
};

// `text` with every octet but letters, digits, "-", ".", "_" and "~" as
// "%XX".
std::string urlEncoded(std::string_view text);

// A copy of `text` and its NUL on the module heap (loadmod::malloc), or null.
char* pageOnModuleHeap(const std::string& text);

}  // namespace cairn
