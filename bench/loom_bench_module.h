// The requester module of the FPGA image list benchmark.
#pragma once

void loom_bench_main(int argc, char** argv);
