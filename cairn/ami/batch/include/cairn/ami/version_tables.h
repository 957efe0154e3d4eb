// The software versions on flash, which the CLI's module serves:
// "softwareVersion" shows the version that runs (the variable "VERSION" of
// the card's process "main"), the one that starts at the next boot (the
// first line of "/ftl0/version.conf") and those installed (a file
// "<version>.toc" each in "/ftl0/dist"), and chooses the next one;
// "softwareInstall" takes a request and does nothing, as the built-in
// install does the work. The tables keep no state: every read looks at the
// files again.
#pragma once

#include "cairn/embmgt/em_table.h"
#include "loadmod/event.h"
#include "version_schema.h"

namespace cairn {

// 0x580000, level 5: "Version %s will start on next boot".
extern const loadmod::EventRecord version_soft_change;

class softwareVersion_iterator final : public softwareVersionBaseTable {
 public:
  using softwareVersionBaseTable::softwareVersionBaseTable;

  // The longest version name, as the file's line holds it.
  static constexpr size_t kMaxName = 20;

 protected:
  // The three versions: "Not available" for one that cannot be read, the
  // running one for an empty "version.conf", no installed ones without a
  // ".toc" file. 0.
  cairn_err get_imp() override;
  // Chooses the next-boot version when the row names one: 35 with message
  // 2 on nextBootVersion for a name that is too long, names a path or is
  // not installed; 36 with message 3 when the file cannot be written, the
  // old one kept (a new file is written beside it and renamed over it);
  // else 0 with message 4 and the event.
  cairn_err modify_imp() override;
};

class softwareInstall_iterator final : public softwareInstallBaseTable {
 public:
  using softwareInstallBaseTable::softwareInstallBaseTable;

 protected:
  cairn_err create_imp() override { return CAIRN_SUCCESS; }
};

}  // namespace cairn
