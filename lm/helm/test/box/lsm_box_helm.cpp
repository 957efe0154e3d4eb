// The helm of the local system monitor's box test: its "C14M" is the
// control point from its real entry, except that a first start that finds
// "/ftl0/c14m_fail_once" on the card's flash removes it and meets a fatal
// error at once, as a control point that cannot bring its slice up does.

#include "duza/system/c14m/c14mProc.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "loadmod/lmdef.h"
#include "ose/files.h"

namespace {

void c14m_box_main(int argc, char** argv) {
  if (ose::unlink("/ftl0/c14m_fail_once") == 0) {
    duza::c14m::c14mgr_installReportHandlers();
    duza::c14m::C14MgrErrHandler::errSliceFatal();
  }
  // The complex configured for the sessions its model holds, as helm's
  // entry configures it: the TTE's memory has room for their TCBs.
  if (hw::c14::C14Model* model = duza::C14Sys::model())
    duza::C14Cfg::c14.numSessions = hw::c14::c14_session_capacity(model);
  duza::c14m::c14m_Main(argc, argv);
}

using loadmod::VAZI_ANCHOR_ADDRESS;

VAZI_POCDEF(c14m_box_main, VAZI_ANCHOR_ADDRESS + 0x30, "C14M", "1.0", 0, c14m_box_main, 16384, 20, 0, 1048576,
            loadmod::vazi_default_sigsizes, 0x40000, 0, "C14M.%l");

}  // namespace
