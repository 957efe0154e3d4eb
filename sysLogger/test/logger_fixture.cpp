/*
 * Builds the small system in which the logger tests run: a module holding the event manager and
 * the logger, two test events, and a process that plays the IP layer. The rig's in_logger starts
 * the broker, the optional sockets and the IP layer before the logger, which is created held so
 * that a test can prepare its surroundings. It then lets the logger run for a while and calls the
 * test's body inside the same kernel. What is left over is taken down after the kernel has ended.
 */
#include "logger_fixture.h"

#include <sstream>

#include "evtMgr/evt_mgr.h"
#include "kslsock_standin.h"
#include "loadmod/lmdef.h"
#include "loadmod/vazi/vazi.h"
#include "ose/bytes.h"
#include "sysLogger/syslogger.h"

namespace sysLogger::test {

namespace {

using namespace loadmod;

// The process definitions and load_bedrock must use the same two addresses, because the loaded
// module refers to each main by its address.
constexpr uint32_t kEvtMgrAt = VAZI_ANCHOR_ADDRESS + 0x30;
constexpr uint32_t kSysLoggerAt = VAZI_ANCHOR_ADDRESS + 0x60;

constexpr uint32_t H = EVT_HEADER_BYTES;
const EventArg kProbeArgs[] = {evt_arg(EVT_KIND_INT, H, 4), evt_arg(EVT_KIND_STRING, H + 4, 16)};
const EventArg kCheckArgs[] = {evt_arg(EVT_KIND_STRING, H, 24)};

}  // namespace

VAZI_POCDEF(evtMgr_main, kEvtMgrAt, "evtMgr_main", "2.0", 0, evtMgr::evtMgr_main, 4096, 19, 0, 2097152,
            evtMgr::evtMgr_buffer_sizes, 1048576, 0, nullptr);
VAZI_POCDEF(sysLogger_main, kSysLoggerAt, "sysLogger_main", "1.0", 0, sysLogger::sysLogger_main, 12288, 18, 0, 0,
            sysLogger::sysLogger_buffer_sizes, 524288, 0, nullptr);

// The length covers the header and the arguments: 4 bytes of integer and 16 of string give H + 20,
// and the 24-byte string of the next record gives H + 24.
const EventRecord kProbe = {0x420001, H + 20, 0, 6, "probe %d %s", 2, kProbeArgs};
const EventRecord kCheck = {0x2B0001, H + 24, 0, 3, "check %s failed", 1, kCheckArgs};
namespace {
const EventRecord* const kRecords[] = {&kProbe, &kCheck, nullptr};
const EventTable kTable(kRecords);
}  // namespace

IpLayer::IpLayer(uint8_t realm) {
  std::string name = "ip." + std::to_string(realm);
  pid = spawn(name.c_str(), 20, [this] {
    for (;;) {
      ose::SIGNAL* request = ose::receive(Sel{0xF0D});
      auto* b = reinterpret_cast<const uint8_t*>(request);
      requests.emplace_back(b, b + ose::sigsize(&request));
      times.push_back(ose::get_ticks());
      ose::PROCESS from = ose::sender(&request);
      ose::free_buf(&request);
      uint32_t n = uint32_t(second_words.size());
      ose::SIGNAL* answer = ose::alloc(0x1C + 28 * n, 0xF0E);
      // Clears all but the signal number in the first four bytes. With the default single word the
      // answer is 0x1C + 28 = 56 bytes, and the word 3 lands at offset 0x20.
      std::memset(reinterpret_cast<uint8_t*>(answer) + 4, 0, 0x18 + 28 * n);
      ose::put16(answer, 0x18, uint16_t(n));
      for (uint32_t i = 0; i < n; ++i) ose::put32(answer, 0x1C + 28 * i + 4, second_words[i]);
      ose::send(&answer, from);
    }
  });
}

int LoggerRig::in_logger(const std::function<void()>& body, const LoggerOptions& options) {
  constexpr int kNotStarted = 3;
  int status = run(
      [&] {
        broker.declare("sysloghosts", 2, true);
        broker.start();
        if (options.sockets) kosInetApi::test::start_kslsock(options.realm);
        ip = std::make_unique<IpLayer>(options.realm);
        if (!options.usable) ip->second_words = {1, 2};
        load_bedrock();
        filter_tables_replayed = default_filters_created = true;
        evtmgr = start("evtMgr");
        // Created but not started, so that before_start can act on an existing process.
        logger = start("sysLogger", 255, options.realm, START_NO_START);
        if (!evtmgr || !logger) {
          // Ends the kernel with a status other than 0, which fails the test without running its
          // body.
          ose::shutdown(kNotStarted);
          return;
        }
        if (options.before_start) options.before_start(logger);
        ose::start(logger);
        ose::delay(2000);
        body();
      },
      options.platform, options.virtual_clock);
  kosInetApi::test::kslsock_close_all();
  // The IP layer's process writes into this object, so it is destroyed only after the kernel has
  // ended.
  ip.reset();
  return status;
}

void LoggerRig::load_bedrock() {
  load({{"evtMgr_main", kEvtMgrAt, "evtMgr", "2.0", 2097152}, {"sysLogger_main", kSysLoggerAt, "sysLogger", "1.0", 0}});
}

std::vector<std::string> LoggerRig::console_lines(const std::string& marker) const {
  std::vector<std::string> lines;
  std::istringstream text(ring());
  // getline drops the newline, so it is put back; a last line without one gains it.
  for (std::string line; std::getline(text, line);)
    if (line.find(marker) != std::string::npos) lines.push_back(line + "\n");
  return lines;
}

}  // namespace sysLogger::test
