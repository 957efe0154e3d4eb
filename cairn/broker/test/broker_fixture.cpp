#include "broker_fixture.h"

#include <cstring>

#include "appmgr/shell_daemon.h"
#include "appmgr/signals/pool_info.h"
#include "appmgr/signals/shell_signals.h"
#include "cairn/broker/broker.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/stored_rows.h"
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

void BrokerTest::run(const std::function<void()>& body, bool open_events) {
  AgentTest::run(
      [&] {
        EXPECT_FALSE(open_requests()) << "an earlier case's kernel left gets open at the broker";
        body();
        // A get the broker still holds open (its owner never answered) lies
        // in this kernel's heap and pool: it ends with the kernel, not at
        // the start of a broker in the next one, where that memory is gone.
        forget_open_requests();
        clear_stored_rows();
        smdb_cdb_file::me().releaseImage();
      },
      open_events);
}

ose::PROCESS BrokerTest::startBroker() {
  // The card's shell daemon, with which the broker registers its command.
  if (!ose::hunt(appmgr::kShellDaemonName, 0, nullptr, nullptr)) appmgr::start_shell_daemon();
  // The broker allocates from a pool of its own, as in its load module.
  constexpr size_t kPoolBytes = 1u << 20;
  std::vector<ose::OSBUFSIZE> sizes;
  for (const uint32_t* size = broker_sigsizes; *size; ++size) sizes.push_back(*size);
  const ose::PROCESS pool = ose::create_pool("broker", ose::arena::alloc_pages(kPoolBytes), kPoolBytes, sizes.data(),
                                             unsigned(sizes.size()), nullptr, 0);
  const ose::PROCESS block = ose::create_block("cairn", 0, false, pool, false);
  brokerPid = spawn(
      "CAIRNBroker:255.0", 20, [] { broker_main(); }, block);
  settle();
  return brokerPid;
}

cairn_Signal_t* registration(const char* table, uint32_t word, bool option, bool observer) {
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
  return sig;
}

void register_raw(ose::PROCESS broker, const char* table, uint32_t word, bool option, bool observer) {
  ose::SIGNAL* sig = registration(table, word, option, observer);
  ose::send(&sig, broker);
  sig = ose::receive(Sel{CAIRN_REG_RESP});
  ose::free_buf(&sig);
}

namespace {

bool management(ose::SIGSELECT number) { return number >= CAIRN_GET && number <= CAIRN_RESOLVE_RESP; }

}  // namespace

Holder::Holder(const char* name, ose::PROCESS broker, const char* table, bool observer, uint32_t word)
    : broker_(broker) {
  pid = spawn(name, 16, [this, broker, table, observer, word] {
    register_raw(broker, table, word, false, observer);
    for (;;) {
      cairn_Signal_t* sig = nullptr;
      cairn_receive(ose::kAnySignal, &sig);
      if (management(ose::get32(sig, kSigNo))) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(sig);
        copies_.emplace_back(bytes, bytes + cairn_sigsize(&sig));
      }
      cairn_free_buf(&sig);
    }
  });
  settle();
}

void Holder::answer(size_t index, uint32_t result, std::function<void(cairn_SignalBuffer&)> fill, uint16_t flags) {
  cairn_Signal_t* reply = make_request({CAIRN_RESPONSE, word(index, kTableId), word(index, kSubRealm), flags, 6,
                                        word(index, kRequestId), std::move(fill)});
  ose::put32(reply, kResult, result);
  cairn_send_w_s(&reply, pid, broker_);
  settle();
}

void Holder::send(cairn_Signal_t* sig) {
  cairn_send_w_s(&sig, pid, broker_);
  settle();
}

std::vector<ose::SIGSELECT> Holder::numbers() const {
  std::vector<ose::SIGSELECT> out;
  for (size_t i = 0; i < held(); ++i) out.push_back(number(i));
  return out;
}

ose::OSADDRESS StingyPool::entry(ose::OSADDRESS address, ose::OSADDRESS, ose::OSADDRESS, ose::OSADDRESS) {
  namespace pool = appmgr::pool_info;
  auto* request = reinterpret_cast<uint8_t*>(address);
  if (!refuses || !refuses(ose::get32(request, pool::kCaller), ose::get32(request, pool::kSize))) return 0;
  ose::put32(request, pool::kGiven, 0);
  ose::put32(request, pool::kBuffer, 0);
  return 1;
}

namespace {

// The bytes of field `tag` of the row of a frame of `size` bytes at `s`.
std::string field_in(const uint8_t* s, size_t size, uint32_t tag) {
  if (size < kArea) return {};
  const uint32_t length = std::min<uint32_t>(ose::get32(s, kAreaLength), uint32_t(size - kArea));
  uint32_t n = 0;
  const uint8_t* value = get_field(s + kArea, length, tag, &n);
  return value ? std::string(reinterpret_cast<const char*>(value), n) : std::string();
}

std::string until_nul(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

uint32_t as_u32(const std::string& bytes) { return bytes.size() == 4 ? ose::get32(bytes.data(), 0) : 0xFFFFFFFF; }

std::string field_of(cairn_Signal_t* sig, uint32_t tag) {
  return field_in(reinterpret_cast<const uint8_t*>(sig), cairn_sigsize(&sig), tag);
}

}  // namespace

std::string text_of(cairn_Signal_t* sig, uint32_t tag) { return until_nul(field_of(sig, tag)); }
uint32_t u32_of(cairn_Signal_t* sig, uint32_t tag) { return as_u32(field_of(sig, tag)); }

uint32_t Holder::u32_of(size_t index, uint32_t tag) const {
  const std::vector<uint8_t>& copy = copies_.at(index);
  return as_u32(field_in(copy.data(), copy.size(), tag));
}

std::string Holder::text_of(size_t index, uint32_t tag) const {
  const std::vector<uint8_t>& copy = copies_.at(index);
  return until_nul(field_in(copy.data(), copy.size(), tag));
}

uint32_t result_of(cairn_Signal_t* sig) { return ose::get32(sig, kResult); }

void put_named(cairn_SignalBuffer& b, uint32_t tag, const std::string& name, uint32_t index) {
  b.putTag(tag);
  toSignal(cairn_NamedIndex_t(index, name.c_str()), b);
}

std::function<void(cairn_SignalBuffer&)> row_of(uint32_t id, uint32_t size) {
  return [id, size](cairn_SignalBuffer& b) {
    put_u32(b, 256, id);
    put_u32(b, 257, size);
  };
}

std::function<void(cairn_SignalBuffer&)> row_name(const std::string& name) {
  return [name](cairn_SignalBuffer& b) { put_text(b, 256, name); };
}

std::function<void(cairn_SignalBuffer&)> row_id(uint32_t id) {
  return [id](cairn_SignalBuffer& b) { put_u32(b, 256, id); };
}

}  // namespace cairn::test
