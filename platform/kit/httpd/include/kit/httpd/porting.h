// What the HTTP kit needs of the program that carries it: the TCP porting
// layer, the CGI user exit and the memory that request texts live in.
//
// The kit never touches a socket: it reaches TCP only through the Stcp
// calls of `StcpPort`, each non-blocking and paired with a status call that
// the kit polls from its connection task. Connections are named by the
// kit's connection index (0 to kRpConnections - 1).
//
// Result codes of the Stcp calls are the kit's own: 0 done, or one of the
// negative codes below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace httpd {

struct RpData;
struct RpRequest;
struct rpCgi;

// The bytes of a user name in the user store (httpd.h), its terminator
// included.
inline constexpr size_t kRpUserNameBytes = 64;

inline constexpr int kStcpNoMemory = -1100;
inline constexpr int kStcpReceiveFailed = -1102;
inline constexpr int kStcpSendFailed = -1103;
inline constexpr int kStcpTooManyPorts = -1106;
inline constexpr int kStcpListenerFailed = -1108;
inline constexpr int kStcpCloseFailed = -1109;
inline constexpr int kStcpNotOpen = -1110;
inline constexpr int kStcpAbortFailed = -1112;
inline constexpr int kStcpCloseNotOpen = -1113;
inline constexpr int kStcpActiveOpenFailed = -1114;
inline constexpr int kStcpPeerClosed = -1115;

struct StcpPort {
  // Creates the layer's tables (kStcpNoMemory when it cannot); undone by
  // deinit, which also closes every socket the layer holds.
  int (*init)();
  void (*deinit)();
  // The server ports in the kit's slot order (kStcpTooManyPorts beyond 5).
  int (*set_server_port_numbers)(unsigned count, const uint16_t* ports);
  // Readies `connection` for a client (the listeners are shared).
  int (*open_passive)(unsigned connection);
  // Accepts a waiting client onto `connection` when one is there: *connected
  // 1 with the addresses (IPv4, first byte most significant) and the local
  // port, which tells the kit the listener that took it.
  int (*connection_status)(unsigned connection, bool* connected, uint32_t* remote, uint32_t* local,
                           uint16_t* local_port);
  // Starts writing `length` bytes; the bytes must stay where they are until
  // send_status reports *complete.
  int (*send)(unsigned connection, const uint8_t* data, uint32_t length);
  int (*send_status)(unsigned connection, bool* complete);
  // Starts a read; receive_status then reports *complete with the bytes read
  // (valid until the next read of the connection), or not yet.
  // kStcpPeerClosed once the client closed.
  int (*receive)(unsigned connection);
  int (*receive_status)(unsigned connection, bool* complete, uint8_t** data, uint16_t* length);
  int (*close_connection)(unsigned connection);
  int (*close_status)(unsigned connection, bool* complete);
  // Closes at once, whatever is pending; 0 also for a connection not open.
  int (*abort_connection)(unsigned connection);
};

// The file porting layer: the pages outside "/cgi/", read from the program's
// files. Files are named by the kit's connection index (one open file per
// connection). Result codes are the kit's: 0 done, or one of these.
inline constexpr int kSfsNoFileTable = -1200;  // the kit aborts the connection
inline constexpr int kSfsNoMemory = -1201;
inline constexpr int kSfsNotOpen = -1202;
inline constexpr int kSfsReadFailed = -1203;
inline constexpr int kSfsShortWrite = -1204;
inline constexpr int kSfsOpenFailed = -1205;
inline constexpr int kSfsCloseFailed = -1206;
inline constexpr int kSfsCreateFailed = -1207;
inline constexpr int kSfsNoSuchFile = -1209;  // also a path the layer refuses
inline constexpr int kSfsSeekFailed = -1210;
inline constexpr int kSfsFilesStillOpen = -1213;

// Read status: data came, or the end of the file.
inline constexpr int kSfsData = 1;
inline constexpr int kSfsEndOfFile = 2;

struct SfsFileInfo {
  uint32_t size = 0;
  uint32_t date = 0;  // seconds; 0 unknown
  int mime = 0;       // index into the kit's MIME list (0 "text/html")
};

struct SfsPort {
  // Run by AllegroTaskInitStart (with kRpConnections) and AllegroTaskDeInit.
  int (*open_file_system)(unsigned count);
  int (*close_file_system)();
  // Opens the page `path` (percent-decoded, beginning with "/") for reading.
  int (*open_file)(unsigned entry, const char* path);
  int (*open_status)(unsigned entry, bool* complete, SfsFileInfo* info);
  // Reads up to `count` bytes into `buffer`, which stays put until
  // read_status reports them (*status kSfsData with *count, or
  // kSfsEndOfFile).
  int (*read_file)(unsigned entry, uint8_t* buffer, uint32_t count);
  int (*read_status)(unsigned entry, int* status, uint32_t* count);
  int (*close_file)(unsigned entry);
  int (*close_status)(unsigned entry, bool* complete);
};

// The kit's file object of the page a request opened, as the carrier's
// file hook sees and sets it.
struct RpFileObject {
  const char* url = nullptr;  // the decoded path
  uint32_t size = 0;
  uint32_t date = 0;
  int mime = 0;
  uint8_t access = 0;      // the realms a login must hold (0: none)
  bool soft_page = false;  // parse the page's variables before it goes
};

// What the file hook tells the kit to do with a page whose open ended with
// `result` (0: opened, the object filled from the layer's information):
// kRpFileServe, kRpFileAbort, or a result code that the kit answers as its
// error (a missing file or refused path as a missing object).
inline constexpr int kRpFileServe = 0;
inline constexpr int kRpFileAbort = 1;

// Soft pages: a text/html page may hold variables, "<!--sp:NAME-->" (its
// value) and "<!--sp#N-->" (indexed string N); the kit writes each value
// HTML-escaped in place of the variable.
inline constexpr int kRpSoftPageGet = 1;

// The CGI user exit: called in the kit's connection task for every request
// whose path begins with "/cgi/", and again while the exit answers "not
// ready" or after an answer text has been sent (rpCgi in kit/httpd/httpd.h).
using RpCgiExit = void (*)(RpData* kit, rpCgi* cgi);

struct RpPorting {
  const StcpPort* tcp = nullptr;
  RpCgiExit cgi = nullptr;
  // Run by AllegroTaskInitStart and AllegroTaskDeInit around the exit's life.
  int (*user_exit_init)(RpData* kit) = nullptr;
  int (*user_exit_deinit)(RpData* kit) = nullptr;
  // Where the texts handed to the exit live (path, argument text, user
  // name): the program may send their addresses on. Null: the C++ heap.
  void* (*alloc)(size_t bytes) = nullptr;
  void (*free)(void* block) = nullptr;
  // Sets up the new instance (its server name and realms) when
  // AllegroTaskInitMemory builds it; null: none.
  void (*initialize_box)(RpData* kit) = nullptr;
  // Names the user of each request before its authorization, from the
  // request's argument text (its query, or its posted form); false leaves
  // the name. Null: the name of the credentials.
  bool (*session_user)(char (&user)[kRpUserNameBytes], const char* arguments) = nullptr;
  // The pages outside "/cgi/"; null: none (404).
  const SfsPort* files = nullptr;
  // Splits a request's query (the text after the path's "?") into its
  // argument text and stored query values (RpSetArgumentText,
  // RpStoreQueryValues), naming the user meanwhile. Null: the whole query is
  // the argument text, the user named by session_user.
  void (*check_query)(RpRequest* request, const char* query) = nullptr;
  // After a file's open (see RpFileObject); null: served as stored, no login.
  int (*file_states)(RpRequest* request, int result, RpFileObject* object) = nullptr;
  // The value of a soft page's variable; null or a null answer: empty.
  const char* (*soft_page_function)(RpRequest* request, int operation, const char* name) = nullptr;
  const char* (*indexed_string)(RpData* kit, unsigned index) = nullptr;
  // Random data of the carrier's device for each new TLS connection: the
  // bytes are mixed into OpenSSL's generator (which seeds itself besides).
  // Null: none.
  int (*device_random)(RpData* kit, const uint8_t** data, uint32_t* length) = nullptr;
  // The kit's trace lines (a request it refused, and why); null: none.
  void (*trace)(const char* format, ...) __attribute__((format(printf, 1, 2))) = nullptr;
};

}  // namespace httpd
