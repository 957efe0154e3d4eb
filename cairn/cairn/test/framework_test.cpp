// The framework's start-up groups and its own tables: the modules of
// "cairn0" in the order of their kind, then the applications' "cairn1"; the
// registry debug tables listing the tables; what the framework's tables
// accept.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "amitables_tables.h"
#include "cairn/cairn/cairn_module.h"
#include "cairn/external/externalize.h"
#include "ose/test_kernel.h"
#include "registry_tables_tables.h"
#include "runtime_fixture.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "version_tables.h"

namespace cairn {
namespace {

// What each module saw when it started, in order. The modules fill it while StartUp runs, before
// the first test reads it.
std::vector<std::string> steps;

// A command of the CLI's tree that stands for every path.
class any_command final : public externalize_command {
 public:
  explicit any_command(std::string path) : path_(std::move(path)) {}
  std::string getFullPath() const override { return path_; }
  bool isContext() const override { return false; }

 private:
  std::string path_;
};

// The record starts with no flags; extern_init is expected to set ORDERED and BOUND, which the two
// modules below sample.
externalize_arg rec_debug{&smdb_table__amidebug, "debug ami", nullptr, nullptr, 0, 0, nullptr};
externalize_arg* const records[] = {&rec_debug, nullptr};
// The comma expression turns the call into an initialiser, so the list, ended by its null pointer,
// is appended during static initialisation, before any module starts.
const bool appended = (externalize::append(records), true);

// Stands for the CLI interpreter's amicmdtree_init: it builds the command
// tree, which the writer's list is bound to next.
class command_tree_module final : public cairn_module {
 public:
  // Kind 1 places this module after table_init (0) and before extern_init (2).
  command_tree_module() : cairn_module(1) {}
  void module_init() override {
    // A row size other than 0 shows that table_init has run, and the missing ORDERED flag shows
    // that extern_init has not.
    steps.push_back(std::string("command tree: tables laid out ") + (smdb_table__amidebug.rowSize ? "yes" : "no") +
                    ", list ordered " + (rec_debug.flags & externalize_arg::ORDERED ? "yes" : "no"));
    // Static, because the lookup hands out its address long after module_init has returned.
    static any_command debug("debug ami");
    externalize::findCommandByFullPath = [](const char*) -> const externalize_command* { return &debug; };
  }
} command_tree;

// The kind orders modules within their group, so this 0 still runs after the 2 of "cairn0" and
// finds the list bound.
class application_module final : public cairn_app_module {
 public:
  application_module() : cairn_app_module(0) {}
  void module_init() override {
    steps.push_back(std::string("application: list bound ") +
                    (rec_debug.flags & externalize_arg::BOUND ? "yes" : "no"));
  }
} application;

void in_module(const std::function<void()>& body) {
  EXPECT_EQ(loadmod::test::in_fresh_kernel_to_the_end([&](const std::string&) { body(); }), 0);
}

class StartUp : public testing::Environment {
 public:
  void SetUp() override {
    // Both groups start in one module run, "cairn0" first, since the application module reads
    // flags that extern_init sets.
    in_module([] {
      module::startup("cairn0");
      module::startup("cairn1");
    });
  }
};
testing::Environment* const start_up = testing::AddGlobalTestEnvironment(new StartUp);

TEST(FrameworkStartUp, TheGroupsRunInOrder) {
  EXPECT_EQ(steps, (std::vector<std::string>{"command tree: tables laid out yes, list ordered no",
                                             "application: list bound yes"}));
  EXPECT_EQ(externalize::first(), &rec_debug) << "extern_init ordered the list between the two";
}

// The names come in alphabetical order, the registry's own tables among them, so a table newly
// linked into this test has to be added at its place.
TEST(FrameworkTables, TheRegistryListsThem) {
  in_module([] {
    std::unique_ptr<smdb_iterator> it(smdb_table__tablereg.makeIterator(nullptr));
    std::vector<std::string> tables;
    while (it->next()) tables.push_back(it->row().toString(0));
    EXPECT_EQ(tables,
              (std::vector<std::string>{"amidebug", "batch_commands", "batch_config", "batch_stats", "chartreg",
                                        "importrunningconfig", "runningconfig", "smdb_debug", "softwareInstall",
                                        "softwareVersion", "tablereg", "typereg", "www_dashboard_softwareinfo"}));
  });
}

TEST(FrameworkTables, AnImportThroughTheTableAloneChangesNothing) {
  in_module([] {
    // makeIterator gives the table's own iterator class, whose create_imp does nothing but return
    // success; a plain smdb_iterator would not have that override.
    std::unique_ptr<smdb_iterator> it(smdb_table__importrunningconfig.makeIterator(nullptr));
    ASSERT_TRUE(it->row().fromString(0, "/ftl0/dist/config.txt"));
    EXPECT_TRUE(it->create());
    EXPECT_EQ(it->result(), CAIRN_SUCCESS);
    // Field 2 was never set here, so its value comes from the table's defaults.
    EXPECT_EQ(it->row().toString(2), "true") << "stopOnError by default";
  });
}

TEST(FrameworkTables, WhatTheirFieldsAccept) {
  in_module([] {
    smdb_iterator install(smdb_table__softwareInstall, nullptr);
    EXPECT_FALSE(install.row().fromString(1, "4"));
    EXPECT_FALSE(install.row().fromString(1, "1"));
    EXPECT_TRUE(install.row().fromString(1, "3"));
    // The 3 accepted above is cleared first, so that the 2 read next can come from nothing but
    // set_hcdefaults.
    install.row().clearField(1);
    install.set_hcdefaults();
    EXPECT_EQ(install.row().toString(1), "2") << "two previous versions kept by default";

    EXPECT_EQ(smdb_table__runningconfig.nMessages(), 7u);
    EXPECT_TRUE(smdb_table__runningconfig.props->options & TABLE_CONFIRM_PASSWORD);
    EXPECT_TRUE(smdb_table__batch_stats.fieldIsManglable(0)) << "its counters clear per session";
    EXPECT_FALSE(smdb_table__batch_config.props->options & TABLE_OWNER_REQUIRED);
    EXPECT_NE(smdb_table__batch_config.props->persistentIds, nullptr);
  });
}

}  // namespace
}  // namespace cairn
