/*
 * Boots a fresh kernel for a test body and plays the front end against table owners in it.
 * Requests are filled through cairn_SignalBuffer, get their header words in make_request and leave
 * through cairn_send, which may split them. Answers return as raw signals or as a RowAnswer, which
 * holds copies and outlives the signal. Requester does this from a process of its own, so pushes
 * are acknowledged while the body waits.
 */
#include "agent_fixture.h"

#include <algorithm>

#include "cairn/embmgt/em.h"
#include "loadmod/event.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "runtime_fixture.h"
#include "utils/dispatch.h"

namespace cairn::test {

void settle() { ose::delay(1); }

void AgentTest::run(const std::function<void()>& body, bool open_events) {
  ose::KernelConfig config = virtual_config();
  config.virtual_clock = !realClock;
  config.root = root.path();
  config.module_names = modules;
  if (!sigsizes.empty()) config.sigsizes = sigsizes;
  config.stack_floor = stackFloor;
  int status = loadmod::test::in_fresh_kernel_to_the_end(
      [&](const std::string&) {
        start_card_block("card0", 0, "sys");
        appmgr::start_name_server(registry);
        ose::PROCESS sink = spawn("eventMgr", 10, [this] {
          for (;;) {
            ose::SIGNAL* ev = ose::receive(Sel{loadmod::EVT_SIGNAL});
            auto* b = reinterpret_cast<const char*>(ev);
            size_t size = ose::sigsize(&ev);
            // The size check keeps the unsigned subtraction from wrapping when a signal is no
            // longer than its header. args is built with an explicit length, so it keeps zero
            // bytes.
            size_t n = size > loadmod::EVT_HEADER_BYTES
                           ? ose::text_length(ev, loadmod::EVT_HEADER_BYTES, size - loadmod::EVT_HEADER_BYTES)
                           : 0;
            seenEvents.push_back({ose::get32(ev, loadmod::EVT_OFF_ID), std::string(b + loadmod::EVT_HEADER_BYTES, n),
                                  size > loadmod::EVT_HEADER_BYTES
                                      ? std::string(b + loadmod::EVT_HEADER_BYTES, size - loadmod::EVT_HEADER_BYTES)
                                      : std::string(),
                                  ose::get8(ev, loadmod::EVT_OFF_SUBSCRIBER)});
            ose::free_buf(&ev);
          }
        });
        loadmod::vazi_evtmgr_pid = sink;
        loadmod::events_registered = true;
        loadmod::filter_tables_replayed = loadmod::default_filters_created = open_events;
        body();
      },
      config);
  EXPECT_EQ(status, 0);
}

std::vector<uint32_t> AgentTest::eventIds() const {
  std::vector<uint32_t> ids;
  for (const SeenEvent& e : seenEvents) ids.push_back(e.id);
  return ids;
}

int AgentTest::events(uint32_t id) const {
  int n = 0;
  for (const SeenEvent& e : seenEvents) n += e.id == id;
  return n;
}

Owner::Owner(const char* name, uint32_t subRealm, const ose::SIGSELECT* userSignals) {
  start(name, 16, [this, subRealm, userSignals](utils::Dispatcher* dispatcher) {
    handle = em_Init(dispatcher, subRealm, userSignals);
    ASSERT_NE(handle, 0u);
  });
  // em_Init runs in the new process, not in the caller; the pause lets it store handle before
  // agent() looks it up.
  settle();
}

cairn_Signal_t* make_request(const Request& r) {
  cairn_SignalBuffer b;
  if (r.fill) r.fill(b);
  cairn_Signal_t* sig = b.signalBuffer();
  if (!sig) {
    // The fallback is a bare header with an area length of 0. kArea + 4 is the shortest row signal
    // the transport's complete() accepts; zeroing from byte 4 spares the signal number and ends
    // exactly at the buffer's end.
    sig = cairn_kalloc(kArea + 4, r.number);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kArea);
  }
  // signalBuffer() hands over a CAIRN_GET, so the real number goes in here. The transport
  // recognises a heap-held signal only while its number is fragmentable, so a long request needs
  // such a number.
  ose::put32(sig, kSigNo, r.number);
  ose::put32(sig, kSigVersion, r.version);
  ose::put32(sig, kSubRealm, r.subRealm);
  ose::put32(sig, kRequestId, r.requestId);
  ose::put32(sig, kEnvWord, ose::current_process());
  ose::put32(sig, kTableId, r.table);
  ose::put32(sig, kTableVersion, 1);
  // A request too long for one OS buffer lives on the heap, and says so in
  // its flags.
  ose::put16(sig, kFlags, uint16_t(r.flags | (ose::get16(sig, kFlags) & CAIRN_FLAG_HEAP)));
  return sig;
}

cairn_Signal_t* ask_rows(ose::PROCESS to, const Request& r) {
  cairn_Signal_t* sig = make_request(r);
  cairn_send(&sig, to);
  cairn_Signal_t* answer = nullptr;
  // Null means a time-out or pieces that could not be joined. The caller frees the answer with
  // cairn_free_buf, since a joined one is a heap block.
  cairn_receive_w_tmo(5000, Sel{CAIRN_RESPONSE}, &answer);
  return answer;
}

void put_text(cairn_SignalBuffer& b, uint32_t tag, const std::string& v) {
  b.putTag(tag);
  toSignal(v, b);
}

void put_u32(cairn_SignalBuffer& b, uint32_t tag, uint32_t v) {
  b.putTag(tag);
  toSignal(v, b);
}

uint32_t RowAnswer::u32(uint32_t tag) const {
  auto it = fields.find(tag);
  return it != fields.end() && it->second.size() >= 4 ? ose::get32(it->second.data(), 0) : 0xDEADBEEF;
}

std::string RowAnswer::text(uint32_t tag) const {
  auto it = fields.find(tag);
  if (it == fields.end()) return "<absent>";
  return std::string(it->second.begin(), std::find(it->second.begin(), it->second.end(), 0));
}

RowAnswer decodeRow(ose::SIGNAL** answer) {
  RowAnswer out;
  if (!*answer) return out;
  out.answered = true;
  out.result = ose::get32(*answer, kResult);
  const uint8_t* area = reinterpret_cast<const uint8_t*>(*answer) + kArea;
  const uint32_t length = std::min<uint32_t>(ose::get32(*answer, kAreaLength), ose::sigsize(answer) - uint32_t(kArea));
  // The condition guarantees 8 header bytes, so length - at - 8 cannot wrap; a field length beyond
  // the area is cut to what is left.
  for (uint32_t at = 0; at + 8 <= length;) {
    const uint32_t tag = ose::get32(area, at) & 0xFFFFFF;
    const uint32_t n = std::min(ose::get32(area, at + 4), length - at - 8);
    std::vector<uint8_t> value(area + at + 8, area + at + 8 + n);
    // Each tag 9 adds to errors, while for other tags a repeat replaces the earlier value. A tag 2
    // or 9 shorter than 4 bytes lands in fields.
    if (tag == 2 && n >= 4)
      out.message = ose::get32(value.data(), 0);
    else if (tag == 9 && n >= 4)
      out.errors.push_back(ose::get32(value.data(), 0));
    else
      out.fields[tag] = std::move(value);
    at += 8 + ((n + 3) & ~3u);
  }
  ose::free_buf(answer);
  return out;
}

namespace {
constexpr uint32_t kQuestionTag = 18;      // the question's properties, then the answer
constexpr size_t kQuestionProperties = 8;  // byte 4 the message number
constexpr uint8_t kAnswered = 0x10;        // in the first byte: the user answered
}  // namespace

uint8_t question_of(const RowAnswer& asked) {
  const auto found = asked.fields.find(kQuestionTag);
  return found != asked.fields.end() && found->second.size() >= kQuestionProperties ? found->second[4] : 0;
}

std::function<void(cairn_SignalBuffer&)> with_reply(const RowAnswer& asked, const std::string& reply,
                                                    const std::function<void(cairn_SignalBuffer&)>& fill) {
  std::string value(kQuestionProperties, '\0');
  const auto found = asked.fields.find(kQuestionTag);
  if (found != asked.fields.end())
    std::copy_n(found->second.begin(), std::min(found->second.size(), kQuestionProperties), value.begin());
  value[0] = char(value[0] | kAnswered);
  // At least one zero is added, so the reply is always terminated. "y" gets three, making 12 bytes
  // in all: the reply and two empty texts, which is the least findq accepts.
  value += reply + std::string(4 - reply.size() % 4, '\0');
  return [value, fill](cairn_SignalBuffer& b) {
    if (fill) fill(b);
    b.putTag(kQuestionTag);
    b.put(uint32_t(value.size()), value.data());
  };
}

RowAnswer askRow(ose::PROCESS to, const Request& request) {
  ose::SIGNAL* sig = make_request(request);
  // A request beyond one OS buffer lives on the heap and goes in pieces.
  cairn_send(&sig, to);
  return takeRow(1000);
}

RowAnswer takeRow(ose::OSTIME ms) {
  // This receive joins no pieces, so the answer must fit one OS buffer; ask_rows handles longer
  // ones. A time-out gives a RowAnswer with answered false.
  ose::SIGNAL* answer = ose::receive_w_tmo(ms, Sel{CAIRN_RESPONSE});
  return decodeRow(&answer);
}

Requester::Requester(bool abortAll) : abort(abortAll) {
  // The push's last and abort flags, and its text and value area.
  static constexpr size_t kLast = 72, kAbort = 73, kAreaLength = 76, kArea = 80;
  pid = ose::create_process(
      ose::OS_PRI_PROC, "frontEnd",
      [this] {
        for (;;) {
          ose::SIGNAL* sig = ose::receive(Sel{CAIRN_APPPUSHMSG, CAIRN_RESPONSE, kSend});
          const ose::SIGSELECT n = ose::get32(sig, 0);
          if (n == kSend) {
            ose::free_buf(&sig);
            // Built here rather than in send(), because make_request stores the current process in
            // the request and the answer must come to this one.
            ose::SIGNAL* request = make_request(next);
            cairn_send(&request, to);
          } else if (n == CAIRN_RESPONSE) {
            answers.push_back(ose::get32(sig, kResult));
            rows.push_back(decodeRow(&sig));
          } else {
            // kArea and kAreaLength are the constructor's own push offsets, which hide the row
            // signal's constants of the same names.
            const uint8_t* area = reinterpret_cast<const uint8_t*>(sig) + kArea;
            const uint32_t used = ose::get32(sig, kAreaLength);
            Push push{reinterpret_cast<const char*>(area) + 8, ose::get32(sig, kResult), 0, ose::get8(sig, kLast) != 0};
            // The second field starts behind the padded text: 6 text bytes give 8 + 8 = 16, so its
            // value lies at 24 and used must reach 28.
            const uint32_t textArea = 8 + ((ose::get32(area, 4) + 3) & ~3u);
            if (used >= textArea + 12) push.value = ose::get32(area, textArea + 8);
            pushes.push_back(push.text);
            pushed.push_back(push);
            // The push just stored has index size - 1, so the default interruptAt of -1 matches
            // none.
            const bool interrupt = abort || int(pushed.size()) - 1 == interruptAt;
            ose::put8(sig, kAbort, interrupt ? 1 : 0);
            ose::put8(sig, kLast, 0);
            ose::send(&sig, ose::sender(&sig));
          }
        }
      },
      0, 16, 0, 0, nullptr, 0, 0);
  ose::start(pid);
}

Requester::~Requester() { ose::kill_proc(pid); }

void Requester::send(ose::PROCESS owner, const Request& request) {
  // Both members must be set before kSend goes out, as the process reads them only when that
  // signal arrives.
  to = owner;
  next = request;
  send_new(kSend, pid);
}

}  // namespace cairn::test
