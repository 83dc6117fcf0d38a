// The real vekconfig program started without a desktop: "--help" answers
// anywhere, any other start says plainly that a desktop is needed.
#include <string>

#include <gtest/gtest.h>

#include "testing/shell_command.h"

namespace {

TEST(VekconfigStart, WithoutADisplay) {
  const struct {
    const char* arguments;
    int exit_code;
    const char* starts_with;
  } kCases[] = {
      {"--help", 0, "Usage: vekconfig "},
      {"shell new -h", 0, "Usage: vekconfig "},
      {"", 1, "vekconfig: no desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
      {"/INSTALL", 1, "vekconfig: no desktop session "},
  };
  for (const auto& c : kCases) {
    const vek::testing::CommandRun ran = vek::testing::RunShellCommand(
        "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" VEK_BINARY_DIR "/config/gui/vekconfig' " +
        std::string(c.arguments) + " 2>&1");
    EXPECT_EQ(ran.exit_code, c.exit_code) << c.arguments << "\n" << ran.out;
    EXPECT_TRUE(ran.out.starts_with(c.starts_with)) << c.arguments << "\n" << ran.out;
  }
}

}  // namespace
