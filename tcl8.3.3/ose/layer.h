// What the parts of the layer share.
#pragma once

#include <tcl.h>

namespace tcl_ose {

void oseSetupEnv();
void setPlatformValues(Tcl_Interp* interp);
void setEnvArray(Tcl_Interp* interp);
void registerFilesystem();
// Tcl's event loop waits in the OS kernel.
void setNotifier();
void installCommands(Tcl_Interp* interp);

// The Linux errno of the OS's (BSD) error number, for Tcl's messages.
int linuxErrno(int bsd);

// The standard channels on the calling process's descriptors 0, 1 and 2.
void setStdChannels();

// A channel over an OS descriptor, "file%d".
Tcl_Channel makeFileChannel(int fd, int mode);

// The `socket` command.
int socketCommand(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

}  // namespace tcl_ose
