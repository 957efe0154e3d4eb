// The agent's start-up events, which tell who follows a process's start-up
// (the provisioning process) how far its tables are: registering them, their
// replay begun, their replay done. A process that comes up with no agent of
// its own may raise them in its place.
#pragma once

namespace loadmod {
struct EventRecord;
}

namespace cairn {

extern const loadmod::EventRecord embmgtevt_registering_tables;
extern const loadmod::EventRecord embmgtevt_replaying_tables;
extern const loadmod::EventRecord embmgtevt_replay_done;

}  // namespace cairn
