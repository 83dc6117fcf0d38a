// The service's other duties on the library: run-as accounts, the message
// log, unfinished runs, status records and stop requests.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "common/ini.h"
#include "common/security.h"
#include "engine/names.h"
#include "engine/run.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "service/testing/service_fixture.h"
#include "shared/password_cipher.h"

namespace vek::service {
namespace {

using testing::At;

// Adds two helpers to the service fixture: one writes the password store that run-as accounts are
// read from, and one finds the newest monitor message.
class MonitorServiceTest : public testing::ServiceFixture {
 protected:
  // Writes "security.vek" in the sessions folder. It holds the default account ann, plus passwords
  // for "OFFICE\backup" and "carl". Each password is enciphered with keys.b from ReadSecurityKeys,
  // and the account cases below expect these plain texts back.
  void WriteStore() {
    const SecurityKeys keys = ReadSecurityKeys();
    TCryptedFile store(Sessions() + "security.vek");
    ASSERT_TRUE(store.WriteValue("General", "Default_Username", "ann").ok());
    ASSERT_TRUE(store.WriteValue("General", "Default_Password", EncipherPassword("ann-pw", keys.b)).ok());
    ASSERT_TRUE(store.WriteValue("OFFICE\\backup", "Password", EncipherPassword("backup-pw", keys.b)).ok());
    ASSERT_TRUE(store.WriteValue("carl", "Password", EncipherPassword("carl-pw", keys.b)).ok());
  }
  // "Last_Log" in section "Names" of histories.vek names the newest monitor message. Its log is
  // "logs/<name>.log" and its histories section holds its Type. The result is empty when the key
  // is missing.
  std::string LastMessageName() const {
    return BigIniFile(Sessions() + "histories.vek").ReadString("Names", "Last_Log", "");
  }
};

// One row of the run-as table: the RunAsUserBool and RunAsUser values written under [Daily]
// (nullptr leaves the key out), the account form asked for, and the account expected (nullopt: no
// run-as account).
struct AccountCase {
  const char* run_as_bool;
  const char* run_as_user;  // nullptr: no key
  AccountForm form;
  std::optional<RunAsAccount> expected;
};

// With RunAsUserBool=1, kSplit turns "OFFICE\backup" into user "backup" and domain "OFFICE", while
// kWholeAsUser keeps the whole text as the user. "-=default=-", an empty RunAsUser or a missing
// one all fall back to the store's Default_Username ann. A name absent from the store gets an
// empty password. RunAsUserBool 0 or missing gives no account, even when RunAsUser is set.
const AccountCase kAccountCases[] = {
    {"1", "OFFICE\\backup", AccountForm::kSplit, RunAsAccount{"backup", "OFFICE", "backup-pw"}},
    {"1", "OFFICE\\backup", AccountForm::kWholeAsUser, RunAsAccount{"OFFICE\\backup", "OFFICE", "backup-pw"}},
    {"1", "-=default=-", AccountForm::kSplit, RunAsAccount{"ann", "", "ann-pw"}},
    {"1", "", AccountForm::kSplit, RunAsAccount{"ann", "", "ann-pw"}},
    {"1", nullptr, AccountForm::kSplit, RunAsAccount{"ann", "", "ann-pw"}},
    {"1", "carl", AccountForm::kSplit, RunAsAccount{"carl", "", "carl-pw"}},
    {"1", "nobody-listed", AccountForm::kSplit, RunAsAccount{"nobody-listed", "", ""}},
    {"0", "carl", AccountForm::kSplit, std::nullopt},
    {nullptr, "carl", AccountForm::kSplit, std::nullopt},
};

TEST_F(MonitorServiceTest, RunAsAccountResolution) {
  WriteStore();
  for (const AccountCase& c : kAccountCases) {
    std::string text = "[Daily]\r\n";
    // Keys use CRLF line ends like the other sessions files. Each case rewrites sessions.vek, so
    // no key carries over from the case before.
    if (c.run_as_bool) text += std::string("RunAsUserBool=") + c.run_as_bool + "\r\n";
    if (c.run_as_user) text += std::string("RunAsUser=") + c.run_as_user + "\r\n";
    WriteSessionsFile("sessions.vek", text);
    EXPECT_EQ(ResolveRunAsAccount(Sessions(), "Daily", c.form), c.expected) << text;
  }
}

// JobTime is milliseconds after midnight: 36000000 / 3600000 = 10, so the slot is 10:00. Running
// the clock from 09:59 past 10:00:30 gives exactly one launch. That launch carries the engine
// command line, normal priority and the split account from the store.
TEST_F(MonitorServiceTest, ScheduledRunStartsUnderItsAccount) {
  WriteStore();
  WriteSessionsFile("sessions.vek", "[Daily]\r\nRunAsUserBool=1\r\nRunAsUser=OFFICE\\backup\r\n");
  WriteSessionsFile("schedule.vek", "[1]\r\nJobTime=36000000\r\nFlags=1\r\nSession=Daily\r\n");
  // At takes day, hour, minute and an optional second, as the message names below show: At(14, 9,
  // 0, 5) gives "2026-12-14 090005".
  StartAt(At(14, 9, 59));
  RunTo(At(14, 10, 0, 30));
  ASSERT_EQ(launcher_.starts.size(), 1u);
  const LaunchRequest& request = launcher_.starts[0].request;
  EXPECT_EQ(request.command_line, program_windows_ + "\\vek.exe Daily");
  EXPECT_EQ(request.priority, platform::ProcessPriority::kNormal);
  EXPECT_EQ(request.account, (RunAsAccount{"backup", "OFFICE", "backup-pw"}));
}

// The launcher refuses with kErrorLogonFailure. StartSession then returns false and takes Daily
// off the running list again. A type 0 message is written, named by the clock time of the attempt.
TEST_F(MonitorServiceTest, RefusedLogonWritesTheLogonFailureMessage) {
  WriteStore();
  WriteSessionsFile("sessions.vek", "[Daily]\r\nRunAsUserBool=1\r\nRunAsUser=carl\r\n");
  StartAt(At(14, 9, 0, 5));
  // The launcher's failure is set only after StartAt, so only the StartSession call below meets
  // it.
  launcher_.result = Status::Error(kErrorLogonFailure, "logon failure for carl");
  EXPECT_FALSE(service_->StartSession("Daily", platform::ProcessPriority::kNormal));
  EXPECT_TRUE(service_->running().empty());
  const std::string name = LastMessageName();
  EXPECT_EQ(name, "2026-12-14 090005 MonitorMessage");
  EXPECT_EQ(BigIniFile(Sessions() + "histories.vek").ReadString(name, "Type", ""), "0");
  const std::string log = program_.Read("logs/" + name + ".log");
  const std::string expected_tail =
      "14/12/2026 09:00:05\r\n\r\nError!!!  Backup Session not started! 14/12/2026 09:00:05\r\n\r\n"
      "\r\nLogin Failed. Check user name & password.\r\n"
      "Check the account in the \"Options\" window -> \"Misc\" Tab -> \"Run As...\" parameters.\r\n"
      "\r\nErrors Found.\r\n\r\n";
  // Only the tail is pinned: the not-started text with its time, the logon advice and "Errors
  // Found.". The banner above it is checked in the next test.
  EXPECT_TRUE(log.ends_with(expected_tail)) << log;
}

// Start and Pause each write their own monitor message. The listing is sorted because
// directory_iterator order is unspecified.
TEST_F(MonitorServiceTest, StartAndPauseWriteTwoMessages) {
  StartAt(At(14, 9, 0, 0));
  // Moving the clock seven seconds gives the pause message its own name, 090007, apart from the
  // start message's 090000.
  clock_.SetLocal(At(14, 9, 0, 7));
  service_->Pause();
  std::vector<std::string> logs;
  for (const auto& e : std::filesystem::directory_iterator(program_.Sub("logs"))) {
    logs.push_back(e.path().filename().string());
  }
  std::sort(logs.begin(), logs.end());
  ASSERT_EQ(logs, (std::vector<std::string>{"2026-12-14 090000 MonitorMessage.log",
                                            "2026-12-14 090007 MonitorMessage.log"}));
  const std::string first = program_.Read("logs/" + logs[0]);
  // A message log opens with the product banner. The computer name and the message time come
  // before the text itself.
  EXPECT_TRUE(first.starts_with("Quorvane VEK - Vektorium ver.")) << first;
  EXPECT_NE(first.find("\r\nComputer name: " + platform::ComputerName() + "\r\n14/12/2026 09:00:00\r\n\r\n"
                       "VEK Monitor started!\r\n\r\n"),
            std::string::npos)
      << first;
  EXPECT_NE(program_.Read("logs/" + logs[1]).find("\r\nVEK Monitor paused!\r\n"), std::string::npos);
  EXPECT_EQ(LastMessageName(), "2026-12-14 090007 MonitorMessage");
  // The pause message, being the newest, is stored with Type 2, where the logon failure above had
  // 0.
  EXPECT_EQ(BigIniFile(Sessions() + "histories.vek").ReadString(LastMessageName(), "Type", ""), "2");
  // Start-up writes Stop=0 in [checkstop] of VMstop.vek. The default of -1 makes a missing key
  // fail rather than pass as 0.
  EXPECT_EQ(IniFile(Sessions() + "VMstop.vek").ReadInteger("checkstop", "Stop", -1), 0);
}

// MonitorLogsFolder gives the program folder plus "\logs\" when position.vek has no ChLogs, or
// when ChLogs is the program folder itself. Otherwise it gives the folder ChLogs names, with a
// trailing backslash in every case.
TEST_F(MonitorServiceTest, LogsFolderSetting) {
  const struct {
    const char* setting;  // nullptr: none; "%P": the program folder
    std::string folder;
  } cases[] = {
      {nullptr, "logs"},
      {"%P", "logs"},
      {"%P\\MyLogs", "MyLogs"},
  };
  for (const auto& c : cases) {
    std::string text;
    if (c.setting != nullptr) {
      std::string setting = c.setting;
      // Replaces the leading "%P" with the Windows program folder, so "%P\MyLogs" becomes
      // "<program folder>\MyLogs".
      setting.replace(0, 2, program_windows_);
      text = "[ChangeRemote]\r\nChLogs=" + setting + "\r\n";
    }
    WriteSessionsFile("position.vek", text);
    EXPECT_EQ(MonitorLogsFolder(program_windows_, Sessions()), program_windows_ + "\\" + c.folder + "\\");
  }
}

// Start sets "Monitor_On" under kKey180 in the local-machine hive. Stop at 09:01:00 writes its
// message, sets Stop=1 in VMstop.vek and clears "Monitor_On". Each read uses the default opposite
// to the value expected, so a missing value fails.
TEST_F(MonitorServiceTest, StopWritesItsMessageAndTheStopFile) {
  StartAt(At(14, 9, 0, 0));
  EXPECT_TRUE(platform::Registry::Default().ReadBool(platform::Hive::kLocalMachine, platform::kKey180,
                                                     "Monitor_On", false));
  clock_.SetLocal(At(14, 9, 1, 0));
  service_->Stop();
  EXPECT_NE(program_.Read("logs/2026-12-14 090100 MonitorMessage.log").find("\r\nVEK Monitor stopped!\r\n"),
            std::string::npos);
  EXPECT_EQ(IniFile(Sessions() + "VMstop.vek").ReadInteger("checkstop", "Stop", -1), 1);
  EXPECT_FALSE(platform::Registry::Default().ReadBool(platform::Hive::kLocalMachine, platform::kKey180,
                                                      "Monitor_On", true));
}

// Three sessions are put on the running list and given flag files named "<session>.<number>".
// After the check, only the held "Busy.99" is left and only Busy is still running. VEK_Delete's
// entry and file go, but it is not offered. The session name is everything before the last dot, so
// "My.Session.77" is offered as "My.Session".
TEST_F(MonitorServiceTest, UnfinishedRunsAreEndedAndOffered) {
  testing::RecordingObserver observer;
  StartAt(At(14, 9, 0), 86400000, false, &observer);
  service_->StartSession("Weekly", platform::ProcessPriority::kNormal);
  service_->StartSession("VEK_Delete", platform::ProcessPriority::kNormal);
  service_->StartSession("Busy", platform::ProcessPriority::kNormal);
  const std::string flags = program_windows_ + "\\sessions\\flags\\";
  ASSERT_TRUE(platform::CreateFolders(flags).ok());
  ASSERT_TRUE(platform::CreateEmptyFile(flags + "Weekly.1234").ok());
  ASSERT_TRUE(platform::CreateEmptyFile(flags + "VEK_Delete.55").ok());
  ASSERT_TRUE(platform::CreateEmptyFile(flags + "My.Session.77").ok());
  // The flag file is held open exclusively, so Busy counts as still going: the check leaves both
  // the file and Busy's running entry.
  Result<platform::ExclusiveFile> held = platform::ExclusiveFile::Open(flags + "Busy.99");
  ASSERT_TRUE(held.ok());
  // The write time is read before the check, because the check deletes Weekly's file. last_start
  // must equal this time in local form.
  const std::int64_t weekly_time = platform::GetFileInfo(flags + "Weekly.1234")->last_write_ns;

  service_->CheckUnfinishedRuns();

  EXPECT_EQ(service_->running(), std::vector<std::string>{"Busy"});
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(program_.Sub("sessions/flags"))) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"Busy.99"});
  ASSERT_EQ(observer.offered.size(), 1u);
  const std::vector<UnfinishedRun>& runs = observer.offered[0];
  ASSERT_EQ(runs.size(), 2u);
  const auto weekly = std::find_if(runs.begin(), runs.end(), [](const auto& r) { return r.session == "Weekly"; });
  ASSERT_NE(weekly, runs.end());
  EXPECT_EQ(weekly->command_line, program_windows_ + "\\vek.exe Weekly");
  EXPECT_EQ(weekly->last_start, platform::LocalFromUnixNs(weekly_time));
  EXPECT_TRUE(weekly->checked);
  EXPECT_TRUE(std::any_of(runs.begin(), runs.end(), [](const auto& r) { return r.session == "My.Session"; }));

  // Run from the dialog: normal priority, not added to the running list.
  launcher_.starts.clear();
  // Starting the two chosen runs makes two launches but leaves the running list as it was.
  service_->RunUnfinished(runs);
  EXPECT_EQ(launcher_.starts.size(), 2u);
  EXPECT_EQ(service_->running(), std::vector<std::string>{"Busy"});
}

// With no observer, the default one writes the found runs as a single monitor message and nothing
// is launched.
TEST_F(MonitorServiceTest, UnfinishedRunsWithoutWindowBecomeOneMessage) {
  StartAt(At(14, 9, 0, 10));
  const std::string flags = program_windows_ + "\\sessions\\flags\\";
  ASSERT_TRUE(platform::CreateFolders(flags).ok());
  ASSERT_TRUE(platform::CreateEmptyFile(flags + "Weekly.1234").ok());
  service_->CheckUnfinishedRuns();
  EXPECT_TRUE(launcher_.starts.empty());
  const std::string log = program_.Read("logs/" + LastMessageName() + ".log");
  EXPECT_NE(log.find("Since last check VEKMonitor found unfinished sessions:\r\nWeekly (last start "),
            std::string::npos)
      << log;
}

// The record goes through the real monitor window, found by class and caption. A second thread
// sends it while this thread pumps the service's loop with RunOnce(50), until the sender counts a
// successful send.
TEST_F(MonitorServiceTest, StatusRecordsThroughTheMonitorWindow) {
  // The run the service starts is this process, which sends its records:
  // a user other than root may report only its own process.
  launcher_.pid = ::getpid();
  StartAt(At(14, 9, 0), 86400000, true);
  ASSERT_TRUE(service_->StartSession("Daily", platform::ProcessPriority::kNormal));
  std::optional<platform::WindowHandle> window =
      platform::FindWindow(engine::kMonitorClass, engine::kMonitorCaption);
  ASSERT_TRUE(window.has_value());
  engine::t_run_status record;
  record.session_name = "Daily";
  // The record names this process, which is also the pid the launcher gave Daily, so the sender
  // reports for itself.
  record.process_id = static_cast<std::uint32_t>(::getpid());
  record.scanned = 10;
  std::atomic<int> sent{0};
  std::thread sender([&] {
    const engine::RunStatusBytes running = engine::EncodeRunStatus(record);
    if (platform::SendCopyData(*window, 0, std::string_view(reinterpret_cast<const char*>(running.data()),
                                                            running.size()))
            .ok()) {
      ++sent;
    }
  });
  while (sent == 0) loop_.RunOnce(50);
  sender.join();
  ASSERT_EQ(service_->rows().size(), 1u);
  EXPECT_EQ(service_->rows().current()->record.scanned, 10u);
  // The end record goes through HandleCopyData with the default sender, root. State kFinished
  // drops the row and takes Daily off the running list.
  record.state = engine::RunState::kFinished;
  const engine::RunStatusBytes end = engine::EncodeRunStatus(record);
  service_->HandleCopyData(0, std::string_view(reinterpret_cast<const char*>(end.data()), end.size()));
  EXPECT_EQ(service_->rows().size(), 0u);
  EXPECT_TRUE(service_->running().empty());
}

// Status records of users other than root: only for the sender's own
// process, only from a run the service started or an engine program of that
// user, a few rows per user, and never the end of another's run.
class StatusSenderTest : public MonitorServiceTest {
 protected:
  // Copies /bin/sleep into the program folder twice: "vek", the engine program of that folder, and
  // "other", a program that is not the engine. The folder is made 0755 so user_ can run both.
  // user_ is never 0: it is 65534 when the tests run as root, else the tests' own uid.
  void SetUp() override {
    // The engine of the program folder, and another program: both sleep.
    std::filesystem::copy_file("/bin/sleep", program_.Sub("vek"));
    std::filesystem::copy_file("/bin/sleep", program_.Sub("other"));
    ::chmod(program_.path().c_str(), 0755);
    user_ = ::geteuid() == 0 ? 65534u : ::geteuid();
  }
  std::string Engine() const { return program_.Sub("vek"); }
  // Encodes a record for pid, session and state and passes it with the sender (from's pid, user_).
  // The pid inside the record may differ from the sending process, which is what the sender rules
  // check.
  void Send(const testing::SleepingProcess& from, std::uint32_t pid, std::string_view session,
            engine::RunState state = engine::RunState::kBackup) {
    engine::t_run_status record;
    record.session_name = std::string(session);
    record.process_id = pid;
    record.state = state;
    const engine::RunStatusBytes bytes = engine::EncodeRunStatus(record);
    service_->HandleCopyData(0, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                             platform::MessageSender{from.pid(), user_});
  }
  // The process ids of the rows, in row order.
  std::vector<std::uint32_t> RowPids() const {
    std::vector<std::uint32_t> pids;
    for (const RunRow& row : service_->rows().rows()) pids.push_back(row.record.process_id);
    return pids;
  }
  unsigned user_ = 0;
};

// root_run is the engine under uid 0 that the service launched for Daily, and HandleStatus gives
// it the first row as root. The user's non-engine program is refused. The user's engine speaking
// for root's pid is refused too. For its own pid it gets a row. Its end record names "Daily" but
// drops only its own row, because only root's records remove a running entry by session name.
TEST_F(StatusSenderTest, OnlyEnginesOfTheSenderReportAndNeverForAnotherRun) {
  testing::SleepingProcess root_run(Engine(), 0);
  launcher_.pid = root_run.pid();
  StartAt(At(14, 9, 0));
  ASSERT_TRUE(service_->StartSession("Daily", platform::ProcessPriority::kNormal));
  service_->HandleStatus([&] {
    engine::t_run_status r;
    r.session_name = "Daily";
    r.process_id = static_cast<std::uint32_t>(root_run.pid());
    return r;
  }());
  testing::SleepingProcess engine(Engine(), user_);
  testing::SleepingProcess other(program_.Sub("other"), user_);
  const auto engine_pid = static_cast<std::uint32_t>(engine.pid());
  const auto root_pid = static_cast<std::uint32_t>(root_run.pid());

  // Another program of the user: no row, whatever it says.
  Send(other, static_cast<std::uint32_t>(other.pid()), "Phantom");
  // The user's engine speaking for root's run: nothing changes.
  Send(engine, root_pid, "Daily", engine::RunState::kFinished);
  EXPECT_EQ(RowPids(), std::vector<std::uint32_t>{root_pid});
  // The user's engine for itself: its row; its end with root's session
  // name ends its own row only, and Daily keeps running.
  Send(engine, engine_pid, "Daily");
  EXPECT_EQ(RowPids(), (std::vector<std::uint32_t>{root_pid, engine_pid}));
  Send(engine, engine_pid, "Daily", engine::RunState::kFinished);
  EXPECT_EQ(RowPids(), std::vector<std::uint32_t>{root_pid});
  EXPECT_EQ(service_->running(), std::vector<std::string>{"Daily"});
}

// kMaxRowsPerUser + 1 engines of one user each send a record, and the last one is refused. When
// the first ends, the last one's next record is taken and its row is appended at the end.
TEST_F(StatusSenderTest, RowsOfOneUserAreCapped) {
  StartAt(At(14, 9, 0));
  std::vector<std::unique_ptr<testing::SleepingProcess>> engines;
  for (std::size_t i = 0; i <= kMaxRowsPerUser; ++i) {
    engines.push_back(std::make_unique<testing::SleepingProcess>(Engine(), user_));
    Send(*engines.back(), static_cast<std::uint32_t>(engines.back()->pid()), "Mine");
  }
  EXPECT_EQ(service_->rows().size(), kMaxRowsPerUser);
  // A row that ends makes room again.
  Send(*engines.front(), static_cast<std::uint32_t>(engines.front()->pid()), "Mine", engine::RunState::kFinished);
  Send(*engines.back(), static_cast<std::uint32_t>(engines.back()->pid()), "Mine");
  EXPECT_EQ(service_->rows().size(), kMaxRowsPerUser);
  EXPECT_EQ(service_->rows().rows().back().record.process_id, static_cast<std::uint32_t>(engines.back()->pid()));
}

// The launched process runs "other", not the engine program. Its records are still taken because
// the service started that pid. Its end drops the row and the running entry.
TEST_F(StatusSenderTest, RunsStartedUnderAnotherAccountReportTheirEnd) {
  // A run-as run: whatever program its account runs, the service started it.
  testing::SleepingProcess run(program_.Sub("other"), user_);
  launcher_.pid = run.pid();
  StartAt(At(14, 9, 0));
  ASSERT_TRUE(service_->StartSession("Daily", platform::ProcessPriority::kNormal));
  Send(run, static_cast<std::uint32_t>(run.pid()), "Daily");
  EXPECT_EQ(service_->rows().size(), 1u);
  Send(run, static_cast<std::uint32_t>(run.pid()), "Daily", engine::RunState::kFinished);
  EXPECT_EQ(service_->rows().size(), 0u);
  EXPECT_TRUE(service_->running().empty());
}

// An engine that ends without its end record (killed, or the record lost):
// once it has been silent for a while and its process is gone, its row and
// its running entry go, and the session's next slot starts.
TEST_F(StatusSenderTest, RunsWhoseProcessIsGoneEnd) {
  // JobTime 36000000 is 10:00 and JobTimeEnd 36300000 is 10:05. StepId is 60000 ms.
  WriteSessionsFile("schedule.vek",
                    "[1]\r\nJobTime=36000000\r\nJobTimeEnd=36300000\r\nStepId=60000\r\nFlags=1\r\nSession=Daily\r\n");
  testing::SleepingProcess run(Engine(), 0);
  testing::SleepingProcess phantom(Engine(), user_);
  launcher_.pid = run.pid();
  StartAt(At(14, 9, 59));
  // Daily starts at 10:00. Its running entry keeps the 10:01 and 10:02 slots from starting.
  RunTo(At(14, 10, 0, 30));
  // Starts() lists launches as "<day> <hh:mm> <session>".
  ASSERT_EQ(Starts(), std::vector<std::string>{"14 10:00 Daily"});
  Send(run, static_cast<std::uint32_t>(run.pid()), "Daily");
  Send(phantom, static_cast<std::uint32_t>(phantom.pid()), "Phantom");
  ASSERT_EQ(service_->rows().size(), 2u);
  // Still there: the next slot waits for the run.
  RunTo(At(14, 10, 2, 30));
  EXPECT_EQ(Starts(), std::vector<std::string>{"14 10:00 Daily"});
  run.End();
  phantom.End();
  // Both processes end after 10:02:30. By 10:03:30 each has been silent past kSilentRunMs (30000)
  // and is gone. So both rows are dropped, the phantom's included, and the 10:03 slot starts.
  RunTo(At(14, 10, 3, 30));
  EXPECT_EQ(service_->rows().size(), 0u);
  EXPECT_EQ(Starts(), (std::vector<std::string>{"14 10:00 Daily", "14 10:03 Daily"}));
}

// A second thread polls a window with the engine's class and title, so the message RequestStop
// sends is handled while this thread is inside the call.
TEST_F(MonitorServiceTest, StopRequestReachesTheEngineWindow) {
  testing::RecordingObserver observer;
  StartAt(At(14, 9, 0), 86400000, false, &observer);
  std::string received;
  auto engine_window = platform::MessageWindow::Create(
      engine::kEngineWindowClass, engine::kEngineWindowTitle,
      [&received](std::uint32_t, std::string_view bytes) { received = std::string(bytes); });
  ASSERT_TRUE(engine_window.ok());
  std::atomic<bool> done{false};
  std::thread pump([&] {
    while (!done) (*engine_window)->Poll(20);
  });
  const Status status = service_->RequestStop(platform::CurrentProcessId());
  done = true;
  pump.join();
  EXPECT_TRUE(status.ok());
  std::string expected = "STOP-COPY";
  // The stop message is "STOP-COPY" padded with NUL bytes to kStopMessageSize, 252.
  expected.resize(252, '\0');
  EXPECT_EQ(received, expected);
  platform::Registry& reg = platform::Registry::Default();
  EXPECT_TRUE(reg.ReadBool(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_Stop", false));
  EXPECT_EQ(reg.ReadInteger(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_StopID"),
            static_cast<std::uint32_t>(platform::CurrentProcessId()));
  EXPECT_TRUE(observer.boxes.empty());
}

// With no engine window, RequestStop fails and shows kProcessNotFoundMessage in a box.
// "Monitor_StopID" still holds the asked pid, so the registry is written before the window is
// looked for.
TEST_F(MonitorServiceTest, StopRequestWithoutEngineSaysSo) {
  testing::RecordingObserver observer;
  StartAt(At(14, 9, 0), 86400000, false, &observer);
  EXPECT_FALSE(service_->RequestStop(999999).ok());
  EXPECT_EQ(observer.boxes, std::vector<std::string>{"Error - Cannot find the VEK process."});
  EXPECT_EQ(platform::Registry::Default().ReadInteger(platform::Hive::kLocalMachine, platform::kKey180,
                                                      "Monitor_StopID"),
            999999u);
}

// Update adds one row per process id, numbered from 1 in arrival order, and the first row is
// current. Dropping another row renumbers the rows after it but keeps the current one. Dropping
// the current row moves to the next, and an empty list has no current row.
TEST(RunRowsTest, RowsPerProcessAreNumberedAndDropped) {
  RunRows rows;
  engine::t_run_status a, b, c;
  a.process_id = 1;
  b.process_id = 2;
  c.process_id = 3;
  rows.Update(a);
  rows.Update(b);
  rows.Update(c);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.current()->record.process_id, 1u);
  EXPECT_TRUE(rows.Next());
  EXPECT_EQ(rows.current()->number, 2);
  rows.Drop(1);
  EXPECT_EQ(rows.current()->record.process_id, 2u);  // still current, now number 1
  EXPECT_EQ(rows.current()->number, 1);
  EXPECT_EQ(rows.rows()[1].number, 2);
  rows.Drop(2);
  EXPECT_EQ(rows.current()->record.process_id, 3u);
  rows.Drop(3);
  EXPECT_EQ(rows.current(), nullptr);
  // The list is empty again here. Pids 1 to 99 each get a row, and Update refuses the 100th.
  for (std::uint32_t pid = 1; pid <= 100; ++pid) {
    engine::t_run_status r;
    r.process_id = pid;
    EXPECT_EQ(rows.Update(r).has_value(), pid <= 99) << pid;
  }
}

}  // namespace
}  // namespace vek::service
