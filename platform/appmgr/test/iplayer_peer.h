// The test load module of the routing daemon's box test: the stand-in IP
// layer "ip.0" in a module of its own.
#pragma once

void iplayer_main(int argc, char** argv);
