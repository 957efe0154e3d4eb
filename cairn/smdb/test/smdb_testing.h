// Test support of the core: the tests' value types, and a test body run in
// a kernel, where the module heap of rows and shared bytes is.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "ose/test_kernel.h"
#include "test_types.h"

namespace cairn::test {

// Runs `body` as a process of a fresh kernel on the virtual clock.
inline void in_kernel(const std::function<void()>& body) { EXPECT_EQ(ose::test::in_kernel(body), 0); }

}  // namespace cairn::test
