// The terminal tests' load module: its session reads the box console, which
// the appliance's terminal server serves to the module as "/tty".

#include "term_box.h"

#include "demo_session.h"

void term_box_main(int, char**) { cairn::test::demo_session(); }
