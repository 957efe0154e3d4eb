// The events of the FPGA loader (event module 0x59).

#include "loom/loom.h"

namespace loom {
namespace {

constexpr uint32_t id(uint32_t number) { return 0x59u << 16 | number; }
constexpr loadmod::EventArg aStatus[] = {loadmod::evt_arg(loadmod::EVT_KIND_INT, loadmod::EVT_HEADER_BYTES, 4)};

}  // namespace

const loadmod::EventRecord flevt_started = loadmod::evt_record(id(0x0), 6, "FPGA Loader started");
const loadmod::EventRecord flevt_dispatch_error =
    loadmod::evt_record(id(0x1), 2, "Could not initialize dispatcher (error %d) - process terminating", aStatus);

}  // namespace loom
