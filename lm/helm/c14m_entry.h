// helm's entry of the control point "C14M.<slot>", which the card's local
// system monitor starts: it serves the slice's model from a thread of the
// module (the slice's thread, started before the control point's provider
// takes over the rings a killed last run left), starts the slice's TTE
// (hw/c14/tte.h), whose sockets are in the network namespace of the card's
// variable "c14.netns" (the box profile's card.<slot>.c14_netns; the host's
// when empty), and runs the control point (c14m_Main). Without the
// slice's model the console says so and the process stops.
#pragma once

namespace helm {

void c14m_main(int argc, char** argv);
// Ends the TTE and the slice's thread the entry started (the module's end).
void c14m_serveStop();

}  // namespace helm
