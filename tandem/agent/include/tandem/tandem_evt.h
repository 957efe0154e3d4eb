// The events of the redundancy process (event module 0x4c, ids 0x4c0000 +
// number). The comment after each names its arguments in the order of the
// text. The two internal records carry no text: the VRRP monitors of the IP
// layers observe them.
#pragma once

#include "loadmod/event.h"

namespace tandem {

extern const loadmod::EventRecord tandemEvtRec_Started;                 // none
extern const loadmod::EventRecord tandemEvtRec_Debug;                   // text (never raised)
extern const loadmod::EventRecord tandemEvtRec_PeerContacted;           // peer id (never raised)
extern const loadmod::EventRecord tandemEvtRec_LocalNodeElected;        // now active, active before
extern const loadmod::EventRecord tandemEvtRec_LocalNodeUnelected;      // now active, active before (local)
extern const loadmod::EventRecord tandemEvtRec_OtherNodeElected;        // now active, active before
extern const loadmod::EventRecord tandemEvtRec_PeerSessionEstablished;  // peer, vRouter, 4 address bytes, port
extern const loadmod::EventRecord tandemEvtRec_PeerSessionLost;         // peer, vRouter, 4 address bytes, port
extern const loadmod::EventRecord tandemEvtRec_ResourceError;           // none
extern const loadmod::EventRecord tandemEvtRec_unexpectedEvent;         // event id
extern const loadmod::EventRecord tandemIntEvtRec_LocalNodeElected;     // new elected id, local node id
extern const loadmod::EventRecord tandemIntEvtRec_LocalNodeUnelected;   // new elected id, local node id

}  // namespace tandem
