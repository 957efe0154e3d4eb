// What the NP's board variants fill and decide: the processor's
// registration, enable and boot blocks, the order of their data mover
// units, the port ids they answer and the NP's instance on its board. The
// board classes (hw/np4gsx/np.h) answer their slots from these.
#pragma once

#include <cstdint>

namespace hal {

enum class np_board_t : uint8_t { Sim, Trelis, Koval, Vorn };

// The registration block (24 bytes): the NP's target blade, the control
// point behind target port `cpPort`, frames up to 1518 bytes, the response
// time-out (4000000 on the simulator, 1000 on the boards).
void npms_reg_cfg(np_board_t board, uint16_t targetBlade, uint8_t cpPort, uint8_t* block);
// The enable block (8 bytes): mode 3, or 1 on a board (not the simulator)
// whose boot options ask for the diagnostic test (0x40); time-out 10000.
void npms_enable_cfg(np_board_t board, uint32_t bootOptions, uint8_t* block);
// The boot block (128 bytes) of a board by its boot options; the
// simulator's stays as it is.
void npms_boot_cfg(np_board_t board, uint32_t bootOptions, uint8_t* block);

// The DMU after `previous` (-1: the first); -1 after the last.
int np_next_dmu(np_board_t board, int previous);
// The DMU and port number of a port id: false for an id the board has no
// DMU for (Koval: an id whose low two bits are set).
bool np_port_of_id(np_board_t board, unsigned portId, uint32_t* dmu, uint32_t* portNumber);
// The NP's instance number on its board.
uint32_t np_dev_instance(np_board_t board, uint16_t targetBlade);

}  // namespace hal
