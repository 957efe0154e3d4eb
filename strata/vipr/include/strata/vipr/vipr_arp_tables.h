// The owners of the tables of the ARP and ICMP documents ("arp.ktc",
// "icmp.ktc"): the ARP entries of the vRouter's interfaces, its static
// entries, the caches' counters, the ARP settings, the flush action, the
// ICMP settings and counters. Each serves its rows from the IP layer it
// belongs to and its interfaces' caches (an interface is found by its
// lower layer's index); an owner that is not an IP layer answers every
// request 37.
#pragma once

#include <cstdint>
#include <memory>

#include "cairn/embmgt/em_table.h"
#include "strata/vipr/vipr_share.h"

namespace strata {

class Layer;

// The owner of `which` (one of the ARP and ICMP tables) for `layer`; none
// for another table.
std::unique_ptr<cairn::em_Table> makeArpIcmpTable(Layer& layer, ShareTable which, cairn::em_RegType_t type,
                                                  uint32_t subRealm);

}  // namespace strata
