// The test load modules of the box tests.
#pragma once

// Their main process: argv[1] is the role, "alpha", "beta", "chatty", "stuck",
// "maker", "spin" or "mesh" (argv[2]: the cards it runs on).
void peer_main(int argc, char** argv);
