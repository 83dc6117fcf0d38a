/*
 * Checks the text for each opener exit code and start error. It then puts a shell script named
 * xdg-open first in PATH, to see the arguments it receives and the exit code that comes back, and
 * empties PATH to see the start fail.
 */
#include "config/desktop_open.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace vek::config {
namespace {

namespace fs = std::filesystem;

// A case holds either an exit code or a Status in one Result, so both branches of
// DesktopOpenFailure are covered.
struct OpenCase {
  Result<int> opened;
  const char* told;  // after "Cannot open \"/srv/a b.log\":\n"; nullptr: nothing
};

TEST(DesktopOpenTest, WhatTheUserIsTold) {
  // Codes 0 to 4 have their own sentences. 7 falls to the general one, 128 + 9 reads as signal 9,
  // and the two errors split on kErrorFileNotFound.
  const OpenCase cases[] = {
      {0, nullptr},
      {1, "the desktop's opener did not take the request."},
      {2, "it does not exist."},
      {3, "the desktop has no program for this kind of file."},
      {4, "the program that should open it failed."},
      {7, "the desktop's opener ended with code 7."},
      {128 + 9, "the desktop's opener was ended by signal 9."},
      {Status::Error(kErrorFileNotFound, "program not found: xdg-open"),
       "the desktop has no program that opens files and folders (xdg-open of the package xdg-utils is not "
       "installed)."},
      {Status::Error(kErrorAccessDenied, "/usr/bin/xdg-open: Permission denied"),
       "the desktop's opener could not be started: /usr/bin/xdg-open: Permission denied"},
  };
  for (const OpenCase& c : cases) {
    const std::string told = DesktopOpenFailure("/srv/a b.log", c.opened);
    if (c.told == nullptr) {
      EXPECT_EQ(told, "");
    } else {
      EXPECT_EQ(told, std::string("Cannot open \"/srv/a b.log\":\n") + c.told);
    }
  }
  EXPECT_EQ(StartFailure("the backup engine", Status::Ok()), "");
  EXPECT_EQ(StartFailure("the backup engine", Status::Error(kErrorAccessDenied, "/opt/vek/vek: Permission denied")),
            "Cannot start the backup engine:\n/opt/vek/vek: Permission denied");
}

// The opener found in PATH gets the path as its one argument, and its exit
// code comes back; without one the start fails.
TEST(DesktopOpenTest, TheOpenerOfThePathIsRunAndWaitedFor) {
  const vek::testing::TempDir bin;
  const std::string got = bin.Sub("got");
  // The script writes its argument count and first argument to "got", then exits with 3. The path
  // given below holds a space, a newline and quotes, so "1|" shows it arrived as one argument,
  // unchanged.
  bin.Write("xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + got + "'\nexit 3\n");
  // owner_all includes execute, which the search in PATH needs.
  fs::permissions(bin.Sub("xdg-open"), fs::perms::owner_all);
  {
    // PATH is set only for this block. The script's folder comes first so it is found before any
    // installed opener.
    const vek::testing::ScopedEnvironment path("PATH", (bin.path() + ":/usr/bin:/bin").c_str());
    const Result<int> opened = OpenWithDesktop("/srv/a b\n'c'.log");
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    EXPECT_EQ(*opened, 3);
    EXPECT_EQ(bin.Read("got"), "1|/srv/a b\n'c'.log");
  }
  const vek::testing::TempDir empty;
  // PATH names only an empty folder, so no opener is found and the start fails with
  // kErrorFileNotFound.
  const vek::testing::ScopedEnvironment path("PATH", empty.path().c_str());
  const Result<int> opened = OpenWithDesktop("/srv/a.log");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.status().code(), kErrorFileNotFound);
}

}  // namespace
}  // namespace vek::config
