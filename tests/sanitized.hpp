#pragma once

#include <gtest/gtest.h>

// For tests that move gigabytes: under the sanitizers they take minutes and
// check nothing the plain build does not; the plain build always runs them.
#ifdef KOVRA_SANITIZED
#define SKIP_WHEN_SANITIZED() GTEST_SKIP() << "moves gigabytes; runs in the plain build"
#else
#define SKIP_WHEN_SANITIZED() static_cast<void>(0)
#endif
