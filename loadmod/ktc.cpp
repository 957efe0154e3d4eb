// The schema-file service: the documents, their order, and the server in the
// control process.

#include "loadmod/ktc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ktc_state.h"
#include "loadmod/amcpevt.h"
#include "loadmod/event.h"
#include "loadmod/lmdef.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "utils/ezns.h"
#include "utils/kalloc.h"
#include "utils/proc.h"

namespace loadmod {
namespace {

// --- The documents

std::map<uint32_t, const ktc_file*>& registry() {
  // The map is built on the first call, so a registration that runs during another unit's static
  // initialisation finds it constructed, whatever order the units start in.
  static std::map<uint32_t, const ktc_file*> files;
  return files;
}

std::string_view text_of(const ktc_file* f) { return {f->text, f->length}; }

// The name of the document that `f` imports: the first <ktc file="NAME">,
// empty when it has none.
std::string_view import_of(const ktc_file* f) {
  static constexpr std::string_view kImport = "<ktc file=\"";
  std::string_view text = text_of(f);
  // Just the first occurrence counts, and its closing quote must be followed at once by '>'. A
  // text with <ktc file="base"> gives base, while <ktc file="base" x="1"> gives an empty name, and
  // no later tag is tried. The result is a view into the document's own text and has no
  // terminator.
  size_t at = text.find(kImport);
  if (at == std::string_view::npos) return {};
  std::string_view rest = text.substr(at + kImport.size());
  size_t quote = rest.find('"');
  if (quote == std::string_view::npos || quote + 1 >= rest.size() || rest[quote + 1] != '>') return {};
  return rest.substr(0, quote);
}

// The first of `files` whose name begins with `name`.
const ktc_file* find_by_prefix(const std::vector<const ktc_file*>& files, std::string_view name) {
  // The name is a view without a terminator, so the comparison is bounded by its size. The order
  // of the files decides between several matches: "common" finds "common_b" before "common_a" if
  // "common_b" is listed first. An empty name matches the first file.
  for (const ktc_file* f : files)
    if (std::strncmp(f->name, name.data(), name.size()) == 0 && std::strlen(f->name) >= name.size()) return f;
  return nullptr;
}

// Adds `f` to `ordered` after what it imports (among `files`). A chain of
// imports that comes back to a document in it ends there.
void add_in_import_order(const ktc_file* f, const std::vector<const ktc_file*>& files,
                         std::vector<const ktc_file*>& ordered, std::vector<const ktc_file*>& chain) {
  auto has = [](const std::vector<const ktc_file*>& list, const ktc_file* x) {
    return std::find(list.begin(), list.end(), x) != list.end();
  };
  // The two lists answer different questions: `ordered` holds documents already placed, `chain`
  // those whose imports are still being followed. If A imports B and B imports A, starting at A
  // follows B, stops at A because it is in the chain, places B and then A. Without the chain test
  // the recursion would not end.
  if (has(ordered, f) || has(chain, f)) return;
  chain.push_back(f);
  std::string_view import = import_of(f);
  // An import that names no listed document is passed over, and the importing document is still
  // placed.
  if (!import.empty())
    if (const ktc_file* imported = find_by_prefix(files, import)) add_in_import_order(imported, files, ordered, chain);
  chain.pop_back();
  ordered.push_back(f);
}

// The module's documents named by VAZI_KTCFILES, each at its address plus
// `relocation`, in import order; false when the key is missing.
bool module_documents(int32_t relocation, std::vector<const ktc_file*>* ordered) {
  ordered->clear();
  char* value = vazi_getenv("VAZI_KTCFILES");
  if (!value) return false;
  std::vector<const ktc_file*> files;
  for (const char* p = value; *p;) {
    char* end;
    unsigned long address = std::strtoul(p, &end, 10);
    // No number starts here, as with a trailing blank or a separator. One character is skipped so
    // that the loop moves on.
    if (end == p) {
      ++p;
      continue;
    }
    // The sum is taken modulo 2^32, so a negative relocation works as a subtraction: address 1000
    // with relocation -16 looks up 984. A number with no registered document is dropped.
    if (const ktc_file* f = vazi_ktcfile_at(uint32_t(address) + uint32_t(relocation))) files.push_back(f);
    p = end;
  }
  // The numbers have been turned into document pointers by now, so nothing refers to the text once
  // it is freed.
  ose::free_buf(&value);
  std::vector<const ktc_file*> chain;
  // A document listed twice, or listed and also imported, appears once, at its earliest place. The
  // list A B with A importing B becomes B A.
  for (const ktc_file* f : files) add_in_import_order(f, files, *ordered, chain);
  return true;
}

// --- The server's state

struct ServerSlot {
  bool in_use = false;
  ose::OSATTREF attach = 0;  // on the client
  ose::PROCESS client = 0;
  const ktc_file* file = nullptr;
  uint32_t position = 0;  // from the start of the text
};

// The whole state of the one server. vazi_init_ktc replaces it in one assignment, so a new member
// needs an initial value here to be reset too.
struct Server {
  ServerSlot slots[KTC_DESCRIPTORS];
  ose::PROCESS parser = 0;
  bool announced = false;
  bool documents_read = false;
  std::vector<const ktc_file*> documents;  // in import order
  // Values for a 512-byte list signal, used until vazi_advertise_ktc has measured what the
  // allocator gives. The two belong together: list_entries is derived from list_bytes and bounds
  // how far the list handler writes.
  uint32_t list_bytes = 512;
  uint32_t list_entries = (512 - 160) / KTC_LIST_ENTRY_BYTES;
  std::string argv;
  std::string control;
  uint16_t local_index = 0;
};
Server g_server;

const std::vector<const ktc_file*>& documents() {
  // Reads the documents on demand, for an open that arrives before anything was announced. The
  // flag takes the result of the read, so a missing key is looked up again on the next call.
  if (!g_server.documents_read) g_server.documents_read = module_documents(lmoffset, &g_server.documents);
  return g_server.documents;
}

// --- Replies

// Sends the request back as its reply, numbered `number`, with `status`.
void reply(ose::SIGNAL** sig, ose::SIGSELECT number, uint32_t status) {
  // The request's own buffer becomes the answer, so it must be long enough for the status word;
  // handlers check answerable first. Sending gives the buffer away, and the caller's pointer is
  // null afterwards.
  ose::put32(*sig, 0, number);
  ose::put32(*sig, KTC_OFF_STATUS, status);
  ose::send(sig, ose::sender(sig));
}

// A request that ends before the word reads as 0 there instead of being read past its end.
uint32_t word(ose::SIGNAL** sig, size_t off) { return off + 4 <= ose::sigsize(sig) ? ose::get32(*sig, off) : 0; }

// The slot a seek, read or close names, if it is open for the request's
// sender; null otherwise.
ServerSlot* slot_of(ose::SIGNAL** sig) {
  // Descriptor numbers index one table shared by all clients, so the number alone is not enough:
  // the slot must also have been opened by this sender.
  if (ose::sigsize(sig) < KTC_OFF_DESCRIPTOR + 4) return nullptr;
  uint32_t descriptor = ose::get32(*sig, KTC_OFF_DESCRIPTOR);
  if (descriptor >= KTC_DESCRIPTORS) return nullptr;
  ServerSlot& slot = g_server.slots[descriptor];
  return slot.in_use && slot.client == ose::sender(sig) ? &slot : nullptr;
}

// Whether a request holds at least its status word; a shorter one is only
// freed.
bool answerable(ose::SIGNAL** sig) { return ose::sigsize(sig) >= KTC_OFF_STATUS + 4; }

// The list signal being filled, with its header.
ose::SIGNAL* new_list_signal() {
  ose::SIGNAL* sig = utils::bkalloc(g_server.list_bytes, KTC_LIST);
  if (!sig) return nullptr;
  ose::put_text(sig, KTC_LIST_OFF_ARGV, KTC_LIST_ARGV_BYTES, g_server.argv.c_str());
  ose::put_text(sig, KTC_LIST_OFF_CONTROL, KTC_LIST_CONTROL_BYTES, g_server.control.c_str());
  ose::put32(sig, KTC_LIST_OFF_INDEX, g_server.local_index);
  return sig;
}

void send_list_signal(ose::SIGNAL** list, uint32_t count, bool more, ose::PROCESS to) {
  // Count and continuation flag are written last, because neither is known when the signal is
  // begun. Sending clears the caller's pointer, which tells the list handler to begin a new signal
  // for the next entry.
  ose::put32(*list, KTC_LIST_OFF_COUNT, count);
  ose::put32(*list, KTC_LIST_OFF_MORE, more ? 1 : 0);
  ose::send(list, to);
}

// The name service's callbacks of "ktcParserService". Its removal needs
// nothing: the attach on the parser reports the death.
void parser_reported(const char*, const char* path, uint32_t) { vazi_hunt_ktc_parser(path); }
void parser_removed(const char*, const char*, uint32_t) {}

}  // namespace

// ---------------------------------------------------------------------------
// The documents

void vazi_register_ktcfile(uint32_t address, const ktc_file* file) {
  // emplace leaves an existing entry as it is and reports the clash, so two documents at one
  // address stop the program instead of one hiding the other.
  if (!registry().emplace(address, file).second) {
    std::fprintf(stderr, "two schema documents at address %u\n", address);
    std::abort();
  }
}

const ktc_file* vazi_ktcfile_at(uint32_t address) {
  auto it = registry().find(address);
  return it == registry().end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------
// The server

void vazi_init_ktc(utils::EZNS* ns) {
  // The state is cleared before subscribing, so a parser reported through the subscription is not
  // wiped again.
  g_server = Server{};
  ktc_forget_client_descriptors();
  uint32_t status = utils::ezns_SubscribeName(ns, "ktcParserService", parser_reported, parser_removed, 0);
  if (status != utils::EZNS_DONE) {
    genevent(&amcpevt_ezns_failure, status);
    ose::assertion_failed("status == EZNS_DONE", __FILE__, __LINE__);
  }
}

void vazi_hunt_ktc_parser(const char* path) {
  ose::SIGNAL* sig = utils::bkalloc(KTC_PARSER_SIGNAL_BYTES, KTC_PARSER_FOUND);
  if (!sig) {
    ose::fputs("No signal to hunt for KTC parser - abort\n", ose::stdout_stream());
    ose::assertion_failed("sig", __FILE__, __LINE__);
  }
  // The hunt signal comes back with the parser as its sender once the path is found. The
  // relocation and index travel inside it, and vazi_handle_ktc_parser_found reads them from there.
  ose::put32(sig, KTC_OFF_RELOCATION, uint32_t(lmoffset));
  // The index is bits 16 to 23 of the address: 0x00230001 gives 0x23.
  ose::put16(sig, KTC_OFF_LOCAL_INDEX, uint16_t(vazi_address >> 16 & 0xFF));
  ose::hunt(path, 0, nullptr, &sig);
}

void vazi_advertise_ktc(int32_t relocation, uint16_t local_index) {
  // Announcing needs the event manager, a known parser and no earlier announcement. If one
  // condition fails, nothing is changed, so the call can be repeated later.
  if (!vazi_evtmgr_pid || !g_server.parser || g_server.announced) return;
  // The list is read afresh with the given relocation, even if an open has read it before. Open
  // slots hold pointers to the documents themselves, not into this vector, so refilling it does
  // not disturb them.
  bool listed = module_documents(relocation, &g_server.documents);
  g_server.documents_read = true;
  // The probe is allocated just to learn the capacity a 512-byte request really gets, so that list
  // signals can use all of it. If it fails, 512 is assumed.
  ose::SIGNAL* probe = utils::kalloc(512, KTC_LIST);
  g_server.list_bytes = probe ? ose::sigcapacity(&probe) : 512;
  if (probe) ose::free_buf(&probe);
  g_server.list_entries = (g_server.list_bytes - 160) / KTC_LIST_ENTRY_BYTES;
  char* argv = vazi_getenv("ARGV");
  // The text is copied before its buffer is freed, because every later list signal repeats it.
  g_server.argv = argv ? argv : "";
  if (argv) ose::free_buf(&argv);
  char control[32];
  g_server.control = utils::get_proc_name(0, control, sizeof control);
  g_server.local_index = local_index;
  // A module without documents would list nothing: the parser is not sent
  // to ask.
  if (listed && !g_server.documents.empty())
    genevent(&amcpevt_ktc_available, g_server.argv.c_str(), uint32_t(local_index), control);
  // Set even when no event was raised, so an empty module is not examined again until the parser
  // dies.
  g_server.announced = true;
}

bool vazi_handle_ktc_signal(ose::SIGNAL** sig) {
  static constexpr std::pair<ose::SIGSELECT, void (*)(ose::SIGNAL**)> kHandlers[] = {
      {KTC_CLIENT_DIED, vazi_handle_ktc_client_died},   {KTC_LIST_REQUEST, vazi_handle_ktc_list},
      {KTC_OPEN_REQUEST, vazi_handle_ktc_open},         {KTC_SEEK_REQUEST, vazi_handle_ktc_seek},
      {KTC_READ_REQUEST, vazi_handle_ktc_read},         {KTC_CLOSE_REQUEST, vazi_handle_ktc_close},
      {KTC_PARSER_FOUND, vazi_handle_ktc_parser_found}, {KTC_PARSER_DIED, vazi_handle_ktc_parser_died},
  };
  // The result says whether the number was one of this service's. A handler that neither replies
  // nor passes the signal on leaves it in *sig, where it still belongs to the caller.
  ose::SIGSELECT number = ose::get32(*sig, 0);
  for (const auto& [n, handler] : kHandlers)
    if (n == number) {
      handler(sig);
      return true;
    }
  return false;
}

void vazi_handle_ktc_parser_found(ose::SIGNAL** sig) {
  if (ose::sigsize(sig) < KTC_PARSER_SIGNAL_BYTES) return;
  // The parser must be stored before the announcement, which returns early without one.
  g_server.parser = ose::sender(sig);
  vazi_advertise_ktc(int32_t(ose::get32(*sig, KTC_OFF_RELOCATION)), ose::get16(*sig, KTC_OFF_LOCAL_INDEX));
  // The same buffer now serves as the attach signal. Renumbering has to wait until the relocation
  // and index have been read, and attach then takes the buffer over.
  ose::put32(*sig, 0, KTC_PARSER_DIED);
  ose::attach(sig, g_server.parser);
}

// Clearing the flag lets the next parser that is found be told about the documents again.
void vazi_handle_ktc_parser_died(ose::SIGNAL**) { g_server.announced = false; }

void vazi_handle_ktc_list(ose::SIGNAL** sig) {
  const std::vector<const ktc_file*>& docs = g_server.documents;
  ose::PROCESS to = ose::sender(sig);
  ose::SIGNAL* list = nullptr;
  uint32_t count = 0;
  for (size_t i = 0; i < docs.size(); ++i) {
    // A signal is begun when there is an entry to put in it, so no empty one follows a full one.
    // With room for 2 entries, 5 documents go out as 2, 2 and 1 with the continuation flag 1, 1,
    // 0; 4 documents go out as 2 and 2 with 1, 0. Without documents nothing is sent.
    if (!list && !(list = new_list_signal())) {
      if (answerable(sig)) reply(sig, KTC_LIST, KTC_NO_BUFFER);
      return;
    }
    size_t entry = KTC_LIST_HEADER_BYTES + count * KTC_LIST_ENTRY_BYTES;
    ose::put32(list, entry, docs[i]->length);
    ose::put_text(list, entry + 4, KTC_LIST_ENTRY_NAME_BYTES, docs[i]->name);
    if (++count == g_server.list_entries) {
      send_list_signal(&list, count, i + 1 < docs.size(), to);
      count = 0;
      // Setting the priority it already has lets other processes of that priority run between full
      // signals, so a long list does not hold them up.
      ose::set_pri(ose::get_pri(ose::current_process()));
    }
  }
  if (list) send_list_signal(&list, count, false, to);
}

void vazi_handle_ktc_open(ose::SIGNAL** sig) {
  if (!answerable(sig)) return;
  auto* slot =
      std::find_if(std::begin(g_server.slots), std::end(g_server.slots), [](const ServerSlot& s) { return !s.in_use; });
  if (slot == std::end(g_server.slots)) return reply(sig, KTC_OPEN_REPLY, KTC_NO_DESCRIPTOR);
  size_t size = ose::sigsize(sig);
  // The space the name may occupy, terminator included: what the request holds after the name's
  // offset, cut to the longest name plus one.
  size_t room = size > KTC_OFF_NAME ? std::min(size - KTC_OFF_NAME, KTC_NAME_CHARS + 1) : 0;
  size_t length = room ? ose::text_length(*sig, KTC_OFF_NAME, room) : 0;
  const ktc_file* file = nullptr;
  // The terminator must lie within that space. The bytes "abc" plus terminator give room 4 and
  // length 3 and are accepted; "abc" alone gives room 3 and length 3 and is answered as no
  // document.
  if (length <= KTC_NAME_CHARS && length < room)
    file = find_by_prefix(documents(), {reinterpret_cast<const char*>(*sig) + KTC_OFF_NAME, length});
  if (!file) return reply(sig, KTC_OPEN_REPLY, KTC_NO_DOCUMENT);
  auto descriptor = uint32_t(slot - std::begin(g_server.slots));
  // Allocated before the slot is filled, so that a failure leaves the slot free.
  ose::SIGNAL* died = utils::bkalloc(20, KTC_CLIENT_DIED);
  if (!died) return reply(sig, KTC_OPEN_REPLY, KTC_NO_BUFFER);
  // The descriptor rides in the attach signal, so vazi_handle_ktc_client_died finds the slot
  // without searching.
  ose::put32(died, KTC_OFF_DESCRIPTOR, descriptor);
  ose::PROCESS client = ose::sender(sig);
  *slot = ServerSlot{true, ose::attach(&died, client), client, file, 0};
  if (size >= KTC_OFF_DESCRIPTOR + 4) ose::put32(*sig, KTC_OFF_DESCRIPTOR, descriptor);
  reply(sig, KTC_OPEN_REPLY, KTC_DONE);
}

void vazi_handle_ktc_seek(ose::SIGNAL** sig) {
  if (!answerable(sig)) return;
  ServerSlot* slot = slot_of(sig);
  if (!slot) return reply(sig, KTC_SEEK_REPLY, KTC_BAD_DESCRIPTOR);
  // Keeps the position within the text, which the subtraction in the read handler relies on.
  // Seeking to 250 in a text of 100 bytes leaves it at 100, and the next read gets 0 bytes.
  slot->position = std::min(word(sig, KTC_OFF_VALUE), slot->file->length);
  reply(sig, KTC_SEEK_REPLY, KTC_DONE);
}

void vazi_handle_ktc_read(ose::SIGNAL** sig) {
  if (!answerable(sig)) return;
  // A refusal carries the number of a data signal, because that is what the reader waits for. Its
  // value word is zeroed so the wanted count is not sent back.
  auto refuse = [sig](uint32_t status) {
    if (ose::sigsize(sig) >= KTC_OFF_VALUE + 4) ose::put32(*sig, KTC_OFF_VALUE, 0);
    reply(sig, KTC_DATA, status);
  };
  ServerSlot* slot = slot_of(sig);
  if (!slot) return refuse(KTC_BAD_DESCRIPTOR);
  ose::SIGNAL* data = utils::kalloc(KTC_DATA_BYTES, KTC_DATA);
  if (!data) return refuse(KTC_NO_BUFFER);
  uint32_t wanted = word(sig, KTC_OFF_VALUE);
  // One call sends one step. Were the step 100, a read of 250 bytes with 230 left would send 100,
  // 100 and 30 bytes with the continuation flag 1, 1, 0. A read of 0 bytes still gets one data
  // signal, which is empty.
  uint32_t step = std::min(KTC_DATA_STEP, wanted);
  // The position is at most the length, so this unsigned difference cannot wrap.
  uint32_t count = std::min(step, slot->file->length - slot->position);
  std::memcpy(reinterpret_cast<uint8_t*>(data) + KTC_DATA_OFF_TEXT, slot->file->text + slot->position, count);
  slot->position += count;
  wanted -= step;
  // The read ends at the end of the text, however much more was wanted.
  bool more = wanted != 0 && slot->position < slot->file->length;
  ose::put32(data, 4, 0);
  ose::put32(data, KTC_OFF_STATUS, KTC_DONE);
  ose::put32(data, 12, 0);
  ose::put32(data, KTC_DATA_OFF_COUNT, count);
  ose::put32(data, KTC_DATA_OFF_MORE, more ? 1 : 0);
  ose::PROCESS client = slot->client;
  if (more) {
    // The next step runs as a new request, behind the signals already waiting.
    ose::put32(*sig, KTC_OFF_VALUE, wanted);
    // The request goes back to this process with the client as its sender, so the next round
    // passes the check in slot_of and answers the client. Each step looks the slot up again; if
    // the client closed it in between, the read ends with a bad descriptor status.
    ose::send_w_s(sig, client, ose::current_process());
  }
  ose::send(&data, client);
}

void vazi_handle_ktc_close(ose::SIGNAL** sig) {
  if (!answerable(sig)) return;
  ServerSlot* slot = slot_of(sig);
  if (!slot) return reply(sig, KTC_CLOSE_REPLY, KTC_BAD_DESCRIPTOR);
  // Detaching comes before the slot is cleared, since the slot holds the attach reference. An
  // attach left behind would later report the death of a client that has no slot.
  ose::detach(&slot->attach);
  *slot = ServerSlot{};
  reply(sig, KTC_CLOSE_REPLY, KTC_DONE);
}

void vazi_handle_ktc_client_died(ose::SIGNAL** sig) {
  if (ose::sigsize(sig) < KTC_OFF_DESCRIPTOR + 4) return;
  uint32_t descriptor = ose::get32(*sig, KTC_OFF_DESCRIPTOR);
  if (descriptor >= KTC_DESCRIPTORS) return;
  ServerSlot& slot = g_server.slots[descriptor];
  // Tested again because the slot may have been closed or given to another client by the time this
  // is handled. The document is not owned by the slot, so clearing it is all the cleanup needed.
  if (slot.in_use && slot.client == ose::sender(sig)) slot = ServerSlot{};
}

}  // namespace loadmod
