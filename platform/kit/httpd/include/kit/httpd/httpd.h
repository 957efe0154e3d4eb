// The HTTP/1.1 and HTTPS server kit: one instance serves up to
// kRpConnections connections on up to kRpPorts server ports, driven
// cooperatively by its carrier, which runs the connection task of each
// connection and the timer task in turn (no thread of its own).
//
// Requests are read through the TCP porting layer (kit/httpd/porting.h),
// parsed within fixed bounds (kit/httpd/request.h), and those for "/cgi/"
// handed to the program's CGI user exit as an rpCgi record; the exit answers
// in the same record, at once or on a later call. HTTPS connections (those
// accepted on a port of kind kRpPortHttps) run TLS 1.2 or later over the same
// porting calls, so the TCP layer sees TLS records only.
//
// The user store keeps the logged-in users (kRpUsers entries, names under
// kRpUserNameBytes): basic authentication, an inactivity count-down, and a
// start and a close call-back per session.
//
// Everything runs in the carrier's one process: there are no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/httpd/porting.h"

namespace httpd {

inline constexpr unsigned kRpConnections = 24;
inline constexpr unsigned kRpPorts = 5;
inline constexpr unsigned kRpUsers = 10;
inline constexpr size_t kRpPasswordBytes = 33;  // 32 characters and the terminator

// Port kinds.
inline constexpr int kRpPortHttp = 0;
inline constexpr int kRpPortHttps = 2;

// Connection states the carrier looks at; the kit's others lie between.
inline constexpr int kRpConnectionIdle = 0;
inline constexpr int kRpConnectionWaiting = 4;

// MIME types by index (the data type of a CGI answer).
inline constexpr int kRpMimeHtml = 0;
inline constexpr int kRpMimePlain = 5;
inline constexpr int kRpMimeXml = 12;
inline constexpr int kRpMimeOctetStream = 7;
// The MIME text of an index; "application/octet-stream" for an unknown one.
const char* RpMimeType(int index);
// The MIME index of a file name by its extension (case-folded):
// kRpMimeOctetStream for one the kit does not know.
int RpMimeTypeOfName(const char* name);

// Request methods as the CGI record names them.
inline constexpr int kRpGet = 1;
inline constexpr int kRpHead = 2;
inline constexpr int kRpPost = 3;
inline constexpr int kRpMPost = 4;

// CGI answer: response states, kinds and the marker of a request handed out.
inline constexpr int kRpCgiNotReady = 0;
inline constexpr int kRpCgiTextReady = 1;  // the text goes out; the exit is called once more
inline constexpr int kRpCgiFinal = 2;
inline constexpr int kRpCgiPage = 0;  // and 1: a page of the text, 200
inline constexpr int kRpCgiRedirect = 2;
inline constexpr int kRpCgiNotModified = 3;
inline constexpr int kRpCgiUnauthorized = 4;
inline constexpr int kRpCgiNoPage = 5;  // the exit has no page of its own: the URL is unknown (404)
inline constexpr int kRpCgiServerError = 6;
inline char* const kRpCgiHandedOut = reinterpret_cast<char*>(~uintptr_t(0));

// The CGI record of one request, owned by the kit. The exit reads the
// request fields and writes the answer fields; the kit presets the answer to
// marker 0, state 0, kind 0, data type 0 before the first call.
struct rpCgi {
  uint16_t fConnectionId;
  int fHttpRequest;          // kRpGet ... kRpMPost
  const char* fPathPtr;      // without the query
  char* fArgumentBufferPtr;  // the query of a GET, the body of a POST; NUL-terminated, writable
  uint32_t fArgumentBufferLength;
  const char* fUserNamePtr;  // from the basic credentials, "" without
  const char* fPasswordPtr;  // likewise; wiped when the request ends
  bool fSecure;              // over TLS
  uint32_t fRemoteAddress;   // the client's IPv4 address
  char* fResponseMarker;     // 0, kRpCgiHandedOut, or the answer text given to the kit
  int fResponseState;
  int fResponseType;  // the kind
  const char* fResponseBufferPtr;
  uint32_t fResponseBufferLength;
  int fDataType;  // MIME index
};

// ---------------------------------------------------------------------------
// The instance

// A new instance on `porting` (which must outlive it); null without memory.
RpData* AllegroTaskInitMemory(const RpPorting& porting);
// Adds a server port of `kind`: 0, or -1 when kRpPorts are registered.
int AllegroTaskInitPort(RpData* kit, uint16_t port, int kind);
// Starts the TCP layer with the ports, TLS and the user exit: 0, or the
// failing layer's code (the TCP layer's, -1 for TLS or the user exit), with
// nothing of it left started.
int AllegroTaskInitStart(RpData* kit);
// Aborts every connection (their close functions run), ends the user exit
// and the TCP layer and frees the instance. Sessions are dropped without
// their close call-backs: the carrier ends them first. Null does nothing.
void AllegroTaskDeInit(RpData* kit);

// One step of connection `index`: accepts, reads, parses, calls the exit,
// sends, as far as it gets without waiting.
void AllegroConnectionTask(RpData* kit, unsigned index);
// The kit's time: counts the sessions' inactivity down and closes
// connections whose request has not come whole within kRpRequestSeconds of
// its first byte, whose answer has not moved for as long, or that stayed idle
// for kRpIdleSeconds.
void AllegroTimerTask(RpData* kit);
inline constexpr uint32_t kRpRequestSeconds = 30;
inline constexpr uint32_t kRpIdleSeconds = 60;

// The kit's clock in seconds.
uint32_t RpGetSysTimeInSeconds();

// ---------------------------------------------------------------------------
// Connections

int RpGetConnectionState(const RpData* kit, unsigned index);
bool RpConnectionIsSecure(const RpData* kit, unsigned index);
// Whether the connection's next step reads its input (it is reading a
// request and has nothing left to send); a connection waiting on its CGI
// answer or sending leaves its input where it is.
bool RpConnectionReadsInput(const RpData* kit, unsigned index);
// The local port the connection was accepted on; 0 when none.
uint16_t RpGetConnectionLocalPort(const RpData* kit, unsigned index);
// Closes the connection at once (its close function runs); an idle one stays.
void RpConnectionAbortTcp(RpData* kit, unsigned index);
// The function the kit calls, with `argument`, when the connection closes
// before the exit has been called again (null: none).
using RpConnectionCloseFunction = void (*)(RpData* kit, unsigned index, void* argument);
void RpSetConnectionCloseFunction(RpData* kit, unsigned index, RpConnectionCloseFunction function, void* argument);

// Realm `realm` (0-3): its name (realm 1's the challenge of a login names)
// and its security level, the carrier's code, kept as given (every realm
// logs in by basic authentication).
void RpSetRealmInformation(RpData* kit, unsigned realm, const char* name, uint8_t security_level);
// The name the answers give as their Server (none: no such header).
void RpSetServerName(RpData* kit, const char* name);

// The port table: the port of slot `slot`, and a new port for it.
unsigned RpGetServerPortCount(const RpData* kit);
int RpGetServerPortKind(const RpData* kit, unsigned slot);
uint16_t RpGetServerPort(const RpData* kit, unsigned slot);
void RpSetServerPort(RpData* kit, unsigned slot, uint16_t port);

// ---------------------------------------------------------------------------
// TLS

// Installs the server's key and certificate: `text` holds a PEM private key
// and the certificate, optionally followed by its chain. 0 on success (the
// call-back, when given, runs with 0), else -1 and the server keeps what it
// had.
using SsiImportComplete = void (*)(RpData* kit, int status);
// Drops the TLS layer with its key (connections accepted meanwhile fail
// their handshake), and starts it afresh without a key: 0, or -1.
void SsiDeInit(RpData* kit);
int SsiInit(RpData* kit);
int SsiImportDeviceCertificate(RpData* kit, const char* text, size_t length, SsiImportComplete complete);

// ---------------------------------------------------------------------------
// Page functions: the kit's object list

// A page the carrier answers by a function in place of a file: the kit calls
// it, for any method, once the request's user and arguments are read; it
// answers with a redirect (RpSetNextFilePage and RpSetRedirect) or leaves the
// kit's 404.
using RpPageFunction = void (*)(RpData* kit);
// Adds `function` as the page `path`: 0, or -1 when the path has one.
int RpAddPageFunction(RpData* kit, const char* path, RpPageFunction function);
// Inside a page function: the request's user name ("" without credentials),
// and whether the credentials hold that user's session (the same password).
const char* RpGetCurrentUserName(const RpData* kit);
bool RpCurrentUserHasSession(const RpData* kit);
// The page the redirect names, and the answer a redirect to it.
void RpSetNextFilePage(RpData* kit, const char* path);
void RpSetRedirect(RpData* kit);

// ---------------------------------------------------------------------------
// Users and sessions

// The request being served, as call-backs see it.
struct RpRequest;
uint32_t RpGetRemoteIpAddress(const RpRequest* request);
bool RpRequestIsSecure(const RpRequest* request);

// The request record's buffers, for the carrier's hooks.
// The user name (NUL-terminated), from the credentials.
using RpUserName = char[kRpUserNameBytes];
RpUserName& RpGetUserNameBuffer(RpRequest* request);
// Sets the request's argument text (what the CGI exit gets as its
// arguments), cut to kMaxUrl characters.
void RpSetArgumentText(RpRequest* request, const char* text, size_t length);
// Keeps `text` as the request's stored query values.
void RpStoreQueryValues(RpRequest* request, const char* text);
const char* RpGetStoredQuery(const RpRequest* request);
// The request's form: its posted body, else its argument text, else its
// stored query values ("" when none).
const char* RpGetFormBuffer(const RpRequest* request);
// The next "name=value" item of a form at *cursor, both percent-decoded
// ("+" a blank); false after the last. *cursor moves past the item.
bool RpGetFormItem(const char** cursor, std::string* name, std::string* value);
// The request's cookie buffer: kRpCookieBytes, NUL-terminated.
inline constexpr size_t kRpCookieBytes = 25;
char* RpGetCookieBuffer(RpRequest* request);

// The inactivity time-out of sessions in seconds (0: none); sessions started
// afterwards get it.
void RpSetServerPasswordTimeout(RpData* kit, uint32_t seconds);

// A new session of `user` is about to start: non-zero accepts it. Runs
// inside RpStartUserExitSession, the user's entry already made, so the
// call-back may attach its cookie and close function.
using RpSessionStartFunction = int (*)(RpRequest* request, const char* user, const char* password);
void RpSetSessionStartFunction(RpData* kit, RpSessionStartFunction function);
// The session ends (time-out, reset, de-initialisation): `cookie` as given.
using RpSessionCloseFunction = void (*)(RpData* kit, void* cookie);
void RpSetCurrentSessionCloseFunction(RpData* kit, RpSessionCloseFunction function, void* cookie);
// A user not in the store: 1 when the password is good, with the user's
// realm mask in *access.
using RpExternalPasswordFunction = int (*)(RpRequest* request, void* argument, const char* user, const char* password,
                                           uint32_t* word, uint8_t* access);
void RpSetExternalPasswordFunction(RpData* kit, RpExternalPasswordFunction function);

// Checks the credentials of the request on `connection` for the realms of
// *access: 1 when the user's session holds them with this password, or, for
// a user without a session, the external check accepts them; *access then
// holds the user's realm mask. 0 otherwise (the kit challenges).
int RpCheckUserExitAuthorization(RpData* kit, unsigned connection, const char* user, const char* password, int unused,
                                 uint8_t* access);
// Starts the session of `user` after a good check, from inside the CGI exit
// of the request that carried the credentials: 1 started or already there,
// 0 refused (by the start call-back, or the store is full).
int RpStartUserExitSession(RpData* kit, const char* user, uint8_t access);
// Ends the session of `user` through its close function; none does nothing.
void RpResetUserSession(RpData* kit, const char* user);

void* RpGetPasswordCookie(const RpData* kit, const char* user);
void RpSetPasswordCookie(RpData* kit, const char* user, void* cookie);
unsigned RpGetUserCount(const RpData* kit);

// Entry `index` of the store: 0 with the attributes (an empty name for a
// free entry), -1 past the last entry.
struct RpUserAttributes {
  char name[kRpUserNameBytes];
  uint8_t access;
  uint32_t remoteAddress;
  uint32_t timeout;      // seconds of inactivity a session may have
  uint32_t secondsLeft;  // before it ends
};
int RpGetUserAttributes(const RpData* kit, unsigned index, RpUserAttributes* attributes);
// Sets the access and the time-out of entry `index` that holds a user (the
// name is kept; its count-down starts again at the new time-out): 0, or -1.
int RpSetUserAttributes(RpData* kit, unsigned index, const RpUserAttributes& attributes);

}  // namespace httpd
