// The events of the redundancy process.

#include "tandem/tandem_evt.h"

namespace tandem {
namespace {

using loadmod::evt_arg;
using loadmod::EVT_KIND_INT;
using loadmod::EVT_KIND_STRING;
using loadmod::evt_record;

// Defines what the redundancy process can report: each record ties an id to a level, a
// printf-style text and a description of where its arguments lie after the event header. The
// records with text are for display, while the two without text only carry data to observers. The
// code that raises an event passes its values in the order the argument array lists them, which is
// also the order of the placeholders. All records are gathered in one null-terminated list, from
// which the table at the end is built.
constexpr uint32_t H = loadmod::EVT_HEADER_BYTES;
// The shift binds tighter than the `|`, so id(0x5) is 0x4c0005. Numbers must stay below 0x10000,
// or they would run into the upper half.
constexpr uint32_t id(uint32_t number) { return 0x4cu << 16 | number; }

constexpr loadmod::EventArg aText[] = {evt_arg(EVT_KIND_STRING, H, 200)};
constexpr loadmod::EventArg aN[] = {evt_arg(EVT_KIND_INT, H, 4)};
// Two 32-bit words back to back, the second at H + 4. An offset must equal the sum of the sizes
// before it.
constexpr loadmod::EventArg aNN[] = {evt_arg(EVT_KIND_INT, H, 4), evt_arg(EVT_KIND_INT, H + 4, 4)};
// Peer id, vRouter, the address's four bytes, port.
constexpr loadmod::EventArg aSession[] = {evt_arg(EVT_KIND_INT, H, 4),      evt_arg(EVT_KIND_INT, H + 4, 4),
                                          evt_arg(EVT_KIND_INT, H + 8, 1),  evt_arg(EVT_KIND_INT, H + 9, 1),
                                          evt_arg(EVT_KIND_INT, H + 10, 1), evt_arg(EVT_KIND_INT, H + 11, 1),
                                          evt_arg(EVT_KIND_INT, H + 12, 4)};
// The internal records' arguments are data for their observers.
constexpr loadmod::EventArg aData[] = {evt_arg(EVT_KIND_INT, H, 4, false), evt_arg(EVT_KIND_INT, H + 4, 4, false)};

}  // namespace

const loadmod::EventRecord tandemEvtRec_Started = evt_record(id(0x0), 6, "TANDEM started");
const loadmod::EventRecord tandemEvtRec_Debug = evt_record(id(0x1), 7, "%s", aText);
const loadmod::EventRecord tandemEvtRec_PeerContacted =
    evt_record(id(0x2), 6, "TANDEM has contacted Peer %d (ip address: , port:", aN);
const loadmod::EventRecord tandemEvtRec_LocalNodeElected = evt_record(
    id(0x3), 6, "TANDEM Election results: switch %u (local) is now active (previous active switch was %u)", aNN);
// The second value is the local node's own id, not the elected node read before the change, hence
// "(local)" in the text.
const loadmod::EventRecord tandemEvtRec_LocalNodeUnelected = evt_record(
    id(0x4), 6, "TANDEM Election results: switch %u is now active (previous active switch was %u (local))", aNN);
const loadmod::EventRecord tandemEvtRec_OtherNodeElected =
    evt_record(id(0x5), 6, "TANDEM Election results: switch %u is now active (previous active switch was %u)", aNN);
const loadmod::EventRecord tandemEvtRec_PeerSessionEstablished = evt_record(
    id(0x6), 6, "TANDEM Session established with peer node: %u, (vRouter: %u, IP Address:  %d.%d.%d.%d, TCP Port: %u)",
    aSession);
const loadmod::EventRecord tandemEvtRec_PeerSessionLost = evt_record(
    id(0x7), 6, "TANDEM Session lost with peer node: %u, (vRouter: %u, IP Address: %d.%d.%d.%d, TCP Port: %u)",
    aSession);
const loadmod::EventRecord tandemEvtRec_ResourceError = evt_record(id(0x8), 6, "TANDEM could not allocate a signal");
const loadmod::EventRecord tandemEvtRec_unexpectedEvent =
    evt_record(id(0x9), 6, "TANDEM received unexpected event: %u ", aN);
// With no text, this record has only its two data words: the elected node and the local node.
// runElection raises it right after the readable event of the same change.
const loadmod::EventRecord tandemIntEvtRec_LocalNodeElected = evt_record(id(0xa), 7, nullptr, aData);
const loadmod::EventRecord tandemIntEvtRec_LocalNodeUnelected = evt_record(id(0xb), 7, nullptr, aData);

namespace {

// The event list of the redundancy process, registered with the module's
// others at start.
const loadmod::EventRecord* const kRecords[] = {
    &tandemEvtRec_Started,
    &tandemEvtRec_Debug,
    &tandemEvtRec_PeerContacted,
    &tandemEvtRec_LocalNodeElected,
    &tandemEvtRec_LocalNodeUnelected,
    &tandemEvtRec_OtherNodeElected,
    &tandemEvtRec_PeerSessionEstablished,
    &tandemEvtRec_PeerSessionLost,
    &tandemEvtRec_ResourceError,
    &tandemEvtRec_unexpectedEvent,
    &tandemIntEvtRec_LocalNodeElected,
    &tandemIntEvtRec_LocalNodeUnelected,
    nullptr,
};
// A new record must also be entered in kRecords, before the closing nullptr, to be part of this
// table.
const loadmod::EventTable kEventTable(kRecords);

}  // namespace

}  // namespace tandem
