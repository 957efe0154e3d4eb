// The console and terminal login, the command-line session it hands the user
// to, the user check of the system shell and the start of the system shell.
//
// A login process serves one terminal (its descriptors 0, 1 and 2): it waits
// for the management processes, asks for the user and the password and runs
// a process "shell" for them, whose body hands them to a new session of the
// CLI shell service. The maintenance account, which gets the system shell,
// has no built-in password: its login is refused until an operator sets one
// (shell_account_set), and only a salted hash of it is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ose/ose.h"

namespace utils {

// The signal that starts a login process: +4 the number of logins to serve,
// 0 for no end.
inline constexpr ose::SIGSELECT kLoginStart = 30300;

// The login signal to the new shell process (172 bytes): +4 the user (80
// bytes), +84 the password (80), +164 the remote IP address (the login's
// variable SHELLS_KOSLOGIN_ENV_IPADDRESS, 0 when unset), +168 the remote port
// (SHELLS_KOSLOGIN_ENV_PORTNUMBER).
inline constexpr ose::SIGSELECT kLoginSignal = 0x768D;
inline constexpr uint32_t kLoginSignalBytes = 172;
inline constexpr uint32_t kLoginUser = 4, kLoginPassword = 84, kLoginTextBytes = 80;
inline constexpr uint32_t kLoginAddress = 164, kLoginPort = 168;

// What a login gets: the body of its shell process.
using LoginEntry = void (*)();

// The body of a login process; ends the process when its logins are served
// or its terminal fails, with the last shell's exit status.
void kos_login();

// Waits for the management processes ("CAIRNBroker:255.0", "cli:255.0",
// "auth:255.0", and "roster:255.0" except on the development platform),
// showing the progress; with `keyboard`, a Ctrl-C on the terminal ends the
// wait. 1 when they are up, -1 when they are not (or the platform needs
// none).
int login_wait(bool keyboard);

// The body of the shell process of a command-line session: takes the login
// signal, asks the CLI shell service for a session for the user and lives
// until it ends.
void cairn_shell();

// Looks the user up in the shell login table: 1 with the row's word and
// entry (the system shell, a refusal, ...) when the user and the password
// match a row, and the working directory set to the row's home; 0
// otherwise. An absent password matches no row.
int validate_user(const char* user, const char* password, const char* terminal, uint32_t* word, LoginEntry* entry);

// The body of the system shell (the telnet server's "ose_shell"), which its
// server registers for the load module; until it does, the maintenance
// account gets no_shell.
void login_set_system_shell(LoginEntry body);

// Refusals of a shell: print "Shell logins not allowed.\n" or "Telnet logins
// not allowed.\n" and end the shell with status 0.
void no_shell();
void no_telnet();

// Runs the system shell on the caller's terminal for the maintenance account
// and returns when it ends.
void spawn_new_shell();

// Sets the maintenance account: its name and a salted hash of `password`,
// kept on the flash volume. Results: 0, EINVAL for a name that is empty, too
// long or holds blanks or quotes, or an empty or too long password, or the
// error number of writing it.
int shell_account_set(const char* name, const char* password);

// --- A pseudo-terminal's master (a telnet or SSH session): its terminal at
// the terminal server "confm" (appmgr/terminal_server.h) and the login on it.

// Creates the terminal `name` at `server` (its answer awaited up to 5 s)
// and registers it as a device of the caller's file library: its handle,
// 0 when the server refused it or did not answer.
uint32_t create_pseudo_terminal(ose::PROCESS server, const std::string& name);
// Ends the terminal at its server and unregisters the device.
void close_pseudo_terminal(ose::PROCESS server, uint32_t handle, const std::string& name);
// The login process `process_name` (body `body`, the caller's priority) on
// the terminal `name` as its descriptors 0, 1 and 2, the peer in its
// variables SHELLS_KOSLOGIN_ENV_IPADDRESS and SHELLS_KOSLOGIN_ENV_PORTNUMBER,
// attached to by the caller and started for one login; 0 when it cannot be
// made so.
ose::PROCESS start_terminal_login(const std::string& name, const char* process_name, const ose::OSENTRYPOINT& body,
                                  uint32_t address, uint32_t port);
// Gives the terminal at most one transfer (4096 bytes) of `bytes` as typed
// input; the server's 0x75C7 says when the next may come. Returns how many.
size_t send_terminal_input(ose::PROCESS server, uint32_t handle, std::string_view bytes);

}  // namespace utils
