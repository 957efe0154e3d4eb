// How far the logged-in user may use a web command (its blank-separated
// command path, as on the command line).
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cairn/smdb/cairn_env.h"
#include "cairn/util/refp.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/www_common.h"

namespace cairn {

class ButtonBar;
class smdb_iterator;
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
  // A page's environment for the request's user (application "http",
  // method "password", the client's address) under `profile`, its context
  // word `context` (bits 24-31 the user's own vSwitch, 8-15 the vSwitch,
  // 0-7 the vRouter), built by the front end `type`.
  // The request's vs and vr as its vSwitch and vRouter numbers, checked in
  // this order ("Invalid vSwitch"/"Invalid vRouter" written as the page and
  // false when one is not a 32-bit number), and a vSwitch profile then
  // moved to its own vSwitch (vs rewritten), whatever the query named.
  static bool ConfineToVSwitch(std::ostringstream& page, wwwCommon* request);
  static refp<cairn_env> RequestEnvironment(const wwwCommon* request, const char* profile, uint32_t context,
                                            cairn_app_type type = CAIRN_APP_HTTP);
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
  // The same at 64 bits.
  static bool string2Uint64(const char* text, unsigned long long* value, int base);
  // A whole HTML page "Error: <message>" with the request's query below it,
  // both escaped.
  static void simpleHtmlErrorPage(std::ostringstream& page, const wwwCommon* request, const std::string& message);
  // The XML answer "<response>" with result "Failed", the message as error
  // and the request's query as detail, both escaped (a line feed "&#10;").
  static void simpleXmlErrorPage(std::ostringstream& page, const wwwCommon* request, const std::string& message);

  // --- Fields and rows (web_fields.cpp)
  // The column heading of table field fx, or of view position p (the
  // view's heading, else its field's), each "[br]" a blank.
  static std::string FieldHeading(const smdb_table* table, unsigned fx);
  static std::string FieldHeading(const httpcmd_arg* command, const httpcmd_show* view, unsigned p);
  static std::string uint64ToString(unsigned long long value);
  // The name of vSwitch `vSwitch` (subscriberConfig) or of its vRouter
  // `vRouter` (realmConfig), read in a context of its own; "" when unknown.
  static std::string SubscriberNameFromId(unsigned vSwitch);
  static std::string RealmNameFromId(unsigned vSwitch, unsigned vRouter);
  // The "vSwitch:vRouter" texts a shared-vRouter field may take, as the
  // sharedVRouters type lists them for the request's user in its context;
  // none when realmConfig is not registered.
  static std::vector<std::string> SharedVRouterChoices(const wwwCommon* request);
  // False when a row's field number (a limit's view position) is `count`
  // or more; a null list passes.
  static bool CheckFieldIds(const RowList* rows, unsigned count);
  static bool CheckLimitIds(const LimitList* limits, unsigned count);
  // The row's new values into the iterator's row: "\"\"" sets the empty text,
  // a value equal to its old one is left unset. The fields that do not
  // parse (or name no field) are marked, with the row, and counted (8 bits).
  static uint8_t setItrFromRowData(smdb_iterator* it, RowData* row);
  // The filter limits as query conditions on the view's fields, a list
  // field's value one equality per ";" piece; each refused condition (or a
  // limit of no position) counts, its limit marked (8 bits).
  static uint8_t setItrFromLimitData(smdb_iterator* it, LimitList* limits, const httpcmd_arg* command,
                                     const httpcmd_show* view);
  // A password field; a multi-line text that is the table's last field; a
  // number (unsigned, unsigned64, signed, double, or an extended integer
  // range with named values).
  static bool fieldIsPassword(const smdb_table& table, int fx);
  static bool fieldIsMLText(const smdb_table& table, int fx);
  static bool fieldIsNumeric(const smdb_table& table, int fx);
  // An action's answer: its first read-only field in the row other than
  // "cairn_ok_extended" (-1 when none), and that field's number (0).
  static int GetInfoField(const smdb_iterator* it);
  static int GetOkExtendedValue(const smdb_iterator* it);

  // --- Paging, message rows, cells and headings (web_cells.cpp)
  // How the page of a walk through a long table was asked for.
  enum PagingInfo { PAGING_NONE = 0, PAGING_NEXT = 1, PAGING_PREV = 2 };
  static constexpr unsigned kPageRows = 50;
  // The page's start: "act" "prev" (any case) the first row of the page
  // before the history's last, else a "next" row; the iterator's keys set
  // to it and the row read. False without paging (the iterator untouched)
  // or when the row cannot be read.
  static bool BeginPaging(const wwwCommon* request, smdb_iterator* it, PagingInfo& info);
  // The bar below a page of a walk, of Previous (the history the page
  // before it needs) and Next (the first row not shown, when a page of 50
  // left one); nothing outside a walk and without a further page.
  static void EndPaging(std::ostringstream& page, const wwwCommon* request, smdb_iterator* it, ButtonBar& bar,
                        PagingInfo info, bool furtherRow, unsigned rowsWritten);
  // The result box of an action: the icon and heading of a success (kind
  // FB_SUCCESS) or a failure (any other kind), "!", the message as the page
  // code passes it (its own text, never escaped); a non-empty detail
  // (escaped; one of several lines in a read-only text area) in a second box.
  enum fbType { FB_SUCCESS = 0, FB_FAILURE = 1 };
  static std::string makeFeedbackHelper(int kind, const std::string& message, const std::string& detail);
  // The boxed table of the pages' results and lists: the outer table with
  // its title (DEFAULT: none), the grey frame and the inner table, whose
  // rows the caller writes; closed by CloseBoxedTable.
  static void OpenBoxedTable(std::ostringstream& page, const char* title);
  static void CloseBoxedTable(std::ostringstream& page);
  // The environment's questions rebuilt from the row's "qenv" (its push
  // message ended and emptied first): false when the row has none or the
  // text does not read whole (the list then holds no question, so that
  // nothing half-read is sent with a commit).
  static bool RestoreQuestions(smdb_iterator* it, RowData* row);
  // RestoreQuestions, then each "qid"/"qv" answer into its question (a
  // later answer to one question wins; one to no question is dropped).
  static bool RestoreQuestionsAndAnswers(smdb_iterator* it, RowData* row);
  // --- Flash host pages (flash_pages.cpp)
  // The markup that embeds the Flash movie `movie` as `objectName` (1 by 1
  // for "menu_refresh", else the whole window) on `bgcolor`, its variables
  // `vars` (null: none) as its flashVars ("&" as "%26" with `escapeAmp`,
  // else "&amp;"): a script that has the loader write it over HTTP
  // (AC_RunFlContent) or HTTPS (AC_RunFlContentSecure) and the page itself
  // without the loader scripts, and the object for browsers without
  // scripts.
  static std::string MakeSwf(const wwwCommon* request, const char* movie, const char* objectName, const char* vars,
                             bool escapeAmp, const char* bgcolor);
  // The head a page of a movie needs: the flag TQ_FlashScript false until
  // the loader scripts, loaded after it, set it.
  static std::string SwfPageHead();
  // A whole page of the movie: `headText` (may be null) and SwfPageHead in
  // its head, the title, MakeSwf in its body. True.
  static bool MakeSwfPage(const wwwCommon* request, std::ostringstream& out, const char* title, const char* movie,
                          const char* objectName, const char* vars, bool escapeAmp, const char* bgcolor,
                          const char* headText);

  // --- Front-panel port numbers (port_numbers.cpp)
  // The port of an "eth" interface name (the second number, 0 without one)
  // in decimal; "" for any other name.
  static std::string portNumFromEthIndex(const std::string& name);
  // The ports of the names of `list` (separated by blanks and ";"), joined
  // by ","; each name after the first gets its "," even when an earlier
  // one gave no port.
  static std::string portNumFromEthList(const std::string& list);
  // The member interfaces of the LAG "lag.<lag>" or of the LAG named
  // `lagName` (its downlinks in www_boxView_downlinks); "" when unknown.
  static std::string EthListFromLagId(unsigned lag);
  static std::string EthListFromLagIfIndex(const std::string& lagName);
  // portNumFromEthList, a LAG's name standing for its members' ports.
  static std::string portNumFromVlanList(const std::string& list);

  // The text of a table without rows: for a walk, a filter, the command's
  // own, or the default.
  static const char* GetEmptyMessageText(const wwwCommon* request, const httpcmd_arg* command);
  // The iterator's error text, or "No error text available.".
  static std::string GetErrorMessageText(smdb_iterator* it);
  // The row that stands for none: the empty text, or "Error: " and the
  // error text in red, across the view's columns (and the selection's).
  static void WriteEmptyMessageRow(std::ostringstream& page, const wwwCommon* request, smdb_iterator* it,
                                   const httpcmd_arg* command, const httpcmd_show* view, bool singleCell,
                                   bool extraColumn);
  static void WriteErrorMessageRow(std::ostringstream& page, const wwwCommon* request, smdb_iterator* it,
                                   const httpcmd_arg* command, const httpcmd_show* view, bool singleCell,
                                   bool extraColumn);
  // A cell's content: "N/A" in grey without a value, "&nbsp;" for blanks,
  // a cleared counter in blue with its real value as tooltip, else the
  // value as HTML.
  static void WriteFieldToTableCell(std::ostringstream& page, smdb_iterator* it, unsigned fx);
  // The same content added to the end of `cell`.
  static void AppendFieldToTableCell(std::string& cell, smdb_iterator* it, unsigned fx);
  // A heading cell of a view's column or a table's field: the heading with
  // the field's description and data type as tooltip, right-aligned for
  // a number.
  static void TableHeadingTooltip(std::ostringstream& page, const httpcmd_arg* command, const httpcmd_show* view,
                                  int column, bool numeric);
  static void TableHeadingTooltip(std::ostringstream& page, const smdb_table* table, int field, bool numeric);
  static void WriteTableHeadingTooltip(std::ostringstream& page, const std::string& heading, const std::string& tooltip,
                                       bool numeric);
  // An anchor with the tooltip as title around `text` (HTML).
  static void WriteTextTooltip(std::ostringstream& page, const std::string& text, const std::string& tooltip,
                               bool leadingSpace);
  // "<type>", "(choices)", "<list of ...>" and " [default: d]".
  static std::string FieldDataTypeTooltip(const smdb_table* table, int field);
};

// `text` with every octet but letters, digits, "-", ".", "_" and "~" as
// "%XX".
std::string urlEncoded(std::string_view text);
// `text` fit for a URL written in a double-quoted attribute and in a
// single-quoted script string: quotes, "<", ">", "\\", blanks, control
// characters and non-ASCII octets percent-encoded, all else (the query's
// "&", "=", "+") as it stands.
std::string urlQuoted(std::string_view text);
// A value of a query the system writes: every octet but letters, digits,
// "-", ".", "_", "~" and the blank (which the URL's writer encodes) as
// "%XX", so that no value adds a pair or leaves its attribute.
std::string queryValue(std::string_view text);
// queryValue with each "%" as "%25": a value of a URL that travels in a
// movie's variables, which the player decodes once.
std::string swfValue(std::string_view text);

// `text` with "&", '"', ">", "<" as htmlEscape writes them and the line
// feed as "&#10;": fit for XML element content and attribute values.
std::string xmlEscape(std::string_view text);
// xmlEscape, and "'" as "&#39;": fit for single-quoted attributes too.
std::string xmlAttributeEscape(std::string_view text);
// A value as a Flash movie reads its variables: "%" as "%25", "+" as
// "%2B", "&" as "%26", blanks as "+" and line feeds as "%0A".
std::string flashVariableEncoded(std::string_view text);
// A query text as an XML document carries it: xmlEscape, and the octets
// XML cannot hold (controls other than tab, line feed and carriage return,
// and those of 0x7F and above, which need not be UTF-8) as "%XX".
std::string xmlQueryText(std::string_view query);

// A copy of `text` and its NUL on the module heap (loadmod::malloc), or null.
char* pageOnModuleHeap(std::string_view text);

}  // namespace cairn
