// The FTP engine's data sockets in active mode, shared by the data process
// and the programmatic calls. Private to oselib/ftp.
#pragma once

#include "oselib/ftp/ftp_engine.h"

namespace oselib::ftp {

// Each wait of `s` ends after a second, and is tried again: the socket
// layer serves the engine's commands meanwhile.
void limit_waits(int s);
bool would_block();

// A socket listening on any address and a port of the system's choice,
// whose port goes to the connection (and the socket to its `data`).
int listen_for_server(ftp_connection& c);

// The server's data connection: only one from the control connection's
// peer is taken; others are closed and the wait goes on.
int accept_from_server(const ftp_connection& c);

}  // namespace oselib::ftp
