/*
 * Tests the notification helpers through their public calls: the line format of the event-log
 * fallback file, the escaping and cutting of messenger terminal text, and the error codes
 * MessengerSend gives for recipients it cannot reach.
 */
#include "platform/notify.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace vek::platform {
namespace {

using ::vek::testing::TempSystemRoot;

TEST(EventLogTest, WithoutSyslogEntriesGoToTheFileInTheSystemRoot) {
  // With a syslog daemon listening, the entries go there instead of the file, so the file checks
  // below would not hold.
  if (SyslogListens()) GTEST_SKIP() << "a syslog daemon listens here";
  TempSystemRoot root;
  ASSERT_TRUE(WriteEventLog("VEK DiskAlive", EventType::kError, 3, "Drive 0 may be dead!").ok());
  ASSERT_TRUE(WriteEventLog("VEK\tDisk", EventType::kInformation, 0, "two\r\nlines\tand tab").ok());

  std::string text = root.dir().Read(std::string(kEventLogFileName));
  size_t first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  std::string first = text.substr(0, first_end);
  // The second line keeps its trailing newline, and the last expectation includes it.
  std::string second = text.substr(first_end + 1);
  // "yyyy-mm-ddThh:mm:ssZ" then the fields.
  ASSERT_GE(first.size(), 21u);
  EXPECT_EQ(first[10], 'T');
  EXPECT_EQ(first[19], 'Z');
  EXPECT_EQ(first.substr(20), "\tError\tVEK DiskAlive\t3\tDrive 0 may be dead!");
  ASSERT_GE(second.size(), 21u);
  // The CR LF pair becomes two spaces and the tab becomes one space.
  EXPECT_EQ(second.substr(20), "\tInformation\tVEK Disk\t0\ttwo  lines and tab\n");
}

TEST(MessengerTextTest, TextCannotDriveTheTerminal) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"Session \"Daily\" ended", "Session \"Daily\" ended"},
      {"clear\x1b[2J\x1b]0;title\a", "clear^[[2J^[]0;title^G"},
      {"line1\r\nline2\nline3", "line1\r\nline2\r\nline3"},
      {"del\x7f", "del^?"},
      {std::string(300, 'x'), std::string(250, 'x')},
      // 249 ASCII characters and a two-byte letter: the letter is not split.
      {std::string(249, 'a') + "\xc3\xa9", std::string(249, 'a')},
  };
  for (const Case& c : cases) {
    // The sender name is escaped too: the ESC in "PC\x1b" shows as "^[" in the header.
    EXPECT_EQ(MessengerTerminalText("PC\x1b", c.text),
              "\r\n\aMessage from PC^[:\r\n" + c.shown + "\r\n");
  }
}

TEST(MessengerTest, UnknownRecipientIsAnError) {
  EXPECT_EQ(MessengerSend("no-such-user-vek", "hello").code(), kErrorNameNotFound);
  // An empty recipient is a bad parameter, not an unknown name.
  EXPECT_EQ(MessengerSend("", "hello").code(), kErrorInvalidParameter);
}

}  // namespace
}  // namespace vek::platform
