// A vSwitch's template rows as the management agent hands them over: the
// codec's fields of the table "TCB_Template" (one for each field of the
// TTE's TCB under its name, the template key first) and the two
// conversions between a row and a TCB image.
#pragma once

#include "tte_spec_class_vregs.h"
#include "tcbTemplateContent_schema.h"

namespace duza::c14m {

class TcbSubMgr;

class TCB_TemplateTable : public TCB_TemplateBaseTable {
 public:
  // The rows of `owner`'s vSwitch, `subRealm` its number times 256.
  TCB_TemplateTable(::cairn::em_Lib* agent, TcbSubMgr* owner, uint32_t subRealm)
      : TCB_TemplateBaseTable(agent, ::cairn::OWNER, subRealm), owner_(owner) {}

  // Every field present but the key written into `tcb` in the TCB's field
  // order, so that of two fields over the same bits the later one wins,
  // each cut to its field's width; a flag writes its lowest bit and
  // EstShortTimeout 1 for any value but ExpRFC793. No value is refused: 0.
  int validateRow(Tcb* tcb) const;
  // Every field but the key takes its value from `tcb` and is flagged
  // present (fields over the same bits read the same bits).
  void setAllFields(const Tcb& tcb);

 protected:
  // A new key: a row of the defaults (both copies 0) with the request's
  // fields (key 0: the default row made again); an existing key 38.
  ::cairn::cairn_err create_imp() override;
  // The row's image takes the request's fields; 37 without the row, 42
  // while an installation copies it; a row in use is changed after an
  // event (templates installed keep their values).
  ::cairn::cairn_err modify_imp() override;
  // The row removed; 37 and 42 as modify; a row in use after an event.
  ::cairn::cairn_err remove_imp() override;

 private:
  TcbSubMgr* owner_;
};

}  // namespace duza::c14m
