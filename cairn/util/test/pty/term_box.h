// The terminal tests' load module.
#pragma once

void term_box_main(int argc, char** argv);
