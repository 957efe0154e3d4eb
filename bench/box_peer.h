// The load modules of the box benchmark.
#pragma once

void box_peer_main(int argc, char** argv);
