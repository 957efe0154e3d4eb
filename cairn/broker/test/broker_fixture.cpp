#include "broker_fixture.h"

#include <cstring>

#include "cairn/broker/broker.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"
#include "cairn/tlvlib/tlv.h"

namespace cairn::test {

bool RowsOwner::served() {
  ++requests;
  if (onRequest) onRequest();
  return answer == CAIRN_SUCCESS;
}

void RowsOwner::load(const std::string& key, const Row& row) {
  set_name(key);
  set_size(row.size);
  set_note(row.note);
}

cairn_err RowsOwner::get_imp() {
  if (!served()) return answer;
  auto it = rows.find(name);
  if (it == rows.end()) return CAIRN_NO_ENTRY;
  load(it->first, it->second);
  return CAIRN_SUCCESS;
}

cairn_err RowsOwner::next_imp() {
  if (!served()) return answer;
  auto it = rows.upper_bound(name);
  if (it == rows.end()) return CAIRN_NO_ENTRY;
  load(it->first, it->second);
  return CAIRN_SUCCESS;
}

cairn_err RowsOwner::create_imp() {
  if (!served()) return answer;
  if (rows.count(name)) return CAIRN_DUPLICATE_ENTRY;
  rows[name] = {isPresent(size_fx) ? size : 0, isPresent(note_fx) ? note : ""};
  return CAIRN_SUCCESS;
}

cairn_err RowsOwner::modify_imp() {
  if (!served()) return answer;
  auto it = rows.find(name);
  if (it == rows.end()) return CAIRN_NO_ENTRY;
  if (isPresent(size_fx)) it->second.size = size;
  if (isPresent(note_fx)) it->second.note = note;
  return CAIRN_SUCCESS;
}

cairn_err RowsOwner::remove_imp() {
  if (!served()) return answer;
  return rows.erase(name) ? CAIRN_SUCCESS : CAIRN_NO_ENTRY;
}

ose::PROCESS BrokerTest::startBroker() {
  brokerPid = spawn("CAIRNBroker:255.0", 20, [] { broker_main(); });
  settle();
  return brokerPid;
}

void register_raw(ose::PROCESS broker, const char* table, uint32_t word, bool option, bool observer) {
  const uint32_t name = uint32_t(std::strlen(table) + 1);
  ose::SIGNAL* sig = ose::alloc(kArea + 8 + ((name + 3) & ~3u) + 4, CAIRN_REGISTER);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, ose::sigsize(&sig) - 4);
  ose::put32(sig, kSigVersion, CAIRN_SIG_VERSION);
  ose::put32(sig, kSubRealm, word);
  ose::put32(sig, kTableVersion, 1);
  ose::put16(sig, kFlags, uint16_t((option ? CAIRN_FLAG_REG_OPTION : 0) | (observer ? CAIRN_FLAG_OBSERVER : 0)));
  ose::put32(sig, kAreaLength, 8 + name);
  ose::put32(sig, kArea, 1);
  ose::put32(sig, kArea + 4, name);
  std::memcpy(reinterpret_cast<char*>(sig) + kArea + 8, table, name);
  ose::send(&sig, broker);
  sig = ose::receive(Sel{CAIRN_REG_RESP});
  ose::free_buf(&sig);
}

namespace {

constexpr ose::SIGSELECT kAnswerHeld = 0x7E30;

}  // namespace

Holder::Holder(const char* name, ose::PROCESS broker) {
  pid = spawn(name, 16, [this, broker] {
    register_raw(broker, "brokerTestRows");
    for (;;) {
      cairn_Signal_t* sig = nullptr;
      cairn_receive(ose::kAnySignal, &sig);
      const ose::SIGSELECT number = ose::get32(sig, kSigNo);
      if (number >= CAIRN_GET && number <= CAIRN_DELETE) {
        held_.push_back(sig);
        continue;
      }
      if (number == kAnswerHeld) {
        cairn_Signal_t*& request = held_.at(ose::get32(sig, 4));
        ose::put32(request, kSigNo, CAIRN_RESPONSE);
        ose::put32(request, kResult, ose::get32(sig, 8));
        ose::put32(request, kAreaLength, 0);
        cairn_send(&request, broker);
      }
      cairn_free_buf(&sig);
    }
  });
  settle();
}

void Holder::answer(size_t index, uint32_t result) {
  ose::SIGNAL* sig = ose::alloc(12, kAnswerHeld);
  ose::put32(sig, 4, uint32_t(index));
  ose::put32(sig, 8, result);
  ose::send(&sig, pid);
  settle();
}

namespace {

std::string field_of(cairn_Signal_t* sig, uint32_t tag) {
  auto* area = reinterpret_cast<const uint8_t*>(sig) + kArea;
  uint32_t length = std::min<uint32_t>(ose::get32(sig, kAreaLength), cairn_sigsize(&sig) - kArea);
  uint32_t n = 0;
  const uint8_t* value = get_field(area, length, tag, &n);
  return value ? std::string(reinterpret_cast<const char*>(value), n) : std::string();
}

}  // namespace

std::string text_of(cairn_Signal_t* sig, uint32_t tag) {
  std::string bytes = field_of(sig, tag);
  return bytes.substr(0, bytes.find('\0'));
}

uint32_t u32_of(cairn_Signal_t* sig, uint32_t tag) {
  std::string bytes = field_of(sig, tag);
  return bytes.size() == 4 ? ose::get32(bytes.data(), 0) : 0xFFFFFFFF;
}

uint32_t result_of(cairn_Signal_t* sig) { return ose::get32(sig, kResult); }

std::function<void(cairn_SignalBuffer&)> row_name(const std::string& name) {
  return [name](cairn_SignalBuffer& b) { put_text(b, 256, name); };
}

std::function<void(cairn_SignalBuffer&)> row_id(uint32_t id) {
  return [id](cairn_SignalBuffer& b) { put_u32(b, 256, id); };
}

}  // namespace cairn::test
