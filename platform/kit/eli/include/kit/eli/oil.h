// Operator identification: types, operators with their signatures, and the
// indications under which operators are found from the operand types.
// There are no coercions: an operator is identified only by the exact
// types of its operands.
#pragma once

#include "kit/eli/deftbl.h"

namespace eli {

struct OilTypeRecord;
using tOilType = OilTypeRecord*;
struct OilOpRecord;
using tOilOp = OilOpRecord*;
inline constexpr OilTypeRecord* OilInvalidType = nullptr;
inline constexpr OilOpRecord* OilInvalidOp = nullptr;

tOilType OilNewType(DefTableKey name);
// A two-operand operator named by name.
tOilOp OilNewOp2(DefTableKey name, tOilType left, tOilType right, tOilType result);
// Makes op one of the operators of the indication; the first added wins a tie.
void OilAddIndication(DefTableKey indication, tOilOp op);
// The operator of the indication for these operand types, or OilInvalidOp.
tOilOp OilIdOp2(DefTableKey indication, tOilType left, tOilType right);

bool OilIsValidOp(tOilOp op);
tOilType OilGetResultType(tOilOp op);  // OilInvalidType for OilInvalidOp
DefTableKey OilOpName(tOilOp op);      // NoKey for OilInvalidOp
DefTableKey OilTypeName(tOilType type);

// Releases every type, operator and indication.
void ResetOil();

}  // namespace eli
