// The test load modules of the box tests.
#pragma once

// Their main process: argv[1] is the role, "alpha", "beta" or "chatty".
void peer_main(int argc, char** argv);
