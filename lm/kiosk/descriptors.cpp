// The processes of the load module kiosk: the CLI shell service, the
// authentication process, the telnet server, the SSH server, the TFTP
// server, the TFTP client and the FTP client.

#include "authentication/auth_service.h"
#include "cli/cli_service.h"
#include "kosInetApi/ksl_signals.h"
#include "loadmod/lmdef.h"
#include "oselib/telnetd/telnetd.h"
#include "oselib/ftp/ftp_main.h"
#include "oselib/tftp/tftp_main.h"
#include "oselib/tftpd/tftpd_main.h"
#include "ssh/sshd_daemon.h"
#include "ssh/sshd_main.h"

namespace kiosk {
namespace {

using loadmod::VAZI_ANCHOR_ADDRESS;

void cli_entry(int, char**) {
  cli::start_console_login();
  cli::cli_main();
}
void auth_entry(int, char**) { authentication::auth_main(); }
void telnetd_entry(int, char**) { telnetd::telnetd_main(); }
void tftpd_entry(int argc, char** argv) { oselib::tftpd::tftpd_main(argc, argv); }
void tftp_entry(int argc, char** argv) { oselib::tftp::tftp_main(argc, argv); }
void ftp_entry(int argc, char** argv) { oselib::ftp::ftp_main(argc, argv); }
void sshd_entry(int argc, char** argv) {
  ssh::sshd_SetDaemonEntry(ssh::sshd_daemon);
  ssh::sshd_main(argc, argv);
}

}  // namespace

// The session processes of "cli" and "telnetd" live in their blocks and
// send from their pools: each session's terminal output and requests are
// in flight at once with the others'.
VAZI_POCDEF(cli_main, VAZI_ANCHOR_ADDRESS + 0x30, "cli", "1.0", 0, cli_entry, 16384, 20, 0, 262144,
            loadmod::vazi_default_sigsizes, 1048576, 0, "%p:%s.%r");
VAZI_POCDEF(auth_main, VAZI_ANCHOR_ADDRESS + 0x60, "auth", "1.0", 0, auth_entry, 8192, 20, 0, 20480,
            loadmod::vazi_default_sigsizes, 262144, 0, "%p:%s.%r");
VAZI_POCDEF(telnetd_main, VAZI_ANCHOR_ADDRESS + 0x90, "telnetd", "1.0", 0, telnetd_entry, 8192, 20, 0, 20480,
            loadmod::vazi_default_sigsizes, 1048576, 0, "%p:%s.%r");
VAZI_POCDEF(sshd_main, VAZI_ANCHOR_ADDRESS + 0xC0, "sshd", "1.0", 0, sshd_entry, 35840, 20, 0, 327680,
            loadmod::vazi_default_sigsizes, 1048576, 0, "%p:%s.%r");

VAZI_POCDEF(tftpd_main, VAZI_ANCHOR_ADDRESS + 0xF0, "tftpd", "1.0", 0, tftpd_entry, 8192, 20, 0, 16384,
            loadmod::vazi_default_sigsizes, 262144, 0, "%p:%s.%r");
VAZI_POCDEF(tftp_main, VAZI_ANCHOR_ADDRESS + 0x120, "tftp", "1.0", 0, tftp_entry, 8192, 20, 0, 16384,
            loadmod::vazi_default_sigsizes, 262144, 0, "%p:%s.%r");
// The FTP block's data processes read files' bytes through the socket
// service: the block takes the service's own classes, so that one receive
// brings the service's largest request (72 KiB) where the default classes
// brought 8 KiB, each a recv of the service and a record each way.
VAZI_POCDEF(ftp_main, VAZI_ANCHOR_ADDRESS + 0x150, "ftp", "1.0", 0, ftp_entry, 16384, 20, 0, 24576,
            kosInetApi::ksl_service_sigsizes, 262144, 0, "%p:%s.%r");

}  // namespace kiosk
