// Test support of the scalar value types: the value fixture, and a test
// body run in a kernel, where the module heap of the encodings that are
// owned copies is.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "ose/test_kernel.h"
#include "value_fixture.h"

namespace cairn::test {

// Runs `body` as a process of a fresh kernel on the virtual clock.
inline void in_kernel(const std::function<void()>& body) { EXPECT_EQ(ose::test::in_kernel(body), 0); }

}  // namespace cairn::test
