// The daemon (sshdD:<vSwitch>.<vRouter>), which owns the server's listening
// socket, and the session process (sshdS:<vSwitch>.<vRouter>.<address>:<port>)
// it makes for each connection it accepts.
//
// The daemon listens on the low 16 bits of sshdPort (until a saved row says
// otherwise the card's "port.ssh"), on 127.0.0.1 while "realm.0.0.netns" is
// "no" and on every address of its namespace otherwise, and says so on
// standard error: "[sshd] serves ssh on 127.0.0.1:2222", or "[sshd] cannot
// serve ssh on 127.0.0.1:2222: <cause>; trying again in 5 s" and the event
// "sshd_daemon: bind failed." when the port cannot be had; it then waits
// 5 s and ends, and the main process makes a new daemon.
//
// A connection from a host outside the allowed patterns ("badHost") or
// beyond maxSessions ("tooMany") is counted, reported at most once an
// interval and closed. The daemon counts the session processes it started
// and has not seen end; it looks at its signals only after each accept, so
// an ended session frees its place at the next connection.
//
// Each session process lives in the daemon's block (in a block of its own
// the box's socket service reset the connection it was handed), is hooked up
// with the main process (SSHD_HOOKUP_SESSION_SIG, answered before it is
// started) and is given the socket (SO_HANDOVER) and SSHD_ACCEPT_SIG. It
// runs the identification exchange and the key exchange over the protocol
// kit with the server's proposal and host key, and ends with its
// connection, with the daemon (its attach) and on a kill code of its slot
// (the client is told why).
#pragma once

namespace ssh {

// The daemon's entry: never returns.
[[noreturn]] void sshd_daemon();
// The accept loop on the listening socket; returns only when the daemon is
// to end.
void sshd_listen_on_port(int socket);

// The session process's entry.
[[noreturn]] void ose_sshd_spawn();
// Serves the connection on `socket` until it ends.
void sshd_session(int socket);

}  // namespace ssh
