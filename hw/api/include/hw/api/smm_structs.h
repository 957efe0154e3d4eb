// The SMM structures' printers written by hand (their Name=value dumps are
// generated, "smm_spec_class_vregs.h"): a hash bucket's used entries one a
// line, and a stream-table entry's one-line summary.
#pragma once

#include "duza/system/util/duza_ostringstream.h"
#include "smm_spec_class_vregs.h"

namespace duza {

// "  Entry-i:  alloc=, strId=, sPSN=0x, pPID=0x, split=" and a line end for
// each entry with any field set; nothing for a bucket of unused entries.
// Leaves oOut hexadecimal.
duzaOstringstream& operator<<(duzaOstringstream& os, const SmmHashBucket& bucket);

// "sNN:g<group>, sn=(start:end), length=, users=, xtndr=, notify=...,
// ssnMoved=" without a line end; the end is the start plus the length
// modulo 2^32. Leaves oOut hexadecimal.
duzaOstringstream& operator<<(duzaOstringstream& os, const StreamTableEntry2& entry);

}  // namespace duza
