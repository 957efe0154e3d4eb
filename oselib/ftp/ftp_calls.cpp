// The FTP engine's programmatic calls: a session opened and closed by a
// process of the box, its commands with one argument, whole transfers, and
// a remote file written or read through a data connection of the caller.

#include <algorithm>
#include <memory>

#include "kosInetApi/ksl.h"
#include "ftp_sockets.h"
#include "oselib/ftp/ftp_engine.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace oselib::ftp {

using namespace kosInetApi;

namespace {

// A transfer command's end: the data process awaited, the final reply read
// with level 1.
int finished(ftp_connection& c, int started) {
  if (started != 2) return started;
  const uint8_t verbose = c.verbose;
  c.verbose = std::max(verbose, kFtpMessages);
  ftpi_wait_datadone(c);
  c.verbose = verbose;
  return int(c.reply);
}

void close_data_sockets(ftp_connection& c) {
  for (int32_t* s : {&c.data_conn, &c.data}) {
    if (*s >= 0) ksl_close(*s);
    *s = -1;
  }
}

}  // namespace

ftp_connection* ftp_open(const char* host, const char* port, const char* user, const char* password) {
  auto c = std::make_unique<ftp_connection>();
  c->verbose = kFtpSilent;
  const char* argv[] = {"open", host, port, user, password};
  if (ftpi_setpeer(*c, 5, argv) == 0) {
    ftp_close_sockets(*c);
    return nullptr;
  }
  return c.release();
}

int ftp_close(ftp_connection* c) {
  const char* argv[] = {"close"};
  const int result = ftpi_disconnect(*c, 1, argv);
  close_data_sockets(*c);
  delete c;
  return result;
}

int ftp_delete(ftp_connection* c, const char* name) {
  const char* argv[] = {"delete", name};
  return ftpi_delete(*c, 2, argv);
}

int ftp_cd(ftp_connection* c, const char* directory) {
  const char* argv[] = {"cd", directory};
  return ftpi_cd(*c, 2, argv);
}

int ftp_quote(ftp_connection* c, const char* line) {
  const char* argv[] = {"quote", line};
  return ftpi_quote(*c, 2, argv);
}

int ftp_get(ftp_connection* c, const char* local, const char* remote) {
  const char* argv[] = {"get", remote, local};
  return finished(*c, ftpi_get(*c, local ? 3 : 2, argv));
}

int ftp_put(ftp_connection* c, const char* remote, const char* local) {
  const char* argv[] = {"put", local, remote};
  return finished(*c, ftpi_put(*c, remote ? 3 : 2, argv));
}

int ftp_open_file(ftp_connection* c, const char* remote, char mode) {
  ksl_sockaddr local{};
  int length = KSL_SOCKADDR_IN_BYTES;
  if (ksl_getsockname(c->ctrl, local.data(), &length) < 0) return 0;
  c->local = ose::get32(local.data(), 4);
  listen_for_server(*c);
  const uint32_t port = ftpPort(*c);
  const char* command = mode == 'r' ? "RETR" : mode == 'w' ? "STOR" : mode == 'a' ? "APPE" : nullptr;
  if (port != 200 || !command) {
    if (port != 200) close_data_sockets(*c);
    return int(port);
  }
  const uint32_t reply = ftpSendCmd(*c, command, remote, c->verbose);
  if (reply == 125 || reply == 150) {
    c->data_conn = accept_from_server(*c);
  } else {
    close_data_sockets(*c);
  }
  return int(reply);
}

int ftp_read(ftp_connection* c, void* buffer, int count) {
  return count <= 0 ? count : ksl_recv(c->data_conn, buffer, count, 0);
}

int ftp_write(ftp_connection* c, const void* bytes, int count) {
  return count <= 0 ? count : ksl_send(c->data_conn, bytes, count, 0);
}

int ftp_close_file(ftp_connection* c) {
  const bool transferring = c->data_conn >= 0;
  close_data_sockets(*c);
  // The server ends the transfer with a reply of its own; left queued, the
  // next command would read it as its answer.
  if (transferring) ftpReadAnswer(*c, c->verbose);
  return 1;
}

}  // namespace oselib::ftp
