// Whether the real stack for system tests is here: root, loop devices, the
// system D-Bus and udisks2 on it. A system test that cannot have its stack
// fails when CI=true and is skipped with the reason otherwise.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace quellon::testsupport {

// Empty when everything is there; otherwise what is missing.
std::string missingSystemStack();
bool runningInCi();

}  // namespace quellon::testsupport

// Use at the start of a system test (or its fixture's SetUp).
#define QUELLON_REQUIRE_SYSTEM_STACK()                                               \
  do {                                                                               \
    const std::string quellonMissing = ::quellon::testsupport::missingSystemStack(); \
    if (!quellonMissing.empty()) {                                                   \
      if (::quellon::testsupport::runningInCi()) {                                   \
        FAIL() << "system stack missing in CI: " << quellonMissing;                  \
      } else {                                                                       \
        GTEST_SKIP() << "system stack missing: " << quellonMissing;                  \
      }                                                                              \
    }                                                                                \
  } while (false)

// Use where a system test sets up a part of its stack of its own (a private
// bus, a loop device): fails when CI=true and skips with the reason otherwise
// unless `condition` holds.
#define QUELLON_REQUIRE_SETUP(condition, reason)                        \
  do {                                                                  \
    if (!(condition)) {                                                 \
      if (::quellon::testsupport::runningInCi()) {                      \
        FAIL() << "cannot set up the test's stack in CI: " << (reason); \
      } else {                                                          \
        GTEST_SKIP() << "cannot set up the test's stack: " << (reason); \
      }                                                                 \
    }                                                                   \
  } while (false)
