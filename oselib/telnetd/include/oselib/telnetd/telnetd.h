// The telnet server "telnetd": listens through the socket client library
// and gives each connection a pseudo-terminal "/telnet/<n>" at the terminal
// server and a login process on it.
//
// Each connection gets a session process "telnet/<n>", the master of its
// terminal (appmgr/terminal_server.h): it carries what the client types,
// parted by the telnet protocol (telnet_protocol.h), to the terminal as
// input, one piece at a time as the server takes them, and what the
// terminal's users write to the client. Input arrives signal-driven (the
// socket's owner gets the stack's signal 23), so the session never blocks
// on a client that types nothing; a client that stops reading holds back
// only its own terminal's writers. The login process gets the terminal as
// its descriptors 0, 1 and 2 and the peer in its variables
// SHELLS_KOSLOGIN_ENV_IPADDRESS and SHELLS_KOSLOGIN_ENV_PORTNUMBER. The
// session ends, and with it the terminal and the login, when either the
// client or the login goes; <n> is then free again.
//
// A connection beyond `sessions`, or one whose terminal the terminal server
// refuses, gets the line "Too many telnet sessions, try again later.\r\n" and
// is closed.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace telnetd {

struct TelnetdConfig {
  uint32_t address = 0x7F000001;  // where it listens (0: every address of the vRouter)
  uint16_t port = 2323;           // port.telnet
  uint32_t sessions = 64;         // connections served at once
  ose::OSENTRYPOINT login;        // the body of the login processes (utils::kos_login)
};

// Starts "telnetd" in the caller's block; it runs on the socket layer of
// the caller's realm. Returns its id once it listens, 0 when the socket
// cannot be bound or listen, with the BSD error number in *error when
// `error` is given.
ose::PROCESS start_telnetd(const TelnetdConfig& config, int* error = nullptr);

// The body of the load module's process: "telnetd" on the port of the
// card's "main" variable "port.telnet" (2323 when it has none), on the
// host's loopback while "realm.0.0.netns" is "no" (or unset) and on every
// address of the management vRouter's own namespace otherwise, with
// utils::kos_login for each connection. It lives as long as the listener
// does. Standard error (the box log and the terminal) gets
// "[telnetd] serves telnet on 127.0.0.1:2323" once the port is served;
// while it cannot be had, "[telnetd] cannot serve telnet on <address>:
// <cause>; trying again in <n> s" before each wait, the waits doubling
// from 1 s up to 30 s.
void telnetd_main();

}  // namespace telnetd
