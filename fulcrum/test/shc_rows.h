// Rows of the profile table "ServerHealthCheckType" as a front end writes
// them, and the rows of a named-index table as the broker stores them, for
// the tests that send them through the fake broker.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cairn/embmgt/signal_buffer.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "fulcrum/shc_profile_record.h"
#include "ose/bytes.h"
#include "serverHealthCheck_schema.h"

namespace fulcrum {

using Fill = std::function<void(cairn::cairn_SignalBuffer&)>;
using Row = ServerHealthCheckTypeBaseTable;

// A row's fields as a front end writes them.
struct Fields {
  std::string name;
  std::vector<std::pair<unsigned, uint32_t>> words;
  std::vector<std::pair<unsigned, std::string>> texts;
  std::vector<std::string> list;  // profileList, when not empty
};
inline Fill row(const Fields& f) {
  return [f](cairn::cairn_SignalBuffer& b) {
    b.putTag(256);
    toSignal(cairn::cairn_NamedIndex_t(cairn::cairn_NamedIndex_t::kNoIndex, f.name.c_str()), b);
    // In tag order, as the codecs write them.
    std::map<unsigned, std::function<void()>> fields;
    for (const auto& [fx, v] : f.words) fields[fx] = [&b, v = v] { toSignal(v, b); };
    for (const auto& [fx, v] : f.texts) fields[fx] = [&b, v = v] { toSignal(v, b); };
    if (!f.list.empty()) {
      fields[Row::profileList_fx] = [&b, &f] {
        std::list<cairn::cairn_NamedIndex_t> names;
        for (const std::string& n : f.list) names.emplace_back(cairn::cairn_NamedIndex_t::kNoIndex, n.c_str());
        toSignal(names, b);
      };
    }
    for (const auto& [fx, put] : fields) {
      b.putTag(256 + fx);
      put();
    }
  };
}
// A valid profile of `type`.
inline Fields profile(const std::string& name, uint32_t type) {
  Fields f{name, {{Row::type_fx, type}, {Row::interval_fx, 5}, {Row::retries_fx, 3}, {Row::timeout_fx, 2}}, {}, {}};
  if (type == kShcTypeHttp) f.texts.push_back({Row::requestString_fx, "GET /index.html"});
  return f;
}

// The stored row of a table keyed by index and name (as "realmConfig").
inline std::vector<uint8_t> namedRow(uint32_t index, const char* name) {
  cairn::cairn_SignalBuffer b;
  b.putTag(256);
  toSignal(cairn::cairn_NamedIndex_t(index, name), b);
  cairn::cairn_Signal_t* sig = b.signalBuffer();
  const auto* bytes = reinterpret_cast<const uint8_t*>(sig);
  std::vector<uint8_t> area(bytes + cairn::kArea, bytes + cairn::kArea + ose::get32(sig, cairn::kAreaLength));
  cairn::cairn_free_buf(&sig);
  return area;
}

}  // namespace fulcrum
