// The CLI commands of every command family the tree's schema documents
// describe (the metadata rows the schema generator writes for them),
// built by MetaDataApi::initAmiCmdMap from those rows kept in memory,
// beside the static construction of the same commands from records made
// beforehand, as the generated units construct theirs. Each family's table
// is one wide table that has every field the formats show.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <deque>
#include <string>
#include <vector>

#include "ami_testing.h"
#include "appmgr/metadata_rows.h"
#include "bench_main.h"
#include "cairn/ami/amicmd_smdb.h"
#include "cairn/ami/metadata_api.h"
#include "cairn/ami/metadata_build.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/named_index_value.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/NamedIndex.h"
#include "cairn/smdb/type_objects.h"
#include "memory_store.h"
#include "metadata_tables.h"
#include "ose/kernel.h"

namespace cairn {
ose::PROCESS broker_pid = 0;  // the named-index types' broker: none here
}

namespace {

using namespace cairn;

struct format {
  std::string arg;
  bool down = false;
  struct column {
    uint32_t field, props;
    std::string title;
  };
  std::vector<column> columns;
};

struct family {
  std::string base, helpNew, helpShow, empty;
  std::vector<format> formats;
};

std::string text_of(const appmgr::metadata_row& row, const char* name) {
  for (const appmgr::metadata_field& f : row.fields)
    if (f.name == name) return f.value.text_value;
  return {};
}

uint32_t number_of(const appmgr::metadata_row& row, const char* name) {
  for (const appmgr::metadata_field& f : row.fields)
    if (f.name == name) return f.value.unsigned_value;
  return 0;
}

// A family, format or column of a create row, after those above it.
void take(const appmgr::metadata_row& row, std::vector<family>& out) {
  if (row.table == "commandprops") {
    out.push_back({text_of(row, "basecommand"),
                   text_of(row, "help_new"),
                   text_of(row, "help_show"),
                   text_of(row, "empty_msg"),
                   {}});
  } else if (row.table == "show_commands" && !out.empty()) {
    out.back().formats.push_back({text_of(row, "arg"), number_of(row, "down") != 0, {}});
  } else if (row.table == "show_fields" && !out.empty() && !out.back().formats.empty()) {
    out.back().formats.back().columns.push_back(
        {number_of(row, "fieldnum"), number_of(row, "displayprops"), text_of(row, "title")});
  }
}

// The families of every rows file of the tree's documents.
std::vector<family> families_of_the_tree() {
  std::vector<family> out;
  for (const auto& entry : std::filesystem::directory_iterator(ROWS_DIR)) {
    if (entry.path().extension() != ".rows") continue;
    std::ifstream in(entry.path());
    std::vector<appmgr::metadata_row> rows;
    std::string error;
    if (!appmgr::read_metadata_rows(std::string(std::istreambuf_iterator<char>(in), {}), rows, error)) continue;
    for (const appmgr::metadata_row& row : rows)
      if (!row.modify) take(row, out);
  }
  return out;
}

// A table of 255 text fields, one key, that takes creates and modifies.
smdb_table& wide_table() {
  static std::vector<field_properties> fields = [] {
    std::vector<field_properties> f;
    static std::deque<std::string> names;
    for (int n = 0; n < 255; ++n)
      f.push_back({n ? 0xE0000000u : 0xA8000000u, names.emplace_back("f" + std::to_string(n)).c_str(), nullptr, "",
                   n ? &smdb_type_text_instance : &smdb_type_keyText_instance, nullptr, nullptr});
    return f;
  }();
  static table_properties record{{1, 254, 0, 0}, 0xC0080400, 0,       0,       "benchWide", "",     fields.data(),
                                 nullptr,        nullptr,    nullptr, nullptr, nullptr,     nullptr};
  static smdb_table* table = [] {
    auto* t = new smdb_table(record);
    t->init_offsets();
    return t;
  }();
  return *table;
}

// The metadata rows of the families, kept in memory.
struct stores {
  explicit stores(const std::vector<family>& families) {
    uint32_t formatId = 0;
    for (size_t n = 0; n < families.size(); ++n) {
      const family& f = families[n];
      commands.put({"", std::to_string(n + 1), "", "0", "true", "", f.helpNew, "", "", f.helpShow, f.empty},
                   [&](smdb_row& r) {
                     *static_cast<std::string*>(r.value(0)) = f.base;
                     r.markField(0);
                     smdb_type_NamedIndex_class::rename(*static_cast<NamedIndex*>(r.value(2)), "benchWide", 0xFFFFFFFF);
                     r.markField(2);
                   });
      for (const format& fmt : f.formats) {
        ++formatId;
        formats.put({std::to_string(n + 1), "", std::to_string(formatId), fmt.down ? "true" : "false"},
                    [&](smdb_row& r) {
                      *static_cast<std::string*>(r.value(1)) = fmt.arg;
                      r.markField(1);
                    });
        for (size_t k = 0; k < fmt.columns.size(); ++k) {
          const format::column& c = fmt.columns[k];
          fields.put({std::to_string(formatId), std::to_string(k), std::to_string(c.field), std::to_string(c.props)},
                     [&](smdb_row& r) {
                       *static_cast<std::string*>(r.value(4)) = c.title;
                       r.markField(4);
                     });
        }
      }
    }
  }
  test::memory_store commands{smdb_table__commandprops};
  test::memory_store formats{smdb_table__show_commands};
  test::memory_store fields{smdb_table__show_fields};
};

template <typename Body>
void in_kernel(Body body) {
  static const bool laid_out = (module::startup("cairn0"), true);
  (void)laid_out;
  ose::KernelConfig config;
  config.name = "metadata_cmd_bench";
  ose::run(config, "bench", body);
}

const std::vector<family>& families() {
  static const std::vector<family> all = families_of_the_tree();
  return all;
}

void BM_InitAmiCmdMap(benchmark::State& state) {
  in_kernel([&] {
    MetaDataApiImpl::debugLine = [](const std::string&) {};
    wide_table();
    stores rows(families());
    for (auto _ : state) {
      state.PauseTiming();
      test::fresh_tree();
      state.ResumeTiming();
      MetaDataApi::initAmiCmdMap();
    }
  });
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(families().size()));
}

// The records of the same commands, made once, as a generated unit holds
// them, with the formats the builder makes from the same rows.
struct static_records {
  static_records(const std::vector<family>& all, smdb_table& table) {
    for (const family& f : all) {
      std::vector<amicmd_format_properties>& list = formats.emplace_back();
      for (const format& fmt : f.formats) list.push_back(format_of(fmt));
      const auto path = [&](amiCmdArgType_t kind) {
        return kept.emplace_back(MetaDataApiImpl::commandPath(f.base, kind)).c_str();
      };
      args.push_back({&table, path(amiCmdNew), f.helpNew.c_str(), amicmd_visible});
      args.push_back({&table, path(amiCmdDelete), "", amicmd_visible});
      args.push_back({&table, path(amiCmdModify), "", amicmd_visible});
      shows.push_back({&table, path(amiCmdShow), f.helpShow.c_str(), amicmd_visible,
                       f.empty.empty() ? nullptr : f.empty.c_str(), uint16_t(list.size()), 0,
                       list.empty() ? nullptr : list.data()});
    }
  }
  amicmd_format_properties format_of(const format& fmt) {
    std::vector<AmiFormatInfo> entries;
    for (const format::column& c : fmt.columns)
      entries.push_back({c.title, uint8_t(c.field), uint8_t(c.props >> 24), uint8_t(c.props >> 16)});
    std::string layout, header;
    MetaDataApiImpl::buildAmiFormat(entries, fmt.down, layout, header);
    return {kept.emplace_back(fmt.arg).c_str(), fmt.down ? nullptr : kept.emplace_back(header).c_str(),
            kept.emplace_back(layout).data(), nullptr, nullptr};
  }
  // The commands, as the program's start constructs them.
  void construct(std::vector<std::unique_ptr<amicmd>>& made) const {
    for (size_t n = 0; n < shows.size(); ++n) {
      made.emplace_back(new amicmd_smdbnew(&args[3 * n]));
      made.emplace_back(new amicmd_smdbdelete(&args[3 * n + 1]));
      made.emplace_back(new amicmd_smdbmodify(&args[3 * n + 2]));
      made.emplace_back(new amicmd_smdbshow(&shows[n]));
    }
  }
  std::deque<std::string> kept;
  std::deque<std::vector<amicmd_format_properties>> formats;
  std::deque<amicmd_smdb_arg> args;
  std::deque<amicmd_smdb_arg_show> shows;
};

void BM_StaticCommands(benchmark::State& state) {
  in_kernel([&] {
    const static_records records(families(), wide_table());
    for (auto _ : state) {
      state.PauseTiming();
      test::fresh_tree();
      std::vector<std::unique_ptr<amicmd>> made;
      made.reserve(4 * records.shows.size());
      state.ResumeTiming();
      records.construct(made);
      state.PauseTiming();
      test::fresh_tree();
      made.clear();
      state.ResumeTiming();
    }
  });
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(families().size()));
}

const bool registered = [] {
  using body = void (*)(benchmark::State&);
  const std::pair<const char*, body> benchmarks[] = {{"BM_InitAmiCmdMap", BM_InitAmiCmdMap},
                                                     {"BM_StaticCommands", BM_StaticCommands}};
  for (const auto& [name, fn] : benchmarks)
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
  bench::report_ratio("the CLI commands of the tree's metadata built from rows against static construction",
                      "BM_InitAmiCmdMap", "BM_StaticCommands");
  return true;
}();

}  // namespace
