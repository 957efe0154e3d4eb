// The debug print of the field parser's record.
#include <string_view>

#include "duza/fastpath/fldparse.h"
#include "utils/dbg.h"

namespace duza {
namespace {

class Dump {
 public:
  Dump(const Extraction& x, DumpPrinter print) : x_(x), print_(print) {}

  void text(const char* name, const Delineation& d) {
    if (d.start) print_("   %s = \"%.*s\"\n", name, int(d.length), d.start);
  }
  void number(const char* name, const Delineation& d) {
    if (d.start) print_("   %s = %lu\n", name, static_cast<unsigned long>(d.value));
  }
  // A bit set of tokens with the text it came from, long texts cut at 40.
  void bits(const char* name, const Delineation& d) {
    if (!d.start) return;
    print_("   %s = %lu ", name, static_cast<unsigned long>(d.value));
    if (d.length > 40) {
      print_("(%.40s...)\n", d.start);
    } else {
      print_("(%.*s)\n", int(d.length), d.start);
    }
  }
  // A cookie or query argument: its name and, split on a copy, its value.
  void element(const Delineation& d) {
    const size_t nameLength = nameLengthOf(std::string_view(d.start, d.length));
    Delineation value = d;
    parseCookieValue(value, 0);
    print_("   --- %.*s => <%.*s>\n", int(nameLength), d.start, int(value.length), value.start);
  }
  void cut(const Delineation& d) {
    print_("   --- CUT from %ld, %lu bytes: <%.*s\\n>\n", static_cast<long>(d.line - x_.RxData.start),
           static_cast<unsigned long>(d.lineLength), int(d.lineLength ? d.lineLength - 1 : 0), d.line);
  }

 private:
  // An element's name ends at the first of these.
  static size_t nameLengthOf(std::string_view s) {
    const size_t at = s.find_first_of(" \t\r\n;,=");
    return at == std::string_view::npos ? s.size() : at;
  }

  const Extraction& x_;
  DumpPrinter print_;
};

}  // namespace

void dumpExtraction(const Extraction& x, DumpPrinter print) {
  if (!print) print = utils::dbgprintf;
  Dump d(x, print);
  print("_________________________________________________\nstruct Extraction = {\n");
  d.text("RxData", x.RxData);
  d.text("REQUEST_LINE", x.REQUEST_LINE);
  d.text("headers", x.headers);
  d.bits("METHOD", x.METHOD);
  d.text("URI", x.URI);
  d.text("HTTP_VERSION", x.HTTP_VERSION);
  d.number("RESPONSE_CODE", x.RESPONSE_CODE);
  d.text("URI_SCHEME", x.URI_SCHEME);
  d.text("URI_HOST", x.URI_HOST);
  d.number("URI_PORT", x.URI_PORT);
  d.text("URI_PATH", x.URI_PATH);
  d.text("URI_ALLFILE", x.URI_ALLFILE);
  d.text("URI_BASENAME", x.URI_BASENAME);
  d.text("URI_SUFFIX", x.URI_SUFFIX);
  d.text("URI_QUERY", x.URI_QUERY);
  for (uint32_t i = 0; i < x.queryArgCount && i < kMaxQueryArgs; ++i) d.element(x.queryArgs[i]);
  d.text("ACCEPT", x.ACCEPT);
  d.text("ACCEPT_LANGUAGE", x.ACCEPT_LANGUAGE);
  d.text("COOKIE", x.COOKIE);
  for (uint32_t i = 0; i < x.cookieCount && i < kMaxCookies; ++i) d.element(x.cookies[i]);
  d.bits("CONNECTION", x.CONNECTION);
  for (uint32_t i = 1; i < x.connectionCount && i < kMaxConnectionHeaders; ++i) d.cut(x.extraConnection[i - 1]);
  d.number("CONTENT_LENGTH", x.CONTENT_LENGTH);
  d.text("HOST_HEADER", x.HOST_HEADER);
  d.number("HOST_HEADER_PORT", x.HOST_HEADER_PORT);
  print("   %s = %s\n", "KEEP_ALIVE", x.KEEP_ALIVE.start ? "yes" : "no");
  d.text("RANGE", x.RANGE);
  d.text("REFERER", x.REFERER);
  d.bits("TRANSFER_ENCODING", x.TRANSFER_ENCODING);
  d.text("UPGRADE", x.UPGRADE);
  d.text("USER_AGENT", x.USER_AGENT);
  d.text("HOST", x.HOST);
  print("\n   truncated  = %s\n", x.truncated ? "TRUE" : "FALSE");
  if (x.badHeaderMsg) {
    print("   badHeaderMsg = %s\n", x.badHeaderMsg);
    print("   badHeaderId  = %u\n", x.badHeaderId);
  }
  if (x.warnMsg) {
    print("   warnMsg      = %s\n", x.warnMsg);
    print("   warnHeaderId = %u\n", x.warnHeaderId);
  }
  print("}\n");
}

}  // namespace duza
