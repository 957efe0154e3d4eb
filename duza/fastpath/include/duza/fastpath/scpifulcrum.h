// What the configuration handlers call of the slice's server selection: a
// group's weight table dropped, the health-check registration refreshed,
// a real server's keys entered in or removed from every group's key tables.
// Stand-ins that record their calls until server selection comes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace duza {

struct fp_GlobalData;

// The key tables of a group: cookies and persist-name matches.
enum rsHshTypes_t : uint32_t { RS_HASH_COOKIE = 0, RS_HASH_MATCH = 1 };

class scpi_fulcrum {
 public:
  // Drops the weight table of group `sgId`; false when it had none.
  static bool clearSgWeightTable(uint32_t sgId);
  // Maps `key` to server `rsId` in every group's table of `type`.
  static int updateRsAllHashEntries(rsHshTypes_t type, uint32_t key, uint32_t rsId);
  // Removes `key` from every group's table of `type`.
  static void removeRsAllHashEntries(rsHshTypes_t type, uint32_t key, uint32_t rsId);
};

// Tells the health-check process every configured group.
void scpifulcrum_registerForShcSgUpdates(fp_GlobalData* gd);

// The calls made, in order: "clearSgWeightTable 3", "registerForShcSgUpdates",
// "updateRsAllHashEntries 0 key 7".
extern std::vector<std::string> scpifulcrum_standinCalls;

}  // namespace duza
