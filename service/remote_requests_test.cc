// Remote requests: session and schedule requests, and the files and folders
// that are refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/ini.h"
#include "platform/system.h"
#include "service/testing/service_fixture.h"

namespace vek::service {
namespace {

using testing::At;

// Runs only as root, since the tests chown files and the remote folder; creates the Remote folder
// under the program folder.
class RemoteRequestsTest : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the ownership rules need root";
    std::filesystem::create_directories(program_.Sub("Remote"));
  }
  // Drop writes a request through the program folder's POSIX path, while the importer is given the
  // Windows form of the same folder.
  void Drop(const std::string& name, const std::string& text) { program_.Write("Remote/" + name, text); }
  bool Exists(const std::string& name) { return std::filesystem::exists(program_.Sub("Remote/" + name)); }
  // Each call gives a fresh importer with no refusals or records, on the test clock, reporting
  // into reports_.
  RemoteRequests Importer() {
    RemoteRequests::Settings settings;
    settings.program_folder = program_windows_;
    settings.sessions_folder = Sessions();
    settings.clock = &clock_;
    settings.report = [this](const std::string& text) { reports_.push_back(text); };
    return RemoteRequests(settings);
  }
  std::vector<std::string> reports_;
};

// "2 6" gives 2 + 32 = 34; "0" and an empty list give 0, not nullopt; "31" gives bit 30; any part
// that is not digits makes the whole list nullopt.
TEST_F(RemoteRequestsTest, DayLists) {
  const struct {
    const char* list;
    std::optional<std::uint32_t> mask;
  } cases[] = {
      {"2 6", 34u}, {" 1 ", 1u}, {"0", 0u}, {"", 0u}, {"31", 1u << 30}, {"1 x", std::nullopt}, {"a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DayListToMask(c.list), c.mask) << c.list;
}

// Job [3] already exists, so the new job becomes section 4. Time 22:30 gives 81000000 ms, "2 6"
// gives 34, and with no RunOnce the flags are 1.
TEST_F(RemoteRequestsTest, ScheduleRequestsAddAndRemoveJobs) {
  WriteSessionsFile("schedule.vek", "[3]\r\nJobTime=1\r\nSession=Other\r\n");
  clock_.SetLocal(At(14, 12, 0));
  RemoteRequests importer = Importer();
  Drop("a.SCH", "Session=Daily\r\nTime=22:30\r\nDaysOfWeek=2 6\r\n");
  importer.Import();
  EXPECT_FALSE(Exists("a.SCH"));
  BigIniFile schedule(Sessions() + "schedule.vek");
  EXPECT_EQ(schedule.ReadSections(), (std::vector<std::string>{"3", "4"}));
  EXPECT_EQ(schedule.ReadSectionValues("4"),
            (std::vector<std::string>{"DaysOfMonth=0", "DaysOfWeek=34", "JobTime=81000000", "Flags=1",
                                      "Session=Daily"}));
  // The same values with Delete=1 match section 4 exactly, so it is erased and the request
  // deleted; the lowercase extension is accepted.
  Drop("b.sch", "Session=Daily\r\nTime=22:30\r\nDaysOfWeek=2 6\r\nDelete=1\r\n");
  importer.Import();
  EXPECT_FALSE(Exists("b.sch"));
  EXPECT_EQ(BigIniFile(Sessions() + "schedule.vek").ReadSections(), std::vector<std::string>{"3"});
  EXPECT_FALSE(importer.pending());
  // Without a time, an add request is dropped and a remove request waits.
  Drop("c.SCH", "Session=Daily\r\nTime=soon\r\n");
  Drop("d.SCH", "Session=Daily\r\nTime=soon\r\nDelete=1\r\n");
  importer.Import();
  EXPECT_FALSE(Exists("c.SCH"));
  EXPECT_TRUE(Exists("d.SCH"));
  EXPECT_TRUE(importer.pending());
}

// RunIn=1 with Delete=1 and no job to remove adds a job and keeps the file, with pending set.
// After the job starts at 12:01, the next import finds the job by its recorded time, removes it
// and deletes the file, so nothing starts again.
TEST_F(RemoteRequestsTest, RunNowRequestStartsOnceAndIsRemovedAMinuteLater) {
  std::filesystem::create_directories(program_.Sub("Remote"));
  StartAt(At(14, 12, 0, 20));
  Drop("restore.SCH", "Session=VEK_Restore\r\nRunIn=1\r\nDelete=1\r\n");
  RunTo(At(14, 12, 0, 55));  // imported at the tick of second 50
  EXPECT_TRUE(Exists("restore.SCH"));
  EXPECT_TRUE(service_->remote_pending());
  RunTo(At(14, 12, 1, 55));
  EXPECT_EQ(Starts(), std::vector<std::string>{"14 12:01 VEK_Restore"});
  EXPECT_FALSE(Exists("restore.SCH"));
  EXPECT_TRUE(BigIniFile(Sessions() + "schedule.vek").ReadSections().empty());
  RunTo(At(14, 12, 5));
  EXPECT_EQ(Starts().size(), 1u);
}

// Docs is already Session2, so adding to it keeps the count at 3. New becomes Session4. Removing
// Docs renumbers A, B and New as 1 to 3.
TEST_F(RemoteRequestsTest, SessionRequestsAddAndRemoveSessions) {
  WriteSessionsFile("sessions.vek",
                    "[General]\r\nSessions Number=3\r\nSession1=A\r\nSession2=Docs\r\nSession3=B\r\n[Docs]\r\nOld=1\r\n");
  RemoteRequests importer = Importer();
  Drop("x.SES", "Session=Docs\r\nItem1=C:\\Docs\\*.*\r\n");
  importer.Import();
  EXPECT_FALSE(Exists("x.SES"));
  IniFile sessions(Sessions() + "sessions.vek");
  EXPECT_EQ(sessions.ReadString("Docs", "Item1", ""), "C:\\Docs\\*.*");
  EXPECT_EQ(sessions.ReadInteger("General", "Sessions Number", 0), 3);  // listed once
  Drop("y.SES", "Session=New\r\nItem1=C:\\New\\*.*\r\n");
  importer.Import();
  EXPECT_EQ(sessions.ReadInteger("General", "Sessions Number", 0), 4);
  EXPECT_EQ(sessions.ReadString("General", "Session4", ""), "New");
  Drop("z.SES", "Session=Docs\r\nDelete=1\r\n");
  importer.Import();
  EXPECT_FALSE(sessions.SectionExists("Docs"));
  EXPECT_EQ(sessions.ReadSectionValues("General"),
            (std::vector<std::string>{"Sessions Number=3", "Session1=A", "Session2=B", "Session3=New"}));
  // No session: deleted without effect; empty: left alone.
  Drop("n.SES", "Item1=C:\\x\r\n");
  Drop("e.SES", "");
  importer.Import();
  EXPECT_FALSE(Exists("n.SES"));
  EXPECT_TRUE(Exists("e.SES"));
}

// The file belongs to uid 65534, so it is refused at both imports but reported only once. It stays
// in the folder, and its session never reaches sessions.vek. The message is expected to name sudo
// as the administrators group.
TEST_F(RemoteRequestsTest, RequestsOfOtherUsersAreRefusedOnce) {
  RemoteRequests importer = Importer();
  Drop("evil.SES", "Session=Daily\r\nRunBefore=/bin/sh -c id\r\n");
  ASSERT_EQ(::chown(program_.Sub("Remote/evil.SES").c_str(), 65534, 65534), 0);
  importer.Import();
  importer.Import();
  EXPECT_TRUE(Exists("evil.SES"));
  EXPECT_FALSE(IniFile(Sessions() + "sessions.vek").SectionExists("Daily"));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find("evil.SES"), std::string::npos) << reports_[0];
  EXPECT_NE(reports_[0].find("is neither root nor a member of the group sudo"), std::string::npos) << reports_[0];
}

// A fresh importer is made for each case, so each refused folder gives exactly one report. 0777
// and 01777 are writable by others, uid 65534 is not root, and a group-writable folder passes only
// when its group is the administrators group.
TEST_F(RemoteRequestsTest, FolderOthersCanWriteIsRefused) {
  const unsigned admins = platform::AdministratorsGroupId().value_or(0);
  const struct {
    unsigned mode;
    unsigned uid;
    unsigned gid;
    bool imported;
  } cases[] = {
      {0755, 0, 0, true},
      {0777, 0, 0, false},
      {01777, 0, 0, false},
      {0755, 65534, 0, false},
      // Writable by its group: only root's group and the administrators may.
      {0775, 0, admins, true},
      {0775, 0, 65534, false},
  };
  for (const auto& c : cases) {
    RemoteRequests importer = Importer();
    reports_.clear();
    ASSERT_EQ(::chmod(program_.Sub("Remote").c_str(), c.mode), 0);
    ASSERT_EQ(::chown(program_.Sub("Remote").c_str(), c.uid, c.gid), 0);
    Drop("x.SES", "Session=Docs\r\nItem1=C:\\Docs\\*.*\r\n");
    importer.Import();
    EXPECT_EQ(!Exists("x.SES"), c.imported) << c.mode << " " << c.uid << " " << c.gid;
    EXPECT_EQ(reports_.size(), c.imported ? 0u : 1u) << c.mode << " " << c.uid;
    // The request is removed after each case, so the next case starts without it.
    std::filesystem::remove(program_.Sub("Remote/x.SES"));
  }
}

// %P stands for the program folder. No setting gives \Remote\, a setting equal to the program
// folder gives the lowercase \remote\, and any other folder just gets a trailing backslash.
TEST_F(RemoteRequestsTest, RemoteFolderSetting) {
  const struct {
    const char* setting;  // nullptr: none; "%P" is the program folder
    const char* folder;
  } cases[] = {
      {nullptr, "%P\\Remote\\"},
      {"%P", "%P\\remote\\"},
      {"%P\\In", "%P\\In\\"},
  };
  auto expand = [this](std::string text) {
    const size_t at = text.find("%P");
    if (at != std::string::npos) text.replace(at, 2, program_windows_);
    return text;
  };
  for (const auto& c : cases) {
    WriteSessionsFile("position.vek", c.setting ? "[ChangeRemote]\r\nChRem=" + expand(c.setting) + "\r\n" : "");
    EXPECT_EQ(RemoteRequestFolder(program_windows_, Sessions()), expand(c.folder));
  }
}

}  // namespace
}  // namespace vek::service
