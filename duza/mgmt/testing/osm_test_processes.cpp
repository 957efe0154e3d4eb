// Test support: a fast path and a health-check results process.
#include "duza/mgmt/osm_test_processes.h"

#include <cstring>
#include <string>

#include "duza/mgmt/osm_signals.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace duza::test {
namespace {

void end(ose::PROCESS* pid) {
  if (*pid == 0) return;
  if (ose::get_ptype(*pid) != ose::OS_ZOOMBIE) ose::kill_proc(*pid);
  *pid = 0;
}

}  // namespace

TestFastPath::TestFastPath(uint8_t subscriber, uint32_t slot, uint32_t engineIndex)
    : slot_(slot), engineIndex_(engineIndex) {
  const std::string name = "RD." + std::to_string(subscriber) + "." + std::to_string(slot);
  const ose::PROCESS card = ose::create_block(("slot" + std::to_string(slot)).c_str(), 0, false, 0, false);
  ose::set_block_card(card, slot);
  pid_ = ose::test::spawn(
      name.c_str(), 16,
      [this] {
        for (;;) {
          ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
          received.push_back(ose::test::SeenSignal::of(sig));
          ose::free_buf(&sig);
          const ose::test::SeenSignal& request = received.back();
          if (answering_ && is_scpi_request(request.number)) answer(request, 0, request.from);
        }
      },
      card);
}

void TestFastPath::answer(const ose::test::SeenSignal& request, uint32_t status, ose::PROCESS osm,
                          const std::vector<Tlv>& extra) const {
  ose::SIGNAL* sig = scpi_answer(request.bytes.data(), uint32_t(request.bytes.size()), request.number, status, slot_,
                                 engineIndex_, extra);
  ose::send_w_s(&sig, pid_, osm);
}

std::vector<ose::SIGSELECT> TestFastPath::requests() const {
  std::vector<ose::SIGSELECT> numbers;
  for (const ose::test::SeenSignal& s : received)
    if (is_scpi_request(s.number)) numbers.push_back(s.number);
  return numbers;
}

TestFastPath::~TestFastPath() { die(); }

void TestFastPath::present(ose::PROCESS osm) const { respond(OS_PRSN, kScpiHeaderSize, osm); }

void TestFastPath::respond(ose::SIGSELECT number, ose::OSBUFSIZE size, ose::PROCESS osm) const {
  ose::SIGNAL* sig = ose::alloc(size, number);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  ose::put32(sig, kScpiSlot, slot_);
  ose::put32(sig, kScpiEngineIndex, engineIndex_);
  ose::send_w_s(&sig, pid_, osm);
}

void TestFastPath::die() { end(&pid_); }

TestShcDatabase::TestShcDatabase(uint8_t subscriber) {
  const std::string name = "shcDatabase." + std::to_string(subscriber);
  pid_ = ose::test::spawn(name.c_str(), 16, [this, name] {
    utils::Dispatcher* dispatcher = nullptr;
    utils::EZNS* ns = nullptr;
    utils::dispatch_Init(&dispatcher);
    utils::ezns_Init(&ns, dispatcher);
    utils::ezns_RegisterName(ns, name.c_str());
    for (;;) {
      ose::SIGNAL* sig = nullptr;
      utils::dispatch_receive(dispatcher, &sig, nullptr, nullptr);
      uint8_t taken = 0;
      if (utils::dispatch_DispatchSignal(dispatcher, sig, &taken) == utils::DISPATCH_DONE && taken != 0) continue;
      received.push_back(ose::test::SeenSignal::of(sig));
      ose::free_buf(&sig);
    }
  });
}

TestShcDatabase::~TestShcDatabase() { die(); }

void TestShcDatabase::die() { end(&pid_); }

}  // namespace duza::test
