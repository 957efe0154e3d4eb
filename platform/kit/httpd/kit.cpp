// The kit instance: its ports, its connections' tasks and its timer task.

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "kit_state.h"
#include "ose/ose.h"
#include "soft_page.h"

namespace httpd {
namespace {

// How many steps one connection task takes at most: a read, the exit, the
// answer and the next read of a keep-alive client fit.
constexpr int kStepsPerTask = 8;

constexpr const char* kMimeTypes[] = {
    "text/html",
    "image/gif",
    "image/jpeg",
    "application/javascript",
    "text/css",
    "text/plain",
    "image/png",
    "application/octet-stream",
    "application/x-shockwave-flash",
    "image/x-icon",
    "application/pdf",
    "application/zip",
    "text/xml",
};

// The kit's extension table: the MIME index of a file name's extension.
struct Extension {
  const char* extension;
  int mime;
};
constexpr Extension kExtensions[] = {
    {"htm", 0}, {"html", 0}, {"gif", 1}, {"jpg", 2}, {"jpeg", 2}, {"js", 3},   {"css", 4},
    {"txt", 5}, {"png", 6},  {"swf", 8}, {"ico", 9}, {"pdf", 10}, {"zip", 11}, {"xml", 12},
};

const char* reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
  }
}

// The small page of a status the kit answers itself.
std::string status_page(int status) {
  const std::string title = std::to_string(status) + " " + reason(status);
  return "<HTML><HEAD><TITLE>" + title + "</TITLE></HEAD><BODY><H1>" + title + "</H1></BODY></HTML>\n";
}

const StcpPort& tcp(const RpData* kit) { return *kit->porting.tcp; }

void* porting_alloc(const RpData* kit, size_t bytes) {
  return kit->porting.alloc ? kit->porting.alloc(bytes) : std::malloc(bytes);
}
void porting_free(const RpData* kit, void* block) {
  if (!block) return;
  if (kit->porting.free)
    kit->porting.free(block);
  else
    std::free(block);
}

// Whether `text` may stand in a header line: no control octet.
bool header_safe(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Reads "Basic <base64 of user:password>" into the request's credentials;
// anything else, or a name or password too long, leaves them empty.
void take_credentials(RpRequest& r, const std::string& authorization) {
  r.user[0] = r.password[0] = '\0';
  if (authorization.size() < 7 || strncasecmp(authorization.c_str(), "Basic ", 6) != 0) return;
  const std::string coded = authorization.substr(6);
  if (coded.empty() || coded.size() % 4 || coded.size() > 4 * ((kRpUserNameBytes + kRpPasswordBytes + 2) / 3 + 1))
    return;
  unsigned char decoded[160];
  const int n = EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(coded.data()), int(coded.size()));
  if (n < 0) return;
  size_t pad = 0;  // base64 ends in at most two '='
  while (pad < 2 && coded[coded.size() - 1 - pad] == '=') ++pad;
  if (size_t(n) < pad) return;
  const size_t length = size_t(n) - pad;
  const std::string text(reinterpret_cast<char*>(decoded), length);
  OPENSSL_cleanse(decoded, sizeof decoded);
  const size_t colon = text.find(':');  // npos, no colon, fails the first bound
  if (colon >= kRpUserNameBytes || text.size() - colon - 1 >= kRpPasswordBytes ||
      !header_safe(text.data(), text.size()))
    return;
  std::memcpy(r.user, text.data(), colon);
  r.user[colon] = '\0';
  std::memcpy(r.password, text.data() + colon + 1, text.size() - colon - 1);
  r.password[text.size() - colon - 1] = '\0';
}

void wipe_credentials(RpRequest& r) {
  OPENSSL_cleanse(r.password, sizeof r.password);
  r.user[0] = '\0';
}

// The texts hold the password too: they are wiped before they go.
void free_exit_texts(RpRequest& r) {
  if (r.texts) OPENSSL_cleanse(r.texts, r.texts_bytes);
  porting_free(r.kit, r.texts);
  r.texts = nullptr;
  r.texts_bytes = 0;
  r.cgi = {};
}

// Ends the file layer's hold on the connection's page, if it has one.
void close_file(RpRequest& r) {
  if (r.file_phase == FilePhase::none) return;
  if (r.kit->porting.files->close_file(r.index) == 0) {
    bool complete = false;
    r.kit->porting.files->close_status(r.index, &complete);
  }
  r.file_phase = FilePhase::none;
}

// Back to idle: the close function runs, everything of the request goes.
void release(RpRequest& r) {
  close_file(r);
  if (r.close_function) {
    const RpConnectionCloseFunction close = r.close_function;
    r.close_function = nullptr;
    close(r.kit, r.index, r.close_argument);
  }
  free_exit_texts(r);
  wipe_credentials(r);
  RpData* kit = r.kit;
  const unsigned index = r.index;
  r = RpRequest();
  r.kit = kit;
  r.index = index;
}

void abort_connection(RpRequest& r) {
  tcp(r.kit).abort_connection(r.index);
  release(r);
}

void close_connection(RpRequest& r) {
  if (tcp(r.kit).close_connection(r.index) == 0) {
    bool complete = false;
    tcp(r.kit).close_status(r.index, &complete);
  }
  release(r);
}

// Hands the queued bytes to the TCP layer when it has none in hand.
bool start_send(RpRequest& r) {
  if (r.send_busy || r.queued.empty()) return true;
  r.sending.swap(r.queued);
  r.queued.clear();
  r.progress = kit_now(r.kit);
  if (tcp(r.kit).send(r.index, reinterpret_cast<const uint8_t*>(r.sending.data()), uint32_t(r.sending.size())) < 0)
    return false;
  r.send_busy = true;
  return true;
}

// Queues bytes for the client, through TLS on a secure connection.
bool queue_bytes(RpRequest& r, const std::string& bytes) {
  if (r.tls) {
    if (!r.tls->send(bytes.data(), bytes.size())) return false;
    r.tls->take_output(&r.queued);
  } else {
    r.queued += bytes;
  }
  return start_send(r);
}

struct Answer {
  int status = 200;
  int mime = kRpMimeHtml;
  std::string body;
  std::string extra_headers;
};

// Queues the answer to the current request; the request is done once it
// has gone.
bool queue_answer(RpRequest& r, const Answer& a, bool close) {
  const HttpRequest& request = r.reader.request();
  const bool keep_alive = !close && request.keep_alive;
  std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
  if (a.status != 304) {
    head += "Content-Type: ";
    head += RpMimeType(a.mime);
    head += "\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\n";
  }
  if (!r.kit->server_name.empty()) head += "Server: " + r.kit->server_name + "\r\n";
  head += "Cache-Control: no-cache\r\n";
  head += a.extra_headers;
  if (!keep_alive)
    head += "Connection: close\r\n";
  else if (request.minor_version == 0)
    head += "Connection: keep-alive\r\n";
  head += "\r\n";
  if (request.method != kRpHead && a.status != 304) head += a.body;
  r.close_after_send = !keep_alive;
  r.answer_queued = true;
  r.state = kRpConnectionSending;
  return queue_bytes(r, head);
}

bool queue_status(RpRequest& r, int status, bool close) {
  Answer a;
  a.status = status;
  a.body = status_page(status);
  return queue_answer(r, a, close);
}

// The HTTP answer of the exit's kind.
Answer exit_answer(const RpRequest& r) {
  const rpCgi& cgi = r.cgi;
  const char* data = cgi.fResponseBufferPtr;
  const size_t length = data ? cgi.fResponseBufferLength : 0;
  Answer a;
  switch (cgi.fResponseType) {
    case kRpCgiPage:
    case 1:
      a.mime = cgi.fDataType;
      a.body.assign(data ? data : "", length);
      return a;
    case kRpCgiRedirect:
      // The text becomes a header line: one that could end the line, or
      // add one, is the server's fault, not the client's.
      if (!data || length == 0 || !header_safe(data, length)) break;
      a.status = 302;
      a.extra_headers = "Location: " + std::string(data, length) + "\r\n";
      return a;
    case kRpCgiNotModified: a.status = 304; return a;
    case kRpCgiUnauthorized:
      a.status = 401;
      a.body = status_page(401);
      a.extra_headers = "WWW-Authenticate: Basic realm=\"" + r.kit->realms[1].name + "\"\r\n";
      return a;
    case kRpCgiNoPage:
      a.status = 404;
      a.body = status_page(404);
      return a;
    default: break;
  }
  a.status = 500;
  a.body = status_page(500);
  return a;
}

// Fills the CGI record of a complete request; false without memory.
bool prepare_exit(RpRequest& r) {
  const HttpRequest& request = r.reader.request();
  const bool posted = request.method == kRpPost || request.method == kRpMPost;
  const std::string& argument = posted ? request.body : r.argument;
  const bool has_argument = posted || r.argument_set;
  const size_t path_bytes = request.path.size() + 1;
  const size_t user_bytes = std::strlen(r.user) + 1, password_bytes = std::strlen(r.password) + 1;
  const size_t bytes = path_bytes + user_bytes + password_bytes + argument.size() + 1;
  r.texts = static_cast<char*>(porting_alloc(r.kit, bytes));
  if (!r.texts) return false;
  r.texts_bytes = bytes;
  char* at = r.texts;
  const auto place = [&at](const char* text, size_t bytes) {
    char* start = at;
    std::memcpy(start, text, bytes);
    at += bytes;
    return start;
  };
  r.cgi = {};
  r.cgi.fConnectionId = uint16_t(r.index);
  r.cgi.fHttpRequest = request.method;
  r.cgi.fPathPtr = place(request.path.c_str(), path_bytes);
  r.cgi.fUserNamePtr = place(r.user, user_bytes);
  r.cgi.fPasswordPtr = place(r.password, password_bytes);
  char* args = place(argument.c_str(), argument.size() + 1);
  r.cgi.fArgumentBufferPtr = has_argument ? args : nullptr;
  r.cgi.fArgumentBufferLength = uint32_t(argument.size());
  r.cgi.fSecure = r.secure;
  r.cgi.fRemoteAddress = r.remote;
  return true;
}

// The request is done: the next one of a keep-alive client may come.
void request_done(RpRequest& r) {
  if (r.close_after_send) return close_connection(r);
  free_exit_texts(r);
  wipe_credentials(r);
  r.reader.reset();
  r.argument.clear();
  r.argument_set = false;
  r.stored_query.clear();
  r.cookie[0] = '\0';
  r.next_page.clear();
  r.redirect = false;
  r.file_data.clear();
  r.answer_queued = r.exit_text_sent = false;
  r.first_byte = 0;
  r.idle_since = kit_now(r.kit);
  r.state = kRpConnectionReading;
}

// Calls the exit and acts on its answer; false while it is not ready.
bool run_exit(RpRequest& r) {
  r.kit->in_exit = &r;
  r.kit->porting.cgi(r.kit, &r.cgi);
  r.kit->in_exit = nullptr;
  switch (r.cgi.fResponseState) {
    case kRpCgiTextReady:
      r.exit_text_sent = true;
      if (!queue_answer(r, exit_answer(r), false)) abort_connection(r);
      return true;
    case kRpCgiFinal:
      if (r.exit_text_sent) {
        r.close_function = nullptr;
        request_done(r);
      } else if (!queue_answer(r, exit_answer(r), false)) {
        abort_connection(r);
      }
      return true;
    default: return false;
  }
}

// A whole request has come.
// An authority "host[:port]" (a bracketed IPv6 host too) as its host in
// lower case and its port, `default_port` without one; false when malformed.
bool split_authority(const std::string& authority, uint16_t default_port, std::string* host, uint16_t* port) {
  const size_t host_end = authority.starts_with('[') ? authority.find(']') + 1 : authority.rfind(':');
  if (host_end == 0) return false;  // an unclosed bracket
  *host = authority.substr(0, std::min(host_end, authority.size()));
  for (char& c : *host) c = char(std::tolower(uint8_t(c)));
  if (host->empty()) return false;
  if (host_end >= authority.size()) {
    *port = default_port;
    return true;
  }
  const std::string digits = authority.substr(host_end + 1);
  if (authority[host_end] != ':' || digits.empty() || digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(uint8_t(c)); }) ||
      std::stoul(digits) > 65535)
    return false;
  *port = uint16_t(std::stoul(digits));
  return true;
}

// Whether a browser sent the request for another site's page (a form it
// posted, a script's fetch): the page's Origin is another scheme, host or
// port than the request's own (its connection's scheme and its Host), or the
// browser says it is cross-site. Clients that send neither (curl, scripts)
// are not.
bool cross_site(const RpRequest& r, const HttpRequest& request) {
  if (request.fetch_site == "cross-site") return true;
  if (request.origin.empty()) return false;
  const std::string scheme = r.secure ? "https" : "http";
  const uint16_t scheme_port = r.secure ? 443 : 80;
  const std::string prefix = scheme + "://";
  std::string origin_host, own_host;
  uint16_t origin_port = 0, own_port = 0;
  return !(strncasecmp(request.origin.c_str(), prefix.c_str(), prefix.size()) == 0 &&
           split_authority(request.origin.substr(prefix.size()), scheme_port, &origin_host, &origin_port) &&
           split_authority(request.host, scheme_port, &own_host, &own_port) && origin_host == own_host &&
           origin_port == own_port);
}

// The pages another site may link to: the start frame and the help.
bool open_to_other_sites(const HttpRequest& request) {
  return request.method == kRpGet && (request.path == "/cgi/home_f" || request.path == "/cgi/help");
}

// The user of the request and its arguments: the credentials' name, the
// query split into argument text and stored values, and a session named in
// a posted form (the carrier's hooks name the user by both).
void read_arguments(RpRequest& r) {
  const HttpRequest& request = r.reader.request();
  take_credentials(r, request.authorization);
  const RpPorting& porting = r.kit->porting;
  if (request.has_query) {
    if (porting.check_query) {
      porting.check_query(&r, request.query.c_str());
    } else {
      RpSetArgumentText(&r, request.query.data(), request.query.size());
      if (porting.session_user && r.user[0]) porting.session_user(r.user, r.argument.c_str());
    }
  }
  if ((request.method == kRpPost || request.method == kRpMPost) && porting.session_user && r.user[0]) {
    char named[kRpUserNameBytes];
    std::memcpy(named, r.user, sizeof named);
    take_credentials(r, request.authorization);
    if (!porting.session_user(r.user, request.body.c_str())) std::memcpy(r.user, named, sizeof named);
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `out` made `text` with each "%XX" decoded (and "+" a blank when `form`);
// a "%" that is no escape stays. The string's room is used again.
void percent_decode_into(std::string& out, std::string_view text, bool form) {
  // Decoding never lengthens the text: written in place, then cut.
  out.resize(text.size());
  char* to = out.data();
  for (size_t i = 0; i < text.size(); ++i) {
    const int high = i + 2 < text.size() && text[i] == '%' ? hex_digit(text[i + 1]) : -1;
    const int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
    if (low >= 0) {
      *to++ = char(high * 16 + low);
      i += 2;
    } else {
      *to++ = form && text[i] == '+' ? ' ' : text[i];
    }
  }
  out.resize(size_t(to - out.data()));
}

// A page's path, decoded once: empty when it holds a NUL or a backslash or
// does not begin with "/".
std::string page_path(const std::string& raw) {
  std::string path;
  percent_decode_into(path, raw, false);
  if (!path.starts_with('/') || path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return {};
  return path;
}

// The answer to a page the kit could not serve: a missing or refused one is
// a missing object, anything else the server's fault.
void answer_file_error(RpRequest& r, int result) {
  close_file(r);
  const int status = result == kSfsNoSuchFile || result == kSfsOpenFailed ? 404 : 500;
  if (!queue_status(r, status, false)) abort_connection(r);
}

// The open of the connection's page ended with `result`: the carrier's
// file states decide, then the login the page needs is checked and its
// bytes are read.
void opened(RpRequest& r, int result, const SfsFileInfo& info) {
  RpFileObject& file = r.file;
  file = RpFileObject();
  file.url = r.file_path.c_str();
  file.size = info.size;
  file.date = info.date;
  file.mime = info.mime;
  const RpPorting& porting = r.kit->porting;
  const int action = porting.file_states ? porting.file_states(&r, result, &file) : result;
  if (action == kRpFileAbort) return abort_connection(r);
  if (result != 0 || action != kRpFileServe) {
    if (result != 0) r.file_phase = FilePhase::none;  // nothing was opened
    return answer_file_error(r, result != 0 ? result : action);
  }
  uint8_t access = file.access;
  if (access && RpCheckUserExitAuthorization(r.kit, r.index, r.user, r.password, 0, &access) != 1) {
    close_file(r);
    Answer a;
    a.status = 401;
    a.body = status_page(401);
    a.extra_headers = "WWW-Authenticate: Basic realm=\"" + r.kit->realms[1].name + "\"\r\n";
    if (!queue_answer(r, a, false)) abort_connection(r);
    return;
  }
  r.file_data.reserve(info.size);
  r.file_phase = FilePhase::reading;
  const int read = porting.files->read_file(r.index, r.file_chunk.data(), uint32_t(r.file_chunk.size()));
  if (read != 0) answer_file_error(r, read);
}

// The page's text as it goes: a soft page with its variables' values.
std::string page_body(RpRequest& r) {
  if (!r.file.soft_page) return std::move(r.file_data);
  const RpPorting& porting = r.kit->porting;
  return RenderSoftPage(r.file_data, [&r, &porting](std::string_view name, long index) -> std::string {
    const char* value = nullptr;
    if (index >= 0)
      value = porting.indexed_string ? porting.indexed_string(r.kit, unsigned(index)) : nullptr;
    else if (porting.soft_page_function)
      value = porting.soft_page_function(&r, kRpSoftPageGet, std::string(name).c_str());
    return value ? value : "";
  });
}

// One step of the page's file: false while the layer is not done.
bool file_step(RpRequest& r) {
  const SfsPort& files = *r.kit->porting.files;
  bool complete = false;
  switch (r.file_phase) {
    case FilePhase::opening: {
      SfsFileInfo info;
      const int result = files.open_status(r.index, &complete, &info);
      if (result == 0 && !complete) return false;
      opened(r, result, info);
      return true;
    }
    case FilePhase::reading: {
      int status = 0;
      uint32_t count = 0;
      const int result = files.read_status(r.index, &status, &count);
      if (result != 0) {
        answer_file_error(r, result);
        return true;
      }
      if (status == kSfsEndOfFile) {
        r.file_phase = FilePhase::closing;
        if (files.close_file(r.index) != 0) answer_file_error(r, kSfsCloseFailed);
        return true;
      }
      if (status != kSfsData) return false;
      r.file_data.append(reinterpret_cast<const char*>(r.file_chunk.data()),
                         std::min<size_t>(count, r.file_chunk.size()));
      const int read = files.read_file(r.index, r.file_chunk.data(), uint32_t(r.file_chunk.size()));
      if (read != 0) answer_file_error(r, read);
      return true;
    }
    case FilePhase::closing: {
      if (files.close_status(r.index, &complete) != 0) complete = true;
      if (!complete) return false;
      r.file_phase = FilePhase::none;
      Answer a;
      a.mime = r.file.mime;
      a.body = page_body(r);
      if (!queue_answer(r, a, false)) abort_connection(r);
      return true;
    }
    case FilePhase::none: break;
  }
  return false;
}

// A page of the object list: its function's answer. False when the path
// has none.
bool run_page_function(RpRequest& r) {
  const std::string& path = r.reader.request().path;
  for (const RpData::Page& page : r.kit->pages) {
    if (page.path != path) continue;
    r.kit->in_page = &r;
    page.function(r.kit);
    r.kit->in_page = nullptr;
    Answer a;
    if (r.redirect && !r.next_page.empty() && header_safe(r.next_page.data(), r.next_page.size())) {
      a.status = 302;
      a.extra_headers = "Location: " + r.next_page + "\r\n";
    } else {
      a.status = 404;
      a.body = status_page(404);
    }
    if (!queue_answer(r, a, false)) abort_connection(r);
    return true;
  }
  return false;
}

// A request outside "/cgi/": its page opened through the file layer.
void start_file(RpRequest& r) {
  const SfsPort* files = r.kit->porting.files;
  r.file_path = page_path(r.reader.request().path);
  if (!files || r.file_path.empty()) {
    if (!queue_status(r, 404, false)) abort_connection(r);
    return;
  }
  const int result = files->open_file(r.index, r.file_path.c_str());
  r.state = kRpConnectionFile;
  r.file_phase = FilePhase::opening;
  if (result != 0) opened(r, result, SfsFileInfo());
}

void dispatch(RpRequest& r) {
  const HttpRequest& request = r.reader.request();
  read_arguments(r);
  if (run_page_function(r)) return;
  if (request.path.compare(0, 5, "/cgi/") != 0) return start_file(r);
  if (cross_site(r, request) && !open_to_other_sites(request)) {
    if (r.kit->porting.trace)
      r.kit->porting.trace("connection %u: request for %s from another site refused", r.index, request.path.c_str());
    if (!queue_status(r, 403, false)) abort_connection(r);
    return;
  }
  if (!prepare_exit(r)) {
    if (!queue_status(r, 500, true)) abort_connection(r);
    return;
  }
  r.state = kRpConnectionInExit;
  run_exit(r);
}

// Lets the reader take what has been read.
void take_input(RpRequest& r) {
  const size_t used = r.reader.feed(r.in.data(), r.in.size());
  r.in.erase(0, used);
  if (r.reader.started() && !r.first_byte) r.first_byte = kit_now(r.kit);
  switch (r.reader.status()) {
    case RequestReader::Status::complete: return dispatch(r);
    case RequestReader::Status::failed:
      // The rest of the stream cannot be trusted to start a request.
      r.in.clear();
      if (r.kit->porting.trace)
        r.kit->porting.trace("connection %u: request refused, %d %s", r.index, r.reader.error(),
                             reason(r.reader.error()));
      if (!queue_status(r, r.reader.error(), true)) abort_connection(r);
      return;
    default: break;
  }
  if (r.reader.wants_continue()) {
    r.reader.continue_sent();
    if (!queue_bytes(r, "HTTP/1.1 100 Continue\r\n\r\n")) abort_connection(r);
  }
}

// One read of the connection; false when nothing came.
bool read_some(RpRequest& r) {
  if (!r.in.empty()) {
    take_input(r);
    return true;
  }
  const StcpPort& port = tcp(r.kit);
  bool complete = false;
  uint8_t* data = nullptr;
  uint16_t length = 0;
  if (port.receive(r.index) < 0) {
    abort_connection(r);
    return false;
  }
  const int result = port.receive_status(r.index, &complete, &data, &length);
  if (result == kStcpPeerClosed) {
    close_connection(r);
    return false;
  }
  if (result < 0) {
    abort_connection(r);
    return false;
  }
  if (!complete) return false;
  if (r.tls) {
    const TlsSession::Result got = r.tls->receive(data, length, &r.in);
    r.tls->take_output(&r.queued);
    if (got != TlsSession::Result::ok || !start_send(r)) {
      // The alert, if any, cannot be waited for: the client closed or broke.
      abort_connection(r);
      return false;
    }
  } else {
    r.in.append(reinterpret_cast<const char*>(data), length);
  }
  if (!r.in.empty()) take_input(r);
  return true;
}

// One step of a connection past its accept; false when it must wait.
bool step(RpRequest& r) {
  if (r.send_busy) {
    bool complete = false;
    if (tcp(r.kit).send_status(r.index, &complete) < 0) {
      abort_connection(r);
      return false;
    }
    if (!complete) return false;
    r.send_busy = false;
    r.sending.clear();
    if (!r.queued.empty()) {
      if (start_send(r)) return true;
      abort_connection(r);
      return false;
    }
    if (!r.answer_queued) return true;
    if (r.close_after_send) {
      close_connection(r);
      return false;
    }
    // After a text of the exit, the exit is called once more.
    if (r.exit_text_sent) {
      r.state = kRpConnectionInExit;
      return run_exit(r);
    }
    request_done(r);
    return true;
  }
  switch (r.state) {
    case kRpConnectionReading: return read_some(r);
    case kRpConnectionInExit: return run_exit(r);
    case kRpConnectionFile: return file_step(r);
    default: return false;
  }
}

// The carrier's device randomness, added to OpenSSL's generator without
// counting on it: the generator's own seeding stays its source.
void mix_device_random(RpData* kit) {
  if (!kit->porting.device_random) return;
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  kit->porting.device_random(kit, &data, &length);
  if (data && length) RAND_add(data, int(length), 0.0);
}

// A client on a waiting connection: true when one was accepted.
bool accept(RpRequest& r) {
  bool connected = false;
  uint32_t remote = 0, local = 0;
  uint16_t local_port = 0;
  if (tcp(r.kit).connection_status(r.index, &connected, &remote, &local, &local_port) < 0 || !connected) return false;
  r.remote = remote;
  r.local = local;
  r.local_port = local_port;
  r.secure = false;
  for (unsigned slot = 0; slot < r.kit->port_count; ++slot)
    if (r.kit->ports[slot] == local_port) r.secure = r.kit->kinds[slot] == kRpPortHttps;
  if (r.secure) {
    mix_device_random(r.kit);
    r.tls = std::make_unique<TlsSession>(r.kit->tls ? r.kit->tls->get() : nullptr);
  }
  r.state = kRpConnectionReading;
  r.idle_since = kit_now(r.kit);
  return true;
}

}  // namespace

uint32_t kit_now(RpData* kit) {
  const uint32_t ticks = ose::get_ticks();
  kit->ms_carry += ticks - kit->last_ticks;
  kit->last_ticks = ticks;
  kit->seconds += kit->ms_carry / 1000;
  kit->ms_carry %= 1000;
  return kit->seconds;
}

uint32_t RpGetSysTimeInSeconds() { return ose::get_ticks() / 1000; }

const char* RpMimeType(int index) {
  constexpr int count = int(sizeof kMimeTypes / sizeof kMimeTypes[0]);
  return index >= 0 && index < count ? kMimeTypes[index] : "application/octet-stream";
}

int RpMimeTypeOfName(const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (dot)
    for (const Extension& e : kExtensions)
      if (strcasecmp(dot + 1, e.extension) == 0) return e.mime;
  return kRpMimeOctetStream;
}

RpData* AllegroTaskInitMemory(const RpPorting& porting) {
  if (!porting.tcp || !porting.cgi) return nullptr;
  auto* kit = new (std::nothrow) RpData();
  if (!kit) return nullptr;
  kit->porting = porting;
  for (unsigned i = 0; i < kRpConnections; ++i) {
    kit->connections[i].kit = kit;
    kit->connections[i].index = i;
  }
  kit->last_ticks = ose::get_ticks();
  kit->seconds = 1;  // 0 stands for "not yet" in the connections' times
  if (!kit->passwords.init()) {
    delete kit;
    return nullptr;
  }
  if (porting.initialize_box) porting.initialize_box(kit);
  return kit;
}

int AllegroTaskInitPort(RpData* kit, uint16_t port, int kind) {
  if (kit->port_count == kRpPorts) return -1;
  kit->ports[kit->port_count] = port;
  kit->kinds[kit->port_count] = kind;
  ++kit->port_count;
  return 0;
}

int AllegroTaskInitStart(RpData* kit) {
  const StcpPort& port = tcp(kit);
  int result = port.init();
  if (result == 0) result = port.set_server_port_numbers(kit->port_count, kit->ports.data());
  if (result != 0) {
    port.deinit();
    return result;
  }
  const SfsPort* files = kit->porting.files;
  if (files && (result = files->open_file_system(kRpConnections)) != 0) {
    port.deinit();
    return result;
  }
  kit->tls = std::make_unique<TlsContext>();
  if (!kit->tls->ok() || (kit->porting.user_exit_init && kit->porting.user_exit_init(kit) != 0)) {
    kit->tls.reset();
    if (files) files->close_file_system();
    port.deinit();
    return -1;
  }
  kit->started = true;
  kit->timer_seconds = kit_now(kit);
  return 0;
}

void AllegroTaskDeInit(RpData* kit) {
  if (!kit) return;
  if (kit->started) {
    for (RpRequest& r : kit->connections)
      if (r.state != kRpConnectionIdle) abort_connection(r);
    if (kit->porting.user_exit_deinit) kit->porting.user_exit_deinit(kit);
    if (kit->porting.files) kit->porting.files->close_file_system();
    tcp(kit).deinit();
  }
  drop_sessions(kit);
  delete kit;
}

void AllegroConnectionTask(RpData* kit, unsigned index) {
  if (!kit->started || index >= kRpConnections) return;
  RpRequest& r = kit->connections[index];
  if (r.state == kRpConnectionIdle) {
    if (tcp(kit).open_passive(index) == 0) r.state = kRpConnectionWaiting;
    return;
  }
  if (r.state == kRpConnectionWaiting && !accept(r)) return;
  for (int n = 0; n < kStepsPerTask && r.state != kRpConnectionIdle; ++n)
    if (!step(r)) break;
}

void AllegroTimerTask(RpData* kit) {
  const uint32_t now = kit_now(kit);
  const uint32_t elapsed = now - kit->timer_seconds;
  if (elapsed == 0) return;
  kit->timer_seconds = now;
  count_sessions_down(kit, elapsed);
  for (RpRequest& r : kit->connections) {
    if (r.state == kRpConnectionIdle || r.state == kRpConnectionWaiting) continue;
    const bool slow_request =
        r.state == kRpConnectionReading && r.first_byte && now - r.first_byte >= kRpRequestSeconds;
    const bool stuck_answer = r.send_busy && now - r.progress >= kRpRequestSeconds;
    const bool idle = r.state == kRpConnectionReading && !r.reader.started() && now - r.idle_since >= kRpIdleSeconds;
    if (slow_request || stuck_answer || idle) abort_connection(r);
  }
}

int RpGetConnectionState(const RpData* kit, unsigned index) {
  return index < kRpConnections ? kit->connections[index].state : kRpConnectionIdle;
}

bool RpConnectionIsSecure(const RpData* kit, unsigned index) {
  return index < kRpConnections && kit->connections[index].secure;
}

bool RpConnectionReadsInput(const RpData* kit, unsigned index) {
  return index < kRpConnections && kit->connections[index].state == kRpConnectionReading &&
         !kit->connections[index].send_busy;
}

uint16_t RpGetConnectionLocalPort(const RpData* kit, unsigned index) {
  return index < kRpConnections ? kit->connections[index].local_port : 0;
}

void RpConnectionAbortTcp(RpData* kit, unsigned index) {
  if (index >= kRpConnections) return;
  RpRequest& r = kit->connections[index];
  if (r.state != kRpConnectionIdle && r.state != kRpConnectionWaiting) abort_connection(r);
}

void RpSetConnectionCloseFunction(RpData* kit, unsigned index, RpConnectionCloseFunction function, void* argument) {
  if (index >= kRpConnections) return;
  kit->connections[index].close_function = function;
  kit->connections[index].close_argument = argument;
}

unsigned RpGetServerPortCount(const RpData* kit) { return kit->port_count; }
int RpGetServerPortKind(const RpData* kit, unsigned slot) { return slot < kit->port_count ? kit->kinds[slot] : -1; }
uint16_t RpGetServerPort(const RpData* kit, unsigned slot) { return slot < kit->port_count ? kit->ports[slot] : 0; }
void RpSetServerPort(RpData* kit, unsigned slot, uint16_t port) {
  if (slot < kit->port_count) kit->ports[slot] = port;
}

void RpSetRealmInformation(RpData* kit, unsigned realm, const char* name, uint8_t security_level) {
  if (realm >= kit->realms.size() || !name || !header_safe(name, std::strlen(name)) || std::strchr(name, '"')) return;
  kit->realms[realm] = {name, security_level};
}

void RpSetServerName(RpData* kit, const char* name) {
  if (name && header_safe(name, std::strlen(name))) kit->server_name = name;
}

void SsiDeInit(RpData* kit) { kit->tls.reset(); }

int SsiInit(RpData* kit) {
  kit->tls = std::make_unique<TlsContext>();
  return kit->tls->ok() ? 0 : -1;
}

int SsiImportDeviceCertificate(RpData* kit, const char* text, size_t length, SsiImportComplete complete) {
  if (!kit->tls || !kit->tls->import(text, length)) return -1;
  if (complete) complete(kit, 0);
  return 0;
}

uint32_t RpGetRemoteIpAddress(const RpRequest* request) { return request ? request->remote : 0; }
bool RpRequestIsSecure(const RpRequest* request) { return request && request->secure; }

RpUserName& RpGetUserNameBuffer(RpRequest* request) { return request->user; }

void RpSetArgumentText(RpRequest* request, const char* text, size_t length) {
  request->argument.assign(text, std::min(length, kMaxUrl));
  request->argument_set = true;
}

void RpStoreQueryValues(RpRequest* request, const char* text) { request->stored_query = text; }
const char* RpGetStoredQuery(const RpRequest* request) { return request->stored_query.c_str(); }

const char* RpGetFormBuffer(const RpRequest* request) {
  const HttpRequest& http = request->reader.request();
  if (http.method == kRpPost || http.method == kRpMPost) return http.body.c_str();
  return request->argument_set ? request->argument.c_str() : request->stored_query.c_str();
}

// The item's length is found without the rest's: a form of many rows is
// read an item at a time, its one separator looked for as a character (the
// set searches cost more than the item's decoding).
bool RpGetFormItem(const char** cursor, std::string* name, std::string* value) {
  const char* start = *cursor;
  while (*start == '&') ++start;
  if (*start == '\0') return false;
  const std::string_view item(start, size_t(strchrnul(start, '&') - start));
  const size_t equals = item.find('=');
  percent_decode_into(*name, item.substr(0, equals), true);
  percent_decode_into(*value, equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1), true);
  *cursor = start + item.size();
  return true;
}

char* RpGetCookieBuffer(RpRequest* request) { return request->cookie; }

int RpAddPageFunction(RpData* kit, const char* path, RpPageFunction function) {
  for (const RpData::Page& page : kit->pages)
    if (page.path == path) return -1;
  kit->pages.push_back({path, function});
  return 0;
}

const char* RpGetCurrentUserName(const RpData* kit) { return kit->in_page ? kit->in_page->user : ""; }

bool RpCurrentUserHasSession(const RpData* kit) {
  const RpRequest* r = kit->in_page;
  if (!r || !r->user[0]) return false;
  const RpUser* user = find_user(const_cast<RpData*>(kit), r->user);
  return user && !user->starting && session_password_matches(kit, *user, r->password);
}

void RpSetNextFilePage(RpData* kit, const char* path) {
  if (kit->in_page) kit->in_page->next_page = path;
}

void RpSetRedirect(RpData* kit) {
  if (kit->in_page) kit->in_page->redirect = true;
}

}  // namespace httpd
