// The HTTP header field parser. Every scan relies on the line feeds that
// `parseFields` writes into the two bytes after the data: a scan for a line
// feed always stops inside the buffer, and only the leading skip of line ends
// before a start line, which may pass line feeds, is bounded by the data.
#include "duza/fastpath/fldparse.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace duza {

uint8_t spe_charsets[256];
const char conservativeQueryChars[] = "_!~*'()%:@=$,-+.;/?\\";
const char liberalQueryChars[] = "_!~*'()%:@=$,-+.;/?{}[]|^\\";
const char* moreQueryChars = conservativeQueryChars;

HdrParser reqDispatchTable[kDispatchEntries];
HdrParser respDispatchTable[kDispatchEntries];

namespace {

constexpr const char* kMoreSchemeChars = "-+.";
constexpr const char* kMoreHostChars = "-.";
constexpr const char* kMorePathChars = "_!~*'()%:@=$,-+&\\";
// A header line is scanned at most this far per step.
constexpr uint32_t kLineStep = 4096;

bool isHws(char c) { return c == ' ' || c == '\t'; }
// The white space that ends a URI or a token.
bool isWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool inClass(char c, CharClass k) { return (spe_charsets[static_cast<uint8_t>(c)] & k) != 0; }
bool isTokenChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '-'; }
// A line feed that is not followed by a continuation line.
bool isHeaderEnd(const char* p) { return *p == '\n' && !isHws(p[1]); }
const char* headerEnd(const char* p) {
  while (!isHeaderEnd(p)) ++p;
  return p;
}
uint32_t span(const char* from, const char* to) { return static_cast<uint32_t>(to - from); }

void setEntry(Delineation& d, const char* line, const char* start, const char* end) {
  d.line = line;
  d.start = start;
  d.end = end;
  d.length = span(start, end);
}

// The run of digits at p in decimal; `wrapped` tells a number beyond 32 bits.
const char* readDecimal(const char* p, uint32_t& value, bool& wrapped) {
  uint64_t n = 0;
  wrapped = false;
  for (; isDigit(*p); ++p) {
    n = n * 10 + uint64_t(*p - '0');
    if (n > 0xFFFFFFFFu) {
      wrapped = true;
      n &= 0xFFFFFFFFu;
    }
  }
  value = static_cast<uint32_t>(n);
  return p;
}

void addClass(const char* members, CharClass k) {
  for (const char* c = members; *c; ++c) spe_charsets[static_cast<uint8_t>(*c)] |= k;
}

// The request target, by the grammar of the request line. Each step returns
// the position after what it took, or null on an error.
class UriScan {
 public:
  UriScan(Extraction& x, const char* line) : x_(x), line_(line) {}

  const char* target(const char* p) {
    if (*p == '/') return path(p);
    if (*p == '*' && isWs(p[1])) {
      setEntry(x_.URI_SCHEME, line_, p, p + 1);
      return p + 1;
    }
    if (inClass(*p, kSchemeChar)) return schemeOrHost(p);
    if (isWs(*p)) return nullptr;
    return userInfo(p);
  }

 private:
  const char* schemeOrHost(const char* r) {
    const char* p = r;
    while (inClass(*p, kSchemeChar)) ++p;
    switch (*p) {
      case ':':
        if (p[1] == '/' && p[2] == '/') {
          setEntry(x_.URI_SCHEME, line_, r, p);
          return openAuthority(p + 3);
        }
        if (isDigit(p[1])) {
          setEntry(x_.URI_HOST, line_, r, p);
          return afterOpenPort(port(p + 1));
        }
        if (p[1] == '/' || isWs(p[1])) return nullptr;
        return userInfo(p);
      case '@': return strictAuthority(p + 1);
      case '/': setEntry(x_.URI_HOST, line_, r, p); return path(p);
      case '?': setEntry(x_.URI_HOST, line_, r, p); return query(p + 1);
      default:
        if (isWs(*p)) {
          setEntry(x_.URI_HOST, line_, r, p);
          return p;
        }
        return userInfo(p);
    }
  }

  // Looks for the "@" that ends user information after `at` (which is not
  // examined) and before any white space.
  const char* userInfo(const char* at) {
    const char* p = at + 1;
    while (*p != '@' && !isWs(*p)) ++p;
    if (*p != '@') return nullptr;
    return strictAuthority(p + 1);
  }

  // What came before was user information: its host and port do not count.
  const char* strictAuthority(const char* p) {
    x_.URI_HOST = {};
    x_.URI_PORT = {};
    const char* host = p;
    while (inClass(*p, kHostChar)) ++p;
    if (p == host) return nullptr;
    setEntry(x_.URI_HOST, line_, host, p);
    if (*p == ':') {
      if (!isDigit(p[1])) return nullptr;
      p = port(p + 1);
      if (*p == '/') return path(p);
      return isWs(*p) ? p : nullptr;
    }
    if (*p == '/') return path(p);
    if (*p == '?') return query(p + 1);
    return isWs(*p) ? p : nullptr;
  }

  const char* openAuthority(const char* p) {
    if (!inClass(*p, kHostChar)) return isWs(*p) ? nullptr : userInfo(p);
    const char* host = p;
    while (inClass(*p, kHostChar)) ++p;
    setEntry(x_.URI_HOST, line_, host, p);
    switch (*p) {
      case ':':
        if (isDigit(p[1])) return afterOpenPort(port(p + 1));
        if (isWs(p[1])) return nullptr;
        return userInfo(p + 1);
      case '/': return path(p);
      case '?': return query(p + 1);
      case '@': return strictAuthority(p + 1);
      default: return isWs(*p) ? p : userInfo(p);
    }
  }

  const char* afterOpenPort(const char* p) {
    if (*p == '@') return strictAuthority(p + 1);
    if (*p == '/') return path(p);
    if (isWs(*p)) return p;
    return userInfo(p);
  }

  const char* port(const char* p) {
    const char* digits = p;
    bool wrapped = false;
    p = readDecimal(p, x_.URI_PORT.value, wrapped);
    setEntry(x_.URI_PORT, line_, digits, p);
    return p;
  }

  const char* path(const char* p) {
    const char* first = p;
    const char* lastSlash = p;
    const char* dot = nullptr;
    const char* semicolon = nullptr;
    ++p;
    for (;;) {
      if (inClass(*p, kPathChar)) {
        ++p;
      } else if (*p == '.') {
        if (!semicolon) dot = p;
        ++p;
      } else if (*p == ';') {
        if (!semicolon) semicolon = p;
        ++p;
      } else if (*p == '/') {
        lastSlash = p++;
        dot = semicolon = nullptr;
      } else {
        break;
      }
    }
    if (*p != '?' && !isWs(*p)) return nullptr;
    setEntry(x_.URI_PATH, line_, first, lastSlash + 1);
    const char* segment = lastSlash + 1;
    if (segment != p) {
      setEntry(x_.URI_ALLFILE, line_, segment, p);
      const char* cut = semicolon ? semicolon : p;
      if (dot) {
        setEntry(x_.URI_SUFFIX, line_, dot + 1, cut);
        setEntry(x_.URI_BASENAME, line_, segment, dot);
      } else {
        setEntry(x_.URI_BASENAME, line_, segment, cut);
      }
    }
    return *p == '?' ? query(p + 1) : p;
  }

  const char* query(const char* p) {
    const char* first = p;
    const char* arg = p;
    for (;; ++p) {
      if (*p == '&') {
        recordArg(arg, p);
        arg = p + 1;
      } else if (!inClass(*p, kQueryChar)) {
        break;
      }
    }
    if (!isWs(*p)) return nullptr;
    recordArg(arg, p);
    setEntry(x_.URI_QUERY, line_, first, p);
    return p;
  }

  void recordArg(const char* from, const char* to) {
    if (x_.queryArgCount >= kMaxQueryArgs) return;
    Delineation& d = x_.queryArgs[x_.queryArgCount++];
    setEntry(d, from, from, to);
  }

  Extraction& x_;
  const char* line_;
};

// Skips the line ends before a start line, never past the data.
const char* skipLeadingLineEnds(const char* p, const char* end) {
  while (p < end && (*p == '\r' || *p == '\n')) ++p;
  return p;
}

// The line feed that ends the line at p, and where the line ends before it
// (before a CR that precedes it).
const char* lineEndBeforeCr(const char* p, const char* lineStart) {
  while (*p != '\n') ++p;
  if (p > lineStart && p[-1] == '\r') --p;
  return p;
}

// The start of the header line after the one holding p, continuations
// included, searched to the end of the object: unlike `nextHeader`, a long
// line's remainder never becomes a header of its own.
const char* nextHeaderLine(const char* p, const char* bufferEnd) {
  for (;;) {
    const auto* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(bufferEnd - p)));
    if (!lf) return bufferEnd;  // unreachable: the buffer ends with line feeds
    if (!isHws(lf[1])) return lf + 1;
    p = lf + 1;
  }
}

// Space between a framing header's name and its colon: such a line is read
// as a header by some servers and ignored by others.
bool framingNameBeforeSpacedColon(int id, const char* afterName) {
  if (id != kHdrContentLength && id != kHdrTransferEncoding) return false;
  const char* p = afterName;
  while (isHws(*p)) ++p;
  return p != afterName && *p == ':';
}

// The comma-separated tokens of a value, each hashed in `table`, as a bit
// set; `valueEnd` is where the value ends before its CR and line feed.
uint32_t tokenBits(const char* v, const HashSlot* table, uint32_t n, const char*& valueEnd) {
  uint32_t bits = 0;
  const char* p = v;
  while (!isHeaderEnd(p)) {
    const char* cursor = p;
    const int id = spe_EnumHashLookup(&cursor, table, n);
    if (id >= 0 && id < 32) bits |= 1u << id;
    p = nextListElement(cursor, ',');
  }
  valueEnd = (p > v && p[-1] == '\r') ? p - 1 : p;
  return bits;
}

const HdrParser protoDispatch[kDispatchEntries] = {
    parseResponseLine,     parseAccept,     parseAcceptLanguage, parseCookie,    parseConnection, parseContentLength,
    parseExpect,           parseHostHeader, parseKeepAlive,      parseLocation,  parseRange,      parseReferer,
    parseTransferEncoding, parseUpgrade,    parseUserAgent,      parseAcceptESI,
};

}  // namespace

void init_charsets(int liberal) {
  if (liberal) moreQueryChars = liberalQueryChars;
  for (int c = 0; c < 256; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      spe_charsets[c] |= kSchemeChar | kHostChar | kPathChar | kQueryChar;
    }
  }
  addClass(kMoreSchemeChars, kSchemeChar);
  addClass(kMoreHostChars, kHostChar);
  addClass(kMorePathChars, kPathChar);
  addClass(moreQueryChars, kQueryChar);
}

void fillParseDispatchTable(int isRequest, const uint32_t* mask, HdrParser* table) {
  std::memcpy(table, protoDispatch, sizeof protoDispatch);
  if (isRequest) table[0] = parseRequestLine;
  if (!mask) return;
  for (int n = 0; n < 32; ++n) {
    if (!(*mask & (1u << n))) table[n] = nullptr;
  }
}

void fldparse_init() {
  static bool done = false;
  if (done) return;
  done = true;
  init_charsets(0);
  const uint32_t all = 0xFFFFFFFFu;
  fillParseDispatchTable(1, &all, reqDispatchTable);
  fillParseDispatchTable(0, &all, respDispatchTable);
}

int spe_EnumHashLookup(const char** cursor, const HashSlot* table, uint32_t n) {
  uint32_t h = 0;
  const char* p = *cursor;
  for (; isTokenChar(*p); ++p) h = h * 2 + (static_cast<uint8_t>(*p) & 0x5Fu);
  *cursor = p;
  if (h == 0 || n == 0) return -1;
  const HashSlot& slot = table[h % n];
  if (slot.id == kHashSlotEmpty || slot.check != (h & 0xFFFFu)) return -1;
  return slot.id;
}

const char* nextHeader(const char* p) {
  for (;;) {
    const auto* lf = static_cast<const char*>(std::memchr(p, '\n', kLineStep));
    const char* next = lf ? lf + 1 : p + (kLineStep - 1);
    if (!isHws(*next)) return next;
    p = next;
  }
}

const char* skipVWS(const char* p) {
  while (*p == '\r' || *p == '\n') ++p;
  return p;
}

const char* skipHWS(const char* p) {
  for (;;) {
    if (isHws(*p)) {
      ++p;
    } else if (*p == '\r') {
      if (p[1] != '\n') {
        ++p;
      } else if (isHws(p[2])) {
        p += 3;
      } else {
        return p + 1;
      }
    } else if (*p == '\n' && isHws(p[1])) {
      p += 2;
    } else {
      return p;
    }
  }
}

const char* skipQuotedString(const char* p) {
  if (*p != '"') return p;
  for (++p; *p != '"'; ++p) {
    if (*p == '\n') return p;
    // A backslash escapes any character but the line feed, so that no scan
    // passes the end of a line here.
    if (*p == '\\' && p[1] != '\n') ++p;
  }
  return p + 1;
}

const char* nextListElement(const char* p, char sep) {
  for (;;) {
    if (*p == '"') {
      p = skipQuotedString(p);
      if (*p == '"') continue;
    }
    if (*p == sep) return skipHWS(p + 1);
    if (isHeaderEnd(p)) return p;
    ++p;
  }
}

const char* getWholeHdrValue(const char* line, const char* value, Delineation& d) {
  const char* n = nextHeader(value);
  const char* e = n - 1;
  while (e > value && isWs(e[-1])) --e;
  setEntry(d, line, value, e);
  d.lineLength = span(line, n);
  return n - 1;
}

const char* parseRequestLine(const char* line, const char*, Extraction& x) {
  const char* p = skipLeadingLineEnds(line, x.RxData.end);
  if (p == x.RxData.end) {
    x.badHeaderMsg = kMsgGarbageRequestLine;
    return p;
  }
  p = skipHWS(p);
  const char* requestLine = p;
  const char* token = p;
  const int id = spe_EnumHashLookup(&p, method_lookup, method_lookup_size);
  if (p == token || !isWs(*p)) {
    x.badHeaderMsg = kMsgGarbageRequestLine;
    return p;
  }
  x.REQUEST_LINE.start = x.REQUEST_LINE.line = requestLine;
  setEntry(x.METHOD, requestLine, token, p);
  x.METHOD.value = (id >= 0 && id < 32) ? 1u << id : 0;

  p = skipHWS(p);
  const char* uri = p;
  UriScan scan(x, requestLine);
  const char* uriEnd = scan.target(p);
  if (!uriEnd) {
    x.badHeaderMsg = kMsgBadUriChar;
    uriEnd = p;
    while (!isWs(*uriEnd)) ++uriEnd;
  }
  setEntry(x.URI, requestLine, uri, uriEnd);

  p = skipHWS(uriEnd);
  if (!isHeaderEnd(p)) {
    const char* version = p;
    while (!isWs(*p)) ++p;
    setEntry(x.HTTP_VERSION, requestLine, version, p);
  }
  p = lineEndBeforeCr(p, requestLine);
  x.REQUEST_LINE.end = p;
  x.REQUEST_LINE.length = span(requestLine, p);
  return p;
}

const char* parseResponseLine(const char* line, const char*, Extraction& x) {
  const char* statusLine = skipLeadingLineEnds(line, x.RxData.end);
  const char* p = statusLine;
  while (!isWs(*p)) ++p;
  setEntry(x.HTTP_VERSION, statusLine, statusLine, p);
  p = skipHWS(p);
  if (isDigit(*p)) {
    const char* digits = p;
    bool wrapped = false;
    p = readDecimal(p, x.RESPONSE_CODE.value, wrapped);
    setEntry(x.RESPONSE_CODE, statusLine, digits, p);
  } else {
    x.badHeaderMsg = kMsgNonDigitResponseCode;
  }
  return lineEndBeforeCr(p, statusLine);
}

const char* parseAccept(const char* line, const char* v, Extraction& x) { return getWholeHdrValue(line, v, x.ACCEPT); }
const char* parseAcceptLanguage(const char* line, const char* v, Extraction& x) {
  return getWholeHdrValue(line, v, x.ACCEPT_LANGUAGE);
}
const char* parseExpect(const char* line, const char* v, Extraction& x) { return getWholeHdrValue(line, v, x.EXPECT); }
const char* parseLocation(const char* line, const char* v, Extraction& x) {
  return getWholeHdrValue(line, v, x.LOCATION);
}
const char* parseRange(const char* line, const char* v, Extraction& x) { return getWholeHdrValue(line, v, x.RANGE); }
const char* parseReferer(const char* line, const char* v, Extraction& x) {
  return getWholeHdrValue(line, v, x.REFERER);
}
const char* parseUpgrade(const char* line, const char* v, Extraction& x) {
  return getWholeHdrValue(line, v, x.UPGRADE);
}
const char* parseUserAgent(const char* line, const char* v, Extraction& x) {
  return getWholeHdrValue(line, v, x.USER_AGENT);
}
const char* parseAcceptESI(const char* line, const char* v, Extraction& x) {
  return getWholeHdrValue(line, v, x.ACCEPT_ESI);
}
const char* parseServer(const char* line, const char* v, Extraction& x) { return getWholeHdrValue(line, v, x.SERVER); }

const char* parseCookie(const char* line, const char* v, Extraction& x) {
  if (x.cookieCount >= kMaxCookies) return v;
  x.COOKIE.line = line;
  x.COOKIE.start = v;
  const char* p = v;
  while (!isHeaderEnd(p) && x.cookieCount < kMaxCookies) {
    if (*p == '$') {
      p = nextListElement(p, ';');
      continue;
    }
    Delineation& d = x.cookies[x.cookieCount++];
    d.start = d.line = p;
    for (;;) {
      if (*p == '"') {
        p = skipQuotedString(p);
        if (*p == '"') continue;
      }
      if (*p == ';' || *p == ',' || isHeaderEnd(p)) break;
      ++p;
    }
    d.end = p;
    d.length = span(d.start, p);
    if (!isHeaderEnd(p)) p = skipHWS(p + 1);
  }
  const char* lf = headerEnd(p);
  x.COOKIE.end = (lf > v && lf[-1] == '\r') ? lf - 1 : lf;
  x.COOKIE.length = span(v, x.COOKIE.end);
  return lf;
}

const char* parseConnection(const char* line, const char* v, Extraction& x) {
  if (x.connectionCount >= kMaxConnectionHeaders) return v;
  const uint32_t index = x.connectionCount++;
  if (index > 0) {
    const char* lf = headerEnd(v);
    Delineation& cut = x.extraConnection[index - 1];
    cut.line = line;
    cut.lineLength = span(line, lf + 1);
    return lf;
  }
  const char* valueEnd = v;
  const uint32_t bits = tokenBits(v, connection_lookup, connection_lookup_size, valueEnd);
  setEntry(x.CONNECTION, line, v, valueEnd);
  x.CONNECTION.value = bits;
  x.CONNECTION.lineLength = span(line, headerEnd(valueEnd) + 1);
  return valueEnd;
}

const char* parseTransferEncoding(const char* line, const char* v, Extraction& x) {
  const char* valueEnd = v;
  const uint32_t bits = tokenBits(v, XferEnc_lookup, XferEnc_lookup_size, valueEnd);
  setEntry(x.TRANSFER_ENCODING, line, v, valueEnd);
  x.TRANSFER_ENCODING.value |= bits;
  return valueEnd;
}

const char* parseContentLength(const char* line, const char* v, Extraction& x) {
  if (!isDigit(*v)) {
    x.badHeaderMsg = kMsgNegativeContentLength;
    x.badHeaderId = kHdrContentLength;
    return v;
  }
  uint32_t value = 0;
  bool wrapped = false;
  const char* p = readDecimal(v, value, wrapped);
  if (wrapped || (x.CONTENT_LENGTH.start && x.CONTENT_LENGTH.value != value)) {
    x.badHeaderMsg = wrapped ? kMsgContentLengthTooLarge : kMsgContentLengthsDiffer;
    x.badHeaderId = kHdrContentLength;
    return p;
  }
  setEntry(x.CONTENT_LENGTH, line, v, p);
  x.CONTENT_LENGTH.value = value;
  return p;
}

const char* parseHostHeader(const char* line, const char* v, Extraction& x) {
  const char* p = v;
  while (*p != ':' && !isWs(*p)) ++p;
  if (p != v) setEntry(x.HOST_HEADER, line, v, p);
  const char* lf = line;
  while (*lf != '\n') ++lf;
  x.HOST_HEADER.lineLength = span(line, lf + 1);
  const char* colon = skipHWS(p);
  if (*colon != ':') return p;
  const char* digits = skipHWS(colon + 1);
  bool wrapped = false;
  p = readDecimal(digits, x.HOST_HEADER_PORT.value, wrapped);
  setEntry(x.HOST_HEADER_PORT, line, digits, p);
  return p;
}

const char* parseKeepAlive(const char* line, const char* v, Extraction& x) {
  setEntry(x.KEEP_ALIVE, line, v, v);
  x.KEEP_ALIVE.value = 1;
  return v;
}

void parseCookieValue(Delineation& d, int wantNumber) {
  if (d.start != d.line) return;
  const char* eq = d.start;
  while (eq < d.end && *eq != '=') ++eq;
  if (eq >= d.end) {
    d.start = d.line = d.end;
    d.length = 0;
    d.value = 0;
    return;
  }
  const char* v = eq + 1;
  while (v < d.end && isHws(*v)) ++v;
  const char* e = d.end;
  while (e > v && isWs(e[-1])) --e;
  if (v < e && *v == '"') {
    ++v;
    if (e > v && e[-1] == '"') --e;
  }
  d.start = v;
  d.end = e;
  d.length = span(v, e);
  if (!wantNumber) return;
  // strtoul needs a terminated text; a number has far fewer digits.
  char digits[32] = {};
  std::memcpy(digits, v, d.length < sizeof digits - 1 ? d.length : sizeof digits - 1);
  d.value = static_cast<uint32_t>(std::strtoul(digits, nullptr, 0));
}

namespace {

// Where the header block ends: the blank line when the data ends with one,
// else one past the data (and the block is truncated).
const char* headerLimit(const char* data, uint32_t length, Extraction& x) {
  const char* last = data + length - 1;
  if (last[0] == '\n' && last[-1] == '\n') return last;
  if (length >= 3 && last[0] == '\n' && last[-1] == '\r' && last[-2] == '\n') return last - 1;
  x.truncated = 1;
  return data + length + 1;
}

// A request line without a version: HTTP/0.9, whose request has no headers.
bool endsSimpleRequest(const Extraction& x, const char* pos) {
  if (!x.METHOD.start || x.HTTP_VERSION.start) return false;
  const char* lf = *pos == '\r' ? pos + 1 : pos;
  return *lf == '\n' && !isHws(lf[1]);
}

// Whether the header line at `line` continues on the next (an obsolete
// fold).
bool foldedAfter(const char* line, const char* bufferEnd) {
  const auto* lf = static_cast<const char*>(std::memchr(line, '\n', size_t(bufferEnd - line)));
  return lf != nullptr && lf + 1 < bufferEnd && isHws(lf[1]);
}

// Whether the last coding of a Transfer-Encoding value is "chunked" (any
// case; empty list elements do not count).
bool endsInChunked(const Delineation& te) {
  const char* last = nullptr;
  const char* lastEnd = nullptr;
  for (const char* p = te.start; p < te.end;) {
    while (p < te.end && (isHws(*p) || *p == ',')) ++p;
    const char* token = p;
    while (p < te.end && *p != ',') ++p;
    const char* tokenEnd = p;
    while (tokenEnd > token && isHws(tokenEnd[-1])) --tokenEnd;
    if (tokenEnd > token) {
      last = token;
      lastEnd = tokenEnd;
    }
  }
  return last != nullptr && lastEnd - last == 7 && strncasecmp(last, "chunked", 7) == 0;
}

void refuse(Extraction& x, const char* message, uint32_t id) {
  x.badHeaderMsg = message;
  x.badHeaderId = id;
}

// A request whose body a server could frame another way than we do is not
// forwarded: Transfer-Encoding beside Content-Length, a coding list that
// does not end in chunked, a framing header folded over lines.
void checkRequestFraming(Extraction& x, uint32_t foldedId) {
  if (x.badHeaderMsg != nullptr || x.METHOD.start == nullptr) return;
  if (foldedId != 0) return refuse(x, kMsgFoldedFramingHeader, foldedId);
  if (x.TRANSFER_ENCODING.start == nullptr) return;
  if (x.CONTENT_LENGTH.start != nullptr) return refuse(x, kMsgTransferEncodingWithLength, kHdrTransferEncoding);
  if (!endsInChunked(x.TRANSFER_ENCODING)) refuse(x, kMsgTransferCodingNotChunked, kHdrTransferEncoding);
}

struct HeaderWalk {
  Extraction& x;
  const HdrParser* table;
  const char* limit;
  const char* bufferEnd;

  // One header line at `line`: where its parser (or its name) stopped, or
  // null when the walk ends at the limit.
  const char* header(const char* line) {
    const char* stop = line;
    const int id = spe_EnumHashLookup(&stop, hdr_lookup, hdr_lookup_size);
    lastId = id < 0 ? 0xFFFFFFFFu : uint32_t(id);
    if (id > 0 && framingNameBeforeSpacedColon(id, stop)) {
      x.badHeaderMsg = kMsgSpaceBeforeColon;
      x.badHeaderId = lastId;
    } else if (id > 0 && id < kDispatchEntries && *stop == ':' && table[id]) {
      stop = table[id](line, skipHWS(stop + 1), x);
      if ((id == kHdrContentLength || id == kHdrTransferEncoding) && foldedFramingId == 0 &&
          foldedAfter(line, bufferEnd)) {
        foldedFramingId = lastId;
      }
      if (stop > limit) {
        x.warnMsg = kWarnAdvancedTooFar;
        x.warnHeaderId = lastId;
        return nullptr;
      }
    }
    return stop;
  }

  // The lines from `pos` to the blank line or the limit; the position it
  // ended at.
  const char* lines(const char* pos) {
    while (pos < limit && *pos != '\n' && !(pos[0] == '\r' && pos[1] == '\n')) {
      const char* stop = header(pos);
      if (!stop || x.badHeaderMsg) return limit;
      pos = nextHeaderLine(stop, bufferEnd);
      if (pos > limit) {
        x.warnMsg = kWarnAdvancedTooFarAfterNext;
        x.warnHeaderId = lastId;
        return limit;
      }
    }
    return pos;
  }

  uint32_t lastId = 0xFFFFFFFFu;
  // The first framing header folded over lines (0: none).
  uint32_t foldedFramingId = 0;
};

}  // namespace

const char* parseFields(char* data, uint32_t length, Extraction& x, const HdrParser* table) {
  x = Extraction{};
  setEntry(x.RxData, data, data, data + length);
  if (length < 2) {
    x.truncated = 1;
    return data + length;
  }
  const char* limit = headerLimit(data, length, x);
  // The two bytes of room become the line ends every scan stops at.
  data[length] = data[length + 1] = '\n';

  const char* pos = table[0] ? table[0](data, data, x) : data;
  if (pos > limit) {
    x.warnMsg = kWarnAdvancedTooFar;
    x.warnHeaderId = 0;
    return limit;
  }
  if (endsSimpleRequest(x, pos)) {
    if (pos < limit - 1) x.truncated = 0;
    return pos;
  }

  x.headers.start = nextHeaderLine(pos, data + length + 2);
  x.headers.line = data;
  HeaderWalk walk{x, table, limit, data + length + 2};
  pos = walk.lines(x.headers.start);
  checkRequestFraming(x, walk.foldedFramingId);
  // After an error the walk ends at the limit, and the entry still closes.
  if (pos < limit) x.truncated = 0;
  if (*pos == '\n' && pos > data && pos[-1] == '\r') --pos;
  x.headers.end = pos;
  x.headers.length = span(x.headers.start, pos);
  return pos;
}

}  // namespace duza
