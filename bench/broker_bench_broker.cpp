// The broker module of the broker benchmark: the broker with the
// benchmarks' table.

#include "cairn/broker/broker.h"
#include "loadmod/lmdef.h"

CAIRN_BROKER_POCDEF(loadmod::VAZI_ANCHOR_ADDRESS + 0x30);
