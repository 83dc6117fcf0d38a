// Skips for tests of what only some users can do: give a file to the
// administrators group or run the scheduler (root or a member of that
// group), or act as root. A plain user running the tests sees these
// skipped with the reason, not failed.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/system.h"

#define VEK_SKIP_UNLESS_ADMINISTRATOR_FOR(why)                                                 \
  do {                                                                                         \
    if (!::vek::platform::IsAdministrator(::geteuid())) {                                      \
      GTEST_SKIP() << "needs root or membership of the administrators group ("                 \
                   << ::vek::platform::AdministratorsGroup() << ") " << why;                   \
    }                                                                                          \
  } while (false)

#define VEK_SKIP_UNLESS_ADMINISTRATOR() VEK_SKIP_UNLESS_ADMINISTRATOR_FOR("to give files to that group")

#define VEK_SKIP_UNLESS_ROOT(why)                           \
  do {                                                      \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root " << why; \
  } while (false)
