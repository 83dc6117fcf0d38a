// End-to-end runs of the real `vek` program in a temporary program folder
// and system root.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "common/ini.h"
#include "engine/names.h"
#include "engine/run.h"
#include "engine/testing/program_folder.h"
#include "engine/testing/test_monitor.h"
#include "platform/files.h"
#include "platform/notify.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/window_messages.h"
#include "testing/shell_command.h"

namespace vek::engine {
namespace {

using platform::Hive;
using testing::ProgramFolder;
using testing::TestMonitor;

platform::Registry& Reg() { return platform::Registry::Default(); }

class EngineRunTest : public ::testing::Test {
 protected:
  std::string Sessions() const { return program_.windows() + "\\sessions\\"; }
  // Runs keep their store on E:, a folder of the test's own, never on the
  // host's C:\Backup: sessions that name no backup drive get E:.
  void SetUp() override {
    std::filesystem::create_directories(program_.Host("drive-e"));
    ASSERT_TRUE(Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/").ok());
    ASSERT_TRUE(Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "E:", program_.Host("drive-e")).ok());
  }
  void WriteSessions(const std::string& text) const {
    program_.dir().Write("sessions/sessions.vek",
                         text.find("BackupDrive=") == std::string::npos ? kStoreOnE + text : text);
  }
  std::string ReadHost(const std::string& relative) const { return program_.dir().Read(relative); }

  static constexpr const char* kStoreOnE = "[General]\r\nBackupDrive=E\r\n";
  ProgramFolder program_;
};

TEST_F(EngineRunTest, NoArgumentCreatesNothing) {
  const std::vector<std::string> before = program_.List("");
  ASSERT_EQ(program_.Run({}), 0);
  EXPECT_EQ(program_.List(""), before);
  EXPECT_FALSE(Reg().ReadString(Hive::kLocalMachine, platform::kKey190, "ChSes").has_value());
  EXPECT_FALSE(Reg().KeyExists(Hive::kLocalMachine, platform::kKey180));
}

// "--help" and "--version" are answered on standard output; nothing runs,
// so no log, history, flag or registry value appears.
TEST_F(EngineRunTest, HelpAndVersionRunNothing) {
  const struct {
    const char* argument;
    const char* expected;
  } kCases[] = {
      {"--help", "Usage: vek SESSION\n"},
      {"--version", "vek 1.93.2"},
  };
  for (const auto& c : kCases) {
    const std::vector<std::string> before = program_.List("");
    const vek::testing::CommandRun ran = vek::testing::RunShellCommand("'" + program_.Host("vek") + "' " + c.argument);
    const std::string& out = ran.out;
    EXPECT_EQ(ran.exit_code, 0) << c.argument;
    EXPECT_TRUE(out.starts_with(c.expected)) << c.argument << ":\n" << out;
    EXPECT_EQ(program_.List(""), before) << c.argument;
    EXPECT_FALSE(Reg().KeyExists(Hive::kLocalMachine, platform::kKey180)) << c.argument;
  }
}

// A run whose log cannot be written, or whose session is not in its
// settings, says so on standard error (and in the system log): a run that
// nobody watches is not silent.
TEST_F(EngineRunTest, UnwrittenLogAndMissingSessionAreReportedOnStandardError) {
  WriteSessions("[General]\r\nBackupDrive=e\r\n[Daily]\r\nItems Number=1\r\nItem1=C:\\nothing\\here\\*.*\r\n");
  const struct {
    const char* session;
    bool logs_is_a_file;
    std::string expected;
  } kCases[] = {
      {"Daily", true, "vek: cannot write the session log: " + program_.Host("Logs") + "/"},
      {"Nope", false, "vek: session \"Nope\" has no items in " + program_.Host("sessions/sessions.vek") + "\n"},
  };
  for (const auto& c : kCases) {
    std::filesystem::remove_all(program_.Host("Logs"));
    if (c.logs_is_a_file) program_.dir().Write("Logs", "not a folder");
    const vek::testing::CommandRun ran =
        vek::testing::RunShellCommand("'" + program_.Host("vek") + "' " + c.session + " 2>&1 >/dev/null");
    const std::string& err = ran.out;
    EXPECT_EQ(ran.exit_code, 0) << c.session;
    EXPECT_NE(err.find(c.expected), std::string::npos) << c.session << ":\n" << err;
  }
}

TEST_F(EngineRunTest, UnknownSessionIsLoggedAndEndsInOrder) {
  // While the engine waits for its end record to be handled, it still holds
  // its flag file and its hidden window.
  int flag_delete_code = -1;
  bool window_found = false;
  std::vector<std::string> flags_during_run;
  TestMonitor monitor([&](const testing::ReceivedRecord& record) {
    const std::string flag = "sessions\\flags\\" + FlagFileName("No Such Session", record.sender_pid);
    flags_during_run = program_.List("sessions/flags");
    flag_delete_code = static_cast<int>(platform::DeleteFile(program_.windows() + "\\" + flag).code());
    window_found = platform::FindWindow(kEngineWindowClass, kEngineWindowTitle, record.sender_pid).has_value();
  });
  ASSERT_TRUE(monitor.ok());
  WriteSessions("[General]\r\nBackupDrive=e\r\n[Other]\r\nItems Number=1\r\nItem1=C:\\x\\*.*\r\n");

  ASSERT_EQ(program_.Run({"No", "Such", "Session"}), 0);

  // The end record: state 3, the name, the engine's process id, nothing else.
  const std::vector<testing::ReceivedRecord> records = monitor.records();
  ASSERT_EQ(records.size(), 1u);
  const testing::ReceivedRecord& end = records[0];
  EXPECT_EQ(end.data_id, 0u);
  ASSERT_EQ(end.bytes.size(), 241u);
  EXPECT_EQ(end.bytes.substr(0, 16), std::string("No Such Session\0", 16));
  EXPECT_EQ(end.bytes[80], 3);
  EXPECT_EQ(end.bytes[88], '\0');
  EXPECT_EQ(end.bytes.substr(52, 28), std::string(28, '\0'));
  EXPECT_EQ(end.status.process_id, static_cast<std::uint32_t>(end.sender_pid));

  EXPECT_EQ(flags_during_run, std::vector<std::string>{FlagFileName("No Such Session", end.sender_pid)});
  EXPECT_EQ(flag_delete_code, static_cast<int>(kErrorSharingViolation));
  EXPECT_TRUE(window_found);

  // The log: header, the message and the disk line.
  const std::vector<std::string> logs = program_.List("Logs");
  ASSERT_EQ(logs.size(), 1u);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(logs[0], match,
                               std::regex(R"(((\d{4})-(\d\d)-(\d\d) (\d\d)(\d\d)\d\d No Such Session)\.log)")));
  const std::string run_log_name = match[1];
  const std::string log = ReadHost("Logs/" + logs[0]);
  EXPECT_NE(log.find("Session name: No Such Session\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\r\n\r\nCannot read session settings. Probably session is empty.\r\n\r\nDisk Free Space: "),
            std::string::npos)
      << log;
  EXPECT_TRUE(log.ends_with("% of the disk is used)\r\n\r\n")) << log;

  // The history and the completion marker of the run's start minute.
  BigIniFile histories(Sessions() + "histories.vek");
  EXPECT_EQ(histories.ReadString("Names", "Last_Log", ""), run_log_name);
  EXPECT_EQ(histories.ReadString(run_log_name, "Type", ""), "0");
  const std::vector<std::string> markers = program_.List("Messages");
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_TRUE(markers[0].starts_with("No Such Session ")) << markers[0];
  EXPECT_TRUE(CompletionMarkerMinute(markers[0], "No Such Session").has_value()) << markers[0];

  // The end: flag file gone, stop request cleared, sessions folder noted.
  EXPECT_TRUE(program_.List("sessions/flags").empty());
  EXPECT_EQ(Reg().ReadBool(Hive::kLocalMachine, platform::kKey180, "Monitor_Stop", true), false);
  EXPECT_EQ(Reg().ReadString(Hive::kLocalMachine, platform::kKey190, "ChSes"), program_.windows() + "\\sessions");
}

TEST_F(EngineRunTest, ProgramFolderOnNoDriveWritesNothing) {
  // A drive table without the program folder's drive.
  Reg().DeleteValue(Hive::kLocalMachine, platform::kDosDevicesKey, "C:");
  Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "E:", program_.dir().Sub("elsewhere"));
  WriteSessions("[Daily]\r\nItems Number=1\r\nItem1=C:\\x\\*.*\r\n");
  const std::vector<std::string> before = program_.List("");

  ASSERT_EQ(program_.Run({"Daily"}), 0);

  EXPECT_FALSE(Reg().ReadString(Hive::kLocalMachine, platform::kKey190, "ChSes").has_value());
  EXPECT_EQ(program_.List(""), before);
  EXPECT_TRUE(program_.List("sessions/flags").empty());
}

TEST_F(EngineRunTest, SessionsFolderOnNoDriveIsReplacedByTheDefault) {
  // What a run on an unmapped program folder once left behind.
  Reg().WriteString(Hive::kLocalMachine, platform::kKey190, "ChSes", "\\sessions");
  WriteSessions("[Daily]\r\nItems Number=1\r\nItem1=C:\\x\\*.*\r\n");

  ASSERT_EQ(program_.Run({"Daily"}), 0);

  EXPECT_EQ(Reg().ReadString(Hive::kLocalMachine, platform::kKey190, "ChSes"), program_.windows() + "\\sessions");
  const std::vector<std::string> logs = program_.List("Logs");
  ASSERT_EQ(logs.size(), 2u);  // the run's log and its tracking logs
  EXPECT_EQ(ReadHost("Logs/" + logs[0]).find("Cannot read session settings"), std::string::npos);
}

TEST_F(EngineRunTest, StopRequestForAnotherProcessIsClearedAtTheEnd) {
  Reg().WriteBool(Hive::kLocalMachine, platform::kKey180, "Monitor_Stop", true);
  Reg().WriteInteger(Hive::kLocalMachine, platform::kKey180, "Monitor_StopID", 1);
  Reg().WriteBool(Hive::kLocalMachine, platform::kKey180, "Monitor_On", false);
  WriteSessions("[Daily]\r\nItems Number=1\r\nItem1=C:\\Data\\*.*\r\n");

  ASSERT_EQ(program_.Run({"Daily"}), 0);

  EXPECT_EQ(program_.List("Messages").size(), 1u);
  EXPECT_TRUE(program_.List("sessions/flags").empty());
  EXPECT_FALSE(Reg().ReadBool(Hive::kLocalMachine, platform::kKey180, "Monitor_Stop", true));
  EXPECT_EQ(IniFile(Sessions() + "sessions.vek").ReadInteger("General", "TimesBackup", 0), 1);
}

TEST_F(EngineRunTest, SettingsFolderAndLogsFolderFromTheirSettings) {
  const vek::testing::TempDir elsewhere;
  const std::string settings = platform::ToWindowsPath(elsewhere.path());
  Reg().WriteString(Hive::kLocalMachine, platform::kKey190, "ChSes", settings);
  elsewhere.Write("position.vek", "[ChangeRemote]\r\nChLogs=" + settings + "\\MyLogs\r\n");
  elsewhere.Write("sessions.vek", kStoreOnE);

  ASSERT_EQ(program_.Run({"Missing"}), 0);

  EXPECT_EQ(std::filesystem::directory_iterator(elsewhere.Sub("MyLogs")) != std::filesystem::directory_iterator(),
            true);
  EXPECT_NE(elsewhere.Read("histories.vek").find("Last_Log="), std::string::npos);
}

TEST_F(EngineRunTest, ReservedModesEndWithoutMarker) {
  // The daily run backs up the program folder: keep its store in the test's
  // own folder, never on the host's C:\Backup.
  WriteSessions("[General]\r\nBackupDrive=E\r\n");
  static const char* const kNames[] = {"vek_restore", "VEK_DELETE"};
  for (const char* name : kNames) {
    ASSERT_EQ(program_.Run({name}), 0) << name;
    EXPECT_TRUE(program_.List("Messages").empty()) << name;
    EXPECT_TRUE(program_.List("sessions/flags").empty()) << name;
  }
  // A restore request makes a restore run that ends with its marker.
  WriteSessions("[VEK_Restore]\r\nItems Number=0\r\n");
  ASSERT_EQ(program_.Run({"VEK_Restore"}), 0);
  const std::vector<std::string> markers = program_.List("Messages");
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_TRUE(markers[0].starts_with("VEK_Restore ")) << markers[0];
}


// A session name whose files could not be named ends the run at once, with
// the reason on standard error and in the system event log, and the monitor
// still hears the end; the longest name that fits runs as any other.
TEST_F(EngineRunTest, SessionNameTooLongForItsFilesIsReported) {
  if (platform::SyslogListens()) GTEST_SKIP() << "a system log is listening";
  WriteSessions("[General]\r\nBackupDrive=e\r\n");
  std::string two_byte_name;
  for (int i = 0; i < 109; ++i) two_byte_name += "\xC3\xA9";  // 218 bytes
  const struct {
    std::string name;
    bool runs;
  } cases[] = {
      {std::string(kLongestSessionName, 'n'), true},
      {std::string(kLongestSessionName + 1, 'n'), false},
      {two_byte_name, false},
      {std::string(1000, 'n'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    std::filesystem::remove_all(program_.Host("Logs"));
    std::filesystem::remove_all(program_.Host("Messages"));
    const std::string event_log = platform::SystemRoot() + "/" + std::string(platform::kEventLogFileName);
    std::filesystem::remove(event_log);
    TestMonitor monitor([](const testing::ReceivedRecord&) {});
    ASSERT_TRUE(monitor.ok());

    // Standard error is what the one who started the program sees.
    const std::string command = "'" + program_.Host("vek") + "' '" + c.name + "' 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    ASSERT_EQ(::pclose(pipe), 0);

    const std::string problem = "Session name too long: " + std::to_string(c.name.size()) + " bytes, at most " +
                                std::to_string(kLongestSessionName) + " (" + c.name + ")";
    std::ifstream in(event_log);
    const std::string events((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (c.runs) {
      // The session is not defined: the run says so, and nothing more.
      EXPECT_EQ(output, "vek: session \"" + c.name + "\" has no items in " + program_.Host("sessions/sessions.vek") + "\n");
      EXPECT_EQ(program_.List("Logs").size(), 1u);
      EXPECT_EQ(program_.List("Messages").size(), 1u);
      EXPECT_EQ(events.find("Session name too long"), std::string::npos) << events;
    } else {
      EXPECT_EQ(output, "vek: " + problem + "\n");
      EXPECT_TRUE(program_.List("Logs").empty());
      EXPECT_TRUE(program_.List("Messages").empty());
      EXPECT_TRUE(program_.List("sessions/flags").empty());
      EXPECT_NE(events.find("\tError\tVEK\t0\t" + problem), std::string::npos) << events;
    }
    const std::vector<testing::ReceivedRecord> records = monitor.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().bytes[80], 3);
  }
}

TEST_F(EngineRunTest, DamagedSettingsAreReportedWithFileAndLine) {
  // Without a system log listening, event-log lines go to a file of the
  // system root, where this test reads them.
  if (platform::SyslogListens()) GTEST_SKIP() << "a system log is listening";
  ASSERT_TRUE(Reg().WriteBool(Hive::kLocalMachine, platform::kKey180, "Monitor_On", false).ok());
  const std::string registry_file = Reg().host_file();
  {
    std::ofstream out(registry_file, std::ios::app);
    out << "\"Broken\"=dword:zz\n";
  }
  WriteSessions("[General]\r\nBackupDrive=E\r\n[Daily\r\nItems Number=0\r\n");
  ASSERT_EQ(program_.Run({"Nothing"}), 0);
  std::ifstream in(platform::SystemRoot() + "/" + std::string(platform::kEventLogFileName));
  const std::string events((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(events.find(registry_file + ":"), std::string::npos) << events;
  EXPECT_NE(events.find("sessions.vek:3"), std::string::npos) << events;
}

}  // namespace
}  // namespace vek::engine
