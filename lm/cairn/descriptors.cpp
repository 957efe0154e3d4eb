// The process of the load module cairn: the management broker.

#include "cairn/broker/broker.h"
#include "loadmod/lmdef.h"

CAIRN_BROKER_POCDEF(loadmod::VAZI_ANCHOR_ADDRESS + 0x30);
