// The vRouter lab's program.
#include "strata/lab/vrouter_lab.h"

int main(int argc, char** argv) { return strata::lab::runLab(argc, argv); }
