/*
 * Stores types and operators in deques, so their pointers survive later additions, and lists the
 * operators of each indication in the order added. Matching compares type pointers, so two types
 * made with the same name remain different.
 */
#include "kit/eli/oil.h"

#include <deque>
#include <unordered_map>
#include <vector>

namespace eli {

struct OilTypeRecord {
  DefTableKey name;
};

struct OilOpRecord {
  DefTableKey name;
  tOilType left;
  tOilType right;
  tOilType result;
};

namespace {

struct Store {
  std::deque<OilTypeRecord> types;
  std::deque<OilOpRecord> ops;
  std::unordered_map<DefTableKey, std::vector<tOilOp>> indications;
};

Store& store() {
  static Store s;
  return s;
}

}  // namespace

tOilType OilNewType(DefTableKey name) { return &store().types.emplace_back(OilTypeRecord{name}); }

tOilOp OilNewOp2(DefTableKey name, tOilType left, tOilType right, tOilType result) {
  return &store().ops.emplace_back(OilOpRecord{name, left, right, result});
}

void OilAddIndication(DefTableKey indication, tOilOp op) {
  // Dropping OilInvalidOp here lets OilIdOp2 dereference each listed operator without a check.
  if (op) store().indications[indication].push_back(op);
}

tOilOp OilIdOp2(DefTableKey indication, tOilType left, tOilType right) {
  // Using find instead of indexing keeps a failed lookup from adding an empty entry.
  auto found = store().indications.find(indication);
  if (found == store().indications.end()) return OilInvalidOp;
  for (tOilOp op : found->second)
    if (op->left == left && op->right == right) return op;
  return OilInvalidOp;
}

bool OilIsValidOp(tOilOp op) { return op != OilInvalidOp; }
tOilType OilGetResultType(tOilOp op) { return op ? op->result : OilInvalidType; }
DefTableKey OilOpName(tOilOp op) { return op ? op->name : NoKey; }
DefTableKey OilTypeName(tOilType type) { return type ? type->name : NoKey; }

// Ends every type and operator pointer handed out; the keys used as names belong to the definition
// table and are untouched.
void ResetOil() { store() = Store(); }

}  // namespace eli
