// The PCI transport, as the entry points call it.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace hal {

uint32_t pci_pts_init(const uint8_t* config);
uint32_t pci_pts_open();
uint32_t pci_pts_close();
uint32_t pci_pts_transmit(uint8_t* rbuf);
// One slice of the doorbell's work; the rest follows a continuation signal.
uint32_t pci_pts_receive(uint32_t more, uint32_t doorbell);
// Whether a doorbell signal comes from the process that delivers them.
bool pci_pts_doorbell_sender_ok(ose::PROCESS sender);

}  // namespace hal
