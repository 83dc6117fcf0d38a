/*
 * Tests RunWithStdin in four cases: a megabyte of input that must arrive intact, exit codes and
 * signals that must pass through, a child that ignores its input, and programs that cannot be
 * started.
 */
#include "platform/pipe_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace vek::platform {
namespace {

TEST(RunWithStdinTest, InputArrivesWhole) {
  vek::testing::TempDir dir;
  std::string input;
  // Lines are appended until the text reaches 1 MiB (1 << 20 bytes); because each line is
  // numbered, a lost or reordered chunk shows up in the final comparison.
  for (int i = 0; input.size() < (1u << 20); ++i) input += "line " + std::to_string(i) + "\n";
  // A name a command interpreter would take apart arrives as one argument.
  const std::string name = "out put; rm -rf x $(y) 'z'";
  // dd copies its standard input to the of= file, and status=none keeps its summary off standard
  // error.
  Result<int> rc = RunWithStdin({"dd", "of=" + dir.Sub(name), "status=none"}, input);
  ASSERT_TRUE(rc.ok()) << rc.status().message();
  EXPECT_EQ(*rc, 0);
  EXPECT_EQ(dir.Read(name), input);
}

TEST(RunWithStdinTest, ExitCodesAndSignals) {
  struct Case {
    std::vector<std::string> argv;
    int exit_code;
  } cases[] = {
      {{"true"}, 0},
      {{"false"}, 1},
      {{"sh", "-c", "read line; [ \"$line\" = hello ] && exit 7"}, 7},
      {{"sh", "-c", "kill -TERM $$"}, 128 + 15},
  };
  for (const Case& c : cases) {
    Result<int> rc = RunWithStdin(c.argv, "hello\n");
    ASSERT_TRUE(rc.ok()) << c.argv.back();
    EXPECT_EQ(*rc, c.exit_code) << c.argv.back();
  }
}

TEST(RunWithStdinTest, ChildThatStopsReadingDoesNotHurtTheCaller) {
  // Far more than a pipe holds: the write meets a closed pipe, which must
  // neither kill this process nor hang it.
  Result<int> rc = RunWithStdin({"true"}, std::string(8u << 20, 'x'));
  ASSERT_TRUE(rc.ok());
  EXPECT_EQ(*rc, 0);
}

TEST(RunWithStdinTest, ProgramThatCannotRun) {
  vek::testing::TempDir dir;
  std::string not_executable = dir.Write("plain.txt", "just text");
  struct Case {
    std::vector<std::string> argv;
    std::uint32_t code;
  } cases[] = {
      {{"/nonexistent/sendmail", "-t"}, kErrorFileNotFound},
      {{"no-such-program-anywhere"}, kErrorFileNotFound},
      {{not_executable}, kErrorAccessDenied},
      {{}, kErrorInvalidParameter},
  };
  for (const Case& c : cases) {
    Result<int> rc = RunWithStdin(c.argv, "x");
    ASSERT_FALSE(rc.ok());
    EXPECT_EQ(rc.status().code(), c.code) << rc.status().message();
  }
}

}  // namespace
}  // namespace vek::platform
