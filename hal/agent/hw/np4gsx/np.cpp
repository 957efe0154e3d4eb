// The network-processor device and its board variants.

#include "hal/agent/hw/np4gsx/np.h"

#include <cstring>

#include "hal/agent/anvil.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/support/np4gsx/aso/pts/ose/np_pts.h"
#include "hal/agent/svcmod/np4gsx/svcmod_diag_np.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "kos/ddal.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace hal {
namespace {

constexpr uint32_t kMailboxOffset = 0x10000;  // from the CAB base
constexpr uint32_t kNpResetCommand = 0x40000006;
constexpr uint32_t kPortsPerDmu = 10;
constexpr char kGigabitPhys[] = "npserdes", kFastEthernetPhys[] = "brcm5228";

// Hands a DDAL callback to the device its user data names, saying so.
template <class Call>
void to_device(uint32_t user, const char* calling, Call call) {
  NP* device = NP::ofHandle(user);
  if (!device) return;
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "%s", calling);
  call(*device);
}

void np_ddal_init_cb(uint32_t type, uint32_t user, uint32_t status) {
  if (status)
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "np_ddal_init_cb: enter: type (%u), userdata (0x%08X), error: %s (0x%08X)", type,
             user, kos::ddal_err(int32_t(status)), status);
  if (type == kos::DDAL_EVENT_SERVER_UP)
    to_device(user, "calling ddalInitCallback()", [&](NP& np) { np.ddalInitCallback(status); });
}

void np_ddal_open_cb(kos::DdalHandle* handle, uint32_t user, uint32_t status) {
  if (status)
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "np_ddal_open_cb: enter context(0x%X), userdata(0x%08X), error: %s (0x%08X)",
             ose::toWord32(handle), user, kos::ddal_err(int32_t(status)), status);
  to_device(user, "calling ddalOpenCallback()", [&](NP& np) { np.ddalOpenCallback(status); });
}

void np_ddal_devinfo_cb(kos::DdalHandle* handle, uint32_t user, const uint8_t* info, uint32_t status) {
  if (status)
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR,
             "np_ddal_devinfo_cb: enter context(0x%X), userdata(0x%08X), devinfo(0x%08X), error: %s (0x%08X)",
             ose::toWord32(handle), user, ose::toWord32(info), kos::ddal_err(int32_t(status)), status);
  to_device(user, "calling ddalDevInfoCallback()", [&](NP& np) { np.ddalDevInfoCallback(info, status); });
}

void np_ddal_queryFE_cb(uint32_t user, const char* list) {
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "np_ddal_queryFE_cb: enter userdata(0x%08X), devlist(%s)", user,
           list ? list : "");
  to_device(user, "calling ddalQueryFECallback()", [&](NP& np) { np.ddalQueryFECallback(list); });
}

void np_ddal_queryG_cb(uint32_t user, const char* list) {
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "np_ddal_queryG_cb: enter userdata(0x%08X), devlist(%s)", user,
           list ? list : "");
  to_device(user, "calling ddalQueryGCallback()", [&](NP& np) { np.ddalQueryGCallback(list); });
}

// Asks the DDAL for the PHY devices of `type` under the NP's device.
void query_phys(NP& np, const char* type, kos::ddal_query_cb callback) {
  if (const int32_t rc = kos::ddal_query(np.ddalClient(), 0, type, np.devicePath().c_str(), callback, np.handle());
      rc != kos::DDAL_SUCCESS)
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "ddal_query (%s) failed: %s", type, kos::ddal_err(rc));
}

}  // namespace

std::string np_device_name(const char* name) { return std::string(name, strnlen(name, kNpDeviceNameBytes - 1)); }

// ---------------------------------------------------------------------------
// The device

NP::NP(uint16_t np, Anvil& agent, const anvil_plat_config_s& config, const PicocodeImage& bootPicocode,
       const PicocodeImage& daslHex, const PicocodeImage& operational, const PicocodeImage& np3cBootPicocode,
       const PicocodeImage& np3cOperational, uint32_t expectedPorts, const char* deviceName, np_board_t board)
    : HALDevice(agent),
      agent_(agent),
      np_(np),
      config_(config),
      images_{bootPicocode, daslHex, operational, np3cBootPicocode, np3cOperational},
      expectedPorts_(expectedPorts),
      deviceName_(np_device_name(deviceName)),
      board_(board),
      memory_(np),
      bringUp_(bringUpDevice()) {}

NP::~NP() = default;

NpBringUp::Device NP::bringUpDevice() {
  return {*this,
          board_,
          np_,
          uint8_t(board_ == np_board_t::Sim ? 0 : 65),
          bootOptions(),
          images_,
          [this] {
            if (const int32_t rc = kos::ddal_sync_ioctl(&ddal_, &ddalDevice_, kNpResetCommand, nullptr, 0, nullptr, 0);
                rc != kos::DDAL_SUCCESS)
              fatal(UNEXPECTED_ERROR, "ddal_sync_ioctl (NP_RESET)");
          },
          [this] { initDmuConfigs(); },
          [this] { return memory_.configurationDone(); },
          [this] { portsEnabled(); },
          [this] { initDmuDiagnostics(); }};
}

uint32_t NP::bootOptions() const { return ose::get32(config_.bytes, anvil_plat_config_s::kBootMode); }

void NP::setBootOptions(uint32_t options) {
  ose::put32(config_.bytes, anvil_plat_config_s::kBootMode, options);
  bringUp_.setBootOptions(options);
}

utils::Dispatcher* NP::getDispHandle() const { return agent_.getDispHandle(); }

NPPort* NP::getPort(unsigned portId) {
  uint32_t dmu = 0, number = 0;
  if (!np_port_of_id(board_, portId, &dmu, &number)) return nullptr;
  NPDMU* unit = getNextDMU(nullptr);
  while (unit && uint32_t(unit->getId()) != dmu) unit = getNextDMU(unit);
  return unit ? unit->getPort(number) : nullptr;
}

void NP::observeEvent(AgentEvent* event, void* data) {
  if (event->id() == kEventNpDmuState) {
    handleEventNPDMUState(*static_cast<const NpDmuStateData*>(data));
    return;
  }
  HALDevice::observeEvent(event, data);
}

void NP::init() {
  // The device stays in Genesis until its NP answers the registration: a
  // driver that comes Up again meanwhile starts nothing twice.
  if (starting_) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NP::init(): already starting");
    return;
  }
  starting_ = true;
  ddalInit();
  bringUp_.createTimers();
}

void NP::ddalInit() {
  if (kos::ddal_init(getDispHandle(), np_ddal_init_cb, handle(), &ddal_) != kos::DDAL_SUCCESS)
    fatal(UNEXPECTED_ERROR, "ddal_init failed");
}

void NP::ddalInitCallback(uint32_t status) {
  if (status) fatal(UNEXPECTED_ERROR, "ddal_init produced errors");
  if (kos::ddal_open(ddal_, deviceName_.c_str(), "x", np_ddal_open_cb, handle(), &ddalDevice_) != kos::DDAL_SUCCESS)
    fatal(UNEXPECTED_ERROR, "ddal_open failed");
}

void NP::ddalOpenCallback(uint32_t status) {
  if (status) fatal(UNEXPECTED_ERROR, "ddal_open produced errors");
  if (kos::ddal_devinfo(ddal_, ddalDevice_, np_ddal_devinfo_cb, handle()) != kos::DDAL_SUCCESS)
    fatal(UNEXPECTED_ERROR, "ddal_devinfo failed");
}

void NP::ddalDevInfoCallback(const uint8_t* info, uint32_t status) {
  if (status || !info) fatal(UNEXPECTED_ERROR, "ddal_devinfo produced errors");
  d6Base_ = ose::get32(info, 0);
  cabBase_ = ose::get32(info, 4);
  if (!queryDDALPorts()) ddalInitComplete();
}

void NP::ddalQueryGCallback(const char* list) {
  if (!list || !*list) return;
  NPDMU* dmu = getNextDMU(nullptr);
  NPPort* port = dmu ? dmu->getNextPort(nullptr) : nullptr;
  if (port) ddalParseDevList(port, dmu, list);
}

void NP::ddalParseDevList(NPPort* port, NPDMU* dmu, const char* list) {
  const std::string names = list;
  size_t at = 0;
  while (port && at < names.size()) {
    const size_t end = std::min(names.find('\n', at), names.size());
    std::string name = names.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    port->setPortName(std::move(name));
    port = dmu->getNextPort(port);
    while (!port && (dmu = getNextDMU(dmu))) port = dmu->getNextPort(nullptr);
  }
}

void NP::portOpened() {
  ++openedPorts_;
  if (openedPorts_ == expectedPorts_) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "setPortDDalFD: calling NP's ddalInitComplete, all ports open %d",
             int(openedPorts_));
    ddalInitComplete();
  }
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "setPortDDalFD: port completed (our count) %d, (total count) %d",
           int(openedPorts_), int(expectedPorts_));
}

void NP::get_ASO_PTS_Init_Cfg(uint8_t* config) {
  ose::put32(config, np_pts_config_s::kTransport, NP_PTS_TRANSPORT_PCI);
  ose::put32(config, np_pts_config_s::kDispatcher, ose::toWord32(getDispHandle()));
  ose::put32(config, np_pts_config_s::kDdalClient, ose::toWord32(ddal_));
  ose::put32(config, np_pts_config_s::kDdalDevice, ose::toWord32(ddalDevice_));
  ose::put32(config, np_pts_config_s::kD6Base, d6Base_);
  ose::put32(config, np_pts_config_s::kMailboxBase, cabBase_ + kMailboxOffset);
  ose::put32(config, np_pts_config_s::kCabBase, cabBase_);
  ose::put8(config, np_pts_config_s::kPolling, 0);
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "PTS Init: base addrs are: D6(0x%08X), Cab(0x%08X), MBX(0x%08X)", d6Base_,
           cabBase_, cabBase_ + kMailboxOffset);
}

void NP_Sim::get_ASO_PTS_Init_Cfg(uint8_t* config) {
  ose::put32(config, np_pts_config_s::kTransport, NP_PTS_TRANSPORT_SIM);
  ose::put32(config, np_pts_config_s::kDispatcher, ose::toWord32(getDispHandle()));
  ose::put16(config, np_pts_config_s::kSimPort,
             uint16_t(ose::get32(platConfig().bytes, anvil_plat_config_s::kSimTcpPort)));
  ose::put32(config, np_pts_config_s::kSimAddress, ose::get32(platConfig().bytes, anvil_plat_config_s::kSimIpAddr));
}

void NP::ddalInitComplete() {
  uint8_t config[np_pts_config_s::kBytes] = {};
  get_ASO_PTS_Init_Cfg(config);
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NP::init(): initializing PTS");
  if (const uint32_t rc = pts_init(config)) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NP::initASO(): pts_init error: rc = 0x%08X(%s)", rc, asoRcToText(rc));
    fatal(PTS_INIT_FAIL, asoRcToText(rc));
  }
  bringUp_.registerNpms();
  for (NPDMU* dmu = getNextDMU(nullptr); dmu; dmu = getNextDMU(dmu)) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NP: initializing DMU %u", uint32_t(dmu->getId()));
    dmu->init();
  }
}

void NP::initDmuConfigs() {
  for (NPDMU* dmu = getNextDMU(nullptr); dmu; dmu = getNextDMU(dmu)) {
    if (board_ == np_board_t::Sim) {
      HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NP_Sim: Initializing Ports for DMU %u", uint32_t(dmu->getId()));
      dmu->portsUp();
      continue;
    }
    HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NP: Initializing DMU Config %u", uint32_t(dmu->getId()));
    dmu->initConfig();
  }
}

void NP::initDmuDiagnostics() {
  auto* diag = dynamic_cast<SvcMod_DIAG_NP*>(agent_.getSvcMod(svcmod_id_t::DIAG));
  for (NPDMU* dmu = getNextDMU(nullptr); dmu; dmu = getNextDMU(dmu)) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NP: Initializing DMU Config %u", uint32_t(dmu->getId()));
    for (uint32_t port = 0; port < kPortsPerDmu; ++port) {
      dmu->setRX_Ena(port, 1);
      dmu->setFDX(port, 1);
      dmu->setTX_Ena(port, 1);
    }
    if (diag) diag->initDmuConfig(dmu);
  }
}

void NP::handleEventNPDMUState(const NpDmuStateData&) {
  if (state() != device_state_t::Opened) return;
  for (NPDMU* dmu = getNextDMU(nullptr); dmu; dmu = getNextDMU(dmu))
    if (dmu->getState() != npdmu_state_t::Up) return;
  configure();
  bringUp_.startConfigurationCheck();
}

const np_timer_row* NP::boardTimers(uint32_t* count) const {
  *count = kNpMediaTimers;
  return m_mediaModuleNpTimerDefinitions;
}

void NP::configure() {
  uint32_t count = 0;
  const np_timer_row* rows = boardTimers(&count);
  if (const uint32_t rc = memory_.configure(rows, count)) fatal(UNEXPECTED_ERROR, asoRcToText(rc));
}

void NP::portsEnabled() {
  for (NPDMU* dmu = getNextDMU(nullptr); dmu; dmu = getNextDMU(dmu)) dmu->reConfigPorts();
}

void NP::cleanup() {
  if (!starting_) return;  // never started: nothing to end
  for (NPDMU* dmu = getNextDMU(nullptr); dmu; dmu = getNextDMU(dmu)) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NP::cleanup(): cleaning up DMU %u", uint32_t(dmu->getId()));
    dmu->cleanup();
  }
  memory_.cleanup();
  bringUp_.cleanup();
  const device_state_t now = state();
  if (now == device_state_t::Opened || now == device_state_t::Enabled || now == device_state_t::Disabled)
    if (const uint32_t rc = pts_close())
      HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NP::close(): pts_close() failed: 0x%08X(%s)", rc, asoRcToText(rc));
  ddalCleanup();
}

void NP::ddalCleanup() {
  if (ddal_) kos::ddal_finalize(&ddal_);
  ddalDevice_ = nullptr;
  ddalCleanupComplete();
}

void NP::ddalCleanupComplete() {
  starting_ = false;
  setState(device_state_t::Genesis);
}

// ---------------------------------------------------------------------------
// The boards

NPDMU_OC48_Koval::NPDMU_OC48_Koval(NP& np) : NpBoardDmu(0, 1, np) {
  setIgnore_CRC(1);
  for (uint32_t port = 0; port < kPortsPerDmu; ++port) {
    setTX_Ena(port, 1);
    setRX_Ena(port, 1);
  }
}

// The four DMUs of a board in order.
NPDMU* next_of_four(NPDMU* previous, NPDMU* a, NPDMU* b, NPDMU* c, NPDMU* d) {
  if (!previous) return a;
  switch (previous->getId()) {
    case npdmu_id_t::DMU_A: return b;
    case npdmu_id_t::DMU_B: return c;
    case npdmu_id_t::DMU_C: return d;
    default: return nullptr;
  }
}

NPDMU* NP_Sim_Trelis::getNextDMU(NPDMU* previous) { return next_of_four(previous, &dmuA_, &dmuB_, &dmuC_, &dmuD_); }
NPDMU* NP_Trelis::getNextDMU(NPDMU* previous) { return next_of_four(previous, &dmuA_, &dmuB_, &dmuC_, &dmuD_); }
NPDMU* NP_Vorn::getNextDMU(NPDMU* previous) { return next_of_four(previous, &dmuA_, &dmuB_, &dmuC_, &dmuD_); }

bool NP_Trelis::dulvex() const { return agent_.platType == agent_plat_type_t::Dulvex; }

bool NP_Trelis::queryDDALPorts() {
  query_phys(*this, kFastEthernetPhys, np_ddal_queryFE_cb);
  query_phys(*this, kGigabitPhys, np_ddal_queryG_cb);
  return true;
}

void NP_Trelis::ddalQueryFECallback(const char* list) {
  if (!list || !*list) return;
  if (NPPort* port = dmuC_.getNextPort(nullptr)) ddalParseDevList(port, &dmuC_, list);
}

bool NP_Vorn::queryDDALPorts() {
  query_phys(*this, kGigabitPhys, np_ddal_queryG_cb);
  return true;
}

const np_timer_row* NP_Koval::boardTimers(uint32_t* count) const {
  *count = kNpFunctionTimers;
  return m_functionModuleNpTimerDefinitions;
}

}  // namespace hal
