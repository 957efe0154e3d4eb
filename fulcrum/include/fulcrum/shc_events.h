// The events that health-check control raises (module number 0x2b). The
// records are linked into the runtime's list of event records when the load
// module starts, before any process runs.
#pragma once

#include "loadmod/event.h"

namespace fulcrum {

// Widths of the text arguments in bytes, terminating NUL included.
inline constexpr uint32_t kShcEvtTextBytes = 100;
inline constexpr uint32_t kShcEvtProbeNameBytes = 20;
inline constexpr uint32_t kShcEvtServiceNameBytes = 132;

extern const loadmod::EventRecord fulcrumEvtRec_RealmMasterStarted;  // vSwitch
extern const loadmod::EventRecord fulcrumEvtRec_RealmMasterDebug;    // text
extern const loadmod::EventRecord fulcrumEvtRec_DatabaseStarted;     // vSwitch
extern const loadmod::EventRecord fulcrumEvtRec_ProbeStarted;        // probe name, vSwitch
extern const loadmod::EventRecord fulcrumEvtRec_DatabaseDebug;       // text
extern const loadmod::EventRecord fulcrumEvtRec_ProbeDebug;          // text
extern const loadmod::EventRecord fulcrumEvtRec_FulcrumWarning;      // text, number
// The real service's long name ("rs (sg)").
extern const loadmod::EventRecord fulcrumEvtRec_Database_Svc_Unavail;
extern const loadmod::EventRecord fulcrumEvtRec_Database_Svc_Avail;
extern const loadmod::EventRecord fulcrumEvtRec_Database_Svc_Dying;
extern const loadmod::EventRecord fulcrumEvtRec_Database_Svc_NotDying;
extern const loadmod::EventRecord fulcrumEvtRec_Database_Svc_IlshcDisabled;
extern const loadmod::EventRecord fulcrumEvtRec_Database_Svc_IlshcCleared;
// The long name, and the cause (shc_StandbyCause_ToString).
extern const loadmod::EventRecord fulcrumEvtRec_Database_Svc_RS_Activated;
extern const loadmod::EventRecord fulcrumEvtRec_Database_Svc_RS_DeActivated;

}  // namespace fulcrum
