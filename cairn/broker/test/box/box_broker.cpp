// The broker module of the box test: the broker with the tests' tables.

#include "cairn/broker/broker.h"
#include "loadmod/lmdef.h"

CAIRN_BROKER_POCDEF(loadmod::VAZI_ANCHOR_ADDRESS + 0x30);
