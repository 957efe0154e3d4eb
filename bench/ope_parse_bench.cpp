// The policy engine's field parser over request and response heads of
// browsers and servers, beside Debian's libhttp-parser on the same heads
// with callbacks that record where each header's name and value lie (what
// a policy needs of them, the least that parser can be asked to do).
// Interleaved repetitions; "ours / theirs" as time ratio per object.
#include <benchmark/benchmark.h>
#include <http_parser.h>

#include <string>
#include <vector>

#include "bench_main.h"
#include "duza/fastpath/fldparse.h"

namespace {

// Adjacent literals join into one string, so each entry runs on until its comma; a dropped comma
// would merge two browsers into one and shrink the set without an error. Each entry ends in CRLF,
// so requestHeads can put further header lines straight after it.
const char* const kBrowsers[] = {
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36\r\nsec-ch-ua: \"Chromium\";v=\"120\", \"Not_A Brand\";v=\"8\"\r\n"
    "sec-ch-ua-mobile: ?0\r\nsec-ch-ua-platform: \"Windows\"\r\nUpgrade-Insecure-Requests: 1\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n"
    "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n"
    "Accept-Encoding: gzip, deflate, br\r\nAccept-Language: en-US,en;q=0.9\r\n",
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "Accept-Language: de,en-US;q=0.7,en;q=0.3\r\nAccept-Encoding: gzip, deflate, br\r\nDNT: 1\r\n"
    "Connection: keep-alive\r\nUpgrade-Insecure-Requests: 1\r\nSec-Fetch-Dest: document\r\n",
    "User-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.2 Safari/605.1.15\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "Accept-Language: fr-FR,fr;q=0.9\r\nAccept-Encoding: gzip, deflate, br\r\nConnection: keep-alive\r\n",
    "User-Agent: Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
    "Gecko) Version/17.2 Mobile/15E148 Safari/604.1\r\nAccept: image/webp,image/png,image/svg+xml,image/*;q=0.8\r\n"
    "Accept-Language: en-GB,en;q=0.9\r\nAccept-Encoding: gzip, deflate, br\r\nConnection: keep-alive\r\n",
};

// Each page is a method and path, then two groups of header lines, and requestHeads adds the
// version to the first part. An empty string adds no line at all, so the "GET /" page carries just
// Host and the browser's headers.
const char* const kPages[][3] = {
    {"GET /", "", ""},
    {"GET /products/list.html?category=shoes&sort=price&page=2", "Referer: https://shop.example.com/products/\r\n",
     "Cookie: JSESSIONID=8F2A6C1B0E9D; cart=17; region=eu\r\n"},
    {"GET /static/js/app.3f9c2a.min.js", "Referer: https://shop.example.com/\r\n",
     "Cookie: _ga=GA1.2.1234567890.1700000000; _gid=GA1.2.987654321.1700000000\r\n"},
    {"POST /api/v2/orders", "Referer: https://shop.example.com/checkout\r\nOrigin: https://shop.example.com\r\n",
     "Content-Type: application/json\r\nContent-Length: 348\r\nCookie: session=eyJhbGciOiJIUzI1NiJ9.e30.sig\r\n"},
    {"GET /images/banner-winter.webp", "Referer: https://shop.example.com/\r\n",
     "If-None-Match: \"5f3a-61b2c8\"\r\nIf-Modified-Since: Tue, 12 Dec 2023 10:00:00 GMT\r\n"},
};

const char* const kServers[] = {
    "Server: nginx/1.22.1\r\nDate: Sat, 30 Dec 2023 22:00:00 GMT\r\nConnection: keep-alive\r\n",
    "Server: Apache/2.4.57 (Debian)\r\nDate: Sat, 30 Dec 2023 22:00:01 GMT\r\nKeep-Alive: timeout=5, max=100\r\n"
    "Connection: Keep-Alive\r\nVary: Accept-Encoding\r\n",
    "Server: cloudflare\r\nDate: Sat, 30 Dec 2023 22:00:02 GMT\r\nCF-RAY: 83d1f2a3b4c5d6e7-FRA\r\n"
    "alt-svc: h3=\":443\"; ma=86400\r\nCF-Cache-Status: HIT\r\nAge: 4211\r\n",
    "Server: Microsoft-IIS/10.0\r\nDate: Sat, 30 Dec 2023 22:00:03 GMT\r\nX-Powered-By: ASP.NET\r\n"
    "X-AspNet-Version: 4.0.30319\r\n",
};

// The status line leads each entry, which is why responseHeads puts these before the server's
// lines, although the server is its outer loop.
const char* const kBodies[] = {
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: 48213\r\n"
    "Cache-Control: private, max-age=0\r\nSet-Cookie: JSESSIONID=8F2A6C1B0E9D; Path=/; HttpOnly; Secure\r\n",
    "HTTP/1.1 200 OK\r\nContent-Type: application/javascript\r\nTransfer-Encoding: chunked\r\n"
    "Content-Encoding: gzip\r\nCache-Control: public, max-age=31536000, immutable\r\nETag: \"3f9c2a\"\r\n",
    "HTTP/1.1 304 Not Modified\r\nETag: \"5f3a-61b2c8\"\r\nCache-Control: max-age=600\r\n",
    "HTTP/1.1 302 Found\r\nLocation: https://shop.example.com/login?next=%2Fcheckout\r\nContent-Length: 0\r\n"
    "Set-Cookie: next=checkout; Path=/; Max-Age=300\r\n",
    "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 97\r\n"
    "Location: /api/v2/orders/88172\r\nStrict-Transport-Security: max-age=63072000\r\n",
};

// Each head with the two bytes of room the field parser needs after it.
std::vector<std::string> requestHeads() {
  std::vector<std::string> heads;
  for (const char* browser : kBrowsers) {
    for (const auto& page : kPages) {
      // The "\r\n" is the empty line that ends the head, and the "\n\n" after it is the two bytes
      // of room, which belong to no header. Four browsers times five pages make the 20 heads that
      // the ratio's label names.
      heads.push_back(std::string(page[0]) + " HTTP/1.1\r\nHost: shop.example.com\r\n" + browser + page[1] + page[2] +
                      "\r\n" + "\n\n");
    }
  }
  return heads;
}

std::vector<std::string> responseHeads() {
  std::vector<std::string> heads;
  for (const char* server : kServers) {
    // The 304 entry with the first server gives 76 + 83 header bytes and 2 for the empty line, so
    // 161 bytes are parsed out of a string of 163.
    for (const char* body : kBodies) heads.push_back(std::string(body) + server + "\r\n" + "\n\n");
  }
  return heads;
}

size_t bytesOf(const std::vector<std::string>& heads) {
  size_t n = 0;
  // Leaves out the two bytes of room, so the throughput counts exactly the bytes that both parsers
  // are given.
  for (const std::string& h : heads) n += h.size() - 2;
  return n;
}

// Takes the heads by value, so that this run parses mutable strings of its own. They must stay
// alive and unchanged in size while x is read, since its fields are pointers into them.
void runOurs(benchmark::State& state, std::vector<std::string> heads, bool request) {
  duza::fldparse_init();
  // Comes before the first parse, here as in the policy benchmark's World.
  const duza::HdrParser* table = request ? duza::reqDispatchTable : duza::respDispatchTable;
  duza::Extraction x{};
  // Every head parses whole, so that the loop measures real work.
  for (std::string& h : heads) {
    duza::parseFields(h.data(), uint32_t(h.size() - 2), x, table);
    // A request must show a method and a response a status code, since each dispatch table is
    // meant for one kind of head. The error return comes before the timed loop, so a head that
    // fails yields an error and no figure.
    if (x.badHeaderMsg || x.truncated || !x.headers.length || !(request ? x.METHOD : x.RESPONSE_CODE).start) {
      state.SkipWithError("a head did not parse");
      return;
    }
  }
  for (auto _ : state) {
    for (std::string& h : heads) {
      // The result is otherwise unused; DoNotOptimize keeps the compiler from dropping the call.
      benchmark::DoNotOptimize(duza::parseFields(h.data(), uint32_t(h.size() - 2), x, table));
    }
  }
  // An item is one head, not one pass over the set: 1,000 iterations over 20 heads count as 20,000
  // items.
  state.SetItemsProcessed(int64_t(state.iterations() * heads.size()));
  state.SetBytesProcessed(int64_t(state.iterations() * bytesOf(heads)));
}

// Where the headers lie, as the callbacks find them.
struct Positions {
  // Row i holds the start of header i's name in [0] and of its value in [1]. Just the rows below
  // `fields` are meaningful, as the array is not initialised. The largest head here has 17
  // headers: Host, 11 from the first browser and 5 from the order page.
  const char* at[64][2];
  int fields = 0;
};

int onField(http_parser* p, const char* at, size_t) {
  auto* pos = static_cast<Positions*>(p->data);
  // Leaves the count alone, since the value that follows belongs in the same row; onValue moves on
  // to the next. Beyond 64 headers nothing is stored.
  if (pos->fields < 64) pos->at[pos->fields][0] = at;
  return 0;
}

int onValue(http_parser* p, const char* at, size_t) {
  auto* pos = static_cast<Positions*>(p->data);
  // Completes the row that onField began and then advances. One call per name and value is enough
  // because runTheirs passes each head in a single buffer, so neither arrives in pieces.
  if (pos->fields < 64) pos->at[pos->fields++][1] = at;
  return 0;
}

int onUrl(http_parser* p, const char* at, size_t) {
  // The URL borrows the name slot of the last row. That works as long as a head has fewer than 64
  // headers; the 64th header's name would overwrite it.
  static_cast<Positions*>(p->data)->at[63][0] = at;
  return 0;
}

// The head is all there is: no body is read.
int onHeadersComplete(http_parser*) { return 1; }

void runTheirs(benchmark::State& state, const std::vector<std::string>& heads, bool request) {
  http_parser_settings settings{};
  settings.on_url = onUrl;
  settings.on_header_field = onField;
  settings.on_header_value = onValue;
  settings.on_headers_complete = onHeadersComplete;
  http_parser parser{};
  Positions positions;
  for (auto _ : state) {
    for (const std::string& h : heads) {
      // Starts every head as a new message, since the parser otherwise keeps its state from the
      // head before. This setup is inside the timed loop and is part of the cost measured.
      http_parser_init(&parser, request ? HTTP_REQUEST : HTTP_RESPONSE);
      // Without this reset the rows would fill up after a few heads and the callbacks would stop
      // storing, so the loop would measure less work than intended.
      positions.fields = 0;
      // The callbacks are plain functions, so this pointer is their way to reach the positions.
      parser.data = &positions;
      benchmark::DoNotOptimize(http_parser_execute(&parser, &settings, h.data(), h.size() - 2));
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations() * heads.size()));
  state.SetBytesProcessed(int64_t(state.iterations() * bytesOf(heads)));
}

void BM_ParseFieldsRequests(benchmark::State& state) { runOurs(state, requestHeads(), true); }
void BM_HttpParserRequests(benchmark::State& state) { runTheirs(state, requestHeads(), true); }
void BM_ParseFieldsResponses(benchmark::State& state) { runOurs(state, responseHeads(), false); }
void BM_HttpParserResponses(benchmark::State& state) { runTheirs(state, responseHeads(), false); }
// Each benchmark runs nine times and prints the aggregates of those runs, not the single ones.
BENCHMARK(BM_ParseFieldsRequests)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_HttpParserRequests)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_ParseFieldsResponses)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_HttpParserResponses)->Repetitions(9)->ReportAggregatesOnly(true);

// The initialiser runs before main, which is how the ratios are registered; the value itself
// carries nothing. The quoted names must match the benchmark functions above, so a rename has to
// be made in both places. By its label the ratio is libhttp-parser's time over the field parser's:
// 2.0 means that libhttp-parser took twice as long.
const bool kRatios = [] {
  bench::report_ratio("libhttp-parser's time over the field parser's, 20 request heads", "BM_HttpParserRequests",
                      "BM_ParseFieldsRequests");
  bench::report_ratio("libhttp-parser's time over the field parser's, 20 response heads", "BM_HttpParserResponses",
                      "BM_ParseFieldsResponses");
  return true;
}();

}  // namespace
