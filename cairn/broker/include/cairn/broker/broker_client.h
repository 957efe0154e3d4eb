// The broker client of a management application (a load module with front
// ends: kiosk, portico, snmp, vigil), which holds the schema of every table
// but none of the rows: each row operation goes to the broker process
// "CAIRNBroker" of the application's vSwitch/vRouter through the request
// iterator's application build (cairn/broker/sig_iterator.h).
//
// The application's main process greets the broker at start (hunt_broker)
// and again when its attach reports the broker's end (0xA17): the greeting
// learns the broker's process id, watches it and seeds the request ids.
// When a waiting request is the one that sees the broker end, it answers 37
// and the next request of the module greets the new broker before it goes.
//
// The application numbers its tables in its own registration order, the
// broker in its own: a request travels under the broker's id for the table,
// which the application asks the broker for (CAIRN_TABLE_ID) before the
// table's first request and keeps until it greets another broker.
//
// Every process that sends requests watches the broker itself, so that the
// broker's end also ends a wait in a process other than the one that
// greeted it.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace cairn {

class cairn_env;
class smdb_iterator;
class smdb_table;

// The broker's process (0 until a greeting found one), and the next
// request id (a greeting seeds it with the greeting process's id, so that
// the ids of different applications do not collide). The load module's.
extern ose::PROCESS broker_pid;
extern uint32_t appRequestId;

// Greets the broker "CAIRNBroker:<vSwitch>.<vRouter>" of the calling
// process (its variables "VAZI_SUBSCRIBER" and "VAZI_REALM"): hunts it,
// watches it, sends CAIRN_HELLO and waits for it to come back; a broker that
// ends before it answers is hunted again. Blocks until a broker answered;
// other signals stay queued. Leaves broker_pid set.
void hunt_broker();

// Hunts the broker of the calling process without waiting: a signal
// numbered `found` comes from the broker when it runs, now or once it
// appears (freed unsent when the caller ends first). The greeting is
// still hunt_broker's. Whether the broker runs now.
bool hunt_broker_later(ose::SIGSELECT found);

// The application's iterator factory: a request iterator over any table for
// `env`; null when memory is short.
smdb_iterator* defaultMakeIterator(cairn_env* env, smdb_table& table);

}  // namespace cairn
