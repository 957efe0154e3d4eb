// The schema parser of the box.

#include "appmgr/ktc_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appmgr/metadata_writer.h"
#include "appmgr/name_publishing.h"
#include "appmgr/signals/name_signals.h"
#include "appmgr/signals/parser_signals.h"
#include "evtMgr/evtmgr_signals.h"
#include "loadmod/signals/control_signals.h"
#include "loadmod/signals/event_signals.h"
#include "loadmod/signals/ktc_signals.h"
#include "ose/bytes.h"

namespace appmgr {
namespace {

// The hunt for the broker and the event manager and the attach on each, beside
// those of the name server (appmgr/name_publishing.h).
constexpr ose::SIGSELECT kBrokerFound = 0xB02;
constexpr ose::SIGSELECT kBrokerDied = 0xB03;
constexpr ose::SIGSELECT kEvtMgrFound = 0xB04;
constexpr ose::SIGSELECT kEvtMgrDied = 0xB05;

// The announcement (amcpevt_ktc_available): the module's ARGV text, its local
// index (the slot of its card) and its control process's name.
constexpr uint32_t kAnnouncement = 0x20011;
constexpr size_t kModule = loadmod::EVT_HEADER_BYTES, kModuleBytes = 32;
constexpr size_t kLocalIndex = kModule + kModuleBytes;
constexpr size_t kControl = kLocalIndex + 4, kControlBytes = 16;

// How long the parser waits for each answer of a control process.
constexpr ose::OSTIME kAnswerWait = 5000;

std::string text_at(ose::SIGNAL* sig, size_t off, size_t n) {
  size_t size = ose::sigsize(&sig);
  if (off >= size) return {};
  n = std::min(n, size - off);
  return std::string(reinterpret_cast<const char*>(sig) + off, ose::text_length(sig, off, n));
}

ose::SIGNAL* request(ose::SIGSELECT number) {
  ose::SIGNAL* sig = ose::alloc(loadmod::KTC_REQUEST_BYTES, number);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, loadmod::KTC_REQUEST_BYTES - 4);
  return sig;
}

class Parser {
 public:
  Parser(const std::string& system_name, KtcParserHooks hooks)
      : system_(system_name), name_("ktcParserService-" + system_name), hooks_(std::move(hooks)) {
    if (!hooks_.log)
      hooks_.log = [](const std::string& line) { std::fprintf(stderr, "ktcParser: %s\n", line.c_str()); };
  }

  [[noreturn]] void run() {
    hunt_evtmgr();
    hunt_broker();
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      switch (ose::get32(sig, 0)) {
        case kNameServerFound: publish_at(ose::sender(&sig), name_); break;
        case kNameServerDied: hunt_name_server(); break;
        case kBrokerFound: found_broker(ose::sender(&sig)); break;
        case kBrokerDied: lost_broker(); break;
        case kEvtMgrFound: observe(ose::sender(&sig)); break;
        case kEvtMgrDied: hunt_evtmgr(); break;
        case evtMgr::EVT_MGR_REG_REPLY: observing(sig); break;
        case NS_ADD_REPLY:
          if (ose::sigsize(&sig) >= 8 && ose::get32(sig, 4) != 0) hooks_.log("the name server refused " + name_);
          break;
        case KTC_ROWS_WAIT:
          if (ose::sigsize(&sig) >= KTC_ROWS_WAIT_BYTES) wait_for(sig);
          break;
        case loadmod::EVT_SIGNAL:
          if (ose::sigsize(&sig) >= kControl + kControlBytes && ose::get32(sig, loadmod::EVT_OFF_ID) == kAnnouncement)
            read_module(sig);
          break;
        default: break;
      }
      ose::free_buf(&sig);
    }
  }

 private:
  void hunt_broker() {
    ose::SIGNAL* hunt = ose::alloc(4, kBrokerFound);
    ose::hunt(kSystemBrokerName, 0, nullptr, &hunt);
  }

  void hunt_evtmgr() {
    ose::SIGNAL* hunt = ose::alloc(4, kEvtMgrFound);
    ose::hunt(evtMgr::kEvtMgrProcess, 0, nullptr, &hunt);
  }

  // Observes the announcements at the event manager that appeared, without
  // flow control (they are few), and watches it so as to observe them again
  // at the next one. The parser publishes its name only once it observes
  // them, since the modules announce once it is there.
  void observe(ose::PROCESS evtmgr) {
    ose::SIGNAL* reg = ose::alloc(evtMgr::REG_BYTES, evtMgr::EVT_MGR_REG_OBS);
    ose::put32(reg, 4, 0);
    ose::put32(reg, evtMgr::REG_OFF_KEY, kAnnouncement);
    ose::put32(reg, evtMgr::REG_OFF_WINDOW, 0);
    ose::put32(reg, evtMgr::REG_OFF_STATUS, 0);
    ose::send(&reg, evtmgr);
    ose::SIGNAL* died = ose::alloc(4, kEvtMgrDied);
    ose::attach(&died, evtmgr);
  }

  void observing(ose::SIGNAL* reply) {
    if (ose::sigsize(&reply) < evtMgr::REG_BYTES || ose::get32(reply, evtMgr::REG_OFF_STATUS) != 0) {
      hooks_.log("the event manager refused the announcements");
      return;
    }
    if (!publishing_) hunt_name_server();
    publishing_ = true;
  }

  // Watches the broker that appeared and writes into it every document's
  // rows, also those it held before a restart: a revision it holds is passed
  // over.
  void found_broker(ose::PROCESS broker) {
    broker_ = broker;
    ose::SIGNAL* died = ose::alloc(4, kBrokerDied);
    ose::attach(&died, broker_);
    write_rows();
  }

  void lost_broker() {
    broker_ = 0;
    for (rows_document& d : documents_) d.written = false;
    hunt_broker();
  }

  // Writes the rows of every document not yet written while the broker is
  // there, then tells those who wait for a module whose rows are all in.
  void write_rows() {
    write_documents();
    answer_waiters();
  }

  void write_documents() {
    for (rows_document& d : documents_) {
      if (!broker_) return;
      if (d.written) continue;
      std::string error;
      switch (write_metadata_rows(broker_, kBrokerDied, d.module, d.rows, error)) {
        case rows_written::written:
        case rows_written::stored_before: d.written = true; break;
        case rows_written::broker_gone: lost_broker(); break;
        case rows_written::broker_silent: hooks_.log("the broker did not answer the rows of " + d.name); break;
        case rows_written::refused: hooks_.log("the broker refused the rows of " + d.name + ": " + error); break;
      }
    }
  }

  // Whether the parser read documents of `module` and every one is in the
  // broker.
  bool module_written(const std::string& module) const {
    bool any = false;
    for (const rows_document& d : documents_) {
      if (d.module != module) continue;
      if (!d.written) return false;
      any = true;
    }
    return any;
  }

  // A new wait under a tag replaces the one before (a module that started
  // again), so that a broker that never comes holds one wait per tag.
  void wait_for(ose::SIGNAL* sig) {
    Waiter w{ose::sender(&sig), ose::get32(sig, KTC_ROWS_OFF_TAG),
             text_at(sig, KTC_ROWS_OFF_MODULE, KTC_ROWS_MODULE_BYTES)};
    std::erase_if(waiters_, [&](const Waiter& old) { return old.from == w.from && old.tag == w.tag; });
    waiters_.push_back(std::move(w));
    answer_waiters();
  }

  void answer_waiters() {
    std::erase_if(waiters_, [&](const Waiter& w) {
      if (!module_written(w.module)) return false;
      ose::SIGNAL* ready = ose::alloc(KTC_ROWS_READY_BYTES, KTC_ROWS_READY);
      ose::put32(ready, KTC_ROWS_OFF_TAG, w.tag);
      ose::send(&ready, w.from);
      return true;
    });
  }

  // The module's control process: by its bare name on the parser's own card.
  std::string control_path(uint32_t slot, const std::string& control) const {
    if (slot == ose::get_card(ose::current_process())) return control;
    return system_ + "_" + std::to_string(slot) + "/" + control;
  }

  void read_module(ose::SIGNAL* announcement) {
    module_ = text_at(announcement, kModule, kModuleBytes);
    std::string path =
        control_path(ose::get32(announcement, kLocalIndex), text_at(announcement, kControl, kControlBytes));
    if (!ose::hunt(path.c_str(), 0, &control_, nullptr)) {
      hooks_.log("no control process " + path + " for the documents of " + module_);
      return;
    }
    ose::SIGNAL* died = ose::alloc(16, loadmod::VAZI_CONTROL_DIED);
    watch_ = died;
    ose::OSATTREF attach = ose::attach(&died, control_);
    std::vector<std::pair<std::string, uint32_t>> documents;
    bool listed = read_list(&documents);
    for (const auto& [name, length] : documents)
      if (!read_document(name, length)) break;
    if (!listed) hooks_.log("the list of " + module_ + " ended early");
    if (!control_died_) ose::detach(&attach);
    control_died_ = false;
    write_rows();
  }

  // Waits for the control process's answer `number`; null when it died or
  // did not answer in time.
  ose::SIGNAL* answer(ose::SIGSELECT number) {
    const ose::SIGSELECT selection[] = {2, number, loadmod::VAZI_CONTROL_DIED};
    while (!control_died_) {
      ose::SIGNAL* sig = ose::receive_from(kAnswerWait, selection, control_);
      if (!sig) {
        hooks_.log(module_ + " did not answer");
        return nullptr;
      }
      if (ose::get32(sig, 0) == number) return sig;
      if (sig == watch_) {
        control_died_ = true;
        hooks_.log("the control process of " + module_ + " died");
      }
      ose::free_buf(&sig);
    }
    return nullptr;
  }

  bool read_list(std::vector<std::pair<std::string, uint32_t>>* documents) {
    ose::SIGNAL* ask = ose::alloc(8, loadmod::KTC_LIST_REQUEST);
    ose::put32(ask, 4, 0);
    ose::send(&ask, control_);
    for (;;) {
      ose::SIGNAL* list = answer(loadmod::KTC_LIST);
      if (!list) return false;
      uint32_t size = ose::sigsize(&list);
      bool ok =
          size >= loadmod::KTC_LIST_HEADER_BYTES && ose::get32(list, loadmod::KTC_OFF_STATUS) == loadmod::KTC_DONE;
      uint32_t count = ok ? ose::get32(list, loadmod::KTC_LIST_OFF_COUNT) : 0;
      if (count > (size - loadmod::KTC_LIST_HEADER_BYTES) / loadmod::KTC_LIST_ENTRY_BYTES) ok = false;
      for (uint32_t i = 0; ok && i < count; ++i) {
        size_t entry = loadmod::KTC_LIST_HEADER_BYTES + i * loadmod::KTC_LIST_ENTRY_BYTES;
        documents->emplace_back(text_at(list, entry + 4, loadmod::KTC_LIST_ENTRY_NAME_BYTES), ose::get32(list, entry));
      }
      bool more = ok && ose::get32(list, loadmod::KTC_LIST_OFF_MORE);
      ose::free_buf(&list);
      if (!ok) return false;
      if (!more) return true;
    }
  }

  // Opens, reads and closes one document; false when the control process is
  // gone.
  bool read_document(const std::string& name, uint32_t length) {
    ose::SIGNAL* open = request(loadmod::KTC_OPEN_REQUEST);
    ose::put_text(open, loadmod::KTC_OFF_NAME, loadmod::KTC_NAME_CHARS + 1, name.c_str());
    ose::send(&open, control_);
    ose::SIGNAL* opened = answer(loadmod::KTC_OPEN_REPLY);
    if (!opened) return false;
    uint32_t status = ose::get32(opened, loadmod::KTC_OFF_STATUS);
    uint32_t descriptor = ose::get32(opened, loadmod::KTC_OFF_DESCRIPTOR);
    ose::free_buf(&opened);
    if (status != loadmod::KTC_DONE) {
      hooks_.log(module_ + " refused to open " + name + " (status " + std::to_string(status) + ")");
      return true;
    }
    std::string text;
    bool whole = read_text(descriptor, length, &text);
    ose::SIGNAL* close = request(loadmod::KTC_CLOSE_REQUEST);
    ose::put32(close, loadmod::KTC_OFF_DESCRIPTOR, descriptor);
    ose::send(&close, control_);
    ose::SIGNAL* closed = answer(loadmod::KTC_CLOSE_REPLY);
    if (closed) ose::free_buf(&closed);
    if (!whole) {
      hooks_.log(name + " of " + module_ + " could not be read");
      return !control_died_;
    }
    take(name, text);
    return true;
  }

  void take(const std::string& name, const std::string& text) {
    static constexpr std::string_view kRows = ".rows";
    if (!name.ends_with(kRows)) {
      if (hooks_.document) hooks_.document(module_, name, text);
      return;
    }
    std::vector<metadata_row> rows;
    std::string error;
    if (!read_metadata_rows(text, rows, error)) {
      hooks_.log(name + " of " + module_ + " holds no rows at " + error);
      return;
    }
    auto same = [&](const rows_document& d) { return d.module == module_ && d.name == name; };
    auto held = std::find_if(documents_.begin(), documents_.end(), same);
    if (held == documents_.end()) held = documents_.insert(documents_.end(), {module_, name, {}, false});
    held->rows = std::move(rows);
    held->written = false;
  }

  // Reads `length` bytes in the control process's steps.
  bool read_text(uint32_t descriptor, uint32_t length, std::string* text) {
    ose::SIGNAL* read = request(loadmod::KTC_READ_REQUEST);
    ose::put32(read, loadmod::KTC_OFF_DESCRIPTOR, descriptor);
    ose::put32(read, loadmod::KTC_OFF_VALUE, length);
    ose::send(&read, control_);
    for (;;) {
      ose::SIGNAL* data = answer(loadmod::KTC_DATA);
      if (!data) return false;
      uint32_t size = ose::sigsize(&data);
      bool ok = size >= loadmod::KTC_DATA_OFF_TEXT && ose::get32(data, loadmod::KTC_OFF_STATUS) == loadmod::KTC_DONE;
      uint32_t count = ok ? ose::get32(data, loadmod::KTC_DATA_OFF_COUNT) : 0;
      ok = ok && count <= size - loadmod::KTC_DATA_OFF_TEXT && count <= length - text->size();
      if (ok) text->append(reinterpret_cast<const char*>(data) + loadmod::KTC_DATA_OFF_TEXT, count);
      bool more = ok && ose::get32(data, loadmod::KTC_DATA_OFF_MORE);
      ose::free_buf(&data);
      if (!more) return ok && text->size() == length;
    }
  }

  // The rows of a module's document, kept to be written again into a broker
  // that restarts.
  struct rows_document {
    std::string module;
    std::string name;
    std::vector<metadata_row> rows;
    bool written;  // into the present broker
  };

  // Who waits for a module's rows, under which tag.
  struct Waiter {
    ose::PROCESS from;
    uint32_t tag;
    std::string module;
  };

  std::string system_;
  std::string name_;  // the published name, with the system's suffix
  KtcParserHooks hooks_;
  bool publishing_ = false;  // from the first event manager on
  ose::PROCESS broker_ = 0;  // while it is there
  std::vector<rows_document> documents_;
  std::vector<Waiter> waiters_;
  // The module being read.
  std::string module_;
  ose::PROCESS control_ = 0;
  ose::SIGNAL* watch_ = nullptr;  // the attach signal on its control process
  bool control_died_ = false;
};

}  // namespace

ose::PROCESS start_ktc_parser(const std::string& system_name, KtcParserHooks hooks) {
  // The parser's state lives with the process's body, which the kernel
  // releases when the process is killed.
  auto parser = std::make_shared<Parser>(system_name, std::move(hooks));
  ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, kKtcParserProcess, [parser] { parser->run(); }, 0, 20, 0, 0, nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

}  // namespace appmgr
