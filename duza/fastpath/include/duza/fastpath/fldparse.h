// The HTTP header field parser of the object policy engine: one pass over the
// start line and the header block of an object fills an `Extraction` with the
// positions (and decoded numbers) of everything a policy may test. Nothing is
// copied and nothing is allocated: every entry points into the caller's
// buffer, and stays valid only as long as that buffer does.
//
// Framing headers are read as a server reads them, so that no request can be
// framed two ways: a Content-Length beyond 32 bits, two Content-Lengths that
// differ, and white space between the name and the colon of Content-Length or
// Transfer-Encoding are errors (`badHeaderMsg`, ids 5 and 12), and a header
// line longer than the 4096-byte scanning step is never continued as a header
// of its own. A request is refused as well when it names Transfer-Encoding
// beside Content-Length, when its last transfer coding is not chunked, or
// when either header is folded over lines: a server could frame its body
// another way than the engine reports.
#pragma once

#include <cstdint>

namespace duza {

// One entry of the record. `start` null means absent (the other words then
// carry no meaning). The positions are pointers: the record never leaves the
// process.
struct Delineation {
  const char* start;
  const char* end;
  const char* line;
  uint32_t length;
  uint32_t lineLength;
  uint32_t value;

  // False for an absent entry, otherwise a comparison of `value`.
  bool operator==(unsigned long number) const { return start != nullptr && value == number; }
};

inline constexpr int kMaxConnectionHeaders = 5;
inline constexpr int kMaxQueryArgs = 20;
inline constexpr int kMaxCookies = 20;

struct Extraction {
  Delineation RxData;
  Delineation REQUEST_LINE;
  Delineation headers;
  Delineation EoH;
  Delineation METHOD;
  Delineation URI;
  Delineation HTTP_VERSION;
  Delineation RESPONSE_CODE;
  Delineation URI_SCHEME;
  Delineation URI_HOST;
  Delineation URI_PORT;
  Delineation URI_PATH;
  Delineation URI_ALLFILE;
  Delineation URI_BASENAME;
  Delineation URI_SUFFIX;
  Delineation URI_QUERY;
  Delineation ACCEPT;
  Delineation ACCEPT_LANGUAGE;
  Delineation COOKIE;
  Delineation CONNECTION;
  Delineation CONTENT_LENGTH;
  Delineation HOST_HEADER;
  Delineation HOST_HEADER_PORT;
  Delineation KEEP_ALIVE;
  Delineation RANGE;
  Delineation REFERER;
  Delineation TRANSFER_ENCODING;
  Delineation USER_AGENT;
  Delineation UPGRADE;
  Delineation EXPECT;
  Delineation LOCATION;
  Delineation SERVER;
  Delineation ACCEPT_ESI;
  Delineation HOST;
  Delineation PORT;
  // The 2nd to 5th Connection header: `line` and `lineLength` only, what a
  // transform must cut.
  Delineation extraConnection[kMaxConnectionHeaders - 1];
  Delineation queryArgs[kMaxQueryArgs];
  Delineation cookies[kMaxCookies];
  uint32_t connectionCount;
  uint32_t queryArgCount;
  uint32_t cookieCount;
  uint32_t truncated;
  const char* badHeaderMsg;
  uint32_t badHeaderId;
  const char* warnMsg;
  uint32_t warnHeaderId;
  uint32_t liberalParse;
};

// A dispatch entry: (line start, value start, record) -> where it stopped, at
// or before the line feed that ends its header.
using HdrParser = const char* (*)(const char* line, const char* value, Extraction& x);
inline constexpr int kDispatchEntries = 62;

// Header ids of the parsers' own use (0 is the start line).
enum HeaderId : uint32_t {
  kHdrContentLength = 5,
  kHdrTransferEncoding = 12,
};

// The texts of the slots.
inline constexpr const char* kMsgGarbageRequestLine = "Request line appears to be garbage";
inline constexpr const char* kMsgBadUriChar = "Unexpected character while parsing URI";
inline constexpr const char* kMsgNonDigitResponseCode = "Non digit in response code";
inline constexpr const char* kMsgNegativeContentLength = "Negative Content-Length";
inline constexpr const char* kMsgContentLengthTooLarge = "Content-Length does not fit in 32 bits";
inline constexpr const char* kMsgContentLengthsDiffer = "Content-Length headers differ";
inline constexpr const char* kMsgSpaceBeforeColon = "White space before the colon of a framing header";
inline constexpr const char* kMsgTransferEncodingWithLength = "Transfer-Encoding together with Content-Length";
inline constexpr const char* kMsgTransferCodingNotChunked = "Transfer-Encoding does not end in chunked";
inline constexpr const char* kMsgFoldedFramingHeader = "Framing header folded over lines";
inline constexpr const char* kWarnAdvancedTooFar = "%INTERNAL ERROR: Input has advanced too far.";
inline constexpr const char* kWarnAdvancedTooFarAfterNext =
    "%INTERNAL ERROR: Input has advanced too far after nextHeader().";

// One slot of a perfect-hash name table; an id of kHashSlotEmpty matches
// nothing.
struct HashSlot {
  uint16_t check;
  uint16_t id;
};
inline constexpr uint16_t kHashSlotEmpty = 0xFFFF;

// The name tables, generated at build time (tools/fldhash).
extern const HashSlot hdr_lookup[];
extern const uint32_t hdr_lookup_size;
extern const HashSlot method_lookup[];
extern const uint32_t method_lookup_size;
extern const HashSlot connection_lookup[];
extern const uint32_t connection_lookup_size;
extern const HashSlot XferEnc_lookup[];
extern const uint32_t XferEnc_lookup_size;

// The character classes of the URI grammar.
enum CharClass : uint8_t { kSchemeChar = 1, kHostChar = 2, kPathChar = 4, kQueryChar = 8 };
extern uint8_t spe_charsets[256];
extern const char* moreQueryChars;
extern const char conservativeQueryChars[];
extern const char liberalQueryChars[];

// Builds the classes; a non-zero `liberal` widens the query set for the rest
// of the process life.
void init_charsets(int liberal);

// The ready dispatch tables (request and response), built once.
extern HdrParser reqDispatchTable[kDispatchEntries];
extern HdrParser respDispatchTable[kDispatchEntries];
void fldparse_init();
// The prototype into `table`, entry 0 the request line when `isRequest`, then
// every entry 0-31 whose bit in `*mask` is clear emptied.
void fillParseDispatchTable(int isRequest, const uint32_t* mask, HdrParser* table);

// Fills `x` from the `length` bytes at `data`; the buffer must have two
// writable bytes after them (line feeds are written there). Returns where the
// header block ends (the start of the blank line).
const char* parseFields(char* data, uint32_t length, Extraction& x, const HdrParser* table);

// The id of the token at *cursor (letters, digits and "-", any case), or -1;
// the cursor is left after the token.
int spe_EnumHashLookup(const char** cursor, const HashSlot* table, uint32_t n);

// Splits a cookie element or query argument into its value, in place; with
// `wantNumber` its number (strtoul, base 0) into `value`.
void parseCookieValue(Delineation& d, int wantNumber);

// Scanning helpers.
const char* nextHeader(const char* p);
const char* skipVWS(const char* p);
const char* skipHWS(const char* p);
const char* nextListElement(const char* p, char sep);
const char* skipQuotedString(const char* p);
const char* getWholeHdrValue(const char* line, const char* value, Delineation& d);

// The header parsers.
const char* parseRequestLine(const char* line, const char* value, Extraction& x);
const char* parseResponseLine(const char* line, const char* value, Extraction& x);
const char* parseAccept(const char* line, const char* value, Extraction& x);
const char* parseAcceptLanguage(const char* line, const char* value, Extraction& x);
const char* parseCookie(const char* line, const char* value, Extraction& x);
const char* parseConnection(const char* line, const char* value, Extraction& x);
const char* parseContentLength(const char* line, const char* value, Extraction& x);
const char* parseExpect(const char* line, const char* value, Extraction& x);
const char* parseHostHeader(const char* line, const char* value, Extraction& x);
const char* parseKeepAlive(const char* line, const char* value, Extraction& x);
const char* parseLocation(const char* line, const char* value, Extraction& x);
const char* parseRange(const char* line, const char* value, Extraction& x);
const char* parseReferer(const char* line, const char* value, Extraction& x);
const char* parseServer(const char* line, const char* value, Extraction& x);
const char* parseTransferEncoding(const char* line, const char* value, Extraction& x);
const char* parseUpgrade(const char* line, const char* value, Extraction& x);
const char* parseUserAgent(const char* line, const char* value, Extraction& x);
const char* parseAcceptESI(const char* line, const char* value, Extraction& x);

// Debug print of the record, through `print` (the card's debug ring by
// default).
using DumpPrinter = int (*)(const char* format, ...);
void dumpExtraction(const Extraction& x, DumpPrinter print = nullptr);

}  // namespace duza
