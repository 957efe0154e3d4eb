/*
 * Starts a memory service and its cleanup process, readies the TLS and forwarding context managers
 * of one fp_GlobalData on them, and undoes this in reverse on destruction. A separate helper runs
 * a test body inside a module process, with a temporary directory as the card's root.
 */
#include "context_managers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "duza/mgmt/osm_events_seen.h"
#include "runtime_fixture.h"

namespace duza::test {

namespace {

constexpr uint32_t kContextsABlock = 256;

void set_up(CtxBlkMgr& m, fp_GlobalData* gd, const char* name) {
  m.init(gd, kContextsABlock, name);
  m.setCapacity(1, 1);
}

// Rebuilding in place leaves a live, empty manager behind, so the owner's own destructor still has
// an object to destroy.
void give_back(CtxBlkMgr& m) {
  std::destroy_at(&m);
  std::construct_at(&m);
}

}  // namespace

ContextManagers::ContextManagers(fp_GlobalData* gd)
    : gd_(gd), service_(appmgr::start_memory_service(regions_)), cleanup_(appmgr::start_memory_cleanup(regions_)) {
  set_up(gd_->tlsContexts, gd_, "tls_ctx_blk");
  set_up(gd_->fwdContexts, gd_, "fwd_ctx_blk");
}

ContextManagers::~ContextManagers() {
  give_back(gd_->tlsContexts);
  give_back(gd_->fwdContexts);
  ose::kill_proc(cleanup_);
  ose::kill_proc(service_);
}

void in_card_module(const std::function<void(const std::function<std::string()>& ring)>& body) {
  // mkdtemp writes the name into this array.
  char root[] = "/tmp/fp_card_module_XXXXXX";
  ASSERT_NE(mkdtemp(root), nullptr);
  loadmod::test::in_module(
      [&] {
        const CardRing ring(root);
        loadmod::test::be_the_event_manager();
        body([&ring] { return ring.text(); });
      },
      true);
  std::filesystem::remove_all(root);
}

}  // namespace duza::test
