// The processes the control process starts: their records, blocks, pools
// and heaps, their creation, death, restart and kill.

#include <cstring>
#include <string>
#include <vector>

#include "loadmod/amcpevt.h"
#include "loadmod/heap/handle_table.h"
#include "loadmod/heap/heap.h"
#include "loadmod/heap/memory.h"
#include "loadmod/lmdef.h"
#include "loadmod/heap_service.h"
#include "loadmod/runtime.h"
#include "loadmod/vazi/vazi.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "utils/fmt.h"

namespace loadmod {

std::map<ose::PROCESS, VAZI_Process*> vaziProcessList;

// What a started process is called with, published as its VAZI_ARGS: the
// entry, its redirection table, argc and argv, then the argument strings and
// the process name.
struct ArgRecord {
  vazi_entry entry;
  ose::OS_redir_entry redirections[2];
  uint32_t argc;
  char** argv;
};

namespace {

constexpr uint32_t kFixedArgs = 4;  // name, restart indication, subscriber, realm
constexpr uint32_t kMaxSigSizes = 8;
constexpr ose::OSADDRESS kErrorHandlerStack = 4096;

HandleTable<VAZI_Process> g_records;

// A process waiting for room: how it is to be created, and the start
// requests answered once it is.
struct WaitingStart {
  uint32_t handle = 0;
  uint32_t indication = 0;  // its restart indication
  bool start = false;       // started once created
  bool fresh = false;       // never created: its record goes when it fails
  std::vector<ose::SIGNAL*> requests;
};
std::vector<WaitingStart> g_waiting;  // in the order they began to wait

// Forgets every record with its C++ parts; what they held in the arena goes
// with its slice.
void forget_records() {
  g_waiting.clear();
  vaziProcessList.clear();
  g_records.clear([](VAZI_Process* p) {
    delete p->block;
    delete p;
  });
}

// The records of a kernel run before this one go.
const ModuleStateForgetter process_state_forgetter(forget_records);

std::string number_text(uint32_t n) { return std::to_string(n); }

void copy_variable(ose::PROCESS from, ose::PROCESS to, const char* name) {
  if (char* value = ose::get_env(from, name)) {
    ose::set_env(to, name, value);
    ose::free_buf(&value);
  }
}

// The argument record of `p` for a start with `indication`; null without
// memory.
ArgRecord* make_arguments(const VAZI_Process& p, const char* name, uint32_t indication) {
  uint32_t argc = p.argc + kFixedArgs;
  size_t name_bytes = std::strlen(name) + 1;
  size_t bytes = sizeof(ArgRecord) + argc * sizeof(char*) + p.arglen + 1 + name_bytes;
  auto* rec = static_cast<ArgRecord*>(loadmod::malloc(bytes));
  if (!rec) return nullptr;
  auto** argv = reinterpret_cast<char**>(rec + 1);
  char* strings = reinterpret_cast<char*>(argv + argc);
  char* name_text = strings + p.arglen + 1;
  std::memcpy(strings, p.arguments, p.arglen + 1);
  std::memcpy(name_text, name, name_bytes);
  rec->entry = p.description->descriptor->entry;
  rec->redirections[0] = {2, 0};
  rec->redirections[1] = {VAZI_WRAPPED, vazi_pid};
  rec->argc = argc;
  rec->argv = argv;
  argv[0] = name_text;
  argv[1] = reinterpret_cast<char*>(uintptr_t{indication});
  argv[2] = reinterpret_cast<char*>(uintptr_t{p.subscriber});
  argv[3] = reinterpret_cast<char*>(uintptr_t{p.realm});
  for (uint32_t i = 0, at = 0; i < p.argc; ++i) {
    argv[kFixedArgs + i] = strings + at;
    at += uint32_t(std::strlen(strings + at)) + 1;
  }
  return rec;
}

// What every started process runs: the entry with its arguments; a process
// whose entry returns stops, and stays until it is killed.
void process_wrapper() {
  ose::PROCESS self = ose::current_process();
  auto* rec = reinterpret_cast<ArgRecord*>(ose::get_envp(self, "VAZI_ARGS"));
  if (!rec) {
    genevent(&amcpevt_missing_arglist);
    ose::error(1);
    return;
  }
  rec->entry(int(rec->argc), rec->argv);
  ose::stop(self);
}

// The signal pool of `p`: its descriptor's, or the one for a user's vSwitch
// (1 to 250; 0 is the system's, 255 the card's own processes).
uint32_t pool_size(const VAZI_Process& p) {
  const uint32_t vSwitchPool = p.description->descriptor->vswitch_pool & 0x7FFFFFFF;
  return vSwitchPool && p.subscriber >= 1 && p.subscriber <= 250 ? vSwitchPool : p.description->pool_size;
}

// The block of a process: its pool in a region of its own, its variables.
// `no_room` is set when the region was refused.
OSEBlock* make_block(VAZI_Process& p, const char* name, bool* no_room) {
  POC& poc = *p.description;
  const pocdef& d = *poc.descriptor;
  bool pool_type = d.type == VAZI_POOL_PROCESS;
  char region_name[32];
  utils::snprintf(region_name, sizeof region_name, "%s.%s@0x%x", "pool", poc.name.c_str(), p.handle);
  uint32_t size = d.stack + pool_size(p) + (pool_type ? poc.heap_size : 0);
  MMSRegion* region = MMSRegion::create(size, region_name, poc.region_flag != 0);
  if (!region || !region->address) {
    *no_room = true;
    genevent(&amcpevt_cant_allocate_region, name);
    if (region) region->destroy();
    return nullptr;
  }
  const uint32_t* sizes = d.sigsizes ? d.sigsizes : vazi_default_sigsizes;
  uint32_t count = 0;
  while (sizes[count]) ++count;
  if (count > kMaxSigSizes) {
    genevent(&amcpevt_too_many_sizes, count);
    count = kMaxSigSizes;
  }
  ose::OSBUFSIZE sigsizes[kMaxSigSizes];
  std::copy(sizes, sizes + count, sigsizes);
  ose::OSADDRESS stacks[8];
  std::copy(vazi_stack_sizes.sizes, vazi_stack_sizes.sizes + vazi_stack_sizes.count, stacks);
  region->pool = ose::create_pool(name, ose::fromWord32(region->address), region->size, sigsizes, count, stacks,
                                  vazi_stack_sizes.count);
  char block_name[64];
  utils::snprintf(block_name, sizeof block_name, "%s.blk:%d.%d", name, p.subscriber, p.realm);
  ose::PROCESS bid = ose::create_block(block_name, 0, false, region->pool, false);
  if (!bid) {
    region->destroy();
    return nullptr;
  }
  ose::set_env(bid, "VAZI_PID", number_text(vazi_pid).c_str());
  for (const char* var : {"VAZI_SUBSCRIBER", "SUBSCRIBER"}) ose::set_env(bid, var, number_text(p.subscriber).c_str());
  for (const char* var : {"VAZI_REALM", "REALM"}) ose::set_env(bid, var, number_text(p.realm).c_str());
  ose::PROCESS own_block = ose::get_bid(vazi_pid);
  copy_variable(own_block, bid, "ROOT");
  copy_variable(own_block, bid, "VERSION");
  ose::create_error_handler(bid, vazi_block_error_handler, kErrorHandlerStack);
  if (p.heap) ose::set_envp(bid, "H", reinterpret_cast<ose::OSADDRESS>(p.heap));
  return new OSEBlock{region, bid};
}

void destroy_block(VAZI_Process& p) {
  if (!p.block) return;
  if (ose::get_ptype(p.block->bid) != ose::OS_ZOOMBIE) ose::kill_proc(p.block->bid);
  p.block->region->destroy();
  delete p.block;
  p.block = nullptr;
}

// Creates the OS process of `p` (with restart indication `indication`);
// the record's state says how it went: waiting when its region was refused
// while regions of dead processes wait to be freed.
void create_os_process(VAZI_Process& p, uint32_t indication) {
  const pocdef& d = *p.description->descriptor;
  char name[64];
  p.description->makename(name, sizeof name, p.subscriber, p.realm, p.arglen, p.arguments);
  bool no_room = false;
  if (!p.block) p.block = make_block(p, name, &no_room);
  if (!p.client) {
    Allocator* allocator = p.heap ? static_cast<Allocator*>(p.heap) : VaziPool::create();
    if (allocator) p.client = MemoryClient::create(allocator, 0);
  }
  if (!p.block || !p.client) {
    p.state = no_room && vazi_pending_regions() ? VAZI_Process::waiting : VAZI_Process::failed;
    return;
  }
  loadmod::free(p.args);
  p.args = make_arguments(p, name, indication);
  if (!p.args) {
    genevent(&amcpevt_no_memory, name);
    p.state = VAZI_Process::failed;
    return;
  }
  ose::PROCESS pid = ose::create_process(d.type, name, process_wrapper, d.stack, d.priority, d.timeslice, p.block->bid,
                                         p.args->redirections, d.vector, 0);
  if (!pid) {  // no OS heap for its stack (vazi_block_error_handler): refused as its region would be
    genevent(&amcpevt_cant_allocate_region, name);
    destroy_block(p);
    p.state = VAZI_Process::failed;
    return;
  }
  for (const char* var : {"VAZI_SUBSCRIBER", "SUBSCRIBER"}) ose::set_env(pid, var, number_text(p.subscriber).c_str());
  for (const char* var : {"VAZI_REALM", "REALM"}) ose::set_env(pid, var, number_text(p.realm).c_str());
  ose::set_envp(pid, "VAZI_ARGS", reinterpret_cast<ose::OSADDRESS>(p.args));
  ose::set_envp(pid, "A", reinterpret_cast<ose::OSADDRESS>(p.client));
  ose::efs_clone(pid);
  p.client->process = pid;
  p.process = pid;
  vaziProcessList[pid] = &p;
  ose::SIGNAL* death = ose::alloc(20, ose::OS_ATTACH_SIG);
  ose::put32(death, 0x10, p.handle);
  ose::attach(&death, pid);
  p.state = VAZI_Process::created;
  genevent(&amcpevt_process_created, d.type, name, p.description->address, d.stack, uint32_t(d.priority), d.timeslice,
           p.block->bid, uint32_t(d.vector), pid);
}

void start_block(VAZI_Process& p) {
  ose::start(p.block->bid);
  p.state = VAZI_Process::started;
}

// Forgets a record and all it holds.
void destroy_record(VAZI_Process* p) {
  if (p->description) {
    auto it = p->description->instances.find({p->subscriber, p->realm});
    if (it != p->description->instances.end() && it->second == p) p->description->instances.erase(it);
  }
  if (p->process) vaziProcessList.erase(p->process);
  if (p->client) vazi_release_client(p->client);
  destroy_block(*p);
  if (p->heap) p->heap->shutdown();
  loadmod::free(p->args);
  loadmod::free(p->arguments);
  g_records.remove(p->handle);
  delete p;
}

// The full name and tag of a started process into the outputs.
void describe(const VAZI_Process& p, char* name_out, uint32_t* tag_out) {
  if (tag_out) *tag_out = p.tag;
  if (name_out) p.description->makename(name_out, START_FULL_NAME_BYTES, p.subscriber, p.realm, p.arglen, p.arguments);
}

void wait_for_room(const VAZI_Process& p, uint32_t indication, bool start, bool fresh) {
  g_waiting.push_back({p.handle, indication, start, fresh, {}});
}

// The wait of `p` is over (created, or failed): its requests are answered,
// and a record that never had a process goes.
void end_wait(VAZI_Process* p, WaitingStart& w) {
  char name[START_FULL_NAME_BYTES] = "";
  uint32_t tag = 0;
  describe(*p, name, &tag);
  for (ose::SIGNAL* request : w.requests) vazi_answer_start(&request, p->process, name, tag);
  if (p->process || !w.fresh) return;
  genevent(&amcpevt_cannot_start_proc, p->description->name.c_str());
  destroy_record(p);
}

}  // namespace

ose::PROCESS vazi_start_process(const char* name, char* name_out, bool restart, bool do_not_start,
                                uint32_t restart_indication, bool new_instance, bool critical, uint8_t subscriber,
                                uint8_t realm, uint32_t tag, uint32_t* tag_out, uint32_t arglen, const char* args) {
  POC* poc = vazi_name_to_poc(name);
  if (!poc) {
    genevent(&amcpevt_cannot_start_proc, name);
    return 0;
  }
  auto existing = poc->instances.find({subscriber, realm});
  if (existing != poc->instances.end() && !new_instance) {
    describe(*existing->second, name_out, tag_out);
    return existing->second->process;
  }
  auto* p = new VAZI_Process;
  p->description = poc;
  p->restart = restart;
  p->critical = critical;
  p->subscriber = subscriber;
  p->realm = realm;
  p->tag = tag;
  p->handle = g_records.add(p);
  p->arglen = arglen;
  p->arguments = static_cast<char*>(loadmod::malloc(arglen + 1));
  if (p->arguments) {
    if (arglen) std::memcpy(p->arguments, args, arglen);
    p->arguments[arglen] = 0;
    for (uint32_t at = 0; at < arglen; at += uint32_t(std::strlen(p->arguments + at)) + 1) ++p->argc;
  }
  if (poc->descriptor->type != VAZI_POOL_PROCESS) p->heap = VaziHeap::create();
  if (!p->arguments || (poc->descriptor->type != VAZI_POOL_PROCESS && !p->heap)) {
    genevent(&amcpevt_no_memory, name);
    p->state = VAZI_Process::failed;
  }
  if (p->state != VAZI_Process::failed) {
    poc->instances[{subscriber, realm}] = p;
    create_os_process(*p, restart_indication);
    if (p->state == VAZI_Process::created && !do_not_start) start_block(*p);
  }
  if (p->state == VAZI_Process::waiting) {
    wait_for_room(*p, restart_indication, !do_not_start, true);
    return 0;
  }
  if (!p->process) {
    destroy_record(p);
    genevent(&amcpevt_cannot_start_proc, name);
    return 0;
  }
  describe(*p, name_out, tag_out);
  return p->process;
}

// 252 for a started process: restarts it, or forgets it; a critical one ends
// the module.
void vazi_process_died(ose::SIGNAL** sig) {
  ose::PROCESS from = ose::sender(sig);
  VAZI_Process* p = ose::sigsize(sig) >= 20 ? g_records.find(ose::get32(*sig, 0x10)) : nullptr;
  ose::free_buf(sig);
  if (!p || p->process != from || !is_death_notice(from)) return;
  if (p->critical) {
    ose::SIGNAL* end = ose::alloc(16, VAZI_END_MODULE);
    ose::send(&end, dedido_pid);
    ose::stop(ose::current_process());
  }
  vaziProcessList.erase(p->process);
  p->process = 0;
  p->state = VAZI_Process::none;
  if (p->client) vazi_release_client(p->client);
  p->client = nullptr;
  destroy_block(*p);
  if (!p->restart) {
    destroy_record(p);
    return;
  }
  create_os_process(*p, 1);
  if (p->state == VAZI_Process::created) start_block(*p);
  if (p->state == VAZI_Process::waiting) wait_for_room(*p, 1, true, false);
}

void vazi_answer_start(ose::SIGNAL** request, ose::PROCESS pid, const char* full_name, uint32_t tag) {
  if (pid) {
    ose::put32(*request, START_OFF_PID, pid);
    ose::put32(*request, START_OFF_TAG_OUT, tag);
    ose::put_text(*request, START_OFF_FULL_NAME, START_FULL_NAME_BYTES, full_name);
  }
  ose::put32(*request, VAZI_OFF_STATUS, pid ? VAZI_STATUS_OK : VAZI_STATUS_FAILED);
  ose::put32(*request, 0, ose::get32(*request, 0) + 1);
  ose::send(request, ose::sender(request));
}

bool vazi_hold_start(ose::SIGNAL** request, const char* name, uint8_t subscriber, uint8_t realm) {
  POC* poc = vazi_name_to_poc(name);
  if (!poc) return false;
  auto instance = poc->instances.find({subscriber, realm});
  if (instance == poc->instances.end() || instance->second->state != VAZI_Process::waiting) return false;
  for (WaitingStart& w : g_waiting) {
    if (w.handle != instance->second->handle) continue;
    w.requests.push_back(*request);
    *request = nullptr;
    return true;
  }
  return false;
}

void vazi_retry_waiting_starts() {
  std::vector<WaitingStart> retried;
  retried.swap(g_waiting);
  for (WaitingStart& w : retried) {
    VAZI_Process* p = g_records.find(w.handle);
    create_os_process(*p, w.indication);
    if (p->state == VAZI_Process::waiting) {
      g_waiting.push_back(std::move(w));
      continue;
    }
    if (p->state == VAZI_Process::created && w.start) start_block(*p);
    end_wait(p, w);
  }
}

void vazi_kill_process(ose::SIGNAL** request) {
  // The request must be a sound buffer: of the control process's pool, or,
  // from one of the module's own processes, of its sender's, or the copy
  // the kernel made of one from another module in the addressee's pool.
  ose::OS_sig_info info;
  auto address = reinterpret_cast<ose::OSADDRESS>(*request);
  auto sound_in = [&](ose::PROCESS pool) {
    int status = ose::get_sig_info(&info, pool, address);
    return status == ose::OS_SIG_VALID || status == ose::OS_SIG_BAD_ENDMARK || status == ose::OS_SIG_BAD_ADMIN;
  };
  uint32_t status = VAZI_STATUS_FAILED;
  if (sound_in(ose::get_sig_poolid(vazi_pid)) || sound_in(ose::get_sig_poolid(ose::sender(request))) ||
      sound_in(ose::get_sig_poolid(ose::addressee(request)))) {
    auto it = vaziProcessList.find(ose::addressee(request));
    if (it != vaziProcessList.end()) {
      it->second->restart = false;
      ose::kill_proc(it->first);
      status = VAZI_STATUS_OK;
    }
  }
  ose::put32(*request, VAZI_OFF_STATUS, status);
  ose::put32(*request, 0, VAZI_KILL_REPLY);
  ose::send(request, ose::sender(request));
}

}  // namespace loadmod
