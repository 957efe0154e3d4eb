// The test load module that uses the card's devices in the box tests.
#pragma once

// Its main process: reaches the device server and "rootbios" of its card and
// logs what it sees in /ftl0/devices.log.
void devices_main(int argc, char** argv);
