// The supervision of the daemon and the sessions by the service process:
// the periodic checks of its main loop and the end of the daemon.
//
// Each check keeps its last-run time in SshdOper (0: never) and runs when
// it is due: the daemon data, idle time, the sessions told to end and their
// health every 10 s, authentication time every 5 s, the client keys when
// their configuration changed since the last run. A kill code goes through
// the kill state (sshd_util.h): taken once per slot, the session woken.
#pragma once

namespace ssh {

// The checks, in the order the main loop runs them.
void sshd_CheckDaemonData();
void sshd_CheckClientKeys();
void sshd_CheckSessionsForIdle();
void sshd_CheckSessionsForAuth();
void sshd_CheckSessionsForPrevKilled();
void sshd_CheckSessionsForGoodHealth();
// All six, as one pass of the main loop runs them.
void sshd_RunPeriodicChecks();

// Kills the daemon with the reason (an internal-error event, cut to 120
// characters, and an error trace).
void sshd_KillTheDaemon(const char* reason);

}  // namespace ssh
