// The test load modules of the box test of the cards' calendars.
#pragma once

// Their main process: argv[1] is the role, "reader" or "setter".
//
// A reader asks for a calendar alarm 10 s ahead, and writes every 50 ms
// into /ftl0/calendar.state how far its calendar is from the host's clock
// (ms) and the calendar's rate; when the alarm comes it logs into
// /ftl0/calendar.log how late by its calendar and how soon by the host's
// clock it came. A setter waits for the reader of its card, then sets the
// calendar 8 s ahead and its rate to 2 x 10^9 ns/s, and logs "set".
void clock_peer_main(int argc, char** argv);
