// The framework's fatal assertion: a broken precondition that a caller must
// respect ends the calling process through the OS assertion handler, which
// names the condition, the source file and the line.
#pragma once

#include "ose/ose.h"

#define CAIRN_ASSERT(cond) ((cond) ? void(0) : ::ose::assertion_failed(#cond, __FILE__, __LINE__))
